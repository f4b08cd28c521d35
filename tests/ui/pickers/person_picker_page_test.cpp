/*
 * Drives the person picker with simulated mouse, key and input-method events and checks what the
 * user would see and what the host was asked to do. The fixture supplies a fake clock, a filled
 * host and a shown window. A test opens a page inside that window or as a dialog, acts through the
 * click helpers, moves the clock past a debounce where one applies, and then reads rows, chips,
 * buttons and the calls recorded on the host. Rows and chips are addressed by key, and the helpers
 * drain the event loop after a click, so checks may follow directly.
 */
#include "picker_test_host.h"
#include "core/http_client.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "support/fake_http_server.h"
#include "support/test_images.h"
#include "ui/im/painted_photos.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/pickers/person_picker_chips.h"
#include "ui/pickers/person_picker_page.h"
#include "ui/pickers/shared_agent_picker.h"

#include <QApplication>
#include <QHash>
#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using Mode = PersonPickerMode;
using test::pickerStaff;

// Keys come in the order of the page's rows and include headings and placeholders such as
// picker-empty, so comparing the whole list also proves that no extra row is present.
QStringList rowKeys(const PersonPickerPage& page)
{
    QStringList keys;
    for (const auto& r : page.rows())
        keys.append(r.key);
    return keys;
}

/// What assistive technology reads of the row with `key`: its label and its check, if any.
std::pair<QString, QVariant> announced(const PersonPickerPage& page, const QString& key)
{
    // Goes through the model's roles rather than through the row struct, because those roles are
    // what accessibility reads. A row without a check yields an invalid QVariant, which differs
    // from Qt::Unchecked.
    const QModelIndex index = page.list()->model()->index(page.list()->indexOfKey(key), 0);
    return { index.data(Qt::AccessibleTextRole).toString(), index.data(Qt::CheckStateRole) };
}

// Returns null when no row has the key. The result points into the page's rows, so look the row up
// again after any action that may rebuild them instead of keeping the pointer.
const PersonPickerRow* rowOf(const PersonPickerPage& page, const QString& key)
{
    for (const auto& r : page.rows()) {
        if (r.key == key)
            return &r;
    }
    return nullptr;
}

/// Clicks the row `key` at its centre, or at the centre of the part `part` picks.
void clickRow(PersonPickerPage& page, const QString& key,
    const std::function<QRectF(const PersonPickerRowGeometry&)>& part = {})
{
    // The rectangle is in viewport coordinates, which is why the click goes to the viewport and
    // not to the list. An empty one means the row has no place on screen to click. A failed ASSERT
    // here leaves only this helper, and the calling test carries on.
    const QRect box = page.list()->rectOfKey(key);
    ASSERT_FALSE(box.isEmpty()) << key.toStdString();
    QPoint at = box.center();
    if (part) {
        const auto* row = rowOf(page, key);
        ASSERT_NE(row, nullptr);
        // Row geometry is relative to the row's own top left corner, so the row's position is
        // added. A part centred at (30, 20) in a row that starts at (0, 100) is clicked at (30,
        // 120).
        at = (part(page.rowGeometry(*row, box.width())).center() + QPointF(box.topLeft())).toPoint();
    }
    QTest::mouseClick(page.list()->viewport(), Qt::LeftButton, {}, at);
    test::drainEvents();
}

// Clicks the remove mark of one chip. The rectangle is in the chip strip's own coordinates, so the
// strip itself receives the click. As in clickRow, a failed ASSERT ends the helper but not the
// test.
void clickChipRemove(PersonPickerChipWrap* chips, const QString& key)
{
    const QRectF remove = chips->removeRect(key);
    ASSERT_FALSE(remove.isEmpty()) << key.toStdString();
    QTest::mouseClick(chips, Qt::LeftButton, {}, remove.center().toPoint());
    test::drainEvents();
}

// Finds the first child of type T with this name that is not hidden below `root`. A plain
// findChild could return a hidden widget of the same name. isVisibleTo ignores whether `root`
// itself is shown, and null means no such child is visible.
template <typename T> T* visibleChild(QWidget& root, const QString& name)
{
    for (auto* child : root.findChildren<T*>(name)) {
        if (child->isVisibleTo(&root))
            return child;
    }
    return nullptr;
}

// Members are destroyed in reverse order, so the window and whatever it still owns go first, while
// the host and the clock they may use are still alive. Keep the window declared last.
class PersonPickerPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The organisation must be in place before a test calls host.inputs() and opens a page.
        // The window is shown here because a child widget only becomes visible once its parent is.
        host.fillOrganization();
        window.resize(1200, 900);
        window.show();
    }

    std::unique_ptr<PersonPickerPage> open(PersonPickerPageModel::Inputs in, QSize size)
    {
        // The page has two owners, the unique_ptr and its parent window. That works because the
        // pointer dies at the end of the test, before the fixture's window, and a deleted child
        // takes itself off its parent's list.
        auto page = std::make_unique<PersonPickerPage>(std::move(in), &window);
        page->setGeometry(QRect(QPoint(0, 0), size));
        page->show();
        test::drainEvents();
        return page;
    }

    // Returns the picker shown in the first route that is still open, or null if there is none or
    // its content is another widget. Closed routes are skipped because they may linger among the
    // entries after an earlier dialog of the same test. The caller does not own the page.
    PersonPickerPage* openDialog() const
    {
        for (auto* entry : OverlayLayer::of(const_cast<QWidget*>(&window))->entries()) {
            auto* route = qobject_cast<ModalRoute*>(entry);
            if (route && !route->isClosed())
                return qobject_cast<PersonPickerPage*>(route->content());
        }
        return nullptr;
    }

    test::FakeClock clock;
    test::PickerTestHost host;
    QWidget window;
};

TEST_F(PersonPickerPageTest, TypingSearchesAfterTheDebounceAndARowTapOpensTheChat)
{
    auto page = open(host.inputs(Mode::Direct, false), QSize(560, 700));
    EXPECT_EQ(rowKeys(*page), (QStringList { u"picker-agent-entry"_s, pickerPersonKey(u"staff:1"_s),
                                  pickerPersonKey(u"staff:2"_s), pickerPersonKey(u"staff:3"_s) }));
    page->searchField()->insert(u"李"_s); // typed text, not keys: the test keyboard knows ASCII only
    // One millisecond short of the debounce nothing has been sent, yet the rows have already
    // reacted to the text: the recent contacts are gone and the empty row takes their place.
    clock.advance(PersonPickerPageModel::kSearchDebounceMs - 1);
    EXPECT_TRUE(host.queries.isEmpty());
    EXPECT_EQ(rowKeys(*page), (QStringList { u"picker-agent-entry"_s, u"picker-empty"_s }));
    // This last millisecond completes the interval, and exactly one query goes out.
    clock.advance(1);
    EXPECT_EQ(host.queries, QStringList { u"李"_s });
    ASSERT_EQ(rowKeys(*page), (QStringList { u"picker-agent-entry"_s, pickerPersonKey(u"staff:2"_s) }));

    // insert() adds at the cursor, so the field now holds 李雷雷 and not just the new characters.
    // That longer text matches nobody.
    page->searchField()->insert(u"雷雷"_s); // typed text, not keys: the test keyboard knows ASCII only
    clock.advance(PersonPickerPageModel::kSearchDebounceMs);
    EXPECT_EQ(rowKeys(*page), (QStringList { u"picker-agent-entry"_s, u"picker-empty"_s }));
    EXPECT_EQ(page->rows().last().title, u"没有找到匹配的员工"_s);
    // The recent contacts have to return before the click, since staff:3 has no row under the
    // search above.
    page->searchField()->clear();
    clock.advance(PersonPickerPageModel::kSearchDebounceMs);
    clickRow(*page, pickerPersonKey(u"staff:3"_s));
    ASSERT_TRUE(page->model().result());
    // The result is a variant. For a direct chat it holds the id of the opened chat as a QString.
    EXPECT_EQ(std::get<QString>(*page->model().result()), u"dm-staff:3"_s);
}

TEST_F(PersonPickerPageTest, RowsHoverCheckAndChipsRemove)
{
    auto page = open(host.inputs(Mode::Group, false), QSize(600, 760));
    ASSERT_FALSE(page->isWide());
    EXPECT_EQ(rowKeys(*page).first(), u"picker-recent-section"_s);
    const QRect second = page->list()->rectOfKey(pickerPersonKey(u"staff:2"_s));
    // The event is sent straight to the viewport with no button pressed, so hovering does not
    // depend on where the real cursor is.
    QMouseEvent move(QEvent::MouseMove, QPointF(second.center()), page->list()->viewport()->mapToGlobal(QPointF(second.center())),
        Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(page->list()->viewport(), &move);
    EXPECT_EQ(page->list()->hoveredRow(), page->list()->indexOfKey(pickerPersonKey(u"staff:2"_s)));

    auto* submit = page->submitButton();
    EXPECT_EQ(submit->objectName(), u"picker-create-group"_s);
    EXPECT_FALSE(submit->isEnabled());
    clickRow(*page, pickerPersonKey(u"staff:1"_s));
    clickRow(*page, pickerPersonKey(u"staff:2"_s));
    EXPECT_TRUE(rowOf(*page, pickerPersonKey(u"staff:1"_s))->picked);
    EXPECT_TRUE(submit->isEnabled());
    EXPECT_EQ(visibleChild<QLabel>(*page, u"picker-count"_s)->text(), u"已选 2 人"_s);
    auto* strip = page->stripChips();
    ASSERT_EQ(strip->chips().size(), 2);
    EXPECT_EQ(strip->chips()[0].key, pickerSelectedPersonKey(u"staff:1"_s));
    // Removing a chip must also clear the check on the matching row. The row and the chip use
    // different keys for the same person, hence pickerPersonKey for one and
    // pickerSelectedPersonKey for the other.
    clickChipRemove(strip, pickerSelectedPersonKey(u"staff:1"_s));
    EXPECT_FALSE(rowOf(*page, pickerPersonKey(u"staff:1"_s))->picked);
    EXPECT_EQ(strip->chips().size(), 1);

    // Enter creates the group from the people chosen.
    QTest::keyClick(page->searchField(), Qt::Key_Return);
    test::drainEvents();
    ASSERT_EQ(host.creates.size(), 1);
    // No title was typed, so the group takes the name of the one person left, staff:2. It would
    // differ if the removed staff:1 were still counted.
    EXPECT_EQ(host.creates[0].first, u"李雷"_s);
}

TEST_F(PersonPickerPageTest, APersonsPhotoIsDrawnInItsRowAndChip)
{
    // A single solid colour keeps its value however the photo is scaled or cropped, so one pixel
    // from the middle of the avatar shows whether it was painted.
    const QColor blue(0x20, 0x80, 0xE0);
    test::FakeHttpServer photos;
    photos.route("GET", u"/face.png"_s, test::FakeHttpReply::text(200, test::pngBytes(QSize(64, 64), blue), "image/png"));
    HttpClient client;
    NetworkImageCache cache(&client);
    new NetworkImageCacheScope(&cache, &window);
    ASSERT_FALSE(host.recent.isEmpty());
    // The URL is set before the page opens, so the rows are built with it. Only this one contact
    // gets a URL, which the loader count further down relies on.
    host.recent[0].avatarUrl = photos.url(u"/face.png"_s).toString();
    const QString key = pickerPersonKey(host.recent[0].principal);
    auto page = open(host.inputs(Mode::Group, false), QSize(560, 700));
    // Looks up the row and its place on each call, because the photo arrives later and the wait
    // below polls this. With no row it returns an invalid colour, which never equals the blue, so
    // the polling simply goes on.
    const auto shownAtAvatar = [&] {
        const auto* row = rowOf(*page, key);
        const QRect box = page->list()->rectOfKey(key);
        if (!row || box.isEmpty())
            return QColor();
        // The avatar follows the check: 14 + 20 + 10 from the left, 40 wide, centred.
        const QPoint centre(box.left() + 14 + 20 + 10 + 20, box.center().y());
        // The grabbed image is in device pixels while the point is in logical ones. The avatar's
        // middle is 64 from the row's left edge, so at a ratio of 2 the pixel to read is 128 from
        // it.
        return page->list()->viewport()->grab().toImage().pixelColor(centre * page->list()->devicePixelRatioF());
    };
    ASSERT_TRUE(test::runUntil([&] { return shownAtAvatar() == blue; })) << shownAtAvatar().name().toStdString();
    EXPECT_EQ(page->rowPhotos()->loaderCount(), 1) << "rows without a URL load nothing";

    // Chosen, the person's chip in the strip draws the same photo.
    clickRow(*page, key);
    auto* strip = page->stripChips();
    ASSERT_EQ(strip->chips().size(), 1);
    const QRectF chip = strip->chipRect(pickerSelectedPersonKey(host.recent[0].principal));
    ASSERT_FALSE(chip.isEmpty());
    const auto chipFace = [&] {
        // The face sits at the chip's left padding, vertically centred.
        const QPoint at(int(chip.left() + 8 + 16), int(chip.center().y()));
        return strip->grab().toImage().pixelColor(at * strip->devicePixelRatioF());
    };
    ASSERT_TRUE(test::runUntil([&] { return chipFace() == blue; })) << chipFace().name().toStdString();
}

TEST_F(PersonPickerPageTest, AStripOfThreeHundredTwentyChosenPeopleFetchesEachPhotoOnce)
{
    test::FakeHttpServer photos;
    constexpr int kPeople = 320;
    for (int i = 0; i < kPeople; ++i)
        photos.route("GET", u"/face-%1.png"_s.arg(i),
            test::FakeHttpReply::text(200, test::pngBytes(QSize(16, 16), QColor(0x20, 0x80, 0xE0)), "image/png"));
    HttpClient client;
    NetworkImageCache cache(&client);
    new NetworkImageCacheScope(&cache, &window);
    auto* strip = new PersonPickerChipWrap(false, &window);
    QList<PersonPickerChip> chips;
    for (int i = 0; i < kPeople; ++i) {
        PersonPickerChip chip;
        chip.key = pickerSelectedPersonKey(u"staff:%1"_s.arg(i));
        chip.label = u"员工%1"_s.arg(i);
        chip.avatarUrl = photos.url(u"/face-%1.png"_s.arg(i)).toString();
        chip.id = u"staff:%1"_s.arg(i);
        chips.append(chip);
    }
    strip->setChips(chips);
    // The hint is taken after the chips are set, so that the strip is given room for them before
    // it first paints.
    strip->resize(strip->sizeHint());
    strip->show();
    // Waits for both counts, because a request may have reached the server before its image is in
    // the cache. The comparison is >= so that surplus requests end the wait too and are caught by
    // the exact checks below.
    ASSERT_TRUE(test::runUntil([&] { return photos.requestCount() >= kPeople && cache.count() >= kPeople; }));
    // The strip settles: every photo that arrived repainted it, and it paints again on hover.
    for (int round = 0; round < 3; ++round) {
        // repaint() paints at once instead of queuing. If painting fetched a photo that is already
        // held, these rounds would push the request count beyond 320.
        strip->repaint();
        test::drainEvents();
    }
    QHash<QString, int> fetched;
    for (const auto& r : photos.requests())
        ++fetched[r.path];
    // The three checks complete each other. If one photo were fetched twice and another not at
    // all, the total would still be 320, but there would be 319 paths and a maximum of 2.
    EXPECT_EQ(photos.requestCount(), kPeople);
    EXPECT_EQ(fetched.size(), kPeople);
    EXPECT_EQ(*std::max_element(fetched.begin(), fetched.end()), 1);
}

TEST_F(PersonPickerPageTest, TwoPanesFrom760)
{
    // 759 and 760 lie on either side of the threshold, so an off-by-one in the comparison shows up
    // here. At exactly 760 the page is already wide.
    auto page = open(host.inputs(Mode::Group, true), QSize(759, 700));
    EXPECT_FALSE(page->isWide());
    // The selected pane exists in the narrow layout as well and is only hidden, so the lookup must
    // find it and the check is on its visibility.
    EXPECT_FALSE(page->findChild<QWidget*>(u"picker-desktop-selected-pane"_s)->isVisible());
    EXPECT_TRUE(page->submitButton()->isVisible());
    EXPECT_EQ(page->submitButton()->text(), u"创建"_s);
    page->resize(760, 700);
    test::drainEvents();
    EXPECT_TRUE(page->isWide());
    EXPECT_TRUE(page->findChild<QWidget*>(u"picker-desktop-selected-pane"_s)->isVisible());
    // The button is asked for again after the resize, not kept from before, because the layout
    // decides which submit button and text the page shows.
    EXPECT_EQ(page->submitButton()->text(), u"创建群聊"_s);
    EXPECT_TRUE(page->titleField()->isVisible());
    EXPECT_EQ(page->titleField()->placeholderText(), u"输入群名称"_s);
    EXPECT_NE(visibleChild<QWidget>(*page, u"picker-cancel"_s), nullptr);

    // A direct picker is never wide.
    auto direct = open(host.inputs(Mode::Direct, true), QSize(1040, 700));
    EXPECT_FALSE(direct->isWide());
}

TEST_F(PersonPickerPageTest, DepartmentsCrumbsChecksAndTheSelectedPane)
{
    auto page = open(host.inputs(Mode::Group, true), QSize(1040, 740));
    ASSERT_TRUE(page->isWide());
    EXPECT_EQ(host.departmentSearches.size(), 1); // prefetched after the first frame
    clickRow(*page, u"picker-mobile-department-entry"_s);
    ASSERT_TRUE(page->model().isDepartmentDrill());
    // The top level lists departments alone. The select-all row and people appear only after
    // entering one of them.
    EXPECT_EQ(rowKeys(*page), (QStringList { pickerDepartmentKey(u"d1"_s), pickerDepartmentKey(u"d2"_s) }));
    EXPECT_NE(visibleChild<StyledButton>(*page, pickerDepartmentBreadcrumbKey(0)), nullptr);

    // A department row has separate parts: `enter` opens the department and `check` selects it.
    // The click must name the part, or it would land on the middle of the row.
    clickRow(*page, pickerDepartmentKey(u"d1"_s), [](const PersonPickerRowGeometry& g) { return g.enter; });
    ASSERT_EQ(page->model().departmentPath().size(), 1);
    EXPECT_EQ(rowKeys(*page),
        (QStringList { u"picker-select-all"_s, pickerDepartmentKey(u"d11"_s), pickerPersonKey(u"staff:1"_s),
            pickerPersonKey(u"staff:2"_s) }));
    EXPECT_EQ(rowOf(*page, u"picker-select-all"_s)->subtitle, u"含全部子部门"_s);
    // The names are read from the model, so the expected spoken labels below don't repeat the
    // host's sample data.
    const QString d1 = page->model().departmentPath().last().name;
    const QString d11 = rowOf(*page, pickerDepartmentKey(u"d11"_s))->department.name;
    EXPECT_EQ(announced(*page, u"picker-select-all"_s),
        std::make_pair(u"全选"_s + d1 + u"，含全部子部门"_s, QVariant(int(Qt::Unchecked))));
    EXPECT_EQ(announced(*page, pickerDepartmentKey(u"d11"_s)),
        std::make_pair(u"选择部门"_s + d11, QVariant(int(Qt::Unchecked))));
    EXPECT_FALSE(announced(*page, pickerPersonKey(u"staff:1"_s)).second.isValid()) << "a person row has no check";

    // The check flips at once and the spoken label changes to the opposite action, but the people
    // behind the department are not known yet. Until they are resolved, the loading mark shows and
    // submitting is blocked.
    clickRow(*page, pickerDepartmentKey(u"d11"_s), [](const PersonPickerRowGeometry& g) { return g.check; });
    EXPECT_TRUE(rowOf(*page, pickerDepartmentKey(u"d11"_s))->picked);
    EXPECT_EQ(announced(*page, pickerDepartmentKey(u"d11"_s)),
        std::make_pair(u"取消选择部门"_s + d11, QVariant(int(Qt::Checked))));
    EXPECT_NE(visibleChild<QWidget>(*page, u"picker-resolve-loading"_s), nullptr);
    EXPECT_FALSE(page->submitButton()->isEnabled());
    // Once the debounce has passed, d11 is resolved into its people, staff:3 and staff:4. The
    // selection therefore holds one department chip and two person chips.
    clock.advance(PersonPickerDirectoryController::kResolveDebounceMs);
    ASSERT_EQ(page->departmentChips()->chips().size(), 1);
    EXPECT_EQ(page->departmentChips()->chips()[0].key, pickerSelectedDepartmentKey(u"d11"_s));
    ASSERT_EQ(page->selectedChips()->chips().size(), 2);
    EXPECT_EQ(page->selectedChips()->chips()[1].key, pickerSelectedPersonKey(u"staff:4"_s));
    EXPECT_TRUE(page->submitButton()->isEnabled());

    // A person taken out of the chosen department stays out.
    clickChipRemove(page->selectedChips(), pickerSelectedPersonKey(u"staff:3"_s));
    // Removing the person starts another resolve, which again waits for the debounce. The
    // department stays chosen and the request names staff:3 as excluded, so a later resolve can't
    // bring that person back.
    clock.advance(PersonPickerDirectoryController::kResolveDebounceMs);
    ASSERT_EQ(page->selectedChips()->chips().size(), 1);
    EXPECT_EQ(host.resolves.back().excludedPrincipals, QStringList { u"staff:3"_s });

    // A crumb goes back up; Escape leaves the view at the top.
    auto* crumb = visibleChild<StyledButton>(*page, pickerDepartmentBreadcrumbKey(0));
    ASSERT_NE(crumb, nullptr);
    crumb->click();
    test::drainEvents();
    // Crumb 0 empties the path but stays in the department view. It takes the Escape below to
    // leave that view.
    EXPECT_TRUE(page->model().departmentPath().isEmpty());
    QTest::keyClick(page.get(), Qt::Key_Escape);
    EXPECT_FALSE(page->model().isDepartmentDrill());

    auto* clear = visibleChild<StyledButton>(*page, u"picker-clear-selection"_s);
    ASSERT_NE(clear, nullptr);
    clear->click();
    test::drainEvents();
    EXPECT_TRUE(page->departmentChips()->chips().isEmpty());
}

TEST_F(PersonPickerPageTest, EnterAndEscapeInDialogs)
{
    // Pick: Enter confirms and the opener answers the people.
    auto pick = host.inputs(Mode::Pick, false);
    // Opens the dialog straight away and hands back a pending answer, so openDialog() can find the
    // page before anything is awaited.
    auto picked = showPersonPickerSelectionPage(&window, pick);
    auto* page = openDialog();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->size(), QSize(560, 720));
    clickRow(*page, pickerPersonKey(u"staff:2"_s));
    QTest::keyClick(page->searchField(), Qt::Key_Return);
    // Awaiting consumes the pending answer, hence the move. It must come after the action that
    // closes the dialog, as nothing else would complete it.
    const auto people = test::await(std::move(picked));
    ASSERT_TRUE(people);
    ASSERT_EQ(people->size(), 1);
    EXPECT_EQ(people->first().principal, u"staff:2"_s);

    // Group: Escape leaves without a result; the dialog takes 1040×740.
    auto left = showPersonPickerPage(&window, host.inputs(Mode::Group, false));
    page = openDialog();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->size(), QSize(1040, 740));
    QTest::keyClick(page->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(test::await(std::move(left)));

    // A tap outside leaves too.
    auto tapped = showPersonPickerPage(&window, host.inputs(Mode::Direct, false));
    page = openDialog();
    ASSERT_NE(page, nullptr);
    // The page's parent is the area around the dialog. A point near its corner misses the page, so
    // this counts as a tap outside.
    QTest::mouseClick(page->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(test::await(std::move(tapped)));

    // Enter while the title is being composed does not create the group.
    auto created = showPersonPickerPage(&window, host.inputs(Mode::Group, false));
    page = openDialog();
    ASSERT_NE(page, nullptr);
    clickRow(*page, pickerPersonKey(u"staff:1"_s));
    page->titleField()->setFocus();
    // This event carries only composing text, which a QLineEdit displays but does not include in
    // text(). Return belongs to the input method at that point and must not submit.
    QInputMethodEvent composing(u"mian"_s, {});
    QApplication::sendEvent(page->titleField(), &composing);
    QTest::keyClick(page->titleField(), Qt::Key_Return);
    test::drainEvents();
    // Expecting no creates at all also relies on the dialogs above having been left without
    // creating a group.
    EXPECT_TRUE(host.creates.isEmpty());
    // A default event has no composing text, so it ends the composition, and its commit string
    // then goes into the field. The same Return key now creates the group.
    QInputMethodEvent commit;
    commit.setCommitString(u"面料群"_s);
    QApplication::sendEvent(page->titleField(), &commit);
    QTest::keyClick(page->titleField(), Qt::Key_Return);
    EXPECT_EQ(test::await(std::move(created)), u"room-new"_s);
    ASSERT_EQ(host.creates.size(), 1);
    EXPECT_EQ(host.creates[0].first, u"面料群"_s);
}

TEST_F(PersonPickerPageTest, AnUnconfirmedAddLocksTheSelection)
{
    auto in = host.inputs(Mode::ManagementAdd, false);
    // staff:2 is already a member. That is why the person is missing from the recent rows and
    // comes up disabled in the search.
    in.existingPrincipals = { u"staff:2"_s };
    in.desktop = false;
    // The outcome is unsuccessful and carries nothing else, so the picker can't tell whether the
    // people were added. This is the case that locks the selection.
    host.addOutcome = PersonPickerSubmissionOutcome { false, {} };
    auto* page = new PersonPickerPage(in);
    auto shown = openPickerRoute(&window, page, true, false);
    test::drainEvents();
    // Members are left out of the recent contacts; a search finds them, greyed.
    EXPECT_EQ(rowKeys(*page).mid(1), (QStringList { pickerPersonKey(u"staff:1"_s), pickerPersonKey(u"staff:3"_s) }));
    page->searchField()->insert(u"李"_s);
    clock.advance(PersonPickerPageModel::kSearchDebounceMs);
    const auto* member = rowOf(*page, pickerPersonKey(u"staff:2"_s));
    ASSERT_NE(member, nullptr);
    EXPECT_TRUE(member->disabled);
    EXPECT_EQ(member->status, u"已在群聊"_s);
    clickRow(*page, pickerPersonKey(u"staff:2"_s));
    EXPECT_FALSE(page->model().isPicked(u"staff:2"_s));
    // The clock is not moved here: the next click needs the recent rows back as soon as the field
    // is empty.
    page->searchField()->clear();

    clickRow(*page, pickerPersonKey(u"staff:1"_s));
    EXPECT_EQ(page->submitButton()->objectName(), u"picker-management-submit"_s);
    page->submitButton()->click();
    test::drainEvents();
    ASSERT_TRUE(page->model().isSubmissionLocked());
    EXPECT_EQ(page->model().error(), u"正在处理，请稍候后重试"_s);
    EXPECT_TRUE(rowOf(*page, pickerPersonKey(u"staff:1"_s))->disabled);
    EXPECT_TRUE(page->submitButton()->isEnabled()); // the way to settle it
    QTest::keyClick(page, Qt::Key_Escape);
    QTest::mouseClick(page->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5)); // outside the dialog
    test::drainEvents();
    // Neither Escape nor the outside tap may close the dialog while the outcome is open, so the
    // same page must still be on top.
    EXPECT_EQ(openDialog(), page);
    // Other people can't be added during the lock either. The selection has to stay as it was
    // sent, or the retry would be a different request.
    clickRow(*page, pickerPersonKey(u"staff:3"_s));
    EXPECT_FALSE(page->model().isPicked(u"staff:3"_s));

    host.addOutcome = PersonPickerSubmissionOutcome { true, {} };
    page->submitButton()->click();
    const auto answer = test::await(std::move(shown));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->toBool());
    EXPECT_EQ(host.adds.size(), 2);
    // Both attempts were recorded, and the second must equal the first in everything the host
    // keeps of an add.
    EXPECT_EQ(host.adds[1], host.adds[0]);
}

/// Stands in for the Shared Agent list: keeps what the picker built it from.
struct StandInAgents : SharedAgentPickerFactory {
    // Mutable because create() is const in the factory interface. Each create() appends one spec,
    // so back() belongs to the agent view built last, and calling its onSelect acts like a choice
    // in the list.
    mutable QList<SharedAgentPickerSpec> specs;
    QWidget* create(SharedAgentPickerSpec spec, QWidget* parent) const override
    {
        specs.append(std::move(spec));
        auto* widget = new QWidget(parent);
        widget->setObjectName(u"test-agent-picker"_s);
        return widget;
    }
};

TEST_F(PersonPickerPageTest, DirectAgentViewReplacesTheListAndOpensTheAgentChat)
{
    auto agents = std::make_shared<StandInAgents>();
    // Built by hand rather than with open(), which has no way to pass an agent factory.
    auto page = std::make_unique<PersonPickerPage>(host.inputs(Mode::Direct, true), &window, agents);
    page->setGeometry(0, 0, 560, 700);
    page->show();
    test::drainEvents();
    const auto* entry = rowOf(*page, u"picker-agent-entry"_s);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->title, u"选择 Shared Agent"_s);
    EXPECT_EQ(entry->subtitle, u"与团队共享 Agent 发起单聊"_s);
    auto* back = visibleChild<StyledButton>(*page, u"picker-back"_s);
    EXPECT_EQ(back, nullptr); // a desktop dialog shows back only inside a sub-view
    EXPECT_NE(visibleChild<StyledButton>(*page, u"picker-close"_s), nullptr);

    clickRow(*page, u"picker-agent-entry"_s);
    ASSERT_TRUE(page->model().isAgentView());
    ASSERT_NE(page->agentPicker(), nullptr);
    EXPECT_TRUE(page->agentPicker()->isVisible());
    EXPECT_FALSE(page->list()->isVisible());
    EXPECT_FALSE(page->searchField()->isVisible());
    EXPECT_EQ(page->model().titleFor(page->isWide()), u"选择 Shared Agent"_s);
    ASSERT_EQ(agents->specs.size(), 1);
    // Use this reference only until the agent view is opened again: another create() appends to
    // the list and may move its storage.
    const auto& spec = agents->specs[0];
    EXPECT_TRUE(spec.loader);
    EXPECT_FALSE(spec.selectedAgentId);
    EXPECT_TRUE(spec.enabled);
    EXPECT_EQ(spec.debounceMs, 300);
    EXPECT_EQ(spec.pageSize, 20);
    EXPECT_NE(visibleChild<StyledButton>(*page, u"picker-back"_s), nullptr);
    EXPECT_EQ(visibleChild<StyledButton>(*page, u"picker-close"_s), nullptr);
    // While a sub-view is open the page refuses to be dismissed, which is why Escape and an
    // outside tap step back first.
    EXPECT_FALSE(page->canDismiss());

    // Escape leaves the agent view, not the picker; back does the same.
    QTest::keyClick(page.get(), Qt::Key_Escape);
    test::drainEvents();
    EXPECT_FALSE(page->model().isAgentView());
    // The list widget is dropped on leaving, so each entry into the view builds a new one and adds
    // a spec.
    EXPECT_EQ(page->agentPicker(), nullptr);
    EXPECT_TRUE(page->list()->isVisible());
    EXPECT_FALSE(page->model().result());
    clickRow(*page, u"picker-agent-entry"_s);
    visibleChild<StyledButton>(*page, u"picker-back"_s)->click();
    test::drainEvents();
    EXPECT_FALSE(page->model().isAgentView());

    // A failed open stays in the view with the error line; the next choice opens the chat.
    clickRow(*page, u"picker-agent-entry"_s);
    host.agentOpenFails = true;
    agents->specs.back().onSelect(test::PickerTestHost::agent(u"a1"_s, u"版型助手"_s));
    test::drainEvents();
    EXPECT_TRUE(page->model().isAgentView());
    auto* error = visibleChild<QLabel>(*page, u"picker-error-line"_s);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), u"发起 Agent 会话失败，请重试"_s);
    host.agentOpenFails = false;
    // back() is still the spec of the open view, because the failed attempt did not leave it and
    // so no new list was built.
    agents->specs.back().onSelect(test::PickerTestHost::agent(u"a1"_s, u"版型助手"_s));
    test::drainEvents();
    ASSERT_TRUE(page->model().result());
    EXPECT_EQ(std::get<QString>(*page->model().result()), u"agent-dm-a1"_s);
    // The failed attempt counts as well: one refused and one successful open.
    EXPECT_EQ(host.agentOpens.size(), 2);

    // In a dialog a tap outside steps out of the agent view; a second one closes.
    auto shown = showPersonPickerPage(&window, host.inputs(Mode::Direct, false));
    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    clickRow(*dialog, u"picker-agent-entry"_s);
    ASSERT_TRUE(dialog->model().isAgentView());
    QTest::mouseClick(dialog->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    test::drainEvents();
    EXPECT_FALSE(dialog->model().isAgentView());
    EXPECT_EQ(openDialog(), dialog);
    QTest::mouseClick(dialog->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(test::await(std::move(shown)));
}

TEST_F(PersonPickerPageTest, FromDirectAgentInTheWidePaneAndTheNarrowStrip)
{
    auto agents = std::make_shared<StandInAgents>();
    auto in = host.inputs(Mode::FromDirect, false);
    in.lockedPerson = pickerStaff(8, u"孙丽"_s);
    // The locked person is already part of the chat, so the principal is also hidden to keep it
    // from being offered as a row.
    in.hiddenPrincipals = { u"staff:8"_s };
    auto page = std::make_unique<PersonPickerPage>(in, &window, agents);
    page->setGeometry(0, 0, 920, 700);
    page->show();
    test::drainEvents();
    ASSERT_TRUE(page->isWide());
    EXPECT_EQ(rowOf(*page, u"picker-agent-entry"_s)->subtitle, u"可添加 1 个 Agent"_s);
    // The locked person alone is not enough to submit; something has to be added first.
    EXPECT_FALSE(page->submitButton()->isEnabled());

    clickRow(*page, u"picker-agent-entry"_s);
    ASSERT_NE(page->agentPicker(), nullptr);
    EXPECT_TRUE(page->findChild<QWidget*>(u"picker-desktop-selected-pane"_s)->isVisible());
    auto* wideBack = visibleChild<StyledButton>(*page, u"picker-back"_s);
    ASSERT_NE(wideBack, nullptr);
    agents->specs.back().onSelect(test::PickerTestHost::agent(u"a1"_s, u"版型助手"_s));
    test::drainEvents();
    EXPECT_FALSE(page->model().isAgentView());
    EXPECT_EQ(page->agentPicker(), nullptr);
    const auto& chips = page->selectedChips()->chips();
    // The locked person takes the first chip and the agent the second, the same order as in the
    // group name checked below.
    ASSERT_EQ(chips.size(), 2);
    EXPECT_EQ(chips[1].key, u"picker-selected-agent"_s);
    EXPECT_EQ(chips[1].label, u"版型助手"_s);
    EXPECT_EQ(chips[1].subtitle, u"Agent · 单选"_s);
    EXPECT_EQ(rowOf(*page, u"picker-agent-entry"_s)->subtitle, u"已选择 版型助手，可进入更换"_s);
    // The spoken label and the subtitle above differ slightly in word order, so one can't be used
    // for the other.
    EXPECT_EQ(rowOf(*page, u"picker-agent-entry"_s)->accessibleLabel, u"已选择 版型助手，进入可更换"_s);
    EXPECT_TRUE(page->submitButton()->isEnabled()); // an agent alone is enough

    // Inside the view again the chosen agent is marked; the pane's back row leaves.
    clickRow(*page, u"picker-agent-entry"_s);
    EXPECT_EQ(agents->specs.back().selectedAgentId, u"a1"_s);
    visibleChild<StyledButton>(*page, u"picker-back"_s)->click();
    test::drainEvents();
    EXPECT_FALSE(page->model().isAgentView());

    page->submitButton()->click();
    test::drainEvents();
    ASSERT_EQ(host.creates.size(), 1);
    EXPECT_EQ(host.creates[0].first, u"孙丽、版型助手"_s);
    // The list of people is empty although the locked person is in the group's name. The locked
    // person is not passed among the chosen people, and the agent travels separately.
    EXPECT_TRUE(host.creates[0].second.isEmpty());
    ASSERT_TRUE(host.createAgents[0]);
    EXPECT_EQ(host.createAgents[0]->agentId, u"a1"_s);

    // The narrow strip names it " · Agent" and removes it with its own tooltip.
    auto narrow = std::make_unique<PersonPickerPage>(in, &window, agents);
    narrow->setGeometry(0, 0, 700, 700);
    narrow->show();
    test::drainEvents();
    ASSERT_FALSE(narrow->isWide());
    clickRow(*narrow, u"picker-agent-entry"_s);
    agents->specs.back().onSelect(test::PickerTestHost::agent(u"a2"_s, u"面料助手"_s));
    test::drainEvents();
    auto* strip = narrow->stripChips();
    ASSERT_EQ(strip->chips().size(), 2);
    EXPECT_EQ(strip->chips()[1].label, u"面料助手 · Agent"_s);
    const QPoint on = strip->removeRect(u"picker-selected-agent"_s).center().toPoint();
    // A help event needs the point twice, in the strip's coordinates and on the screen. Aiming at
    // the remove mark gives that mark's tooltip.
    QHelpEvent help(QEvent::ToolTip, on, strip->mapToGlobal(on));
    QApplication::sendEvent(strip, &help);
    EXPECT_EQ(QToolTip::text(), u"移除面料助手"_s);
    // Qt keeps one tooltip for the whole application, so it is hidden here rather than left
    // showing for later tests.
    QToolTip::hideText();
    // The total is one more than the two chips in the strip: 1 newly added agent, 3 in all.
    EXPECT_EQ(visibleChild<QLabel>(*narrow, u"picker-count"_s)->text(), u"新增 1 位 · 共 3 位"_s);
    clickChipRemove(strip, u"picker-selected-agent"_s);
    EXPECT_FALSE(narrow->model().chosenAgent());
    EXPECT_EQ(strip->chips().size(), 1);
}

TEST_F(PersonPickerPageTest, EnterInTheAgentSearchSearchesAndCreatesNothing)
{
    auto in = host.inputs(Mode::FromDirect, false);
    in.lockedPerson = pickerStaff(8, u"孙丽"_s);
    auto page = open(in, QSize(700, 700));
    // A person is chosen first so that the picker has something to submit. Without that, a Return
    // leaking out of the agent search would create nothing anyway and the test would prove little.
    clickRow(*page, pickerPersonKey(u"staff:1"_s));
    clickRow(*page, u"picker-agent-entry"_s);
    auto* agents = qobject_cast<SharedAgentPicker*>(page->agentPicker());
    ASSERT_NE(agents, nullptr); // the built-in list
    // A widget can hold the focus only in an active window, so the check is waived where the
    // platform has not activated it.
    EXPECT_TRUE(agents->searchField()->hasFocus() || !window.isActiveWindow());
    // Opening the view may already have loaded agents, so the count is compared with this starting
    // value.
    const auto loads = host.agentLoads.size();
    agents->searchField()->insert(u"面料"_s);
    QTest::keyClick(agents->searchField(), Qt::Key_Return);
    test::drainEvents();
    // The clock has not moved since the text went in, so this one load comes from Return itself
    // and not from the debounce.
    EXPECT_EQ(host.agentLoads.size(), loads + 1);
    EXPECT_TRUE(host.creates.isEmpty());
    EXPECT_EQ(page->model().isAgentView(), true);

    const QRect row = agents->list()->rectOfKey(u"shared-agent:a2"_s);
    ASSERT_FALSE(row.isEmpty());
    QTest::mouseClick(agents->list()->viewport(), Qt::LeftButton, {}, row.center());
    test::drainEvents();
    EXPECT_FALSE(page->model().isAgentView());
    EXPECT_EQ(page->model().chosenAgent()->agentId, u"a2"_s);
    EXPECT_EQ(page->agentPicker(), nullptr);
}

TEST_F(PersonPickerPageTest, TabMovesFromTheSearchToTheList)
{
    auto page = open(host.inputs(Mode::Pick, false), QSize(560, 700));
    // hasFocus() needs an active window, so the window is activated before the focus is set.
    window.activateWindow();
    page->searchField()->setFocus();
    EXPECT_TRUE(page->searchField()->hasFocus());
    QTest::keyClick(page->searchField(), Qt::Key_Tab);
    // One Tab is enough, so no other control may sit between the search field and the list in the
    // focus order.
    EXPECT_TRUE(page->list()->hasFocus());
}

} // namespace
} // namespace pelican
