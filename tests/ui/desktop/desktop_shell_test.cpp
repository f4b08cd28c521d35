/*
 * Drives the desktop's navigation rail, message sidebar, preview resize handle and whole shell
 * with Qt events, then checks what they show and report. The widget tests build one widget, hand
 * it a spec and read its state, its layout or its pixels back; the shell tests put rooms into a
 * shared host first, make the shell from that host's inputs, and act on it by mouse, key or mode
 * change. Time comes from a fake clock and answers from a loopback server, so a test advances the
 * clock for waits and slides and polls with runUntil for replies. New data reaches a widget only
 * through another setSpec, setParams, setInputs or pushRows call, which is why changes to rows are
 * followed by one of these.
 */
#include "core/files.h"
#include "protocol/im/im_file_meta.h"
#include "protocol/im/im_file_url_policy.h"
#include "state/room/room_chat_controller.h"
#include "state/room/room_chat_fixture.h"
#include "state/room/room_spreadsheet_preview_controller.h"
#include "state/im/im_people_search_controller.h"
#include "support/gallery.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/desktop/desktop_messages_pane.h"
#include "ui/desktop/desktop_navigation_icon.h"
#include "ui/desktop/desktop_navigation_rail.h"
#include "ui/desktop/desktop_resize_handles.h"
#include "ui/desktop/desktop_shell_test_host.h"
#include "ui/im/lent_photos.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/room/media/room_media_fakes.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/page/room_timeline_openers.h"
#include "ui/update/update_action_pill.h"

#include <QAction>
#include <QEasingCurve>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using Mode = DesktopWorkspaceMode;

// Title and id come from the same short text, so a search for "c1" can find a row by it. Every row
// gets the same time, which means a test that cares about order has to set updatedAtSeconds or
// pinned itself.
ConversationRow shellRow(const char* id, qint64 unread = 0)
{
    ConversationRow row;
    row.edit().id = u"im:"_s + QString::fromLatin1(id);
    row.edit().title = QString::fromLatin1(id);
    row.edit().unreadCount = unread;
    row.edit().updatedAtSeconds = 1767200000;
    return row;
}

// Keeps the order of shownRows(), so comparing the result checks both which rows pass the filters
// and how they are sorted. The ids carry the "im:" prefix.
QStringList shownIds(const DesktopImSidebar& sidebar)
{
    QStringList ids;
    for (const auto& row : sidebar.shownRows())
        ids.append(row->id);
    return ids;
}

/// Types `text` as one input event, as an input method would.
void typeText(QWidget* target, const QString& text)
{
    // The text travels in one key event with no real key code, so several characters such as "隐藏"
    // arrive together and no shortcut can match. The event is delivered straight to the target,
    // and processEvents then runs what the change has queued.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QApplication::processEvents();
}

// The modifiers are passed on exactly as given, which the shortcut tests need to tell Ctrl+B from
// Ctrl+Shift+B.
void pressKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(target, key, mods);
    QApplication::processEvents();
}

TEST(DesktopRail, UnreadBadgesFollowThePlatformAndLabelsReadTheCount)
{
    auto muted = shellRow("m", 2);
    muted.edit().muted = true;
    auto mentionAll = shellRow("a");
    mentionAll.edit().mentionAll = true;
    auto hidden = shellRow("h", 5);
    hidden.edit().hidden = true;
    // The expected pair is a number and a flag. A muted row with 2 unread adds nothing to the
    // number but sets the flag on Windows, not on macOS; a mention of everyone sets it on Linux
    // with no unread at all; a hidden row with 5 unread gives neither. Without a workspace even
    // 150 unread messages come out as 0.
    const struct {
        QList<ConversationRow> rows;
        bool workspace;
        TargetPlatform platform;
        DesktopRailUnread expected;
    } cases[] = {
        { { muted }, true, TargetPlatform::Windows, { 0, true } },
        { { muted }, true, TargetPlatform::MacOS, { 0, false } },
        { { mentionAll }, true, TargetPlatform::Linux, { 0, true } },
        { { hidden }, true, TargetPlatform::Windows, { 0, false } },
        { { shellRow("x", 150) }, true, TargetPlatform::MacOS, { 150, false } },
        { { shellRow("x", 150) }, false, TargetPlatform::MacOS, { 0, false } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktopRailUnread(c.rows, c.workspace, c.platform), c.expected);
    // The badge is cut to "99+", while the label for screen readers keeps the full 150. The
    // label's last argument chooses between unread messages and pending work, and a count of 0
    // leaves the bare name.
    EXPECT_EQ(desktopBadgeText(150), u"99+"_s);
    EXPECT_EQ(desktopRailItemLabel(u"消息"_s, 150, false), u"消息，150 条未读消息"_s);
    EXPECT_EQ(desktopRailItemLabel(u"工作台"_s, 5, true), u"工作台，5 条待办"_s);
    EXPECT_EQ(desktopRailItemLabel(u"工作台"_s, 0, true), u"工作台"_s);

    DesktopNavigationRail rail;
    DesktopNavigationRailSpec spec;
    // The blanks around the name are deliberate: the letter and the tooltip must come from the
    // trimmed name, otherwise the avatar would show a space.
    spec.displayName = u"  陈晓 "_s;
    spec.workbenchOffered = true;
    spec.workbenchPendingCount = 5;
    spec.mode = Mode::Reports;
    QList<Mode> chosen;
    // The handler records the choice and leaves spec.mode alone, so the click below proves that
    // the rail reports a mode, not that it changes its own selection.
    spec.onSelect = [&](Mode mode) { chosen.append(mode); };
    rail.setSpec(spec);
    EXPECT_EQ(rail.avatarButton()->letter(), u"陈"_s);
    EXPECT_EQ(rail.avatarButton()->toolTip(), u"陈晓"_s);
    EXPECT_NE(rail.findChild<UpdateActionPill*>(u"update-action-pill"_s), nullptr) << "the rail keeps the pill's key";
    EXPECT_EQ(rail.visibleItems().size(), 3) << "no organisation item without its page";
    EXPECT_TRUE(rail.item(Mode::Assistant)->isSelectedItem()) << "reports sits under the assistant item";
    EXPECT_EQ(rail.item(Mode::Workbench)->badgeText(), u"5"_s);
    EXPECT_EQ(rail.item(Mode::Workbench)->accessibleName(), u"工作台，5 条待办"_s);
    // No unread count was put into the spec, and the item then has no badge at all rather than one
    // reading "0".
    EXPECT_EQ(rail.item(Mode::Messages)->badgeText(), std::nullopt);
    QTest::mouseClick(rail.item(Mode::Workbench), Qt::LeftButton);
    EXPECT_EQ(chosen, QList<Mode> { Mode::Workbench });
    // A name of blanks counts as no name once trimmed, so both the letter and the tooltip fall
    // back to fixed texts.
    spec.displayName = u" "_s;
    rail.setSpec(spec);
    EXPECT_EQ(rail.avatarButton()->letter(), u"我"_s);
    EXPECT_EQ(rail.avatarButton()->toolTip(), u"个人资料"_s);
}

TEST(DesktopRail, TheAvatarShowsThePhotoAndAPersonOutlineWhenItFails)
{
    QWidget window;
    test::LentPhotos photos(&window);
    const QColor photoColour(0x30, 0x60, 0xC0);
    const QString good = photos.serve(u"face"_s, photoColour);
    // The address answers, but with status 404 and plain text, so the request completes and the
    // failure is one the button has to handle after it was asked to show a photo.
    photos.server.route(
        "GET", u"/gone.png"_s, test::FakeHttpReply::text(404, "gone", "text/plain"));
    const QString gone = photos.server.url(u"/gone.png"_s).toString();
    auto* button = new DesktopRailAvatarButton(&window);
    window.resize(60, 60);
    window.show();

    // With no photo given the button draws the name's initial. This picture is the baseline that
    // the failed photo is compared with below.
    button->setPerson(u"陈晓"_s, std::nullopt);
    const QImage initial = button->grab().toImage();
    button->setPerson(u"陈晓"_s, gone);
    // Once a request has reached the server, the comma expression grabs the button, which paints
    // it, drops the picture and yields true. The events drained afterwards give the 404 time to
    // arrive before the outline is grabbed.
    ASSERT_TRUE(test::runUntil(
        [&] { return photos.server.requestCount() >= 1 && (button->grab(), true); }));
    test::drainEvents();
    const QImage outline = button->grab().toImage();
    EXPECT_NE(outline, initial) << "a failed photo shows no initial";
    button->setPerson(u"陈晓"_s, good);
    // The photo is one flat colour, so a single pixel inside the avatar tells when it has been
    // loaded and painted. Polling is needed because the reply comes after setPerson has returned.
    ASSERT_TRUE(
        test::runUntil([&] { return test::shownColour(button, QPointF(22, 22)) == photoColour; }));
    test::renderToGallery(*button, u"desktop-rail-avatar-photo"_s);
    button->setPerson(u"陈晓"_s, gone);
    test::renderToGallery(*button, u"desktop-rail-avatar-failed"_s);
}

TEST(DesktopRail, IconsFollowTheGridAndTheSelectedCardIsACutOut)
{
    for (auto glyph : { DesktopNavigationGlyph::Messages, DesktopNavigationGlyph::Assistant,
             DesktopNavigationGlyph::Organization, DesktopNavigationGlyph::Workbench }) {
        for (bool selected : { false, true }) {
            // Starts as a null rectangle, which united() ignores, so the result covers just the
            // glyph's paths and not the origin.
            QRectF bounds;
            for (const auto& path : desktopNavigationPaths(glyph, selected))
                bounds = bounds.united(path.boundingRect());
            // The bounds of all paths together must lie between 2 and 22 on both axes, with the
            // edges themselves allowed. Both the outlined and the selected form are held to it.
            EXPECT_TRUE(QRectF(2, 2, 20, 20).contains(bounds)) << int(glyph) << selected;
        }
    }
    const auto bubble = desktopNavigationPaths(DesktopNavigationGlyph::Messages, true).front();
    EXPECT_NEAR(bubble.boundingRect().right(), 21.3, 0.01);
    EXPECT_TRUE(bubble.contains(QPointF(9, 18.5))) << "the tail at the lower left";
    const auto card = desktopNavigationPaths(DesktopNavigationGlyph::Organization, true);
    // The selected form has to be one path, because the head is a hole in the card: (5, 12) is on
    // the card and inside the path, (12, 9.9) is in the head and outside it. The unselected form
    // is drawn from three paths instead.
    ASSERT_EQ(card.size(), 1u);
    EXPECT_TRUE(card.front().contains(QPointF(5, 12)));
    EXPECT_FALSE(card.front().contains(QPointF(12, 9.9))) << "the head is cut out";
    EXPECT_EQ(desktopNavigationPaths(DesktopNavigationGlyph::Organization, false).size(), 3u);
}

TEST(DesktopImSidebarStates, EachInputStateShowsItsView)
{
    // r1 has no unread messages, so the filter removes the one row held. The sidebar must then say
    // that the filter found nothing, not that there are no conversations.
    auto unreadOnly = [] {
        DesktopImSidebarSpec s;
        s.rows = { shellRow("r1") };
        s.toolbar.readFilter = ConversationReadFilter::Unread;
        return s;
    };
    auto loading = [] {
        DesktopImSidebarSpec s;
        s.loading = true;
        return s;
    };
    // Fails with no rows held, so the error takes the whole view. failedOverRows adds one row to
    // this same spec and must end in the list view instead.
    auto failed = [] {
        DesktopImSidebarSpec s;
        s.errorText = u"消息加载失败，请重试"_s;
        s.onRetry = [] { };
        return s;
    };
    // A failed refresh over rows held keeps them, the failure above them.
    auto failedOverRows = [failed] {
        DesktopImSidebarSpec s = failed();
        s.rows = { shellRow("r1") };
        return s;
    };
    auto filled = [] {
        DesktopImSidebarSpec s;
        s.rows = { shellRow("r1", 3), shellRow("r2") };
        return s;
    };
    // Each case names the expected view twice, as the content value and as the object name of the
    // widget that must be visible, so a state that is set without its widget being shown is
    // caught.
    const struct {
        const char* name;
        DesktopImSidebarSpec spec;
        DesktopImSidebar::Content content;
        QString key;
    } cases[] = {
        { "loading", loading(), DesktopImSidebar::Content::Loading, u"desktop-im-loading"_s },
        { "empty", {}, DesktopImSidebar::Content::Empty, u"desktop-im-empty"_s },
        { "error", failed(), DesktopImSidebar::Content::Error, u"desktop-im-error"_s },
        { "error over rows", failedOverRows(), DesktopImSidebar::Content::List, u"desktop-im-list"_s },
        { "no unread", unreadOnly(), DesktopImSidebar::Content::FilterEmpty, u"desktop-im-filter-empty"_s },
        { "rows", filled(), DesktopImSidebar::Content::List, u"desktop-im-list"_s },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sidebar for each case keeps one state from leaking into the next; moving between
        // states on one sidebar is not what this loop checks.
        DesktopImSidebar sidebar;
        sidebar.resize(300, 600);
        sidebar.setSpec(c.spec);
        sidebar.show();
        EXPECT_EQ(sidebar.content(), c.content);
        auto* shown = sidebar.findChild<QWidget*>(c.key);
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->isVisible());
    }
    // The four calls show the order of precedence. A search text decides first, even with the
    // unread filter on; then the unread filter decides, even with the group filter on; the kind of
    // conversation counts only when neither applies.
    EXPECT_EQ(desktopImFilterEmptyText(u" x "_s, ConversationReadFilter::Unread, ConversationFilter::Group), u"没有找到相关会话"_s);
    EXPECT_EQ(desktopImFilterEmptyText({}, ConversationReadFilter::Unread, ConversationFilter::Group), u"没有未读消息"_s);
    EXPECT_EQ(desktopImFilterEmptyText({}, ConversationReadFilter::All, ConversationFilter::Group), u"还没有群聊"_s);
    EXPECT_EQ(desktopImFilterEmptyText({}, ConversationReadFilter::All, ConversationFilter::Direct), u"还没有个人会话"_s);
}

TEST(DesktopImSidebarStates, TheClosedSearchAndTheRetryCarryTheirIcons)
{
    DesktopImSidebarSpec spec;
    spec.errorText = u"消息加载失败，请重试"_s;
    // An empty handler is enough, as the test looks at the retry button and its icon but does not
    // click it.
    spec.onRetry = [] {};
    DesktopImSidebar sidebar;
    sidebar.resize(300, 600);
    sidebar.setSpec(spec);
    sidebar.show();
    auto* search = sidebar.findChild<QPushButton*>(u"desktop-im-search-entry"_s);
    ASSERT_TRUE(search);
    EXPECT_EQ(search->text(), u"搜索"_s) << "no blanks stand in for the icon";
    EXPECT_FALSE(search->icon().isNull());
    EXPECT_EQ(search->accessibleName(), u"搜索会话"_s);
    ASSERT_EQ(sidebar.content(), DesktopImSidebar::Content::Error);
    auto* retry = sidebar.findChild<QPushButton*>(u"desktop-im-retry"_s);
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_FALSE(retry->icon().isNull());
    test::renderToGallery(sidebar, u"desktop-im-sidebar-error"_s);
}

TEST(DesktopImSidebarRows, DirectFacesGroupTilesAndFoundPeopleShowTheirPhotos)
{
    test::FakeClock clock;
    const QColor peer(0xD0, 0x40, 0x30);
    const QColor member(0x30, 0x90, 0x50);
    const QColor found(0x40, 0x50, 0xC0);
    QWidget window;
    test::LentPhotos photos(&window);

    ConversationRow direct = shellRow("wang");
    direct.edit().isGroup = false;
    direct.edit().directPeerAvatarUrl = photos.serve(u"peer"_s, peer);
    ConversationRow group = shellRow("fabric");
    group.edit().isGroup = true;
    // The first member has a photo and the second has none, which lets the checks below tell the
    // two tiles apart by colour.
    group.edit().avatarTiles = { { u"李雷"_s, photos.serve(u"member"_s, member), false }, { u"韩梅梅"_s, std::nullopt, false } };
    ImPeopleSearchController people;
    const QString foundUrl = photos.serve(u"found"_s, found);
    // The answer is a single person whose id, staff:7, is the last part of the list key looked up
    // further down, and whose photo has a colour no other face here uses.
    people.search(u"王"_s, [foundUrl](QString) -> Task<QList<ImPersonOption>> {
        co_return QList<ImPersonOption> { { u"staff:7"_s, u"王芳"_s, u"面料部"_s, foundUrl } };
    });
    // The search waits out its debounce before it asks, and the fake clock stands in for that
    // wait. The answer still arrives through the event loop, so the results are polled for.
    clock.advance(ImPeopleSearchController::kDebounceMs);
    ASSERT_TRUE(test::runUntil([&] { return people.results().size() == 1; }));

    DesktopImSidebarSpec spec;
    spec.rows = { direct, group };
    spec.toolbar.peopleSearch = &people;
    spec.toolbar.onOpenPerson = [](const QString&) { };
    auto* sidebar = new DesktopImSidebar(&window);
    sidebar->resize(320, 600);
    sidebar->setSpec(spec);
    window.resize(320, 600);
    window.show();
    QWidget* viewport = sidebar->list()->viewport();
    const auto colourAt = [&](QPointF at) { return test::shownColour(viewport, at); };
    // Finds the face by running the sidebar's row layout over the row's current box in the list.
    // The sampled points thus follow the layout if it changes, and are looked up again at each
    // call.
    const auto faceOf = [&](const ConversationRow& row) {
        const QRect box = sidebar->list()->rectOfKey(desktopImRowKey(row->id));
        return desktopImRowLayout(row, QRectF(box), PaintContext::forWidget(viewport)).avatar;
    };
    ASSERT_FALSE(faceOf(direct).isEmpty());
    ASSERT_TRUE(test::runUntil([&] { return colourAt(faceOf(direct).center()) == peer; }))
        << colourAt(faceOf(direct).center()).name().toStdString();
    // Two tiles side by side: the first is the member's photo, the second keeps its initial.
    const QRectF tiles = faceOf(group);
    // A quarter of the width in from the left is the middle of the first of two equal tiles; the
    // same distance in from the right is the middle of the second.
    ASSERT_TRUE(test::runUntil([&] { return colourAt(QPointF(tiles.left() + tiles.width() / 4, tiles.center().y())) == member; }));
    EXPECT_NE(colourAt(QPointF(tiles.right() - tiles.width() / 4, tiles.center().y())), member);

    // While a search text is typed, the people found show their photos too.
    spec.toolbar.searchOpen = true;
    // The query is the text the people search was given, and the search must be open as well,
    // before the person found gets a row in the list.
    spec.toolbar.query = u"王"_s;
    sidebar->setSpec(spec);
    const QRect person = sidebar->list()->rectOfKey(u"desktop-im-person-staff:7"_s);
    ASSERT_FALSE(person.isEmpty());
    // The point is 33 px in from the row's left edge at half its height, which has to fall on the
    // person's photo. Unlike the room rows above, this position is fixed here, so moving that face
    // means changing it too.
    const QPointF personFace(person.left() + 16 + 17, person.center().y());
    ASSERT_TRUE(test::runUntil([&] { return colourAt(personFace) == found; })) << colourAt(personFace).name().toStdString();
    test::renderToGallery(*sidebar, u"desktop-im-sidebar-photos"_s);
}

TEST(DesktopImSidebarRows, OrderReadOnFromTheLastOneMatchesAFreshSort)
{
    // Runs of three rows share a time, so ties are ordered by id; with and without a search.
    for (const QString& query : { QString(), u"r1"_s }) {
        SCOPED_TRACE(query.toStdString());
        DesktopImSidebarSpec spec;
        spec.toolbar.query = query;
        for (int i = 0; i < 40; ++i) {
            ConversationRow row = shellRow(QByteArray("r" + QByteArray::number(i)).constData());
            // The division is done in integers, so rows 0 to 2 share one time, rows 3 to 5 are 60
            // seconds older, and so on down to row 39, which is 780 seconds older than the first.
            row.edit().updatedAtSeconds = 1767200000 - i / 3 * 60;
            row.edit().pinned = i == 30 || i == 13;
            spec.rows.append(row);
        }
        // This one sidebar lives through all the changes, so each setSpec can start from the order
        // left by the last. Making it anew inside the loop would leave nothing of that to test.
        DesktopImSidebar sidebar;
        sidebar.setSpec(spec);
        const auto ids = [](const QList<ConversationRow>& rows) {
            QStringList out;
            for (const auto& row : rows)
                out.append(row->id);
            return out;
        };
        // The changes build on each other, and places are counted in spec.rows as it stands then.
        // After the reversal, for example, place 5 holds r34, and removeLast() takes away r0.
        const std::vector<std::function<void()>> changes = {
            // A new message moves one room to the top.
            [&] { spec.rows[20].edit().updatedAtSeconds = 1767300000; },
            [&] { spec.rows[39].edit().promotedAtMicros = 1767400000LL * 1000000; },
            // Into a run of one time, and the store's rows made whole as the store makes them.
            [&] {
                // Row 14 began 240 seconds behind the first row. At 60 seconds behind it joins
                // rows 3 to 5, so its new place is decided by the id and not by the time.
                spec.rows[14].edit().updatedAtSeconds = 1767200000 - 60;
                // Replaces every row by a new one with equal contents, so an order carried over by
                // comparing row objects for identity would not find its rows again.
                for (auto& row : spec.rows)
                    row = ConversationRow(*row);
            },
            // The store's own order turned round.
            [&] { std::reverse(spec.rows.begin(), spec.rows.end()); },
            [&] { spec.rows[5].edit().hidden = true; },
            [&] { spec.rows[5].edit().hidden = false; },
            [&] { spec.rows.removeLast(); },
        };
        for (std::size_t i = 0; i < changes.size(); ++i) {
            changes[i]();
            sidebar.setSpec(spec);
            // The expected order is worked out from nothing each time: search first, then a full
            // sort of what is left. The sidebar has to agree with it whatever shortcut it takes
            // from its previous order.
            EXPECT_EQ(shownIds(sidebar), ids(recentFirstConversations(searchImConversations(spec.rows, query))))
                << "change " << i;
        }
        // Rows 13 and 30 are the pinned ones, 240 and 600 seconds behind the first, so r13 leads.
        // It stays ahead of rows that got newer messages, and it matches the search "r1" too, so
        // the line holds in both rounds.
        EXPECT_EQ(shownIds(sidebar).value(0), u"im:r13"_s) << "pinned, the later of the two";
    }
}

// The pair is whether the changed rows are noted in a log, then whether a search is open.
class DesktopImSidebarChanges : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

// Run with and without the store's word on which rows changed (the places of a log), and with
// and without a search that shows some of the rows.
TEST_P(DesktopImSidebarChanges, ChangesMadeInPlaceLeaveTheListAsAFreshSidebarShowsIt)
{
    const auto [withMarks, searching] = GetParam();
    auto log = std::make_shared<ConversationRowLog>();
    // The rows as they stood at the last stamp. Comparing against them finds a change only as long
    // as edit() on a row in the spec leaves the copy kept here alone.
    QList<ConversationRow> logged;
    DesktopImSidebarSpec spec;
    for (int i = 0; i < 60; ++i) {
        ConversationRow row = shellRow(QByteArray("c" + QByteArray::number(i)).constData(), i % 5 == 0 ? 1 : 0);
        // The rows lie a minute apart, so no two share a time at the start and a row that moves
        // can be traced to the change that moved it.
        row.edit().updatedAtSeconds = 1767200000 - i * 60;
        row.edit().pinned = i == 3 || i == 40;
        spec.rows.append(row);
    }
    // Notes what changed since the rows logged last, as the store notes what it wrote.
    const auto stamp = [&] {
        // Without marks the spec keeps its default stamp, and the sidebar has to find out by
        // itself what changed.
        if (!withMarks)
            return;
        // Places mean something only while every row keeps its place, so the count and then each
        // id must match. The loop stops at the first id that differs, and the places gathered
        // until then are dropped.
        bool samePlaces = logged.size() == spec.rows.size();
        std::vector<qsizetype> places;
        for (qsizetype r = 0; samePlaces && r < spec.rows.size(); ++r) {
            samePlaces = logged[r]->id == spec.rows[r]->id;
            if (!(logged[r] == spec.rows[r]))
                places.push_back(r);
        }
        // An edited title is noted by its place. A room that left shifts the rows after it, so the
        // whole list is noted as changed. The first call does the same, because nothing was logged
        // yet and 0 rows are compared with 60.
        if (samePlaces)
            log->noteChanged(std::move(places));
        else
            log->noteAll();
        logged = spec.rows;
        // The version is read after the note was made, so the stamp stands for the rows it travels
        // with. Taking it earlier would present changed rows under the version from before the
        // change.
        spec.rowStamp = { log, log->version() };
    };
    if (searching) {
        // "c1" and "c10" to "c19", and what is renamed into it.
        spec.toolbar.searchOpen = true;
        // The upper-case text checks that the search ignores case, since the ids and titles are in
        // lower case. It matches c1 and c10 to c19, which are the 11 rows expected below.
        spec.toolbar.query = u"C1"_s;
    }
    stamp();
    DesktopImSidebar sidebar;
    sidebar.resize(300, 600);
    sidebar.setSpec(spec);
    sidebar.show();
    if (searching) {
        ASSERT_EQ(shownIds(sidebar).size(), 11);
    }
    // Later than any time the rows start with, and raised before each use, so each new message is
    // the newest one and its row goes above all others that are not pinned.
    qint64 now = 1767300000;
    // The changes pile up on one sidebar in this order. Places refer to the list at that moment:
    // once the row at place 20 is gone, place 44 holds c45. The stamp is taken after each change
    // and before the spec is handed over.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        { "a message moves a row to the top", [&] { spec.rows[30].edit().updatedAtSeconds = ++now; } },
        { "another one, with new text", [&] {
             spec.rows[55].edit().updatedAtSeconds = ++now;
             spec.rows[55].edit().preview = u"新消息"_s;
             spec.rows[55].edit().unreadCount = 4;
         } },
        { "a row changes in place", [&] { spec.rows[12].edit().title = u"改名"_s; } },
        { "a row is renamed into the search", [&] { spec.rows[33].edit().title = u"c1 面料"_s; } },
        { "a row in the search gets a message", [&] { spec.rows[17].edit().updatedAtSeconds = ++now; } },
        { "a row in the search is hidden", [&] { spec.rows[14].edit().hidden = true; } },
        { "the selection moves", [&] { spec.selectedRowId = spec.rows[7]->id; } },
        { "the row at the top gets a message again", [&] { spec.rows[55].edit().updatedAtSeconds = ++now; } },
        { "a row is pinned", [&] { spec.rows[50].edit().pinned = true; } },
        { "a row drops down", [&] { spec.rows[30].edit().updatedAtSeconds = 1767000000; } },
        { "a room leaves", [&] { spec.rows.removeAt(20); } },
        { "a message after the room left", [&] { spec.rows[44].edit().updatedAtSeconds = ++now; } },
        { "the list is scrolled and a message comes", [&] {
             // The scroll comes before the new message, so the list has to take in a moved row
             // while it is not at its top.
             sidebar.list()->verticalScrollBar()->setValue(500);
             spec.rows[2].edit().updatedAtSeconds = ++now;
         } },
    };
    for (const auto& [name, change] : changes) {
        change();
        stamp();
        sidebar.setSpec(spec);
        // The reference is built from the very same spec but has no past, so whatever differs must
        // come from the way the long-lived sidebar applied the change.
        DesktopImSidebar fresh;
        fresh.resize(300, 600);
        fresh.setSpec(spec);
        fresh.show();
        QApplication::processEvents();
        auto* list = sidebar.list();
        auto* freshList = fresh.list();
        // These two stop the test on a difference, because the loop below reads both lists by the
        // same row numbers.
        ASSERT_EQ(list->keys(), freshList->keys()) << name;
        ASSERT_EQ(list->model()->rowCount(), freshList->model()->rowCount()) << name;
        EXPECT_EQ(shownIds(sidebar), shownIds(fresh)) << name;
        // Rectangles and the hit test are relative to the visible part of the list, so both lists
        // must stand at the same scroll position before they are compared.
        freshList->verticalScrollBar()->setValue(list->verticalScrollBar()->value());
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QRect a = list->visualRect(list->model()->index(row, 0));
            const QRect b = freshList->visualRect(freshList->model()->index(row, 0));
            ASSERT_EQ(a, b) << name << " row " << row;
            ASSERT_EQ(list->model()->index(row, 0).data(Qt::AccessibleTextRole),
                freshList->model()->index(row, 0).data(Qt::AccessibleTextRole))
                << name << " row " << row;
        }
        // One point inside both sidebars must lead to the same key, which checks that the click
        // targets moved together with the rows that are drawn.
        const QPoint probe(150, 200);
        EXPECT_EQ(sidebar.keyAt(probe), fresh.keyAt(probe)) << name;
    }
    sidebar.list()->verticalScrollBar()->setValue(0);
    // All four runs would draw under the same name, so one of them is chosen to make the picture.
    if (!withMarks && !searching)
        test::renderToGallery(sidebar, u"desktop-im-sidebar-moved-rows"_s);
}

// Two flags with two values each give four runs of the whole list of changes.
INSTANTIATE_TEST_SUITE_P(DesktopImSidebarRows, DesktopImSidebarChanges, ::testing::Combine(::testing::Bool(), ::testing::Bool()));

TEST(DesktopImSidebarRows, OnlyTheLastPinnedRowShownCarriesTheGapBelowIt)
{
    struct Case {
        const char* name;
        QList<int> pinned;
        ConversationReadFilter readFilter;
        // Shown places whose row is taller; none without a pinned row shown.
        int tallAt;
    };
    // Odd rooms are unread, so the unread filter keeps rooms 1, 3, 5, 7.
    const Case cases[] = {
        { "none pinned", {}, ConversationReadFilter::All, -1 },
        { "one pinned far down", { 6 }, ConversationReadFilter::All, 0 },
        { "three pinned", { 2, 5, 7 }, ConversationReadFilter::All, 2 },
        { "every room pinned", { 0, 1, 2, 3, 4, 5, 6, 7 }, ConversationReadFilter::All, 7 },
        { "pinned rooms filtered out", { 0, 2 }, ConversationReadFilter::Unread, -1 },
        { "one pinned room left by the filter", { 2, 3 }, ConversationReadFilter::Unread, 0 },
    };
    DesktopImSidebar sidebar;
    sidebar.resize(300, 900);
    for (const auto& c : cases) {
        // One sidebar takes every case in turn, as pins change under a running list.
        DesktopImSidebarSpec spec;
        for (int i = 0; i < 8; ++i) {
            ConversationRow row = shellRow(QByteArray("p" + QByteArray::number(i)).constData(), i % 2);
            row.edit().updatedAtSeconds = 1767200000 - i * 60;
            row.edit().pinned = c.pinned.contains(i);
            spec.rows.append(row);
        }
        spec.toolbar.readFilter = c.readFilter;
        sidebar.setSpec(spec);
        auto* list = sidebar.list();
        const int shown = int(sidebar.shownRows().size());
        QList<int> heights;
        for (int i = 0; i < shown; ++i)
            heights.append(list->visualRect(list->model()->index(i, 0)).height());
        // The lowest height stands for a row without the gap. That works even when every room is
        // pinned, because seven of the eight rows must still be plain. Each case shows at least
        // four rows, so there is a minimum to read.
        const int plain = *std::min_element(heights.begin(), heights.end());
        // Checks both directions for each row: the one at tallAt has to be taller and the others
        // must not be. With -1 no index matches, so every row must have the plain height.
        for (int i = 0; i < shown; ++i)
            EXPECT_EQ(heights[i] > plain, i == c.tallAt) << c.name << " row " << i;
    }
}

TEST(DesktopImSidebarRows, LayoutPlacesBadgesAndMarksWhereHitTestsFindThem)
{
    auto muted = shellRow("m", 4);
    muted.edit().muted = true;
    muted.edit().isGroup = true;
    // The layout is computed from a row, a box and this context alone, so places and hits can be
    // checked without a widget or a list.
    const PaintContext ctx;
    const QRectF box(0, 0, 300, 66);
    const auto l = desktopImRowLayout(muted, box, ctx);
    EXPECT_TRUE(l.badgeIsDot) << "a muted row with unread messages shows only the dot";
    // The point tested is the centre of each mark as the layout placed it, so drawing and hit
    // testing are held to one geometry. The avatar has no key of its own here and answers with the
    // key of the row.
    EXPECT_EQ(l.keyAt(l.badge.center(), muted->id), desktopImUnreadDotKey(muted->id));
    EXPECT_EQ(l.keyAt(l.tag.center(), muted->id), desktopImGroupTagKey(muted->id));
    EXPECT_EQ(l.keyAt(l.mute.center(), muted->id), desktopImMuteIconKey(muted->id));
    EXPECT_EQ(l.keyAt(l.avatar.center(), muted->id), desktopImRowKey(muted->id));
    auto many = shellRow("x", 120);
    many.edit().mentionMe = true;
    const auto m = desktopImRowLayout(many, box, ctx);
    EXPECT_EQ(m.badgeText, u"99+"_s);
    EXPECT_EQ(m.prefixText, u"[有人@我]"_s);
    // The row carries a badge and a mention as well, and the title still has to leave the time
    // free.
    EXPECT_FALSE(m.title.intersects(m.time));
}

TEST(DesktopPreviewHandle, KeysDragsAndDoubleClickReportWidthsWithinTheColumnLimits)
{
    DesktopPreviewResizeHandle handle;
    QList<std::optional<double>> widths;
    int interactions = 0;
    DesktopPreviewResizeInputs params;
    // The values are the lowest width, the highest width and the current one: Home reports 280,
    // End reports 774, and the steps below start from 360.
    params.resolution = { 280, 774, 360 };
    params.preferred = 400.0;
    // The handler stores the reported width and does not feed it back as the new current width.
    // That is why each key in the table below starts from 360 again.
    params.onWidth = [&](std::optional<double> w) { widths.append(w); };
    params.onInteraction = [&] { ++interactions; };
    handle.setParams(params);
    handle.resize(16, 400);
    handle.show();
    EXPECT_EQ(handle.accessibleName(), u"预览栏宽度"_s);
    EXPECT_EQ(handle.toolTip(), u"拖动调整预览栏宽度，双击恢复默认"_s);

    // The column lies to the right of its handle, so Left widens it. A plain step is 10 px, 360 to
    // 370 or 350, and a step with Shift is 40 px, 360 to 400.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        double expected;
    } keys[] = {
        { Qt::Key_Left, Qt::NoModifier, 370 },
        { Qt::Key_Left, Qt::ShiftModifier, 400 },
        { Qt::Key_Right, Qt::NoModifier, 350 },
        { Qt::Key_Home, Qt::NoModifier, 280 },
        { Qt::Key_End, Qt::NoModifier, 774 },
    };
    for (const auto& k : keys) {
        widths.clear();
        QKeyEvent press(QEvent::KeyPress, k.key, k.mods);
        QApplication::sendEvent(&handle, &press);
        EXPECT_TRUE(press.isAccepted());
        // Comparing the whole list also proves that one press makes exactly one report.
        EXPECT_EQ(widths, QList<std::optional<double>> { k.expected }) << k.key;
    }
    params.resolution.width = 774;
    handle.setParams(params);
    widths.clear();
    // At the maximum the key is still taken and the limit is reported again, so the press does not
    // travel on to the parent widgets as an ignored key would.
    QKeyEvent atMax(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(&handle, &atMax);
    EXPECT_TRUE(atMax.isAccepted());
    EXPECT_EQ(widths, QList<std::optional<double>> { 774.0 }) << "clamped at the maximum";

    QKeyEvent idleEscape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&handle, &idleEscape);
    EXPECT_FALSE(idleEscape.isAccepted()) << "Escape without a drag is the shell's";

    params.resolution.width = 360;
    handle.setParams(params);
    widths.clear();
    QTest::mousePress(&handle, Qt::LeftButton, {}, QPoint(8, 100));
    // The pointer goes from x = 8 to x = -22, outside the handle. The drag has to go on there,
    // with the width measured from the 360 at the press.
    QTest::mouseMove(&handle, QPoint(-22, 100));
    EXPECT_EQ(widths.value(0), 390.0) << "30 px to the left widens by 30";
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&handle, &escape);
    EXPECT_TRUE(escape.isAccepted());
    // Cancelling reports the preferred 400 given in the params, not the 360 in effect when the
    // drag began and not the 390 reached during it.
    EXPECT_EQ(widths.back(), 400.0) << "the preference from before the drag";
    QTest::mouseRelease(&handle, Qt::LeftButton, {}, QPoint(-22, 100));

    widths.clear();
    const int before = interactions;
    QTest::mouseDClick(&handle, Qt::LeftButton, {}, QPoint(8, 100));
    // An empty value means that no width is preferred any more, which leaves the choice to the
    // default. It is kept apart from any number so that a reset cannot be mistaken for a width.
    EXPECT_EQ(widths.back(), std::nullopt);
    EXPECT_GT(interactions, before);
}

// Joins the test fixture with the shell's host, so the server, store, clock and window are members
// and are built anew for each test. The tests call standardRooms() before make(), so that the
// shell is made with rooms to show. The shell is a member too and outlives a test's locals unless
// the test resets it.
struct DesktopShellTest : ::testing::Test, test::DesktopShellHost { };

TEST_F(DesktopShellTest, SearchHitOfAHiddenRoomIsShownPromotedAndOpened)
{
    standardRooms();
    // Opening a hidden room also asks the server to show it again. The reply confirms hidden as
    // false, and the wait below depends on it reaching the store.
    server.route("POST", u"/im/room.setting"_s, test::FakeHttpReply::json(200, R"({"room_id":"C","muted":false,"hidden":false})"));
    auto& s = make();
    auto* sidebar = s.imSidebar();
    EXPECT_EQ(shownIds(*sidebar), (QStringList { u"im:A"_s, u"im:B"_s, u"im:D"_s })) << "hidden rows stay out";

    pressKey(&s, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(s.imSearchOpen());
    EXPECT_TRUE(sidebar->searchField()->hasFocus());
    // The typed text finds room C although the plain list leaves it out, so the search has to go
    // over hidden rooms as well.
    typeText(sidebar->searchField(), u"隐藏"_s);
    EXPECT_EQ(shownIds(*sidebar), QStringList { u"im:C"_s });

    const QRect rect = sidebar->list()->rectOfKey(desktopImRowKey(u"im:C"_s));
    QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_FALSE(s.imSearchOpen());
    EXPECT_TRUE(s.imQuery().isEmpty());
    // The click closes the search at once, but selecting the room and clearing its hidden state
    // finish later, so both are waited for together.
    ASSERT_TRUE(test::runUntil([&] { return workspace->selectedRoom() && !store->isRoomEffectivelyHidden(u"C"_s); }));
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"C"_s);
    // Reads the rows from the store afresh instead of asking the sidebar, which still holds the
    // rows from before the click until pushRows() is called.
    const auto promoted = [&](const QString& id) {
        for (const auto& row : imConversationRows(*store))
            if (row->id == id)
                return row->promotedAtMicros.has_value();
        return false;
    };
    EXPECT_TRUE(promoted(u"im:C"_s));
    pushRows();
    EXPECT_EQ(shownIds(*sidebar).value(0), u"im:C"_s) << "promoted to the top";
    EXPECT_EQ(s.selectedMessageRowId(), u"im:C"_s);

    // A plain click opens without promoting.
    const QRect d = sidebar->list()->rectOfKey(desktopImRowKey(u"im:D"_s));
    // The rectangle was taken after the rows were pushed, because C moving to the top has shifted
    // the others. No search is open now, which is the difference from the first click.
    QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {}, d.center());
    ASSERT_TRUE(test::runUntil([&] { return workspace->selectedRoom()->roomId == u"D"_s; }));
    EXPECT_FALSE(promoted(u"im:D"_s));
}

TEST_F(DesktopShellTest, RightClickMenuOffersTheRowActions)
{
    standardRooms();
    // The groups are loaded before the shell is made, so that the assign menu has g1 to offer and
    // can tick it for room A.
    test::await(groups->load());
    auto& s = make();
    auto* list = s.imSidebar()->list();
    const QRect rect = list->rectOfKey(desktopImRowKey(u"im:A"_s));
    QContextMenuEvent click(QContextMenuEvent::Mouse, rect.center(), list->viewport()->mapToGlobal(rect.center()));
    // The event goes to the viewport, whose coordinates the row's rectangle uses. The call returns
    // with the menu still open, so the test can go on to inspect it.
    QApplication::sendEvent(list->viewport(), &click);
    QMenu* menu = s.imSidebar()->openMenu();
    ASSERT_TRUE(menu);
    QStringList keys;
    // A submenu's action has no name of its own here, so the name of the menu behind it is taken.
    // An entry with neither, such as a separator, is left out of the comparison.
    for (auto* action : menu->actions())
        if (!action->objectName().isEmpty())
            keys.append(action->objectName());
        else if (action->menu())
            keys.append(action->menu()->objectName());
    EXPECT_EQ(keys, (QStringList { u"desktop-im-menu-pin"_s, u"desktop-im-menu-mute"_s, u"desktop-im-assign"_s, u"desktop-im-menu-hide"_s }));
    auto* assign = menu->findChild<QMenu*>(u"desktop-im-assign"_s);
    ASSERT_TRUE(assign);
    auto* tick = assign->findChild<QAction*>(u"desktop-im-assign-g1"_s);
    ASSERT_TRUE(tick);
    EXPECT_TRUE(tick->isChecked()) << "A is in the group already";
    menu->findChild<QAction*>(u"desktop-im-menu-pin"_s)->trigger();
    EXPECT_EQ(pinned, (QList<std::pair<QString, bool>> { { u"im:A"_s, true } }));
    // The submenu is opened by hand beside its parent, and the click below waits until it is
    // visible, since the place of the tick is read from the shown menu.
    assign->popup(menu->mapToGlobal(QPoint(menu->width(), 0)));
    ASSERT_TRUE(test::runUntil([&] { return assign->isVisible(); }));
    QTest::mouseClick(assign, Qt::LeftButton, {}, assign->actionGeometry(tick).center());
    EXPECT_FALSE(tick->isChecked()) << "the tick toggles";
    EXPECT_TRUE(assign->isVisible()) << "ticking a group keeps the menu open";
    // Closes the submenu before its parent, then lets the events left over from closing run while
    // the shell is still there.
    assign->close();
    menu->close();
    QApplication::processEvents();
}

TEST_F(DesktopShellTest, FindEscapeAndSidebarKeysActOnlyWhereTheyBelong)
{
    standardRooms();
    auto& s = make();
    s.frame().selectMode(Mode::Assistant);
    pressKey(&s, Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(s.imSearchOpen()) << "Ctrl+F belongs to the messages mode";
    // Ctrl+B and Ctrl+Backslash work the same toggle: the first collapses the sidebar and the
    // second brings it back, so the checks after them start from an open sidebar.
    pressKey(&s, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(s.frame().sidebarCollapsed());
    EXPECT_FALSE(s.sidebarBox()->isVisible());
    pressKey(&s, Qt::Key_Backslash, Qt::ControlModifier);
    EXPECT_FALSE(s.frame().sidebarCollapsed());
    pressKey(&s, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(s.frame().sidebarCollapsed()) << "only the exact modifier";
    pressKey(&s, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(assistant.newConversations, 0);
    pressKey(&s, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(assistant.newConversations, 1);

    s.frame().selectMode(Mode::Messages);
    pressKey(&s, Qt::Key_B, Qt::ControlModifier);
    EXPECT_FALSE(s.frame().sidebarCollapsed()) << "messages never collapses";
    pressKey(&s, Qt::Key_F, Qt::ControlModifier);
    auto* field = s.imSidebar()->searchField();
    // The text makes the two uses of Escape visible. With text in the field the key clears it and
    // leaves the search open; with the field already empty it closes the search.
    typeText(field, u"面料"_s);
    pressKey(field, Qt::Key_Escape);
    EXPECT_TRUE(s.imSearchOpen());
    EXPECT_TRUE(s.imQuery().isEmpty()) << "the first Escape empties the text";
    pressKey(field, Qt::Key_Escape);
    EXPECT_FALSE(s.imSearchOpen());
}

TEST_F(DesktopShellTest, HandleDragsSaveOnCommitAndFocusLossCancels)
{
    standardRooms();
    auto& s = make();
    auto* handle = s.sidebarResizeHandle();
    ASSERT_TRUE(handle->isVisible());
    const QPoint mid(8, 300);
    QTest::mousePress(handle, Qt::LeftButton, {}, mid);
    QTest::mouseMove(handle, mid + QPoint(30, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, mid + QPoint(30, 0));
    // A drag of 30 px gives 294, so the sidebar started at 264. The file is read after the store
    // has gone idle, as the write is not finished when the mouse is released.
    EXPECT_EQ(s.frame().preferredSidebarWidth(), 294.0);
    // The future is a parameter and not a capture, so the coroutine holds its own copy for as long
    // as it is suspended.
    test::await([](SharedFuture<> f) -> Task<> { co_await f.settled(); }(widthStore.idle()));
    EXPECT_EQ(readFileIfPresent(widthStore.path()), DesktopSidebarWidthStore::encode(294));

    QTest::mousePress(handle, Qt::LeftButton, {}, mid);
    QTest::mouseMove(handle, mid + QPoint(60, 0));
    EXPECT_TRUE(s.frame().sidebarDragging());
    // The window state changes in the middle of a drag that stands 60 px further right. The drag
    // has to end there and fall back to 294, the width committed by the first drag.
    fence.setWindowState(false, true);
    EXPECT_FALSE(s.frame().sidebarDragging());
    EXPECT_EQ(s.frame().preferredSidebarWidth(), 294.0) << "the width from before the drag";
    QTest::mouseRelease(handle, Qt::LeftButton, {}, mid + QPoint(60, 0));
    // Gives the host back the window state that was changed above.
    fence.setWindowState(true, true);
}

TEST_F(DesktopShellTest, ThreeRightPressesAreSavedOnceAfterTheLastAndHoverAndFocusShowOnTheDivider)
{
    standardRooms();
    auto& s = make();
    auto* handle = s.sidebarResizeHandle();
    EXPECT_EQ(handle->dividerColor(), theme().desktop.hairline);
    // The enter event is sent by hand, so hovering does not depend on where the machine's real
    // pointer is.
    QEnterEvent enter(QPointF(8, 8), QPointF(8, 8), handle->mapToGlobal(QPointF(8, 8)));
    QApplication::sendEvent(handle, &enter);
    EXPECT_TRUE(handle->isHovered());
    EXPECT_NEAR(handle->dividerColor().alphaF(), 0.55, 0.01);

    // The reason matters: this is focus reached by keyboard, which is what the strong divider is
    // for.
    handle->setFocus(Qt::TabFocusReason);
    // The clock moves 100 ms after each press, so it stands 100 ms past the last one when the loop
    // ends. Three steps of 10 px bring 264 to 294.
    for (int i = 0; i < 3; ++i) {
        pressKey(handle, Qt::Key_Right);
        clock.advance(100);
    }
    EXPECT_EQ(handle->dividerThickness(), 2) << "keyboard focus shows the strong divider";
    EXPECT_EQ(s.frame().preferredSidebarWidth(), 294.0);
    // 100 + 219 makes 319 ms since the last press, and the next step makes it 320. Had the wait
    // run from the first press, it would have ended long before and the file would already exist.
    clock.advance(219);
    EXPECT_FALSE(QFile::exists(widthStore.path())) << "saved 320 ms after the last press, not before";
    clock.advance(1);
    test::await([](SharedFuture<> f) -> Task<> { co_await f.settled(); }(widthStore.idle()));
    EXPECT_EQ(readFileIfPresent(widthStore.path()), DesktopSidebarWidthStore::encode(294));
    EXPECT_EQ(handle->accessibleDescription(), u"294 logical px"_s);
}

TEST_F(DesktopShellTest, RailDoubleClickCyclesThroughUnreadRowsAndSwitchesToMessages)
{
    standardRooms();
    auto& s = make();
    s.frame().selectMode(Mode::Assistant);
    auto* item = s.rail()->item(Mode::Messages);
    // Two clicks 200 ms apart, with their own times: the double click is told at once.
    ulong t = 100000;
    const auto click = [&](ulong at) {
        const QPointF p(22, 22);
        QMouseEvent press(QEvent::MouseButtonPress, p, item->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, {});
        // The event's own time is what tells a double click from two single ones, so it is set by
        // hand and the result does not depend on how fast the test runs.
        press.setTimestamp(at);
        QApplication::sendEvent(item, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, p, item->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, {});
        release.setTimestamp(at + 20);
        QApplication::sendEvent(item, &release);
    };
    const auto doubleClick = [&] {
        // Pairs start 2000 ms apart and the clicks within a pair 200 ms, so the last click of one
        // pair cannot count with the first of the next.
        t += 2000;
        click(t);
        click(t + 200);
    };
    doubleClick();
    EXPECT_EQ(s.frame().mode(), Mode::Messages);
    ASSERT_TRUE(test::runUntil([&] { return s.imSidebar()->lastJumpTarget().has_value(); }));
    QStringList targets { *s.imSidebar()->lastJumpTarget() };
    for (int i = 0; i < 2; ++i) {
        doubleClick();
        // The jump happens some time after the clicks, so the wait is for a target other than the
        // last one. This works because two rows are unread, A and D, and each jump has to land on
        // the other one.
        ASSERT_TRUE(test::runUntil([&] { return s.imSidebar()->lastJumpTarget() != targets.back(); }));
        targets.append(*s.imSidebar()->lastJumpTarget());
    }
    EXPECT_EQ(targets, (QStringList { u"im:A"_s, u"im:D"_s, u"im:A"_s })) << "unread rows in display order, wrapping";
    EXPECT_EQ(s.frame().unreadJumpRequest(), 3);
}

TEST_F(DesktopShellTest, PanesStayAliveAcrossModesAndMessagesWithoutAWorkspaceShowTheHint)
{
    standardRooms();
    QWidget organization;
    auto in = inputs();
    in.organizationPage = &organization;
    auto& s = make(in);
    // Kept to compare by address later, which shows that the pane was kept through three mode
    // changes and not built again.
    QWidget* messages = s.currentPane();
    EXPECT_EQ(messages->objectName(), u"desktop-messages-pane"_s);
    s.frame().selectMode(Mode::Organization);
    // The page given from outside is placed inside the current pane, so a Qt parent takes it over
    // while the shell holds it.
    EXPECT_EQ(organization.parentWidget(), s.currentPane());
    s.frame().selectMode(Mode::ScheduledTasks);
    EXPECT_EQ(s.currentPane()->objectName(), u"desktop-scheduled-tasks-pane"_s);
    s.frame().selectMode(Mode::Messages);
    EXPECT_EQ(s.currentPane(), messages) << "the same pane, not a new one";
    EXPECT_EQ(s.messagesPane()->state(), DesktopMessagesPane::State::Empty);

    in = s.inputs();
    // Taking the workspace away while messages are shown turns the same pane to its unavailable
    // state, with the message given here as its text.
    in.imWorkspace = nullptr;
    in.imUnavailableMessage = u"消息连接已断开，请重新连接。"_s;
    in.onLogout = [] { };
    s.setInputs(in);
    EXPECT_EQ(s.messagesPane()->state(), DesktopMessagesPane::State::Unavailable);
    EXPECT_EQ(s.messagesPane()->unavailableHint()->text(), u"消息连接已断开，请重新连接。"_s);
    QTest::mouseClick(s.messagesPane()->unavailableHint()->findChild<QPushButton*>(u"desktop-messages-reconnect"_s), Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    // The count goes from 1, by the reconnect button, to 2 by leaving messages and coming back, so
    // choosing the mode is itself a way to reconnect.
    s.frame().selectMode(Mode::Assistant);
    s.frame().selectMode(Mode::Messages);
    EXPECT_EQ(retries, 2) << "choosing messages without a workspace retries";
    // The shell was given a pointer to the page, which is local to this test. As a member of the
    // host it would go after the locals, so it is dropped here while the page still exists.
    shell.reset();
}

TEST_F(DesktopShellTest, TheSidebarSlidesOnTheClockFor220MsAndUnmountsWhenDone)
{
    standardRooms();
    // The slide runs only with reduced motion off; the last part of the test turns it on and
    // expects the end state without any clock step.
    motion.setReduceMotion(false);
    auto& s = make();
    s.frame().selectMode(Mode::Assistant);
    // Lets whatever the mode change set moving come to rest, so the width read next is the full
    // one.
    clock.advance(1000);
    const int full = s.sidebarBox()->width();
    ASSERT_GT(full, 0);
    const QEasingCurve curve(QEasingCurve::OutCubic);

    s.frame().toggleSidebar();
    EXPECT_EQ(s.sidebarTransition(), 1.0) << "nothing moves before a frame";
    clock.advance(112);
    // 112 of 220 ms is a little over half the time, but the curve starts fast: 1 - (1 - 0.509)^3
    // is about 0.88, so about 0.12 of the sidebar is left.
    EXPECT_NEAR(s.sidebarTransition(), 1 - curve.valueForProgress(112.0 / 220), 1e-9) << "ease-out cubic over 220 ms";
    test::renderToGallery(window, u"desktop-shell-sidebar-sliding"_s);
    EXPECT_LT(s.sidebarBox()->width(), full);
    EXPECT_GT(s.sidebarBox()->width(), 0);
    EXPECT_TRUE(s.frame().sidebarMounted()) << "still shown while it slides";
    // Brings the total to 219 ms, one short of the end, where the sidebar must still be mounted.
    // The next frame passes 220 ms and unmounts it.
    clock.advance(219 - 112);
    EXPECT_GT(s.sidebarTransition(), 0.0);
    EXPECT_TRUE(s.frame().sidebarMounted());
    clock.advance(ClockAnimation::kFrameMs);
    EXPECT_EQ(s.sidebarTransition(), 0.0);
    EXPECT_FALSE(s.frame().sidebarMounted()) << "unmounted once the slide ends";
    EXPECT_FALSE(s.sidebarBox()->isVisible());

    s.frame().toggleSidebar();
    // Opening runs the other way round from closing: the sidebar is mounted at once so that it can
    // be seen sliding in, and counts as settled only at the end. The resize handle stays away
    // until then.
    EXPECT_TRUE(s.frame().sidebarMounted());
    EXPECT_FALSE(s.frame().sidebarSettled());
    EXPECT_FALSE(s.sidebarResizeHandle()->isVisible()) << "no resize while it opens";
    clock.advance(224);
    EXPECT_EQ(s.sidebarTransition(), 1.0);
    EXPECT_TRUE(s.frame().sidebarSettled());
    EXPECT_EQ(s.sidebarBox()->width(), full);

    // Reduced motion: the sidebar jumps.
    motion.setReduceMotion(true);
    s.frame().toggleSidebar();
    EXPECT_EQ(s.sidebarTransition(), 0.0);
    EXPECT_FALSE(s.frame().sidebarMounted());
}

TEST_F(DesktopShellTest, ALiveRoomPageFillsTheMessagesPaneAndPreviewsItsSpreadsheetInTheColumn)
{
    ImFileMeta sheet;
    sheet.docId = u"x1"_s;
    // The host is taken from the list of document domains, so the address stays one of theirs if
    // that list changes.
    sheet.url = u"https://"_s + imDocumentDomains().first() + u"/f/x1"_s;
    sheet.name = u"报价.xlsx"_s;
    sheet.mime = u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s;
    sheet.size = 2048;
    // A file message carries its meta as encoded text, and the type set below marks it as a file.
    // Its number, 19, puts it just before the text message, 20, which the test uses as the row
    // without a preview.
    auto file = test::roomChatText(19, sheet.encode());
    file.roomId = u"A"_s;
    file.msgType = u"file"_s;
    auto text = test::roomChatText(20, u"请看报价"_s);
    text.roomId = u"A"_s;
    server.route("GET", u"/im/history.paginate"_s, test::FakeHttpReply::json(200, test::roomChatPage({ file, text }, false)));
    server.route("POST", u"/im/message.reaction.list"_s, test::FakeHttpReply::json(200, R"({"room_id":"A","revision":0,"messages":[]})"));
    // The workspace makes real room controllers over the loopback server.
    test::await(workspace->shutdown());
    std::vector<std::weak_ptr<RoomChatController>> made;
    // The host's workspace is replaced after its shutdown has been awaited, and before the rooms
    // and the shell are made, so that both work with this one. The function makes a chat
    // controller for each room opened.
    workspace = std::make_unique<DesktopImWorkspaceController>(
        [this, &made](const ImRoomSummary& room) -> std::shared_ptr<ImRoomControllerPort> {
            RoomChatSetup setup;
            setup.roomId = room.roomId;
            setup.title = room.title;
            setup.myPrincipal = u"staff:1"_s;
            // Both numbers start at the summary's last message, so the controller knows how far
            // the room goes before its history has been loaded.
            setup.titleSeq = room.lastSeq;
            setup.initialLastSeq = room.lastSeq;
            setup.summary = store->summaryV2Of(room.roomId);
            setup.api = client;
            setup.agentApi = std::make_shared<ImAgentClient>(im.core);
            setup.reactionApi = std::make_shared<ImReactionClient>(im.core);
            auto controller = std::make_shared<RoomChatController>(setup);
            made.push_back(controller);
            return controller;
        },
        store.get(), &fence);
    standardRooms();
    test::ScriptedFileCache files { dir.filePath(u"files"_s) };
    auto in = inputs();
    in.imWorkspace = workspace.get();
    in.fileCache = &files.access;
    auto& s = make(in);
    auto* sidebar = s.imSidebar();

    QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {}, sidebar->list()->rectOfKey(desktopImRowKey(u"im:A"_s)).center());
    RoomChatController* controller = nullptr;
    // The controller is fetched again at each poll, because it appears only after the click has
    // been handled. Waiting for the loaded history and for the pane's room state together keeps
    // the checks below from seeing a half-built page.
    ASSERT_TRUE(test::runUntil([&] {
        controller = dynamic_cast<RoomChatController*>(workspace->roomController());
        return controller && controller->historyLoaded() && !controller->loading()
            && s.messagesPane()->state() == DesktopMessagesPane::State::Room;
    }));
    // Turns null by itself when the page is deleted, which is how the test later sees that the
    // page has gone without touching it.
    QPointer<RoomPage> page = s.messagesPane()->roomPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->controller(), controller);
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(s.currentPane()->isAncestorOf(page));
    EXPECT_TRUE(page->params().desktop);
    EXPECT_FALSE(page->params().attachController) << "the workspace attaches";
    EXPECT_EQ(page->params().title, u"面料群"_s);
    EXPECT_TRUE(page->params().isGroup);
    EXPECT_EQ(page->params().fileCache, &files.access);

    // The page's file row offers the table preview, which opens in the right-hand column.
    std::optional<RoomChatRow> sheetRow;
    for (const auto& row : *controller->rows())
        if (row && row->fileMeta)
            sheetRow = *row;
    ASSERT_TRUE(sheetRow);
    // A text row offers nothing to preview.
    RoomMessageRowInputs textInputs;
    bool textFound = false;
    // The number is checked as well as the lack of a file, so the row is surely the text message
    // served above.
    for (const auto& row : *controller->rows())
        if (row && !row->fileMeta && row->seq == 20) {
            textInputs.row = *row;
            textFound = true;
        }
    ASSERT_TRUE(textFound);
    // The openers fill in a row's actions according to what it holds. The same call is made for
    // both rows, so the missing preview here and the present one below come from the row alone.
    page->openers()->fillRowInputs(textInputs);
    EXPECT_FALSE(textInputs.onPreviewSpreadsheet);
    RoomMessageRowInputs rowInputs;
    rowInputs.row = *sheetRow;
    page->openers()->fillRowInputs(rowInputs);
    ASSERT_TRUE(rowInputs.onPreviewSpreadsheet) << "the shell hands the page its spreadsheet opener";
    rowInputs.onPreviewSpreadsheet();
    // The opener's effect is read from the frame, which decides what the preview column holds; the
    // column and its source are then checked against it.
    ASSERT_TRUE(test::runUntil([&] { return s.frame().preview().pane() == DesktopPreviewPane::RoomSpreadsheet; }));
    EXPECT_TRUE(s.previewColumnShown());
    ASSERT_TRUE(s.roomSpreadsheetPreview()->source());
    EXPECT_EQ(s.roomSpreadsheetPreview()->source()->name, u"报价.xlsx"_s);
    EXPECT_TRUE(s.previewColumn()->isVisible()) << "the column opens at once";
    EXPECT_GT(s.previewColumn()->width(), 0);
    // Lets the work queued by the opening run, to show that no later update closes the column
    // while its row is still in the room.
    test::drainEvents();
    EXPECT_TRUE(s.previewColumnShown()) << "it stays while its row is there";
    EXPECT_TRUE(s.roomSpreadsheetPreview()->source());
    EXPECT_FALSE(s.previewColumn()->geometry().intersects(s.currentPane()->geometry())) << "beside the pane";
    test::renderToGallery(window, u"desktop-shell-messages-room-sheet"_s);

    // Another room: a new page for its controller, and the column closes.
    QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {}, sidebar->list()->rectOfKey(desktopImRowKey(u"im:D"_s)).center());
    // The selection and the page change at different moments, so the wait also requires that the
    // page shown belongs to the workspace's new controller.
    ASSERT_TRUE(test::runUntil([&] {
        return workspace->selectedRoom() && workspace->selectedRoom()->roomId == u"D"_s && s.messagesPane()->roomPage()
            && s.messagesPane()->roomPage()->controller() == workspace->roomController();
    }));
    EXPECT_FALSE(page) << "the page of the old controller is gone";
    EXPECT_FALSE(s.previewColumnShown());
    EXPECT_FALSE(s.roomSpreadsheetPreview()->source());

    // The session goes (a sign-out): its room page goes at once, before the session's services.
    auto leaving = std::make_unique<test::ShellHostSession>();
    auto next = s.inputs();
    // Only the session is exchanged and the controller stays, so the page must survive this step.
    // That sets up the next one, where the session is the only thing that goes.
    next.imSession = leaving.get();
    s.setInputs(next);
    const QPointer<RoomPage> last = s.messagesPane()->roomPage();
    ASSERT_TRUE(last) << "the same controller keeps its page";
    // No events run between this line and the check, so the page has to be deleted during the
    // session's own destruction and not by a deferred delete.
    leaving.reset();
    EXPECT_FALSE(last);
    EXPECT_EQ(s.messagesPane()->state(), DesktopMessagesPane::State::Empty);
    // The table's download was never answered: it ends before the shell goes.
    files.transport->failPending();
    test::drainEvents();
    // The shell holds pointers to the file cache and the inputs made in this test, so it must go
    // before those locals do.
    shell.reset();
}

TEST_F(DesktopShellTest, GalleryOfModesAndImStates)
{
    standardRooms();
    QWidget organization;
    organization.setStyleSheet(u"background: #F4F1EC;"_s);
    auto in = inputs();
    in.organizationPage = &organization;
    in.workbenchPendingCount = 5;
    in.workbenchPage = new QLabel(u"工作台"_s);
    // Owns the page from the start. The shell gets a bare pointer to it, and resetting the shell
    // at the end comes before this owner is destroyed.
    std::unique_ptr<QWidget> workbench(in.workbenchPage);
    auto& s = make(in);
    test::renderToGallery(window, u"desktop-shell-messages"_s);
    s.frame().selectMode(Mode::Assistant);
    test::renderToGallery(window, u"desktop-shell-assistant"_s);
    s.frame().toggleSidebar();
    test::renderToGallery(window, u"desktop-shell-assistant-collapsed"_s);
    s.frame().selectMode(Mode::ScheduledTasks);
    test::renderToGallery(window, u"desktop-shell-scheduled-tasks"_s);
    s.frame().selectMode(Mode::Organization);
    test::renderToGallery(window, u"desktop-shell-organization"_s);
    s.frame().selectMode(Mode::Messages);
    in = s.inputs();
    // The rooms are still in the inputs, so this picture shows the failure together with the rows
    // held.
    in.imLoadError = u"消息加载失败，请重试"_s;
    s.setInputs(in);
    test::renderToGallery(window, u"desktop-shell-im-error"_s);
    in.imLoadError.reset();
    // The rows have to be cleared as well, since the pictures that follow are of a sidebar with
    // nothing to list: first loading, then, with the flag off, empty.
    in.conversationRows.clear();
    in.imLoading = true;
    s.setInputs(in);
    test::renderToGallery(window, u"desktop-shell-im-loading"_s);
    in.imLoading = false;
    s.setInputs(in);
    test::renderToGallery(window, u"desktop-shell-im-empty"_s);
    // Without a workspace the messages pane shows its unavailable hint, here with another text
    // than in the test above, and a way to sign out is offered to it.
    in.imWorkspace = nullptr;
    in.imUnavailableMessage = u"当前账号暂未开通消息服务。"_s;
    in.onLogout = [] { };
    s.setInputs(in);
    test::renderToGallery(window, u"desktop-shell-im-unavailable"_s);
    shell.reset();
}

} // namespace
} // namespace pelican
