/*
 * Drives the organisation tree page through its real API clients against two fake HTTP servers,
 * one answering department searches and one resolving members. The tests click, drag and zoom as a
 * user would, then compare the scene, the canvas transform and the labels. Replies arrive through
 * the event loop, so a test waits with runUntil() for the model or scene to change and drains
 * pending events before it reads positions or clicks again. One test does without the page and
 * gives the canvas a hand-made scene to follow how a photo is loaded.
 */
#include "auth/signin/vantor_identity_api.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "ui/im/lent_photos.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/pickers/desktop_organization_page.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// `data` is inserted as it is, so it must already be a complete JSON value.
QByteArray directoryEnvelope(const QByteArray& data) { return R"({"code":0,"data":)" + data + "}"; }

// Ids and names are not escaped, so they must hold no quotes or backslashes. Each department
// claims to have children, whatever the server would answer for it.
QByteArray departmentsJson(const QList<std::pair<QString, QString>>& departments)
{
    QByteArray list;
    for (const auto& [id, name] : departments) {
        if (!list.isEmpty())
            list += ',';
        list += R"({"department_id":")" + id.toUtf8() + R"(","name":")" + name.toUtf8()
            + R"(","parent_department_id":null,"path":[")" + name.toUtf8() + R"("],"has_children":true})";
    }
    return directoryEnvelope(R"({"list":[)" + list + "]}");
}

// An id of 7 becomes the principal "staff:7". The same form appears in the excluded principals and
// at the end of scene keys such as "person:d1:staff:7", so all three must change together.
QByteArray membersJson(const QList<std::pair<int, QString>>& members)
{
    QByteArray list;
    for (const auto& [id, name] : members) {
        if (!list.isEmpty())
            list += ',';
        list += R"({"principal":"staff:)" + QByteArray::number(id) + R"(","staff_id":)" + QByteArray::number(id)
            + R"(,"name":")" + name.toUtf8() + R"(","dep_name":"面料部","department_path":[],"is_team_member":false})";
    }
    return directoryEnvelope(R"({"snapshot_id":"s","generated_at":"2026-01-02T03:04:05Z","unique_total":)"
        + QByteArray::number(members.size()) + R"(,"members":[)" + list + "]}");
}

// Holds the servers, clients and counters behind a page. The callbacks given to the page capture
// this fixture, so a page must not outlive it; the tests keep theirs in a local unique_ptr, which
// is destroyed first.
class DesktopOrganizationPageTest : public ::testing::Test {
protected:
    // The replies are fixed and ignore what was asked: expanding d1 brings d1 and d2 again, and
    // staff 9 is returned although the page excludes it. The page itself therefore has to drop
    // both the repeat and the excluded person.
    void SetUp() override
    {
        departments.route("POST", u"/gw/api.do"_s,
            FakeHttpReply::json(200, departmentsJson({ { u"d1"_s, u"面料部"_s }, { u"d2"_s, u"成衣事业部"_s } })));
        resolves.route("POST", u"/gw/api.do"_s, FakeHttpReply::json(200, membersJson({ { 7, u"王芳"_s }, { 9, u"我自己"_s } })));
    }

    std::unique_ptr<DesktopOrganizationPage> makePage()
    {
        DesktopOrganizationPage::Inputs in;
        in.searchDepartments = [this](DirectoryDepartmentSearchRequest r) { return departmentApi.departmentSearch(r); };
        in.resolveDepartmentSelection = [this](DirectorySelectionRequest r) { return resolveApi.selectionResolve(r); };
        in.onOpenPerson = [this](ImPersonOption person) -> Task<> {
            // Recorded before the throw, so that a failed attempt shows up in `opened` too.
            opened.append(person.principal);
            if (failOpen)
                throw StateError(u"no room"_s);
            // Makes the lambda a coroutine, so the error above goes to the Task's promise instead
            // of straight out of the call.
            co_return;
        };
        in.listViewBuilder = [this](QWidget* parent) {
            ++listBuilds;
            auto* list = new QLabel(u"列表"_s, parent);
            list->setObjectName(u"organization-list"_s);
            return list;
        };
        in.excludedPrincipals = { u"staff:9"_s };
        auto page = std::make_unique<DesktopOrganizationPage>(std::move(in));
        page->resize(1000, 700);
        page->show();
        return page;
    }

    // Clicks the centre of the card with this scene key, then lets the resulting events run. The
    // assertion is fatal only to this helper: with no card to click, the calling test still
    // carries on.
    void clickCard(DesktopOrganizationPage& page, const QString& key)
    {
        const QRectF card = page.canvas()->viewRectOf(key);
        ASSERT_FALSE(card.isEmpty()) << key.toStdString();
        QTest::mouseClick(page.canvas(), Qt::LeftButton, {}, card.center().toPoint());
        test::drainEvents();
    }

    test::FakeClock clock;
    test::FakeHttpServer departments;
    test::FakeHttpServer resolves;
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    // The clients are declared after the servers and `http` because their initialisers use them,
    // and members are initialised in order of declaration.
    VantorIdentityApi departmentApi { u"sess"_s, departments.url(u"/gw/api.do"_s).toString(), http };
    VantorIdentityApi resolveApi { u"sess"_s, resolves.url(u"/gw/api.do"_s).toString(), http };
    QStringList opened;
    // Read at each call, so a test can set it after the page has been made.
    bool failOpen = false;
    int listBuilds = 0;
};

TEST_F(DesktopOrganizationPageTest, LoadsFitsOnceExpandsAndHoldsTheRoot)
{
    auto page = makePage();
    // Held across loads, so the checks below rely on the page rebuilding its scene in place.
    const auto& scene = page->scene();
    // The test has not run the event loop yet, so no reply has been handled and only the loading
    // row is there.
    ASSERT_EQ(scene.root.children.size(), 1u);
    EXPECT_EQ(scene.root.children[0].key, u"loading:root"_s);
    ASSERT_TRUE(test::runUntil([&] { return !page->model().root().loadingDepartments; }));
    test::drainEvents();

    // Layout numbers with the CJK font the theme asks for.
    const PaintContext ctx = PaintContext::forWidget(page.get());
    // At least 56, otherwise three and a half lines of text: a line height of 20 gives 70, while
    // 15 gives 52.5 and so 56.
    const qreal h = std::max<qreal>(56, 3.5 * QFontMetricsF(ctx.font(16)).height());
    EXPECT_DOUBLE_EQ(scene.layout.tileHeight, h);
    const auto& root = scene.root;
    // The label's width, kept within 32 to 240, plus 68 for the rest of the card: a label 80 wide
    // makes a card of 148, which puts the children at x = 48 + 148 + 180 = 376.
    EXPECT_DOUBLE_EQ(root.width,
        std::clamp<qreal>(QFontMetricsF(ctx.font(16)).horizontalAdvance(u"企业通讯录"_s), 32, 240) + 16 + 52);
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_DOUBLE_EQ(root.children[0].position.x(), 48 + root.width + 180);
    EXPECT_DOUBLE_EQ(root.children[1].position.y(), root.children[0].position.y() + h + 16);
    // The first fit: scale 1, the root at the left middle.
    EXPECT_EQ(page->zoomText(), u"100%"_s);
    // Kept as a copy, to compare with the root's place after the expansion.
    const QRectF rootCard = page->canvas()->viewRectOf(u"department:root"_s);
    EXPECT_DOUBLE_EQ(rootCard.left(), 48);
    EXPECT_NEAR(rootCard.center().y(), page->canvas()->height() / 2.0, 0.5);

    // Expanding loads sub-departments and members together; the user is never listed.
    clickCard(*page, u"department:d1"_s);
    EXPECT_NE(scene.find(u"loading:d1"_s), nullptr);
    // Departments and members come from different servers and may finish in either order, so both
    // conditions are needed; a person's card alone could mean a half-built branch.
    ASSERT_TRUE(test::runUntil([&] {
        return page->scene().find(u"person:d1:staff:7"_s) && !page->scene().find(u"loading:d1"_s);
    }));
    test::drainEvents();
    EXPECT_EQ(page->scene().find(u"person:d1:staff:9"_s), nullptr);
    // In a form body a space is sent as '+' and a real plus as %2B, so the '+' signs are replaced
    // before percent-decoding; the other way round would turn real pluses into spaces.
    const QByteArray sent = QByteArray::fromPercentEncoding(resolves.lastRequest().body.replace('+', ' '));
    EXPECT_TRUE(sent.contains(R"("excluded_principals":["staff:9"])")) << sent.toStdString();
    // The server lists d1 under itself and d2 under d1: only d2 is new there.
    const auto* d1 = page->scene().find(u"department:d1"_s);
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(d1->children.front().key, u"department:d2"_s);
    // The two are d2 and staff 7; d1 itself and staff 9 are left out.
    EXPECT_EQ(page->scene().find(u"department:d1"_s)->children.size(), 2u);
    // The root card stays where it was on screen.
    EXPECT_NEAR(page->canvas()->viewRectOf(u"department:root"_s).center().y(), rootCard.center().y(), 0.5);

    // Opening a person that fails shows the notice for 4 seconds.
    failOpen = true;
    clickCard(*page, u"person:d1:staff:7"_s);
    EXPECT_EQ(opened, QStringList { u"staff:7"_s });
    auto* notice = page->findChild<QLabel*>(u"organization-open-notice"_s);
    EXPECT_TRUE(notice->isVisible());
    // The notice is timed by the fake clock, so this takes no real time.
    clock.advance(DesktopOrganizationPage::kOpenFailureNoticeMs);
    EXPECT_FALSE(notice->isVisible());
}

TEST(OrganizationTreeCanvasTest, PersonCardsShowThePhotoAtEveryZoomFetchedOnce)
{
    const QColor blue(0x20, 0x80, 0xE0);
    QWidget window;
    test::LentPhotos photos(&window);
    OrganizationTreeScene scene;
    scene.root.key = u"person:root:staff:7"_s;
    scene.root.label = u"王芳"_s;
    scene.root.person = ImPersonOption { u"staff:7"_s, u"王芳"_s, {}, photos.serve(u"face"_s, blue) };
    scene.root.position = QPointF(10, 10);
    scene.root.width = 200;
    scene.layout.tileHeight = 60;
    scene.layout.contentSize = QSizeF(220, 80);
    auto* canvas = new OrganizationTreeCanvas(&window);
    canvas->resize(600, 400);
    canvas->setScene(&scene, false);
    window.resize(600, 400);
    window.show();
    // The face: the card's padding (8) in, 40 wide, vertically centred on the card.
    const auto faceColour = [&] { return test::shownColour(canvas, canvas->transform().map(QPointF(10 + 8 + 20, 10 + 30))); };
    ASSERT_TRUE(test::runUntil([&] { return faceColour() == blue; })) << faceColour().name().toStdString();
    // The same scene point (38, 40), the middle of the face, is now sampled at (64.6, 68) on the
    // canvas.
    canvas->setTransform(QTransform::fromScale(1.7, 1.7));
    test::drainEvents();
    EXPECT_EQ(faceColour(), blue);
    EXPECT_EQ(photos.server.requestCount(), 1) << "zooming decodes no other size";
}

TEST_F(DesktopOrganizationPageTest, ZoomStepsLimitsFitAndTheListViewKeepsBoth)
{
    auto page = makePage();
    ASSERT_TRUE(test::runUntil([&] { return !page->model().root().loadingDepartments; }));
    test::drainEvents();
    auto* zoomIn = page->findChild<StyledButton*>(u"organization-zoom-in"_s);
    auto* zoomOut = page->findChild<StyledButton*>(u"organization-zoom-out"_s);
    auto* label = page->findChild<QLabel*>(u"organization-zoom-label"_s);
    for (int i = 0; i < 12; ++i)
        zoomIn->click();
    EXPECT_EQ(label->text(), u"200%"_s);
    for (int i = 0; i < 20; ++i)
        zoomOut->click();
    EXPECT_EQ(label->text(), u"40%"_s);
    const QTransform lowest = page->canvas()->transform();
    zoomOut->click();
    // The whole transform is compared, so a click at the limit must not shift the view either.
    EXPECT_EQ(page->canvas()->transform(), lowest);
    zoomIn->click();
    EXPECT_EQ(label->text(), u"50%"_s);

    page->findChild<StyledButton*>(u"organization-zoom-fit"_s)->click();
    // The expected value comes from the page's own formula, so this checks that the button applies
    // it to the current canvas and content sizes, not the formula itself.
    const auto fit = OrganizationZoom::fitScale(QSizeF(page->canvas()->size()), page->scene().layout.contentSize);
    ASSERT_TRUE(fit);
    EXPECT_EQ(label->text(), OrganizationZoom::percentText(*fit));

    page->findChild<QToolButton*>(u"organization-tab-list"_s)->click();
    EXPECT_FALSE(page->isTreeView());
    ASSERT_NE(page->listView(), nullptr);
    page->findChild<QToolButton*>(u"organization-tab-tree"_s)->click();
    page->findChild<QToolButton*>(u"organization-tab-list"_s)->click();
    // The list was opened twice but built once: it is made on the first visit and kept while the
    // tree is shown.
    EXPECT_EQ(listBuilds, 1);
    page->findChild<QToolButton*>(u"organization-tab-tree"_s)->click();
    EXPECT_TRUE(page->findChild<QToolButton*>(u"organization-tab-tree"_s)->isChecked());
    EXPECT_EQ(label->text(), OrganizationZoom::percentText(*fit));
}

TEST_F(DesktopOrganizationPageTest, AFailedPageOffersAReload)
{
    // Set before the page is made, because the page asks for departments at once. The first
    // request gets the 500 and the retry gets d1.
    departments.routeSequence("POST", u"/gw/api.do"_s,
        { FakeHttpReply::json(500, "{}"), FakeHttpReply::json(200, departmentsJson({ { u"d1"_s, u"面料部"_s } })) });
    auto page = makePage();
    ASSERT_TRUE(test::runUntil([&] { return page->scene().find(u"department-error:root"_s) != nullptr; }));
    EXPECT_EQ(page->scene().find(u"department-error:root"_s)->label, u"部门加载失败，点击重试"_s);
    test::drainEvents();
    // The error row is itself the retry button and is found by its key like any card.
    clickCard(*page, u"department-error:root"_s);
    ASSERT_TRUE(test::runUntil([&] { return page->scene().find(u"department:d1"_s) != nullptr; }));
}


TEST_F(DesktopOrganizationPageTest, NewExcludedPrincipalsStartAfreshAndADragPans)
{
    auto page = makePage();
    ASSERT_TRUE(test::runUntil([&] { return !page->model().root().loadingDepartments; }));
    test::drainEvents();
    clickCard(*page, u"department:d1"_s);
    ASSERT_TRUE(test::runUntil([&] { return page->scene().find(u"person:d1:staff:7"_s) != nullptr; }));

    // A drag moves the canvas and clicks nothing.
    const QTransform before = page->canvas()->transform();
    // The drag starts on the root card on purpose: if its release counted as a click, the root
    // would collapse and the check of `expanded` below would fail.
    const QPoint from = page->canvas()->viewRectOf(u"department:root"_s).center().toPoint();
    QTest::mousePress(page->canvas(), Qt::LeftButton, {}, from);
    // Built by hand so that it carries the left button as held; the button that caused the event
    // is NoButton, as for every mouse move.
    QMouseEvent drag(QEvent::MouseMove, QPointF(from + QPoint(60, 40)), page->canvas()->mapToGlobal(QPointF(from + QPoint(60, 40))),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page->canvas(), &drag);
    QTest::mouseRelease(page->canvas(), Qt::LeftButton, {}, from + QPoint(60, 40));
    EXPECT_DOUBLE_EQ(page->canvas()->transform().dx(), before.dx() + 60);
    EXPECT_DOUBLE_EQ(page->canvas()->transform().dy(), before.dy() + 40);
    EXPECT_TRUE(page->model().root().expanded);

    // Another set of excluded people drops the loaded tree and starts from the top.
    page->setExcludedPrincipals({ u"staff:7"_s });
    // Checked before the event loop runs again, so the old tree has to go within the call itself.
    EXPECT_EQ(page->scene().find(u"person:d1:staff:7"_s), nullptr);
    ASSERT_TRUE(test::runUntil([&] { return !page->model().root().loadingDepartments; }));
    test::drainEvents();
    // Back at 48 although the drag had moved it by 60: starting afresh also fits the view again.
    EXPECT_DOUBLE_EQ(page->canvas()->viewRectOf(u"department:root"_s).left(), 48);
    clickCard(*page, u"department:d1"_s);
    // Waits for the end of loading rather than for a card, because the next check is that staff 7
    // is absent, which would also hold while members were still on their way.
    ASSERT_TRUE(test::runUntil([&] { return !page->model().root().children.front()->loadingMembers; }));
    test::drainEvents();
    EXPECT_EQ(page->scene().find(u"person:d1:staff:7"_s), nullptr);
    // The new set replaces the old one instead of adding to it, so staff 9 is listed now.
    EXPECT_NE(page->scene().find(u"person:d1:staff:9"_s), nullptr);
}

} // namespace
} // namespace pelican
