/*
 * Steps a ReportQueryController through its life by hand: a fake gateway holds state reads and
 * queries until the test settles them, and a fake clock moves the polling timers. Calls are
 * addressed by arrival index, so state read 0 belongs to the first activation and later ones to
 * polls or new activations. After a step the tests look at the button label, the message and how
 * many calls went out. An extra or missing read would shift the index of the steps after it.
 */
#include "core/spawn.h"
#include "state/report/report_gateway_exception.h"
#include "state/report/report_query_controller.h"
#include "state/report/report_test_fixtures.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Builds a state for report rp1, the id that activate() also uses. Without `refresh` the state
// carries no query policy, so reading it starts no query; the open-policy test passes
// "every_open".
ReportQueryState queryState(const QString& version, std::optional<ReportQueryTask> task = std::nullopt,
    bool canQuery = true, std::optional<QString> refresh = std::nullopt)
{
    ReportQueryState state;
    state.reportId = u"rp1"_s;
    state.currentVersionId = version;
    state.canQuery = canQuery;
    state.task = std::move(task);
    if (refresh)
        state.queryPolicy = ReportQueryPolicy { *refresh, std::nullopt };
    return state;
}

ReportQueryTask task(const QString& id, const QString& status, std::optional<QString> version = std::nullopt)
{
    return ReportQueryTask { id, status, std::nullopt, std::move(version) };
}

class ReportQueryControllerTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    std::shared_ptr<test::ReportGatewayFake> gateway = std::make_shared<test::ReportGatewayFake>();
    ReportQueryController controller;
    // Counts runs of the refresh callback, which happen when a state names a version other than
    // the displayed one.
    int refreshes = 0;
    bool current = true;

    // Calls left waiting would keep their coroutines, and the gateway they hold, alive.
    ~ReportQueryControllerTest() override
    {
        controller.dispose();
        gateway->failPending();
    }

    void activate(const QString& version = u"v1"_s)
    {
        // Both callbacks read the fixture when they are called, so a test can clear `current`
        // after activation and a read still waiting sees the new value.
        spawn(controller.activate(
            gateway, [this] { return current; },
            [this]() -> Task<> {
                ++refreshes;
                co_return;
            },
            u"rp1"_s, version));
    }
    // Looks the gateway up on each use, so it follows a test that swaps in a new one.
    auto& states() { return gateway->states; }
};

// The query returns task t1, yet no state read shows it. One read at once plus six at 2000 ms
// intervals makes seven; then the controller stops being busy and offers to look at the progress.
TEST_F(ReportQueryControllerTest, UnseenTaskIsReadSevenTimesThenGivenUp)
{
    activate();
    states().complete(0, queryState(u"v1"_s));
    spawn(controller.query());
    EXPECT_EQ(controller.buttonLabel(), u"正在查询"_s);
    EXPECT_EQ(controller.message(), u"正在查询，当前仍显示上次结果。"_s);
    gateway->queries.complete(0, ReportQueryResult { u"rp1"_s, u"queued"_s, u"t1"_s });
    ASSERT_EQ(states().size(), 2u); // poll 0 at once
    states().complete(1, queryState(u"v1"_s));
    for (size_t poll = 1; poll <= 6; ++poll) {
        // Nothing may be sent one millisecond early, which pins the gap to exactly 2000 ms. Poll 1
        // expects 2 reads before the last tick and 3 after it: activation, poll 0 and poll 1.
        clock.advance(1999);
        EXPECT_EQ(states().size(), poll + 1);
        clock.advance(1);
        ASSERT_EQ(states().size(), poll + 2) << poll;
        states().complete(poll + 1, queryState(u"v1"_s));
    }
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(controller.message(), u"查询进度尚未同步，可稍后查看进度。当前为上次结果。"_s);
    EXPECT_EQ(controller.buttonLabel(), u"查看进度"_s);
    clock.advance(60000);
    EXPECT_EQ(states().size(), 8u);
}

TEST_F(ReportQueryControllerTest, RunningTaskIsReadEveryFiveSecondsUntilItEnds)
{
    activate();
    states().complete(0, queryState(u"v1"_s, task(u"t1"_s, u"running"_s)));
    ASSERT_EQ(states().size(), 2u);
    EXPECT_EQ(controller.message(), u"正在更新报表，当前仍显示上次结果。"_s);
    EXPECT_EQ(controller.buttonLabel(), u"正在更新报表"_s);
    std::vector<qint64> readAt;
    qint64 now = 0;
    // Each round answers the newest read, then steps the clock by a second until the next one
    // appears. Reads 2 to 11 are timed this way.
    while (states().size() < 12) {
        const size_t index = states().size() - 1;
        states().complete(index, queryState(u"v1"_s, task(u"t1"_s, u"running"_s)));
        while (states().size() == index + 1) {
            clock.advance(1000);
            now += 1000;
        }
        readAt.push_back(now);
    }
    // The first six gaps are 2 seconds, up to 12000; then they widen to 5 seconds, so 12000 + 5000
    // = 17000.
    EXPECT_EQ(readAt, (std::vector<qint64> { 2000, 4000, 6000, 8000, 10000, 12000, 17000, 22000, 27000, 32000 }));
    states().complete(11, queryState(u"v2"_s, task(u"t1"_s, u"completed"_s, u"v2"_s)));
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(controller.busy());
    EXPECT_FALSE(controller.message());
    EXPECT_EQ(controller.buttonLabel(), u"查询"_s);
}

TEST_F(ReportQueryControllerTest, PressingQueryOnATaskItKnowsFollowsThatTaskInsteadOfQuerying)
{
    const struct {
        const char* what;
        std::function<void()> reach;
    } cases[] = {
        { "still following after the seventh read",
            [this] {
                states().complete(0, queryState(u"v1"_s));
                spawn(controller.query());
                gateway->queries.complete(0, ReportQueryResult { u"rp1"_s, u"queued"_s, u"t1"_s });
                // Read 0 was the activation, so polls 1 to 7 use their own number as index. The
                // last advance comes after the controller has given up.
                for (size_t poll = 1; poll <= 7; ++poll) {
                    states().complete(poll, queryState(u"v1"_s));
                    clock.advance(ReportQueryController::kEarlyPollMs);
                }
            } },
        { "a state read shows a running task",
            [this] {
                states().complete(0, queryState(u"v1"_s));
                spawn(controller.query());
                gateway->queries.complete(0, ReportQueryResult { u"rp1"_s, u"unchanged"_s, std::nullopt });
                // The query itself returned no task, so the running one seen here is not followed
                // by itself; the button just offers it.
                states().complete(1, queryState(u"v1"_s, task(u"t1"_s, u"running"_s)));
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new gateway restarts the call indices at 0. The reach functions capture the fixture,
        // not the gateway, so they use the new one.
        gateway = std::make_shared<test::ReportGatewayFake>();
        activate();
        c.reach();
        ASSERT_FALSE(controller.busy());
        ASSERT_EQ(controller.buttonLabel(), u"查看进度"_s);
        const size_t queries = gateway->queryRequests.size();
        const size_t reads = states().size();

        spawn(controller.query());
        EXPECT_EQ(gateway->queryRequests.size(), queries) << "no second query";
        ASSERT_EQ(states().size(), reads + 1);
        EXPECT_TRUE(controller.busy());
        states().complete(reads, queryState(u"v1"_s, task(u"t1"_s, u"running"_s)));
        clock.advance(ReportQueryController::kEarlyPollMs);
        ASSERT_EQ(states().size(), reads + 2);
        states().complete(reads + 1, queryState(u"v1"_s, task(u"t1"_s, u"completed"_s, u"v1"_s)));
        EXPECT_FALSE(controller.busy());
        EXPECT_FALSE(controller.message());
        EXPECT_EQ(controller.buttonLabel(), u"查询"_s);
        controller.deactivate();
        // The destructor settles the last gateway only, so each case must fail its own leftovers
        // before the next one replaces it.
        gateway->failPending();
    }
}

// One activation runs through a chain of queries with rising indices: 0 unchanged, 1 denied, 2
// timed out, 3 conflict, 4 format error, 5 left waiting.
TEST_F(ReportQueryControllerTest, OutcomesOfAQuery)
{
    activate();
    states().complete(0, queryState(u"v1"_s));

    // "unchanged": no task, no refresh while the version stays.
    spawn(controller.query());
    gateway->queries.complete(0, ReportQueryResult { u"rp1"_s, u"unchanged"_s, std::nullopt });
    states().complete(1, queryState(u"v1"_s));
    EXPECT_EQ(refreshes, 0);
    EXPECT_FALSE(controller.busy());
    EXPECT_FALSE(controller.message());

    spawn(controller.query());
    gateway->queries.complete(1, ReportQueryResult { u"rp1"_s, u"denied"_s, std::nullopt });
    EXPECT_EQ(controller.message(), u"查询未完成，当前为上次结果。"_s);
    EXPECT_EQ(controller.buttonLabel(), u"查询"_s);

    // A time-out keeps the request: the retry carries the same id.
    spawn(controller.query());
    gateway->queries.fail(2, ReportGatewayException(ReportErrorCode::other, u"请求超时，请重试"_s, u"hub_timeout"_s, true));
    EXPECT_EQ(controller.buttonLabel(), u"重试"_s);
    spawn(controller.query());
    EXPECT_EQ(gateway->queryRequests[3].requestId, gateway->queryRequests[2].requestId);
    // A conflict is a definite answer, so the id is given up and query 4 gets a new one.
    gateway->queries.fail(3, ReportGatewayException(ReportErrorCode::conflict, u"x"_s, u"conflict"_s, false));
    spawn(controller.query());
    EXPECT_NE(gateway->queryRequests[4].requestId, gateway->queryRequests[3].requestId);
    gateway->queries.fail(4, FormatError(u"status"_s));
    EXPECT_EQ(controller.message(), u"查询状态尚未确认，可重试获取结果。当前为上次结果。"_s);
    EXPECT_EQ(controller.buttonLabel(), u"重试"_s);
    EXPECT_EQ(gateway->queryRequests[4].trigger, u"manual"_s);

    // busy: a second press sends nothing.
    spawn(controller.query());
    spawn(controller.query());
    EXPECT_EQ(gateway->queryRequests.size(), 6u);
}

TEST_F(ReportQueryControllerTest, OpenPolicyQueriesAndDeactivationDropsLateWork)
{
    activate();
    states().complete(0, queryState(u"v1"_s, std::nullopt, true, u"every_open"_s));
    ASSERT_EQ(gateway->queryRequests.size(), 1u);
    EXPECT_EQ(gateway->queryRequests[0].trigger, u"open"_s);
    EXPECT_EQ(gateway->queryRequests[0].baseVersionId, u"v1"_s);
    gateway->queries.complete(0, ReportQueryResult { u"rp1"_s, u"running"_s, u"t1"_s });
    states().complete(1, queryState(u"v1"_s, task(u"t1"_s, u"running"_s)));
    controller.deactivate();
    // 30 seconds is longer than either polling gap, so a surviving timer would show up as a third
    // read.
    clock.advance(30000);
    EXPECT_EQ(states().size(), 2u);
    EXPECT_FALSE(controller.state());
    EXPECT_EQ(controller.buttonLabel(), u"查询"_s);

    // Not current any more: the answer changes nothing.
    activate(u"v1"_s);
    current = false;
    states().complete(2, queryState(u"v1"_s));
    EXPECT_FALSE(controller.state());

    current = true;
    activate(u"v1"_s);
    // This state is about v2 while v1 is on display, so displayedState() holds it back until
    // updateVersion() makes the two match.
    states().complete(3, queryState(u"v2"_s));
    EXPECT_FALSE(controller.displayedState());
    controller.updateVersion(u"v2"_s);
    ASSERT_TRUE(controller.displayedState());
    EXPECT_EQ(controller.displayedState()->currentVersionId, u"v2"_s);
}

} // namespace
} // namespace pelican
