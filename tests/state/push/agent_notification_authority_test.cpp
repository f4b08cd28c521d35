/*
 * Checks the wait for fresh device state that precedes acting on an agent notification. A refresh
 * asks the hub to reconnect, then waits until the TruthStore receives suitable news while
 * connected, and answers false when the time limit passes or the request stops being enabled or
 * current. The fake clock drives the limit, so nothing really sleeps. The last test puts the
 * session lookup and the open callback behind that wait.
 */
#include "core/json_object.h"
#include "protocol/agents/hub_envelope.h"
#include "state/push/agent_notification_authority.h"
#include "state/agents/truth_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "state/truth_frames.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Builds a full snapshot of one device with a single running session, s1. Between snapshots of the
// same device the tests vary just mtime, so a higher value stands for newer state.
Envelope authoritySnapshot(const QString& deviceId, qint64 mtime)
{
    const Json payload = { { "device", { { "device_id", deviceId.toStdString() }, { "label", "Mac" }, { "controllable", true } } },
        { "sessions", Json::array({ { { "session_id", "s1" }, { "cwd", "/w" }, { "source", "codex" }, { "state", "running" },
                          { "subject", "fix" }, { "mtime", mtime } } }) } };
    return test::truthFrame(u"full_snapshot"_s, deviceId, payload);
}

class AgentNotificationAuthorityTest : public ::testing::Test {
protected:
    AgentAuthorityHub hub()
    {
        // The callbacks read the fixture's fields when they are called, not when the hub is built,
        // so a test can flip a flag while a refresh is pending.
        return AgentAuthorityHub { [this] { return enabled; }, [this] { return connected; }, [this] { ++reconnects; } };
    }
    Task<bool> refresh()
    {
        return refreshAgentNotificationAuthority(hub(), u"mac-1"_s, [this] { return current; }, QPointer<TruthStore>(&truth));
    }

    test::FakeClock clock;
    TruthStore truth;
    bool enabled = true;
    bool connected = true;
    bool current = true;
    int reconnects = 0;
};

TEST_F(AgentNotificationAuthorityTest, GivesUpAfterTwelveSecondsOfSilence)
{
    truth.applyFullSnapshot(authoritySnapshot(u"mac-1"_s, 1));
    // The store already holds a mac-1 snapshot at this point. It must not count as confirmation,
    // because it came before the reconnect.
    auto task = refresh();
    EXPECT_EQ(reconnects, 1);
    // The newer snapshot arrives one millisecond before the limit but with the connection down.
    // The last millisecond then ends the wait with false.
    clock.advance(kAgentAuthorityLimitMs - 1);
    connected = false;
    truth.applyFullSnapshot(authoritySnapshot(u"mac-1"_s, 2));
    test::drainEvents();
    clock.advance(1);
    EXPECT_FALSE(test::await(std::move(task))) << "a fresh snapshot while disconnected does not count";
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(AgentNotificationAuthorityTest, AFreshLiveSnapshotOrAProjectionConfirms)
{
    truth.applyFullSnapshot(authoritySnapshot(u"mac-1"_s, 1));
    auto task = refresh();
    truth.applyFullSnapshot(authoritySnapshot(u"other"_s, 1));
    test::drainEvents();
    truth.applyFullSnapshot(authoritySnapshot(u"mac-1"_s, 2));
    EXPECT_TRUE(test::await(std::move(task)));

    auto projected = refresh();
    // No newer mac-1 snapshot arrives in this part; the begin and end frames, both carrying 4, are
    // enough to confirm.
    truth.applyFullSnapshot(test::truthProjection("projection_begin", 4));
    truth.applyFullSnapshot(test::truthProjection("projection_end", 4));
    EXPECT_TRUE(test::await(std::move(projected))) << "a projection went by while connected";

    // The listener is gone: later changes touch nothing.
    truth.applyFullSnapshot(authoritySnapshot(u"mac-1"_s, 3));
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(AgentNotificationAuthorityTest, StopsAtOnceWhenNoLongerCurrent)
{
    current = false;
    // The current check comes before the reconnect, so the counter stays at 0.
    EXPECT_FALSE(test::await(refresh()));
    EXPECT_EQ(reconnects, 0);
    current = true;
    enabled = false;
    EXPECT_FALSE(test::await(refresh()));

    enabled = true;
    auto task = refresh();
    // The snapshot that follows would otherwise confirm the refresh. The false answer shows that
    // enabled is read again after the wait and not just at the start.
    enabled = false;
    truth.applyFullSnapshot(authoritySnapshot(u"mac-1"_s, 5));
    EXPECT_FALSE(test::await(std::move(task))) << "the hub was disabled meanwhile";
}

TEST_F(AgentNotificationAuthorityTest, OpensOnlyALiveSession)
{
    truth.applyFullSnapshot(authoritySnapshot(u"mac-1"_s, 1));
    int opens = 0;
    bool accept = true;
    // Captures by reference, so a later change to accept alters the answer of the same callback.
    const auto open = [&](const DeviceState& device, const SessionSnapshot&) {
        ++opens;
        EXPECT_EQ(device.deviceId, u"mac-1");
        return accept;
    };
    const auto openIntent = [&](const char* sessionId) {
        AgentNotificationIntent intent { QString(64, u'e'), QString(32, u'b'), u"mac-1"_s, QString::fromLatin1(sessionId),
            u"codex"_s, u"completed"_s };
        auto task = openAgentNotificationWithFreshAuthority(
            hub(), intent, [this] { return current; }, open, QPointer<TruthStore>(&truth));
        // Has to come after the task has started, or it would be old state. The counters never
        // shrink, so mtime is at least 10 and thus above the 1 of the first snapshot.
        truth.applyFullSnapshot(authoritySnapshot(u"mac-1"_s, 10 + opens + reconnects));
        return test::await(std::move(task));
    };
    EXPECT_EQ(openIntent("s1"), NotificationOpenResult::Opened);
    // The snapshot has no s9, so the open callback is not reached: three intents lead to two
    // opens. A callback that returns false gives RetryLater instead of NotVisible.
    EXPECT_EQ(openIntent("s9"), NotificationOpenResult::NotVisible);
    accept = false;
    EXPECT_EQ(openIntent("s1"), NotificationOpenResult::RetryLater);
    EXPECT_EQ(opens, 2);

    // No snapshot follows this request. When the limit passes the answer is RetryLater, since
    // unconfirmed state cannot prove that the session is gone.
    auto stale = openAgentNotificationWithFreshAuthority(hub(),
        AgentNotificationIntent { QString(64, u'e'), QString(32, u'b'), u"mac-1"_s, u"s1"_s, u"codex"_s, u"completed"_s },
        [this] { return current; }, open, QPointer<TruthStore>(&truth));
    clock.advance(kAgentAuthorityLimitMs);
    EXPECT_EQ(test::await(std::move(stale)), NotificationOpenResult::RetryLater);
}

} // namespace
} // namespace pelican
