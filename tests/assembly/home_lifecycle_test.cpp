/*
 * Drives a HomeLifecycle through window and application state changes and checks which hooks run,
 * in what order, and what the viewing fence then holds. The hooks append their names to one string
 * or count refreshes, so a test compares the string and clears it between steps. A refresh stays
 * suspended on a Completer until the test ends it, which lets a fake clock move while the refresh
 * is in flight.
 */
#include "activity/external_activity_resume_guard.h"
#include "assembly/home_lifecycle.h"
#include "core/completer.h"
#include "state/im/viewing_fence.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pelican {
namespace {

class HomeLifecycleTest : public ::testing::Test {
protected:
    HomeLifecycleTest()
        : gate(guard)
    {
    }

    HomeLifecycle& make(bool withSession = true)
    {
        HomeLifecycleInputs h;
        h.refreshRoomList = [this, withSession]() -> std::optional<Task<>> {
            if (!withSession)
                return std::nullopt;
            ++refreshes;
            return answerRefresh();
        };
        h.flushReads = [this] { calls += "flushReads "; };
        h.drainReads = [this] { calls += "drainReads "; };
        h.checkUpdatesIfStale = [this] { calls += "checkUpdates "; };
        h.flushLog = [this] { calls += "flushLog "; };
        lifecycle.emplace(fence, gate, std::move(h));
        return *lifecycle;
    }

    Task<> answerRefresh()
    {
        const auto wait = refreshDone.future();
        co_await wait;
    }

    // Ends the refresh in flight (failing it when asked) and lets its continuation run.
    void finishRefresh(bool fail = false)
    {
        if (fail)
            refreshDone.fail(std::make_exception_ptr(std::runtime_error("offline")));
        else
            refreshDone.complete();
        // The drain comes before the new Completer: the suspended refresh has to resume from the
        // old one, and the next refresh needs one that is not yet completed.
        test::drainEvents();
        refreshDone = Completer<>();
    }

    test::FakeClock clock;
    ViewingFence fence;
    ExternalActivityResumeGuard guard;
    // Built from guard, so it is declared after it; lifecycle follows everything it is made from
    // and is therefore destroyed before them.
    AppResumeRefreshGate gate;
    std::optional<HomeLifecycle> lifecycle;
    Completer<> refreshDone;
    int refreshes = 0;
    std::string calls;
};

TEST_F(HomeLifecycleTest, AFocusWhileARefreshRunsIsDroppedWithoutMovingTheRecordedTime)
{
    auto& l = make();
    l.onWindowFocus();
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(l.focusRefreshInFlight());
    clock.advance(800);
    l.onWindowFocus();
    EXPECT_EQ(refreshes, 1) << "one refresh at a time";
    finishRefresh(/*fail=*/true);
    EXPECT_FALSE(l.focusRefreshInFlight()) << "a failure only ends the flight";
    // 800 + 400 = 1200 ms since the first refresh. Had the dropped focus at 800 ms been recorded,
    // just 400 ms would have passed and the next focus would be held back too.
    clock.advance(400);
    l.onWindowFocus();
    EXPECT_EQ(refreshes, 2) << "1.2 s after the recorded refresh; the dropped focus moved nothing";
    finishRefresh();
}

TEST_F(HomeLifecycleTest, FocusEventsHalfASecondApartRefreshOnceAndOneAndAHalfApartTwice)
{
    auto& l = make();
    l.onWindowFocus();
    // The refresh ends before the second focus, so elapsed time alone can hold that focus back,
    // not a flight still running.
    finishRefresh();
    clock.advance(500);
    l.onWindowFocus();
    EXPECT_EQ(refreshes, 1);
    clock.advance(1000); // 1.5 s after the first
    l.onWindowFocus();
    EXPECT_EQ(refreshes, 2);
    finishRefresh();
}

TEST_F(HomeLifecycleTest, WindowEventsFeedTheFence)
{
    auto& l = make(/*withSession=*/false);
    l.onWindowFocus();
    EXPECT_EQ(refreshes, 0) << "no IM session: nothing to refresh";
    l.onWindowBlur();
    EXPECT_TRUE(fence.state().windowVisible);
    EXPECT_FALSE(fence.state().windowFocused);
    l.onWindowMinimize();
    EXPECT_FALSE(fence.state().windowVisible);
    l.onWindowState(/*visible=*/false, /*focused=*/true);
    EXPECT_FALSE(fence.state().windowFocused) << "a hidden window is never focused";
    l.onWindowState(true, true);
    EXPECT_TRUE(fence.state().windowFocused);
    l.onWindowUnknown();
    EXPECT_FALSE(fence.state().windowVisible);
    EXPECT_FALSE(fence.state().windowFocused);
}

TEST_F(HomeLifecycleTest, LifecycleStatesFlushDrainAndCheckForUpdatesOnlyAfterARealBackground)
{
    auto& l = make();
    l.onLifecycleState(AppLifecycleState::Inactive);
    EXPECT_FALSE(fence.state().appResumed);
    l.onLifecycleState(AppLifecycleState::Resumed);
    EXPECT_EQ(calls, "drainReads ") << "an inactive state does not arm the gate";
    calls.clear();

    l.onLifecycleState(AppLifecycleState::Paused);
    EXPECT_EQ(calls, "flushLog flushReads ");
    calls.clear();
    l.onLifecycleState(AppLifecycleState::Resumed);
    EXPECT_EQ(calls, "checkUpdates drainReads ");
    EXPECT_TRUE(fence.state().appResumed);
    calls.clear();

    // A picker that sends the app to the background: its resume is no return.
    Completer<> picker;
    // The guarded task stays suspended on the picker while Hidden arrives and ends before Resumed.
    // The expected string is "drainReads " alone, so neither the flushes nor the update check ran
    // for this trip.
    auto running = guard.run<void>([&]() -> Task<> { co_await picker.future(); });
    l.onLifecycleState(AppLifecycleState::Hidden);
    picker.complete();
    test::drainEvents();
    l.onLifecycleState(AppLifecycleState::Resumed);
    EXPECT_EQ(calls, "drainReads ");
    calls.clear();
    l.onLifecycleState(AppLifecycleState::Paused);
    l.onLifecycleState(AppLifecycleState::Resumed);
    EXPECT_EQ(calls, "flushLog flushReads checkUpdates drainReads ") << "a later real background counts";
}

} // namespace
} // namespace pelican
