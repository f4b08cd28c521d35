/*
 * Tests the workbench part of the home page against the fixture's fake HTTP server and a recording
 * host. The host callbacks count base URL look-ups and rebuilds and store each native route that
 * is pushed, so the tests read their results from the fixture's fields. A pushed route stays open
 * until `closed` completes, which lets a test act while the page is showing. Identity is varied
 * through `home`: its epoch, its token cache and its session. The tests check that clients, tokens
 * and return callbacks stay tied to the identity they began with.
 */
#include "assembly/home_workbench.h"

#include "core/completer.h"
#include "home_test_fixture.h"
#include "net/workbench/sdui_client.h"
#include "protocol/workbench/sdui_page_payload.h"
#include "state/workbench/app_page_routes.h"
#include "state/workbench/people_sources.h"
#include "state/workbench/sdui_staff_picker.h"

#include <gtest/gtest.h>

#include <QObject>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// A record id must be a positive qint64 in its canonical form: 9223372036854775807 is accepted,
// one more overflows and is refused, and "01" is refused although it would parse as 1.
TEST(ScribeNativeRouteTest, OnlyTheHomeAndRecordsWithoutLeadingZeroAreNative)
{
    struct Case {
        QString route;
        // Two levels of optional: the outer one is empty when the route is not native, the inner
        // one is empty when the route is native but names no record. "scribe" gives an outer value
        // with an empty inner one.
        std::optional<std::optional<qint64>> expected;
    };
    const Case cases[] = {
        { u"scribe"_s, std::optional<qint64> {} },
        { u"scribe/detail/12"_s, std::optional<qint64>(12) },
        { u"scribe/detail/9223372036854775807"_s, std::optional<qint64>(std::numeric_limits<qint64>::max()) },
        { u"scribe/detail/0"_s, std::nullopt },
        { u"scribe/detail/01"_s, std::nullopt },
        { u"scribe/detail/9223372036854775808"_s, std::nullopt },
        { u"scribe/detail/"_s, std::nullopt },
        { u"scribe/detail/1x"_s, std::nullopt },
        { u"scribe/"_s, std::nullopt },
        { u"orders"_s, std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(scribeNativeRoute(c.route), c.expected) << c.route.toStdString();
}

class HomeWorkbenchTest : public test::HomeImFixture {
protected:
    HomeWorkbenchTest()
    {
        HomeWorkbenchInputs host;
        host.resolveBaseUrl = [this] {
            ++baseUrlResolves;
            return server.url(u"/wf"_s).toString();
        };
        // The route is recorded before the first suspension, so a test can inspect it while the
        // page is still open.
        host.pushNativeRoute = [this](QObject*, HomeNativeRoute route) -> Task<> {
            routes.push_back(route);
            // The future is held in a local of the coroutine, so a later assignment to `closed`
            // does not change what this page waits for.
            const SharedFuture<> done = closed.future();
            co_await done;
        };
        host.rebuild = [this] { ++rebuilds; };
        host.http = http;
        workbench = std::make_unique<HomeWorkbench>(home, people, std::move(host));
    }
    ~HomeWorkbenchTest() override
    {
        // Pages still waiting are released and their continuations run while the workbench exists;
        // it then goes before the base fixture shuts down the session beneath it.
        closed.complete();
        test::drainEvents();
        workbench.reset();
    }

    // Delivers `data` as a page payload straight to the workbench, with no request to the server.
    void payload(Json data)
    {
        SduiPagePayload p;
        p.pageId = u"wb.home"_s;
        p.data = SduiJson(std::move(data));
        workbench->onWorkbenchPayload(p);
    }

    // Declared before the workbench, which is built with it and must be destroyed first.
    PeopleSources people { home };
    std::unique_ptr<HomeWorkbench> workbench;
    std::vector<HomeNativeRoute> routes;
    Completer<> closed;
    int baseUrlResolves = 0;
    int rebuilds = 0;
};

// The client is cached for as long as the token cache object stays the same, and the record routes
// are owned by the current client.
TEST_F(HomeWorkbenchTest, OneClientPerTokenCacheWithItsRecordRoutes)
{
    const auto client = workbench->ensureSduiClient();
    ASSERT_TRUE(client);
    EXPECT_EQ(workbench->ensureSduiClient(), client);
    EXPECT_EQ(AppPageRoutes::owner(), client.get());

    QObject context;
    EXPECT_EQ(AppPageRoutes::open(&context, u"scribe.detail/12"_s), true);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].name, u"/native/scribe/detail/12"_s);
    EXPECT_EQ(routes[0].recordId, 12);
    EXPECT_EQ(AppPageRoutes::open(&context, u"scribe.detail/012"_s), false);

    // A new cache object stands for another identity; the epoch is left alone, so the replacement
    // is caused by the cache alone.
    home.tokens = std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
        co_return ServiceToken { u"tok-2"_s, audience, 3600, {} };
    });
    const auto next = workbench->ensureSduiClient();
    EXPECT_NE(next, client) << "another identity";
    EXPECT_EQ(AppPageRoutes::owner(), next.get());
    // The base URL is resolved once and serves both clients.
    EXPECT_EQ(baseUrlResolves, 1);

    // Without a token cache there is no client, and the routes of the former one are withdrawn
    // too.
    home.tokens.reset();
    EXPECT_FALSE(workbench->ensureSduiClient());
    EXPECT_EQ(AppPageRoutes::owner(), nullptr);
}

TEST_F(HomeWorkbenchTest, TheTokenBelongsToTheIdentityTheClientWasMadeFor)
{
    server.route("GET", u"/wf/api/wb/page/p"_s, FakeHttpReply::json(200, R"({"page_id":"p","title":"t","template":{"root":{"w":"text"}}})"));
    const auto client = workbench->ensureSduiClient();
    test::await(client->loadPage(u"p"_s, false));
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer tok");

    // The client from the old epoch is kept on purpose. Its load must fail before anything is
    // sent, which the unchanged request count proves.
    ++home.epoch;
    const int before = server.requestCount();
    EXPECT_ANY_THROW(test::await(client->loadPage(u"p"_s, false)));
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(HomeWorkbenchTest, NativeRoutesNeedASessionAndReturnOnlyToTheSameIdentity)
{
    QObject context;
    EXPECT_FALSE(workbench->openWorkbenchNative(&context, u"scribe/detail/0"_s));
    int returns = 0;
    EXPECT_TRUE(workbench->openWorkbenchNative(&context, u"scribe"_s, [&] { ++returns; }));
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].name, u"/native/scribe"_s);
    EXPECT_FALSE(routes[0].recordId);
    EXPECT_TRUE(routes[0].sessionCheck());
    EXPECT_FALSE(routes[0].browseRecentPeople) << "no IM session";

    // The epoch changes while the page is open, so closing it must not run the return callback.
    ++home.epoch;
    EXPECT_FALSE(routes[0].sessionCheck());
    closed.complete();
    test::drainEvents();
    EXPECT_EQ(returns, 0) << "closed after the user switched identity";

    // The old epoch is restored, and a fresh completer is needed because the first is already
    // completed: the next page would otherwise close at once.
    --home.epoch;
    closed = Completer<> {};
    EXPECT_TRUE(workbench->openWorkbenchNative(&context, u"scribe/detail/12"_s, [&] { ++returns; }));
    closed.complete();
    test::drainEvents();
    EXPECT_EQ(returns, 1);

    home.session.reset();
    EXPECT_FALSE(workbench->openWorkbenchNative(&context, u"scribe"_s));
}

TEST_F(HomeWorkbenchTest, PendingTodoCountReadsAFiniteNumberAndDefaultsToZero)
{
    // Fractions are cut (3.9 gives 3), negative numbers give 0 and 1e300 is held at the largest
    // int. A string or a missing object counts as 0.
    struct Case {
        Json data;
        int count;
    };
    const Case cases[] = {
        { { { "todo", { { "pending", 3.9 } } } }, 3 },
        { { { "todo", { { "pending", 7 } } } }, 7 },
        { { { "todo", { { "pending", -2 } } } }, 0 },
        { { { "todo", { { "pending", 5 } } } }, 5 },
        { Json::object(), 0 },
        { { { "todo", { { "pending", "4" } } } }, 0 },
        { { { "todo", 4 } }, 0 },
        { { { "todo", { { "pending", 1e300 } } } }, std::numeric_limits<int>::max() },
    };
    // All rows go to one workbench, so the empty object after the 5 also shows that a missing
    // count clears the previous one.
    for (const Case& c : cases) {
        payload(c.data);
        EXPECT_EQ(workbench->pendingTodoCount(), c.count) << c.data.dump();
    }
    // The last row left the count at the largest int; sending that same value again must not
    // trigger a rebuild.
    const int before = rebuilds;
    payload({ { "todo", { { "pending", std::numeric_limits<int>::max() } } } });
    EXPECT_EQ(rebuilds, before) << "unchanged";
}

} // namespace
} // namespace pelican
