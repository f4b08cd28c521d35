/*
 * Covers two coordinators that hold one pending notification intent until it may be opened.
 * Intents enter through receive; the first coordinator learns of readiness from activateIdentity
 * and markImReady, the second from configure. An open routine then answers Opened, NotVisible or
 * RetryLater, which decides whether the intent is cleared or kept. Scripted openers record each
 * call and leave the answer to the test, and events are drained after a trigger so that an open
 * can start before calls are counted.
 */
#include "core/completer.h"
#include "state/push/agent_notification_coordinator.h"
#include "state/push/notification_coordinator.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

NotificationIntent coordinatorIntent(const char* eventId)
{
    return NotificationIntent { QString::fromLatin1(eventId), u"r-1"_s, 5, 9 };
}

/// Opening routine whose answers the test gives, one open at a time.
struct ScriptedOpen {
    struct Call {
        NotificationIntent intent;
        quint64 epoch;
    };
    QList<Call> calls;
    std::optional<Completer<NotificationOpenResult>> pending;

    // The returned function captures this, so the object must stay in place and outlive the
    // coordinator that holds the function.
    NotificationCoordinator::Open open()
    {
        return [this](NotificationIntent intent, quint64 epoch) -> Task<NotificationOpenResult> {
            calls.append({ intent, epoch });
            pending.emplace();
            return awaitAnswer(pending->future());
        };
    }
    // Takes the future by value, so the coroutine frame owns its copy. The calling lambda is not a
    // coroutine itself, and nothing here depends on its captures.
    static Task<NotificationOpenResult> awaitAnswer(SharedFuture<NotificationOpenResult> answer)
    {
        co_return co_await answer;
    }
    void answer(NotificationOpenResult result)
    {
        // An open must be outstanding, since pending is dereferenced unchecked. It is copied out
        // and reset before completing because the answer may resume the coordinator and start
        // another open; a reset afterwards would erase that new completer.
        auto done = *pending;
        pending.reset();
        done.complete(result);
        test::drainEvents();
    }
};

class NotificationCoordinatorTest : public ::testing::Test {
protected:
    ScriptedOpen opener;
    int notVisible = 0;
    // Declared last, so the opener and the counter exist before the coordinator and are destroyed
    // after it.
    NotificationCoordinator coordinator { opener.open(), [this] { ++notVisible; } };
};

TEST_F(NotificationCoordinatorTest, AColdStartIntentOpensOnceTheFirstIdentityIsReady)
{
    // No identity is active yet, so the intent is kept for the first one to be activated. Opening
    // then needs both steps, the identity and IM readiness for the same epoch.
    coordinator.receive(coordinatorIntent("e1"));
    test::drainEvents();
    EXPECT_TRUE(opener.calls.isEmpty());
    coordinator.activateIdentity(1);
    test::drainEvents();
    EXPECT_TRUE(opener.calls.isEmpty()) << "IM is not ready yet";
    coordinator.markImReady(1);
    test::drainEvents();
    ASSERT_EQ(opener.calls.size(), 1);
    EXPECT_EQ(opener.calls[0].epoch, 1u);
    opener.answer(NotificationOpenResult::Opened);
    EXPECT_FALSE(coordinator.pendingIntent());
    EXPECT_EQ(notVisible, 0);
}

TEST_F(NotificationCoordinatorTest, IntentsBelongToTheirEpoch)
{
    coordinator.activateIdentity(3);
    coordinator.receive(coordinatorIntent("e1"));
    // Unlike the cold start, this intent already belongs to epoch 3, so activating 4 discards it
    // instead of carrying it over.
    coordinator.activateIdentity(4);
    EXPECT_FALSE(coordinator.pendingIntent()) << "received under epoch 3";

    coordinator.receive(coordinatorIntent("e2"));
    coordinator.markImReady(3);
    test::drainEvents();
    EXPECT_TRUE(opener.calls.isEmpty()) << "readiness of another epoch";
    coordinator.invalidateIdentity(5);
    EXPECT_FALSE(coordinator.pendingIntent());
}

TEST_F(NotificationCoordinatorTest, RetryLaterKeepsTheIntentAndNotVisibleCallsOnce)
{
    coordinator.activateIdentity(1);
    coordinator.markImReady(1);
    coordinator.receive(coordinatorIntent("e1"));
    test::drainEvents();
    ASSERT_EQ(opener.calls.size(), 1);
    opener.answer(NotificationOpenResult::RetryLater);
    EXPECT_TRUE(coordinator.pendingIntent());

    // The kept intent gets its second open when IM goes away and becomes ready again under the
    // same epoch.
    coordinator.markImUnavailable(1);
    coordinator.markImReady(1);
    test::drainEvents();
    ASSERT_EQ(opener.calls.size(), 2);
    opener.answer(NotificationOpenResult::NotVisible);
    EXPECT_EQ(notVisible, 1);
    EXPECT_FALSE(coordinator.pendingIntent());
    // NotVisible has cleared the intent, so another ready signal finds nothing to open and the
    // callback is not repeated.
    coordinator.markImReady(1);
    test::drainEvents();
    EXPECT_EQ(opener.calls.size(), 2);
    EXPECT_EQ(notVisible, 1);
}

TEST_F(NotificationCoordinatorTest, ASecondIntentDuringAnOpenWaitsForTheNextTrigger)
{
    coordinator.activateIdentity(1);
    coordinator.markImReady(1);
    coordinator.receive(coordinatorIntent("e1"));
    test::drainEvents();
    // Replaces e1 as the pending intent while the open of e1 is still running. The answer for e1
    // must then neither clear e2 nor report it as not visible.
    coordinator.receive(coordinatorIntent("e2"));
    test::drainEvents();
    ASSERT_EQ(opener.calls.size(), 1) << "one open at a time";
    opener.answer(NotificationOpenResult::NotVisible);
    EXPECT_EQ(notVisible, 0) << "the result of the replaced intent is dropped";
    EXPECT_EQ(coordinator.pendingIntent(), coordinatorIntent("e2"));
    EXPECT_FALSE(coordinator.isDraining());
    // The end of the first open does not start e2 by itself; it takes this new trigger.
    coordinator.markImReady(1);
    test::drainEvents();
    ASSERT_EQ(opener.calls.size(), 2);
    EXPECT_EQ(opener.calls[1].intent, coordinatorIntent("e2"));
    opener.answer(NotificationOpenResult::Opened);
    // After dispose a received intent is not even stored.
    coordinator.dispose();
    coordinator.receive(coordinatorIntent("e3"));
    EXPECT_FALSE(coordinator.pendingIntent());
}

TEST(NotificationCoordinatorFailureTest, AFailingOpenCountsAsRetryLater)
{
    int opens = 0;
    NotificationCoordinator coordinator(
        [&opens](NotificationIntent, quint64) -> Task<NotificationOpenResult> {
            ++opens;
            throw StateError(u"room gone"_s);
        },
        [] {});
    coordinator.activateIdentity(1);
    coordinator.markImReady(1);
    coordinator.receive(coordinatorIntent("e1"));
    test::drainEvents();
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(coordinator.pendingIntent());
}

// The default equals the fixture's binding, so an intent matches the configured identity unless a
// test passes another value.
AgentNotificationIntent coordinatorAgentIntent(const char* binding = "0123456789abcdef0123456789abcdef")
{
    return AgentNotificationIntent { QString(64, u'e'), QString::fromLatin1(binding), u"mac-1"_s, u"s-1"_s, u"codex"_s,
        u"completed"_s };
}

class AgentNotificationCoordinatorTest : public ::testing::Test {
protected:
    // Keeps the isCurrent predicate as well as the intent and principal, so a test can ask later
    // whether a running open still belongs to the active identity.
    AgentNotificationCoordinator::Open open()
    {
        return [this](AgentNotificationIntent intent, quint64, QString principal,
                   AgentNotificationCoordinator::IsCurrent isCurrent) -> Task<NotificationOpenResult> {
            opened.append(intent);
            principals.append(principal);
            lastIsCurrent = std::move(isCurrent);
            pending.emplace();
            return ScriptedOpen::awaitAnswer(pending->future());
        };
    }
    void answer(NotificationOpenResult result)
    {
        auto done = *pending;
        pending.reset();
        done.complete(result);
        test::drainEvents();
    }

    // This and the members below precede the coordinator because its open function writes to them;
    // in this order they outlive it.
    const QString binding = u"0123456789abcdef0123456789abcdef"_s;
    QList<AgentNotificationIntent> opened;
    QStringList principals;
    AgentNotificationCoordinator::IsCurrent lastIsCurrent;
    std::optional<Completer<NotificationOpenResult>> pending;
    AgentNotificationCoordinator coordinator { open() };
};

TEST_F(AgentNotificationCoordinatorTest, WaitsForCompassThenOpens)
{
    coordinator.receive(coordinatorAgentIntent());
    EXPECT_EQ(coordinator.state(), AgentNotificationOpenState::Waiting);
    coordinator.configure(false, std::nullopt, 2, u"p"_s, false);
    EXPECT_TRUE(coordinator.pendingIntent()) << "an intent from before the first configuration survives it";
    EXPECT_EQ(coordinator.state(), AgentNotificationOpenState::Waiting);
    // Enabled and with a matching binding, the waiting intent moves on to Checking without being
    // received again.
    coordinator.configure(true, binding, 2, u"p"_s, false);
    test::drainEvents();
    EXPECT_EQ(coordinator.state(), AgentNotificationOpenState::Checking);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(principals, QStringList { u"p"_s });
    EXPECT_TRUE(lastIsCurrent());
    // Unavailable does not mean dropped here: RetryLater keeps the intent, which is what lets
    // retry() open it a second time.
    answer(NotificationOpenResult::RetryLater);
    EXPECT_EQ(coordinator.state(), AgentNotificationOpenState::Unavailable);
    EXPECT_TRUE(coordinator.pendingIntent());

    coordinator.retry();
    test::drainEvents();
    ASSERT_EQ(opened.size(), 2);
    answer(NotificationOpenResult::Opened);
    EXPECT_EQ(coordinator.state(), AgentNotificationOpenState::Idle);
    EXPECT_FALSE(coordinator.pendingIntent());
}

TEST_F(AgentNotificationCoordinatorTest, DropsWhatItCannotShow)
{
    coordinator.configure(true, binding, 1, u"p"_s, false);
    // With a configuration in place the binding is compared on receipt, so a mismatch is dropped
    // before the open routine is called.
    coordinator.receive(coordinatorAgentIntent("ffffffffffffffffffffffffffffffff"));
    EXPECT_EQ(coordinator.state(), AgentNotificationOpenState::Unavailable);
    EXPECT_FALSE(coordinator.pendingIntent()) << "another binding";
    EXPECT_TRUE(opened.isEmpty());

    coordinator.configure(true, binding, 1, u"p"_s, true);
    coordinator.receive(coordinatorAgentIntent());
    EXPECT_EQ(coordinator.state(), AgentNotificationOpenState::Unavailable);
    EXPECT_FALSE(coordinator.pendingIntent()) << "agent notifications unavailable in this build";

    coordinator.configure(true, binding, 1, u"p"_s, false);
    coordinator.receive(coordinatorAgentIntent());
    test::drainEvents();
    ASSERT_EQ(opened.size(), 1);
    // The epoch goes from 1 to 2 and the principal from p to q while an open is running. The
    // intent is dropped at once, and the predicate given to that open turns false, so the routine
    // can tell that its work is outdated.
    coordinator.configure(true, binding, 2, u"q"_s, false);
    EXPECT_FALSE(coordinator.pendingIntent()) << "another identity";
    EXPECT_FALSE(lastIsCurrent());
    answer(NotificationOpenResult::Opened);
    EXPECT_EQ(coordinator.state(), AgentNotificationOpenState::Checking) << "a stale result changes nothing";

    // The finished outdated open no longer blocks: an intent received under the new identity gets
    // its own open.
    coordinator.receive(coordinatorAgentIntent());
    test::drainEvents();
    ASSERT_EQ(opened.size(), 2);
    // NotVisible shows the same Unavailable state as RetryLater but clears the intent, so nothing
    // is left to retry. Invalidating the identity then returns the state to Idle.
    answer(NotificationOpenResult::NotVisible);
    EXPECT_EQ(coordinator.state(), AgentNotificationOpenState::Unavailable);
    EXPECT_FALSE(coordinator.pendingIntent());
    coordinator.invalidateIdentity(3);
    EXPECT_EQ(coordinator.state(), AgentNotificationOpenState::Idle);
}

} // namespace
} // namespace pelican
