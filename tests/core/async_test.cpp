/*
 * Exercises the coroutine building blocks: futures filled by a completer, a queue that runs tasks
 * one after another, delays and timers, the await helper and the crash report of spawned tasks. A
 * task runs as soon as it is called, up to its first suspension. Time moves only through `advance`
 * on a FakeClock, which resumes due work before it returns. The tests therefore start work,
 * trigger it by hand and then collect the outcome with `test::await`.
 */
#include "core/completer.h"
#include "core/http_client.h"
#include "core/serial_queue.h"
#include "core/spawn.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace pelican {
namespace {

using test::FakeClock;

// The future is a value parameter, so the coroutine frame keeps its own copy; a reference to the
// temporary from `c.future()` would dangle after the first suspension.
Task<int> waitAndAdd(SharedFuture<int> f, int add)
{
    const int v = co_await f;
    co_return v + add;
}

TEST(SharedFutureTest, SeveralAwaitersGetTheOneResult)
{
    Completer<int> c;
    auto a = waitAndAdd(c.future(), 1);
    auto b = waitAndAdd(c.future(), 2);
    EXPECT_FALSE(a.isReady());
    c.complete(40);
    c.complete(99); // only the first completion counts
    EXPECT_EQ(test::await(std::move(a)), 41);
    EXPECT_EQ(test::await(std::move(b)), 42);
    // A late awaiter answers at once.
    EXPECT_EQ(test::await(waitAndAdd(c.future(), 0)), 40);
}

TEST(SharedFutureTest, FailureReachesEveryAwaiter)
{
    Completer<int> c;
    auto a = waitAndAdd(c.future(), 1);
    auto b = waitAndAdd(c.future(), 2);
    // Nothing in waitAndAdd catches, so the stored exception leaves through each task and is
    // thrown again by await.
    c.fail(std::make_exception_ptr(StateError(QStringLiteral("gone"))));
    EXPECT_THROW(test::await(std::move(a)), StateError);
    EXPECT_THROW(test::await(std::move(b)), StateError);
}

TEST(SerialQueueTest, RunsInOrderAndSurvivesAFailure)
{
    FakeClock clock;
    SerialQueue queue;
    QStringList trace;
    // Gives the queue a factory, not a task: a task runs as soon as it is made, so building it
    // here would log "b:start" before "a" had ended.
    auto step = [&](QString name, qint64 ms, bool fail) -> std::function<Task<int>()> {
        return [&trace, &clock, name, ms, fail]() -> Task<int> {
            // Parameters are copied into the coroutine frame, while captures stay in the closure
            // object. The inner lambda captures nothing, so the task does not depend on the
            // closure surviving the delay.
            return [](QStringList* t, Clock* c, QString n, qint64 d, bool f) -> Task<int> {
                t->append(n + QStringLiteral(":start"));
                co_await c->delay(d);
                t->append(n + QStringLiteral(":end"));
                if (f)
                    throw FormatError(QStringLiteral("bad"));
                co_return int(d);
            }(&trace, &clock, name, ms, fail);
        };
    };
    auto first = queue.run<int>(step(QStringLiteral("a"), 300, false));
    auto second = queue.run<int>(step(QStringLiteral("b"), 100, true));
    auto third = queue.run<int>(step(QStringLiteral("c"), 50, false));
    // The delays add up to 300 + 100 + 50 = 450 ms, and "b" asks for its delay only after "a" has
    // ended. One advance must also serve timers that are armed while it runs.
    clock.advance(1000);
    EXPECT_EQ(test::await(std::move(first)), 300);
    EXPECT_THROW(test::await(std::move(second)), FormatError);
    EXPECT_EQ(test::await(std::move(third)), 50);
    // "b" throws after logging its end, so its failure shows in its own task alone and "c" still
    // starts.
    EXPECT_EQ(trace,
        (QStringList { QStringLiteral("a:start"), QStringLiteral("a:end"), QStringLiteral("b:start"),
            QStringLiteral("b:end"), QStringLiteral("c:start"), QStringLiteral("c:end") }));
}

TEST(ClockTest, DelayAndTimersFollowTheFakeClock)
{
    FakeClock clock;
    const qint64 start = clock.nowMicros();
    bool resumed = false;
    auto t = [](bool* r) -> Task<> {
        // Reaches the ambient clock, which is the FakeClock while one is alive. The local variable
        // would hide the function without the qualification.
        co_await pelican::clock().delay(2000);
        *r = true;
    }(&resumed);
    clock.advance(1999);
    EXPECT_FALSE(resumed);
    clock.advance(1);
    EXPECT_TRUE(resumed);
    // Delays are in milliseconds, the reading in microseconds: 1999 + 1 ms are 2000000.
    EXPECT_EQ(clock.nowMicros() - start, 2000000);

    int ticks = 0;
    Timer repeating;
    repeating.startRepeating(500, [&] { ++ticks; });
    Timer once;
    bool fired = false;
    once.start(700, [&] { fired = true; });
    // The repeating timer fires at 500, 1000 and 1500, and the single one at 700.
    clock.advance(1600);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(once.isActive());
    // Without the cancel, the next 1000 ms would bring ticks at 2000 and 2500.
    repeating.cancel();
    clock.advance(1000);
    EXPECT_EQ(ticks, 3);
}

TEST(ClockTest, DestroyingASuspendedDelayCancelsItsTimer)
{
    FakeClock clock;
    {
        auto t = [](Clock* c) -> Task<> { co_await c->delay(100); }(&clock);
        EXPECT_EQ(clock.pendingTimers(), 1);
    }
    // The task handle is gone but the coroutine is still suspended: the timer stays until it fires.
    clock.advance(200);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// When the guard gives up, the task goes on alone; its outcome must land in storage it owns,
// not in the returned frame of `await` (which the old helper wrote through, never freeing it).
TEST(AwaitHelperTest, TaskThatOutlivesItsGuardOwnsItsOutcome)
{
    // The use count serves as leak detector: it is back to 1 only when the completer, the task and
    // the stored outcome have let go.
    const auto tracked = std::make_shared<int>(7);
    {
        Completer<std::shared_ptr<int>> late;
        auto pending = [](SharedFuture<std::shared_ptr<int>> f) -> Task<std::shared_ptr<int>> {
            co_return co_await f;
        }(late.future());
        // Nothing has completed the future yet, so the task cannot finish and the guard has to end
        // the wait.
        EXPECT_THROW(test::await(std::move(pending), -1), std::runtime_error);
        late.complete(tracked);
    }
    test::drainEvents();
    EXPECT_EQ(tracked.use_count(), 1) << "the late result was never released";
}

TEST(ClockTest, TimerThatOutlivesItsFakeClockNeverCallsIt)
{
    // The storage outlives the clock: a call into the dead clock reaches the base class's pure
    // cancelTimer (and ASan sees the use after its end).
    std::optional<FakeClock> clock(std::in_place);
    auto timer = std::make_unique<Timer>();
    int fired = 0;
    timer->start(100, [&] { ++fired; });
    EXPECT_TRUE(timer->isActive());
    clock.reset();
    EXPECT_FALSE(timer->isActive());
    // Cancelling and destroying the timer must both work with no clock behind it.
    timer->cancel();
    timer.reset();

    // A timer armed after that goes to the next ambient clock.
    FakeClock next;
    Timer later;
    later.start(10, [&] { ++fired; });
    next.advance(10);
    // The one call comes from `later`; the 100 ms timer went down with its clock.
    EXPECT_EQ(fired, 1);
}

TEST(SpawnTest, EscapingExceptionIsReportedWithItsTypeOnly)
{
    QString seenTag, seenMessage, seenType;
    // The sink writes to locals by reference, so it has to be replaced before the test returns.
    setCrashSink([&](const QString& tag, const QString& message, const QString& type) {
        seenTag = tag;
        seenMessage = message;
        seenType = type;
    });
    // The unreachable co_return makes the lambda a coroutine. Without it the exception would leave
    // the plain call before spawn received a task.
    spawn([]() -> Task<> {
        throw std::runtime_error("secret text");
        co_return;
    }());
    EXPECT_EQ(seenTag, QStringLiteral("crash"));
    EXPECT_EQ(seenMessage, QStringLiteral("zone"));
    EXPECT_EQ(seenType, QStringLiteral("std::runtime_error"));

    // Cleared so that a tag seen below can only come from the second task.
    seenTag.clear();
    spawn([]() -> Task<> {
        throw HttpException(HttpErrorKind::Aborted, QStringLiteral("GET example.org/"));
        co_return;
    }());
    EXPECT_TRUE(seenTag.isEmpty()) << "a cancelled request is not a crash";
    setCrashSink({});
}

} // namespace
} // namespace pelican
