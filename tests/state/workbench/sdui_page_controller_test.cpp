/*
 * Takes a page controller through its life against a fake server and a fake clock: loading,
 * polling, retrying, switching in place, refreshing and changing its client. Replies built by the
 * helpers pass through a real client into the controller, and the outcome is read from its
 * getters, the recorded toasts and confirms, and the lists that the fixture's callbacks fill.
 * Timers move only when a test advances the clock, while replies need the event loop, so tests
 * alternate between the two. Request counts are totals for the server, not for one controller.
 */
#include "state/workbench/sdui_page_controller.h"

#include "state/workbench/sdui_actions.h"
#include "state/workbench/sdui_fakes.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::FakeHttpReply;
using Toast = test::RecordingSurfaces::Toast;

// Builds a page reply. `id` and `title` are inserted without escaping and `actions` as raw JSON,
// so callers must pass text that is valid there. `interval` is in seconds: 15 leads to a poll
// after 15000 ms.
QByteArray page(const char* id, const char* title, int interval = 0, const char* actions = "{}")
{
    return QByteArray(R"({"page_id": ")") + id + R"(", "title": ")" + title
        + R"(", "template": {"hash": "t1", "root": {"w": "column"}}, "actions": )" + actions
        + R"(, "refresh": {"interval": )" + QByteArray::number(interval) + "}}";
}

// Builds an error reply whose message is the text the tests expect in errorMessage() or in a
// toast.
QByteArray failure(const char* message)
{
    return QByteArray(R"({"error": {"code": "x", "message": ")") + message + R"("}})";
}

class SduiPageControllerTest : public ::testing::Test {
protected:
    // Returns a controller that has already been started, so its first load is under way. The
    // callbacks capture the fixture, so the controller must not outlive it.
    std::unique_ptr<SduiPageController> make(QString pageId, bool embedded = false)
    {
        SduiPageController::Config config;
        config.client = client;
        config.pageId = std::move(pageId);
        config.embeddedHome = embedded;
        config.onPayload = [this](const SduiPagePayload& p) { payloads.append(p.title); };
        SduiPageController::Hooks hooks;
        hooks.surfaces = surfaces;
        // Records the page instead of opening it and keeps `onReturn`, so that a test can play the
        // user coming back by calling lastReturn().
        hooks.pushPage = [this](const SduiViewContext&, const QString& id, std::function<void()> onReturn) {
            pushed.append(id);
            lastReturn = std::move(onReturn);
        };
        auto c = std::make_unique<SduiPageController>(std::move(config), std::move(hooks));
        c->start();
        return c;
    }

    // Runs until `n` requests have been answered and applied.
    void settle(SduiPageController& c, int n)
    {
        ASSERT_TRUE(test::runUntil([&] { return server.requestCount() >= n; }));
        // A request that has reached the server may not have been answered yet, so this also waits
        // for the controller to finish with it.
        ASSERT_TRUE(test::runUntil([&] { return c.loadGeneration() > 0 && !inFlight(c); }));
        test::drainEvents();
    }
    // Having neither a payload nor an error means that the first load has yet to end, so this
    // counts as in flight even when isLoading() is false.
    static bool inFlight(const SduiPageController& c)
    {
        return c.isLoading() || (!c.payload() && !c.errorKind());
    }
    QString lastPath() const { return server.lastRequest().path; }

    test::FakeClock clock;
    test::FakeHttpServer server;
    // Built from the server's address, so `server` must stay declared above it.
    std::shared_ptr<SduiClient> client = std::make_shared<SduiClient>(
        server.url(u"/wf"_s).toString(), test::fixedToken, nullptr);
    std::shared_ptr<test::RecordingSurfaces> surfaces = std::make_shared<test::RecordingSurfaces>();
    QStringList payloads;
    QStringList pushed;
    std::function<void()> lastReturn;
};

TEST_F(SduiPageControllerTest, PollsAnIntervalAfterEachLoadAndToastsAFailedPoll)
{
    server.routeSequence("GET", u"/wf/api/wb/page/orders"_s,
        { FakeHttpReply::json(200, page("orders", "订单", 15)),
            FakeHttpReply::json(500, failure("服务忙")),
            FakeHttpReply::json(200, page("orders", "订单二", 15)) });
    auto c = make(u"orders"_s);
    settle(*c, 1);
    EXPECT_EQ(c->title(), u"订单"_s);
    EXPECT_FALSE(c->isLoading());

    // One millisecond short of the 15 s interval, nothing is sent. The next one sends the poll,
    // which gets the 500.
    clock.advance(14999);
    test::drainEvents();
    EXPECT_EQ(server.requestCount(), 1);
    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return surfaces->toasts.size() == 1; }));
    EXPECT_EQ(surfaces->toasts.front(), (Toast { u"服务忙"_s, u"danger"_s }));
    // With a page already shown, the poll asks with template=0.
    EXPECT_EQ(server.lastRequest().query, "template=0");
    // The shown page stays; the poll goes on.
    EXPECT_EQ(c->title(), u"订单"_s);
    EXPECT_FALSE(c->errorKind());

    clock.advance(15000);
    ASSERT_TRUE(test::runUntil([&] { return c->title() == u"订单二"_s; }));
    // The failed poll is missing here: onPayload runs only for loads that bring a page.
    EXPECT_EQ(payloads, (QStringList { u"订单"_s, u"订单二"_s }));
}

TEST_F(SduiPageControllerTest, RetriesAFailedFirstLoadAfter10Then20Then30Seconds)
{
    server.route("GET", u"/wf/api/wb/page/orders"_s, FakeHttpReply::json(503, failure("维护中")));
    auto c = make(u"orders"_s);
    settle(*c, 1);
    EXPECT_EQ(c->errorKind(), SduiErrorKind::Server);
    EXPECT_EQ(c->errorMessage(), u"维护中"_s);
    EXPECT_EQ(c->retryCountdown(), 10);
    // A failed first load shows as the page's error, not as a toast; toasts are for failures while
    // a page is shown.
    EXPECT_TRUE(surfaces->toasts.isEmpty());

    // The countdown falls by one each second, and the request goes out when the full 10 s are
    // over: nothing is sent at 9 s.
    clock.advance(1000);
    EXPECT_EQ(c->retryCountdown(), 9);
    clock.advance(8000);
    EXPECT_EQ(c->retryCountdown(), 1);
    EXPECT_EQ(server.requestCount(), 1);
    clock.advance(1000);
    settle(*c, 2);
    EXPECT_EQ(c->retryCountdown(), 20);
    clock.advance(20000);
    settle(*c, 3);
    EXPECT_EQ(c->retryCountdown(), 30);
    clock.advance(30000);
    settle(*c, 4);
    // The wait grows from 10 to 20 to 30 and then stays at 30.
    EXPECT_EQ(c->retryCountdown(), 30);

    // "立即重试" starts the waits over.
    c->retryNow();
    // The countdown reads 0 while the load is running and starts again only when that load has
    // failed.
    EXPECT_EQ(c->retryCountdown(), 0);
    settle(*c, 5);
    EXPECT_EQ(c->retryCountdown(), 10);

    server.route("GET", u"/wf/api/wb/page/orders"_s, FakeHttpReply::json(200, page("orders", "订单")));
    clock.advance(10000);
    ASSERT_TRUE(test::runUntil([&] { return c->payload().has_value(); }));
    // A good load clears the countdown, the attempts and the error together.
    EXPECT_EQ(c->retryCountdown(), 0);
    EXPECT_EQ(c->retryAttempts(), 0);
    EXPECT_FALSE(c->errorKind());
}

TEST_F(SduiPageControllerTest, RetriesByKindAndTheEmbeddedHomeAlways)
{
    struct Case {
        int status;
        bool embedded;
        SduiErrorKind kind;
        bool retries;
    };
    // An ordinary page does not retry after a 401 or a 404, unlike the 503 of the test above. The
    // embedded home retries after both.
    const Case cases[] = {
        { 401, false, SduiErrorKind::Auth, false },
        { 404, false, SduiErrorKind::Other, false },
        { 401, true, SduiErrorKind::Auth, true },
        { 404, true, SduiErrorKind::Other, true },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.status);
        server.route("GET", u"/wf/api/wb/apps"_s, FakeHttpReply::json(k.status, failure("不行")));
        // The server is shared by all four cases, so each one counts from where the last one
        // ended.
        const int before = server.requestCount();
        auto c = make(u"wb.home"_s, k.embedded);
        // A 401 takes two requests before the error is reported, a 404 just one.
        settle(*c, before + (k.status == 401 ? 2 : 1));
        EXPECT_EQ(c->errorKind(), k.kind);
        EXPECT_EQ(c->retryCountdown() > 0, k.retries);
    }
}

TEST_F(SduiPageControllerTest, AnInPlaceSwitchThatFailsSwitchesBack)
{
    server.route("GET", u"/wf/api/wb/page/a"_s, FakeHttpReply::json(200, page("a", "甲", 15)));
    server.route("GET", u"/wf/api/wb/page/b"_s, FakeHttpReply::json(404, failure("没有这一页")));
    auto c = make(u"a"_s);
    settle(*c, 1);

    // The last argument asks for a switch in place. The current id changes at once, before any
    // reply, and the host marks the page as pending until the load ends.
    c->host()->openPage(SduiViewContext(), u"b"_s, true);
    EXPECT_EQ(c->currentPageId(), u"b"_s);
    EXPECT_EQ(c->host()->pendingPageId(), u"b"_s);
    ASSERT_TRUE(test::runUntil([&] { return c->currentPageId() == u"a"_s; }));
    EXPECT_EQ(c->host()->pendingPageId(), std::nullopt);
    EXPECT_EQ(c->title(), u"甲"_s);
    EXPECT_EQ(surfaces->toasts.front().message, u"没有这一页"_s);

    // The switch stopped the poll; the one scheduled again reloads the old page.
    clock.advance(15000);
    // The three requests are the first load of "a", the failed "b", and the poll of "a".
    ASSERT_TRUE(test::runUntil([&] { return server.requestCount() == 3; }));
    EXPECT_EQ(lastPath(), u"/wf/api/wb/page/a"_s);

    server.route("GET", u"/wf/api/wb/page/b"_s, FakeHttpReply::json(200, page("b", "乙")));
    c->host()->openPage(SduiViewContext(), u"b"_s, true);
    ASSERT_TRUE(test::runUntil([&] { return c->title() == u"乙"_s; }));
    EXPECT_EQ(c->currentPageId(), u"b"_s);
    EXPECT_EQ(c->host()->pendingPageId(), std::nullopt);
}

TEST_F(SduiPageControllerTest, RefreshesOnReturnAndActivationUnlessItHasASubmitAction)
{
    server.route("GET", u"/wf/api/wb/page/a"_s, FakeHttpReply::json(200, page("a", "甲")));
    auto c = make(u"a"_s);
    settle(*c, 1);
    // Without the in-place flag the page goes to the push hook, and this controller stays on its
    // own page.
    c->host()->openPage(SduiViewContext(), u"detail"_s, false);
    EXPECT_EQ(pushed, QStringList { u"detail"_s });
    ASSERT_TRUE(lastReturn);
    lastReturn();
    settle(*c, 2);
    EXPECT_EQ(server.lastRequest().query, "template=0");
    c->refreshWhenShownAgain();
    settle(*c, 3);

    server.route("GET", u"/wf/api/wb/page/f"_s,
        FakeHttpReply::json(200, page("f", "表单", 0, R"({"save": {"kind": "submit"}})")));
    auto form = make(u"f"_s);
    // The total of 4 is three loads of "a" and one of "f".
    settle(*form, 4);
    form->refreshWhenShownAgain();
    // Gives a request sent by mistake the time to arrive; without this the count could still read
    // 4.
    test::drainEvents();
    EXPECT_EQ(server.requestCount(), 4);
}

TEST_F(SduiPageControllerTest, ATapRunsAnActionAndItsRefresh)
{
    server.route("GET", u"/wf/api/wb/page/a"_s,
        FakeHttpReply::json(200,
            page("a", "甲", 0, R"({"approve": {"path": "/api/act", "success": "已通过", "then": "refresh"}})")));
    server.route("POST", u"/wf/api/act"_s, FakeHttpReply::json(200, "{}"));
    auto c = make(u"a"_s);
    settle(*c, 1);
    // Must live until the tap has been awaited, because the context counts as mounted only while
    // the token's guard is alive.
    LifeGuard element;
    test::await(sduiHandleTap(SduiViewContext(element.token()), c->host(),
        *SduiTap::fromValue(Json { { "act", "approve" } }), u"通过"_s));
    ASSERT_EQ(surfaces->confirms.size(), 1);
    // The action gives no confirm text, so the title is built from the tap's label.
    EXPECT_EQ(surfaces->confirms.front().title, u"确认执行「通过」？"_s);
    // The page load, the action's POST, and the reload asked for by "then" make 3.
    ASSERT_TRUE(test::runUntil([&] { return server.requestCount() == 3; }));
    const auto requests = server.requests();
    EXPECT_EQ(requests.at(1).path, u"/wf/api/act"_s);
    EXPECT_EQ(requests.at(2).path, u"/wf/api/wb/page/a"_s);
    EXPECT_EQ(surfaces->toasts.front(), (Toast { u"已通过"_s, u"success"_s }));
}

TEST_F(SduiPageControllerTest, ANewClientResetsAndOnlyTheLatestLoadCounts)
{
    server.route("GET", u"/wf/api/wb/page/a"_s, FakeHttpReply::json(200, page("a", "甲")).held());
    auto c = make(u"a"_s);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    auto config = c->config();
    // Setting the same config again is no change: the load under way stays generation 1.
    c->setConfig(config);
    EXPECT_EQ(c->loadGeneration(), 1);

    server.route("GET", u"/wf/api/wb/page/a"_s, FakeHttpReply::json(200, page("a", "新")));
    const SduiHost* before = c->host();
    // A new client object is enough for a reset, even with the same address: the controller makes
    // a new host and starts load 2.
    config.client = std::make_shared<SduiClient>(server.url(u"/wf"_s).toString(), test::fixedToken, nullptr);
    c->setConfig(config);
    EXPECT_NE(c->host(), before);
    EXPECT_EQ(c->loadGeneration(), 2);
    ASSERT_TRUE(test::runUntil([&] { return c->payload().has_value(); }));
    // The reply to load 1 arrives only now, after load 2 has been applied. It is out of date, so
    // neither the title nor the payload list takes "甲".
    server.release();
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 0; }));
    test::drainEvents();
    EXPECT_EQ(c->title(), u"新"_s);
    EXPECT_EQ(payloads, QStringList { u"新"_s });
}

} // namespace
} // namespace pelican
