/*
 * Drives real SduiPage widgets against a scripted HTTP server and checks what they show and which
 * requests they send. A test usually scripts its routes, puts a page up as a navigator route or as
 * a child of the current page, waits until the controller holds a payload or an error, then works
 * widgets found by object name. The shared rig supplies server, client, clock, window and
 * navigator. Routes go in before the page, because loading starts without a further call. Request
 * counts run on through a whole test, and many checks rest on that total.
 */
#include "ui/workbench/sdui_page.h"

#include "state/workbench/app_page_routes.h"
#include "state/workbench/sdui_workbench_defaults.h"
#include "ui/kit/paint/ambient_background.h"
#include "ui/kit/paint/backdrop_blur.h"
#include "ui/kit/style/target_platform.h"
#include "ui/workbench/sdui_deep_link_openers.h"
#include "ui/workbench/sdui_error_view.h"
#include "ui/workbench/sdui_feedback.h"
#include "ui/workbench/sdui_glyph.h"
#include "ui/workbench/sdui_host_scope.h"
#include "ui/workbench/sdui_pull_refresh.h"
#include "ui/workbench/sdui_sheet_button.h"
#include "ui/workbench/sdui_skeletons.h"
#include "ui/workbench/workbench_page_header.h"
#include "workbench_test_rig.h"

#include <QApplication>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::FakeHttpReply;

// The text node holds a path, not a string: order, then no, looked up in data, gives SO-7. The
// button names its action by key, and that action asks first, posts, reports success and then
// refreshes. The last node's type differs from the known text type only in its capital letter,
// which is enough to make it unknown.
const char* kOrderPage = R"({"page_id": "orders", "title": "订单", "template": {"hash": "t1", "root":
    {"w": "column", "a": {"gap": 8}, "c": [
        {"w": "header", "a": {"title": "订单详情", "subtitle": "今天"}},
        {"w": "text", "a": {"text": {"p": ["order", "no"]}}},
        {"w": "button", "a": {"label": "通过", "on_tap": {"act": "approve"}}},
        {"w": "Text"}]}},
    "data": {"order": {"no": "SO-7"}},
    "actions": {"approve": {"path": "/api/approve", "confirm": "确认通过这张订单？", "success": "已通过", "then": "refresh"}}})";

class SduiPageTest : public ::testing::Test {
protected:
    // Starts the push without waiting for it to finish and drains events so that the route is in
    // place on return. The load may still be running then, so callers go on with waitShown or
    // waitFailed. The route name is the same whatever the page id, so tests using this helper tell
    // routes apart by depth or pointer.
    SduiPage* push(QString pageId, bool desktop = true)
    {
        SduiPage::Config config;
        config.client = rig.client;
        config.pageId = std::move(pageId);
        config.desktopLayout = desktop;
        auto* page = new SduiPage(std::move(config));
        spawn(rig.navigator->push(page, { u"/page/x"_s }));
        test::drainEvents();
        return page;
    }
    // Puts the home inside the navigator's current page instead of on a route of its own, so the
    // depth stays as it was and a test may delete the page itself. No events are drained here: a
    // caller that looks at the body at once still finds the loading state.
    SduiPage* embed(bool desktop)
    {
        SduiPage::Config config;
        config.client = rig.client;
        config.pageId = u"wb.home"_s;
        config.embeddedHome = true;
        config.desktopLayout = desktop;
        config.fallbackTitle = u"工作台"_s;
        auto* page = new SduiPage(std::move(config), rig.navigator->currentPage());
        page->resize(900, 700);
        page->show();
        return page;
    }
    // Returns at once when the controller already holds a payload, so it suits a first load; tests
    // that follow a refresh wait on the request count instead.
    void waitShown(SduiPage* page)
    {
        ASSERT_TRUE(test::runUntil([&] { return page->controller()->payload().has_value(); }));
        test::drainEvents();
    }
    // Waits for an error of whatever kind: a refused connection, a 401 and a 403 all end here.
    void waitFailed(SduiPage* page)
    {
        ASSERT_TRUE(test::runUntil([&] { return page->controller()->errorKind().has_value(); }));
        test::drainEvents();
    }

    test::WorkbenchRig rig;
};

TEST_F(SduiPageTest, ARoadFromLoadToTapConfirmInvokeAndRefresh)
{
    rig.server.route("GET", u"/wf/api/wb/page/orders"_s, FakeHttpReply::json(200, kOrderPage));
    rig.server.route("POST", u"/wf/api/approve"_s, FakeHttpReply::json(200, "{}"));
    auto* page = push(u"orders"_s);
    waitShown(page);
    auto* header = qobject_cast<WorkbenchPageHeader*>(page->headerView());
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->backButton());
    // The object name carries the resolved text, so finding this label proves that the path was
    // looked up in the page's data.
    EXPECT_TRUE(rig.find<QLabel>(u"text-SO-7"_s));
    // The header left the body; an unknown type shows its placeholder.
    EXPECT_EQ(page->findChildren<WorkbenchPageHeader*>().size(), 1);
    auto* unknown = rig.find<QLabel>(u"sdui-unknown-widget"_s);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->text(), u"暂不支持的内容：Text"_s);

    QTest::mouseClick(rig.find<QPushButton>(u"button-通过"_s), Qt::LeftButton);
    test::drainEvents();
    auto* dialog = qobject_cast<SduiDesktopConfirmation*>(rig.modalContent());
    ASSERT_TRUE(dialog);
    // With the focus on cancel, a stray Return declines instead of approving.
    EXPECT_TRUE(dialog->cancelButton()->hasFocus());
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    // Three requests make the full round: the page load, the approve POST at index 1, and the
    // refresh that the action's "then" asks for. Waiting for the third also makes lastRequest the
    // refresh.
    ASSERT_TRUE(test::runUntil([&] { return rig.server.requestCount() == 3; }));
    EXPECT_EQ(rig.server.requests().at(1).path, u"/wf/api/approve"_s);
    EXPECT_EQ(rig.server.lastRequest().query, "template=0");
    // The toast is waited for separately, since the third request reaching the server says nothing
    // about whether the message is up yet.
    ASSERT_TRUE(test::runUntil([&] { return sduiCurrentToast(page) != nullptr; }));
    EXPECT_EQ(sduiCurrentToast(page)->accessibleName(), u"已通过"_s);

    // Back closes the route. The refresh may have rebuilt the header, so take the shown one.
    header = qobject_cast<WorkbenchPageHeader*>(page->headerView());
    ASSERT_TRUE(header);
    QTest::mouseClick(header->backButton(), Qt::LeftButton);
    test::drainEvents();
    // One route is left, the rig's own base page.
    EXPECT_EQ(rig.navigator->depth(), 1);
}

TEST_F(SduiPageTest, TheStickyBarLiesOverTheBodyWhichScrollsOnUnderItsBlur)
{
    rig.server.route("GET", u"/wf/api/wb/page/sticky"_s, FakeHttpReply::json(200, R"({"page_id": "sticky", "title": "订单",
        "template": {"hash": "t2", "root": {"w": "column", "c": [
            {"w": "text", "a": {"text": "第一行"}},
            {"w": "sticky_bottom", "c": [{"w": "button", "a": {"label": "提交"}}]}]}}})"));
    // The phone layout is asked for here; the second argument would otherwise default to desktop.
    auto* page = push(u"sticky"_s, false);
    waitShown(page);
    auto* bar = rig.find<QWidget>(u"sdui-sticky-bottom"_s);
    ASSERT_TRUE(bar);
    auto* scroll = qobject_cast<QScrollArea*>(page->bodyView());
    ASSERT_TRUE(scroll);
    QWidget* host = bar->parentWidget();
    // QRect::bottom() is top + height - 1, so a bar flush with the foot of a 700 px host ends at
    // 699, not 700.
    EXPECT_EQ(bar->geometry().bottom(), host->height() - 1) << "pinned to the foot";
    // The bar's geometry is relative to its parent, so the scroll area is mapped into that same
    // widget before the two are compared. mapTo needs the host to be an ancestor of the scroll
    // area.
    const QRect body(scroll->mapTo(host, QPoint(0, 0)), scroll->size());
    EXPECT_GE(body.bottom(), bar->geometry().bottom()) << "the body runs on under the bar";
    ASSERT_TRUE(blurBackdropOf(bar));
    // A bar inside its own backdrop would be part of the picture it blurs.
    EXPECT_FALSE(blurBackdropOf(bar)->isAncestorOf(bar));
    auto* spacer = rig.find<QWidget>(u"sdui-sticky-spacer"_s);
    ASSERT_TRUE(spacer);
    // The spacer makes up for the overlap: scrolled to the end, the body has exactly the bar's
    // height of empty room beneath its last line.
    EXPECT_EQ(spacer->height(), bar->height()) << "the last content scrolls clear of the bar";
}

TEST_F(SduiPageTest, AFailedPushedPageCountsDownAndRetriesNow)
{
    // Built by hand because push() takes the rig's client, while this page needs one whose address
    // refuses the connection.
    auto* page = [&] {
        SduiPage::Config config;
        // Nothing listens there: a network failure.
        config.client = std::make_shared<SduiClient>(u"http://127.0.0.1:9"_s, test::workbenchToken, nullptr);
        config.pageId = u"orders"_s;
        auto* p = new SduiPage(std::move(config));
        spawn(rig.navigator->push(p, { u"/page/orders"_s }));
        return p;
    }();
    waitFailed(page);
    auto* error = page->errorView();
    ASSERT_TRUE(error);
    // No answer came back, so there is no server message to quote and the label is absent, not
    // merely empty.
    EXPECT_FALSE(error->findChild<QLabel*>(u"sdui-error-message"_s));
    EXPECT_EQ(error->findChild<QLabel*>(u"sdui-error-title"_s)->text(), u"暂时连不上工作台"_s);
    EXPECT_EQ(error->countdownLabel()->text(), u"10 秒后自动重试"_s);
    rig.clock.advance(1000);
    // The same view is kept while the seconds run and only its label changes; a rebuilt view would
    // leave the error pointer used below dangling.
    EXPECT_EQ(page->errorView(), error);
    EXPECT_EQ(error->countdownLabel()->text(), u"9 秒后自动重试"_s);
    // Read before the click and compared straight after it, with no events drained between: the
    // retry begins its new load inside the click handler, and begins just one.
    const qint64 before = page->controller()->loadGeneration();
    QTest::mouseClick(error->retryButton(), Qt::LeftButton);
    EXPECT_EQ(page->controller()->loadGeneration(), before + 1);
    waitFailed(page);
    // The view is fetched again, as the retry may have replaced it. The second failure starts over
    // at 10 seconds, neither going on from 9 nor waiting longer.
    EXPECT_EQ(page->errorView()->countdownLabel()->text(), u"10 秒后自动重试"_s);
}

// A 403 is an answer from the server, so its own message is shown and no automatic retry is
// announced. Compare the refused connection above, which has a countdown and no message.
TEST_F(SduiPageTest, AnOtherFailureShowsTheServersMessageWithoutCountdown)
{
    rig.server.route("GET", u"/wf/api/wb/page/orders"_s,
        FakeHttpReply::json(403, R"({"error": {"code": "denied", "message": "没有权限"}})"));
    auto* page = push(u"orders"_s);
    waitFailed(page);
    auto* error = page->errorView();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->findChild<QLabel*>(u"sdui-error-message"_s)->text(), u"没有权限"_s);
    // isVisibleTo asks whether the label itself is hidden within the error view, whatever the
    // state of the window. The countdown label exists but is hidden, while the hint label is not
    // there at all.
    EXPECT_FALSE(error->countdownLabel()->isVisibleTo(error));
    EXPECT_FALSE(error->findChild<QLabel*>(u"sdui-error-hint"_s));
}

TEST_F(SduiPageTest, TheEmbeddedHomeWaitsOnItsSkeletonAndATapRetries)
{
    // The home loads from the apps address, not from page/ followed by its id.
    rig.server.route("GET", u"/wf/api/wb/apps"_s, FakeHttpReply::json(401, "{}"));
    auto* page = embed(true);
    // This works only because embed() has not run the event loop: no answer can have arrived, so
    // the body is still the first skeleton.
    auto* loading = qobject_cast<SduiWorkbenchSkeleton*>(page->bodyView());
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->form(), SduiWorkbenchSkeleton::Form::Desktop);
    EXPECT_EQ(loading->accessibleName(), u"正在加载工作台"_s);
    // The three app cards are found by their keys, each at most 288 wide, below the first card.
    for (int i = 0; i < 3; ++i) {
        const auto* card = loading->findChild<QWidget*>(
            u"desktop-workbench-skeleton-app-"_s + QString::number(i));
        ASSERT_TRUE(card) << i;
        EXPECT_GT(card->width(), 0) << i;
        EXPECT_LE(card->width(), 288) << i;
        EXPECT_GE(card->y(), 96) << i;
    }
    waitFailed(page);
    // The body is looked up anew after the failure. It is a skeleton again, told apart from the
    // loading one by its accessible name.
    auto* waiting = qobject_cast<SduiWorkbenchSkeleton*>(page->bodyView());
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->accessibleName(), u"工作台正在重新连接"_s);
    EXPECT_GT(page->controller()->retryCountdown(), 0);
    QStringList texts;
    for (auto* label : page->headerView()->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(u"正在重新连接"_s)) << texts.join(u',').toStdString();
    // The rig's clock is not advanced in this test, so a further request points to the tap and not
    // to the countdown running out.
    const int requests = rig.server.requestCount();
    QTest::mouseClick(waiting, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return rig.server.requestCount() > requests; }));
    // The page is removed while the rig still stands; the fixture's members are destroyed only
    // after the test body.
    delete page;
}

TEST_F(SduiPageTest, TheDesktopHomeSpacesItsColumnAndHasARefreshButton)
{
    rig.server.route("GET", u"/wf/api/wb/apps"_s, FakeHttpReply::json(200, R"({"page_id": "wb.home", "title": "工作台",
        "template": {"hash": "h", "root": {"w": "column", "a": {"gap": 8, "padding": 12}, "c": [
            {"w": "header", "a": {"title": "早上好", "subtitle": "三件待办"}}, {"w": "text", "a": {"text": "x"}}]}}})"));
    auto* page = embed(true);
    waitShown(page);
    auto* column = rig.window.findChild<QWidget*>(u"column"_s);
    ASSERT_TRUE(column);
    // The template asks for a gap of 8 and a padding of 12. The desktop home overrides both, so
    // these two numbers must differ from the template's for the check to mean anything.
    EXPECT_EQ(column->property("gap").toLongLong(), 24);
    EXPECT_EQ(column->property("padding").toLongLong(), 0);
    auto* refresh = rig.window.findChild<SduiGlyphButton*>(u"sdui-home-refresh"_s);
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->toolTip(), u"刷新工作台"_s);
    EXPECT_TRUE(refresh->isEnabled());
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return rig.server.requestCount() == 2; }));
    // The query says template=0 because the page already holds the template from its first load
    // and needs fresh data only.
    EXPECT_EQ(rig.server.lastRequest().query, "template=0");
    delete page;
}

TEST_F(SduiPageTest, AnEmptyTitleShowsOneBlankInTheTopBar)
{
    rig.server.route("GET", u"/wf/api/wb/page/p"_s,
        FakeHttpReply::json(200, R"({"page_id": "p", "title": "", "template": {"hash": "h", "root": {"w": "text", "a": {"text": "正文"}}}})"));
    auto* page = push(u"p"_s, false);
    waitShown(page);
    ASSERT_TRUE(page->topBar());
    // The empty title from the server becomes a single space, not an empty label. Exact comparison
    // matters here, since a trimmed one would accept both.
    EXPECT_EQ(page->topBar()->findChild<QLabel*>(u"sdui-top-bar-title"_s)->text(), u" "_s);
    EXPECT_TRUE(page->topBar()->findChild<SduiGlyphButton*>(u"sdui-top-bar-back"_s));
}

// Follows one running request count: 1 for the first load, 2 after the app comes back, 3 for a
// page opened directly on top, 4 for one opened through the host, and 5 when that last one closes.
TEST_F(SduiPageTest, RefreshesWhenTheAppComesBackOnlyWhileOnTop)
{
    rig.server.route("GET", u"/wf/api/wb/page/a"_s,
        FakeHttpReply::json(200, R"({"page_id": "a", "title": "甲", "template": {"hash": "h", "root": {"w": "text"}}})"));
    auto* page = push(u"a"_s);
    waitShown(page);
    // The state changes are handed to the page directly, leaving the real application state alone.
    // Inactive goes first so that the active call is a return.
    page->applicationStateChanged(Qt::ApplicationInactive);
    page->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(test::runUntil([&] { return rig.server.requestCount() == 2; }));

    // Opened from inside a desktop page, a page is laid out for the desktop unasked.
    EXPECT_TRUE(openSduiPage(page, u"a"_s));
    test::drainEvents();
    auto* top = qobject_cast<SduiPage*>(rig.navigator->currentPage());
    ASSERT_TRUE(top && top != page);
    EXPECT_TRUE(top->controller()->config().desktopLayout);
    ASSERT_TRUE(test::runUntil([&] { return rig.server.requestCount() == 3; }));
    rig.navigator->pop();
    test::drainEvents();
    // Closing a page opened directly leaves the one below as it is; the count stays at 3, unlike
    // the host's case further on.
    EXPECT_EQ(rig.server.requestCount(), 3);

    // Opened through the host, its closing refreshes this page; while covered it is not.
    page->controller()->host()->openPage(SduiViewContext(page), u"a"_s, false);
    test::drainEvents();
    // The base page, the first page and the one just opened on it.
    ASSERT_EQ(rig.navigator->depth(), 3);
    ASSERT_TRUE(test::runUntil([&] { return rig.server.requestCount() == 4; }));
    page->applicationStateChanged(Qt::ApplicationInactive);
    page->applicationStateChanged(Qt::ApplicationActive);
    test::drainEvents();
    // Not being topmost is what holds the refresh back: the same pair of calls that sent a request
    // earlier leaves the count at 4 here.
    EXPECT_FALSE(page->isTopmostRoute());
    EXPECT_EQ(rig.server.requestCount(), 4);
    rig.navigator->pop();
    ASSERT_TRUE(test::runUntil([&] { return rig.server.requestCount() == 5; }));
}

TEST_F(SduiPageTest, OpenersUseTheRouteTableFirst)
{
    QStringList routed;
    // The table is looked up by the part before the slash, yet the handler receives the whole
    // "scribe.detail/12". It captures a local list by reference, so the table has to be cleared
    // before this test ends.
    AppPageRoutes::install(rig.client.get(),
        { { u"scribe.detail"_s, [&](QObject*, const QString& id) {
               routed.append(id);
               return true;
           } } });
    EXPECT_TRUE(openSduiDeepLink(&rig.window, u"pelican://page/scribe.detail/12"_s));
    EXPECT_EQ(routed, QStringList { u"scribe.detail/12"_s });
    // The handler took the link, so no route was pushed.
    EXPECT_EQ(rig.navigator->depth(), 1);
    // Clearing takes the same client pointer that installed the table. The identical link now
    // fails, since neither a handler nor a client is left to open it.
    AppPageRoutes::clearIf(rig.client.get());
    EXPECT_FALSE(openSduiDeepLink(&rig.window, u"pelican://page/scribe.detail/12"_s));
    EXPECT_FALSE(openSduiDeepLink(&rig.window, u"pelican://pages/a"_s));

    // Without a client nothing opens; from chat that says so.
    EXPECT_FALSE(openSduiDeepLink(rig.navigator, u"pelican://page/orders"_s));
    openSduiChatLink(rig.navigator, u"pelican://page/orders"_s);
    ASSERT_TRUE(sduiCurrentToast(rig.navigator));
    EXPECT_EQ(sduiCurrentToast(rig.navigator)->accessibleName(), u"请先登录 CRM 内部员工账号后打开工作台"_s);
    SduiOpenInputs withClient;
    withClient.client = rig.client;
    // A client alone is not enough: an empty page id is refused.
    EXPECT_FALSE(openSduiPage(rig.navigator, QString(), withClient));

    rig.server.route("GET", u"/wf/api/wb/page/orders"_s, FakeHttpReply::json(200, kOrderPage));
    // From here on a link given no client of its own finds this one. The refusals above depend on
    // its not being installed yet.
    SduiWorkbenchDefaults::install(rig.client, {});
    EXPECT_TRUE(openSduiDeepLink(rig.navigator, u"pelican://page/orders"_s));
    EXPECT_EQ(rig.navigator->currentName(), u"/page/orders"_s);
    // The defaults are static and outlive the fixture, so leaving them would give later tests a
    // client they do not expect.
    SduiWorkbenchDefaults::clear();
}

// The workbench home opened by a link in an answer covers the whole window: its way back is a
// control of its own, Escape and Alt+Left, while it is loading and once shown.
TEST_F(SduiPageTest, TheHomePushedFromALinkHasAWayBack)
{
    rig.server.route("GET", u"/wf/api/wb/apps"_s, FakeHttpReply::json(200, R"({"page_id": "wb.home", "title": "工作台",
        "template": {"hash": "h", "root": {"w": "column", "c": [
            {"w": "header", "a": {"title": "早上好", "subtitle": "三件待办"}},
            {"w": "text", "a": {"text": "待审批订单 3"}}]}}})"));
    // Each entry is one way to leave the page. Both keys go to whichever widget has the focus, not
    // to the page itself, so they also prove that the focus moved to the new route.
    const struct {
        const char* name;
        std::function<void(QWidget*)> press;
    } ways[] = {
        { "back control", [](QWidget* page) {
             auto* back = page->findChild<QAbstractButton*>(u"sdui-home-back"_s);
             ASSERT_TRUE(back && back->isVisible());
             QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
         } },
        { "Escape", [](QWidget*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); } },
        { "Alt+Left", [](QWidget*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier); } },
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        SduiOpenInputs options;
        options.client = rig.client;
        options.desktopLayout = true;
        openSduiChatLink(rig.navigator->currentPage(), u"pelican://page/wb.home"_s, std::move(options));
        test::drainEvents();
        ASSERT_EQ(rig.navigator->depth(), 2);
        // The route may be a frame around the page or the page itself, so its children are
        // searched first and the route is cast only when that finds nothing.
        auto* page = rig.navigator->currentPage()->findChild<SduiPage*>();
        if (!page)
            page = qobject_cast<SduiPage*>(rig.navigator->currentPage());
        ASSERT_TRUE(page);
        waitShown(page);
        ASSERT_TRUE(page->controller()->isDesktopHome());
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus && (focus == page || page->isAncestorOf(focus))) << "the keys go to the page on top";
        way.press(page);
        test::drainEvents();
        // Back to the base page, which is also where the next way starts.
        EXPECT_EQ(rig.navigator->depth(), 1);
    }
}

TEST_F(SduiPageTest, PullingTheBodyDownPastTheTriggerReloadsQuietly)
{
    rig.server.route("GET", u"/wf/api/wb/page/orders"_s, FakeHttpReply::json(200, kOrderPage));
    auto* page = push(u"orders"_s, false);
    waitShown(page);
    // A drag of 100 pulls 50, short of the trigger. A drag of 300 would pull 150 but is held at
    // 110, which is past it.
    struct Case {
        int drag;
        bool reloads;
    };
    // The pull is half the drag; 64 px of pull trigger.
    for (const Case k : { Case { 100, false }, Case { 300, true } }) {
        SCOPED_TRACE(k.drag);
        // Looked up afresh in each round, because a reload can replace the body and the widgets in
        // it.
        auto* scroll = page->findChild<QScrollArea*>(u"sdui-page-scroll"_s);
        ASSERT_TRUE(scroll && page->pullToRefresh());
        // Guarded, since the reload may destroy this widget while the test waits; the wait below
        // counts its disappearance as an end of refreshing.
        QPointer<SduiPullToRefresh> pull = page->pullToRefresh();
        // The pull starts on the approve button, which must not click.
        auto* button = page->findChild<QPushButton*>(u"button-通过"_s);
        ASSERT_TRUE(button);
        const int requests = rig.server.requestCount();
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 5));
        // The pointer moves in steps of 20 px, as a hand would, so the pull builds up over several
        // move events.
        for (int dy = 20; dy <= k.drag; dy += 20)
            QTest::mouseMove(button, QPoint(10, 5 + dy));
        EXPECT_NEAR(pull->pulled(), std::min(k.drag / 2.0, 110.0), 1);
        EXPECT_TRUE(pull->indicator()->isVisible());
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(10, 5 + k.drag));
        // Checked before any events run: the release itself decides between reloading and
        // springing back.
        EXPECT_EQ(pull->isRefreshing(), k.reloads);
        EXPECT_EQ(pull->indicator()->turning(), k.reloads);
        test::drainEvents();
        if (k.reloads) {
            ASSERT_TRUE(test::runUntil([&] { return rig.server.requestCount() == requests + 1; }));
            EXPECT_EQ(rig.server.lastRequest().query, "template=0") << "the cached template is reused";
            ASSERT_TRUE(test::runUntil([&] { return !pull || !pull->isRefreshing(); }));
        } else {
            EXPECT_EQ(pull->pulled(), 0);
            EXPECT_FALSE(pull->indicator()->isVisible());
        }
        test::drainEvents();
        // Counted again after draining, to catch a second reload that would arrive late.
        EXPECT_EQ(rig.server.requestCount(), requests + (k.reloads ? 1 : 0));
        EXPECT_FALSE(rig.modalContent()) << "no tap (and so no confirmation) from the pull";
    }
}

TEST_F(SduiPageTest, ThePhoneHomeLiesOnTheAmbientGlowAndMacPagesClearTheTitleBar)
{
    rig.server.route("GET", u"/wf/api/wb/apps"_s, FakeHttpReply::json(401, "{}"));
    for (const bool desktop : { false, true }) {
        auto* home = embed(desktop);
        // The glow belongs to the phone layout, so the desktop home has none.
        EXPECT_EQ(home->ambientBackground() != nullptr, !desktop);
        if (!desktop) {
            EXPECT_EQ(home->ambientBackground()->page(), AmbientPage::Tab);
            EXPECT_EQ(home->ambientBackground()->size(), home->size());
        }
        delete home;
    }

    rig.server.route("GET", u"/wf/api/wb/page/orders"_s, FakeHttpReply::json(200, kOrderPage));
    for (const TargetPlatform platform : { TargetPlatform::Windows, TargetPlatform::MacOS }) {
        SCOPED_TRACE(targetPlatformName(platform).toStdString());
        // The scope hangs on the window, so widgets opened beneath it take this platform. It is
        // deleted at the end of the round, before the next platform's scope is made.
        auto* scope = new TargetPlatformScope(platform, &rig.window);
        SduiOpenInputs options;
        options.client = rig.client;
        options.desktopLayout = false;
        ASSERT_TRUE(openSduiPage(rig.navigator->currentPage(), u"orders"_s, std::move(options)));
        test::drainEvents();
        QWidget* route = rig.navigator->currentPage();
        // On Windows the route is the page itself. On macOS it is a frame with the page inside, so
        // this cast gives null and the page has to be searched for.
        auto* page = qobject_cast<SduiPage*>(route);
        if (platform == TargetPlatform::MacOS) {
            ASSERT_FALSE(page) << "the page sits in a frame";
            page = route->findChild<SduiPage*>();
            ASSERT_TRUE(page);
            // Measured from the top of the route: the frame keeps at least 28 px free above the
            // page.
            EXPECT_GE(page->mapTo(route, QPoint()).y(), 28);
        }
        ASSERT_TRUE(page);
        // A pushed page goes without the glow even in the phone layout; the phone home above has
        // it.
        EXPECT_FALSE(page->ambientBackground());
        rig.navigator->pop();
        test::drainEvents();
        delete scope;
    }
}

} // namespace
} // namespace pelican
