/*
 * Checks which animation an agent's status selects and when an avatar may move. The first test
 * maps status values to a starfish mode, or to no mode at all. The second puts two avatars on a
 * page with a scope tied to a viewing fence, then changes fence and scope step by step and reads
 * the motion flag back from the avatars' characters. Motion needs both an avatar that wants it and
 * a scope that currently allows it.
 */
#include "state/im/viewing_fence.h"
#include "support/fake_clock.h"
#include "ui/room/message/room_agent_avatar.h"
#include "ui/starfish/starfish_character.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace pelican {
namespace {

TEST(RoomAgentAvatarTest, PresentationModesByStatus)
{
    // The defaults describe a live first attempt, so a case changes just what it tests.
    auto status = [](QString state, bool dismissed = false, qint64 attempt = 1) {
        ImAgentPresentationStatus s;
        s.invocationId = QStringLiteral("inv-1");
        s.attempt = attempt;
        s.agentId = QStringLiteral("a1");
        s.triggerEventId = QStringLiteral("ev-1");
        s.triggerRoomSeq = 3;
        s.state = std::move(state);
        s.dismissed = dismissed;
        return s;
    };
    EXPECT_EQ(RoomAgentAvatar::presentationMode(status(QStringLiteral("thinking"))), StarfishMode::Thinking);
    EXPECT_EQ(RoomAgentAvatar::presentationMode(status(QStringLiteral("done"))), StarfishMode::Succeeded);
    EXPECT_EQ(RoomAgentAvatar::presentationMode(status(QStringLiteral("failed"))), StarfishMode::Failed);
    // No mode results when a finished status was dismissed, when the attempt is 0 even though the
    // state is known, or when the state is unknown.
    EXPECT_EQ(RoomAgentAvatar::presentationMode(status(QStringLiteral("done"), true)), std::nullopt);
    EXPECT_EQ(RoomAgentAvatar::presentationMode(status(QStringLiteral("thinking"), false, 0)), std::nullopt);
    EXPECT_EQ(RoomAgentAvatar::presentationMode(status(QStringLiteral("sleeping"))), std::nullopt);
}

TEST(RoomAgentAvatarTest, MovesOnlyWhileTheFenceShowsTheRoom)
{
    test::FakeClock clock;
    ViewingFence fence;
    fence.setWindowState(true, true);
    fence.setImActive(true);
    fence.setDisplayedRoom(QStringLiteral("r1"));
    // Declared after the fence, so it is destroyed first and takes its child scope and avatars
    // with it while the fence they depend on still exists.
    QWidget page;
    auto* scope = new RoomAgentAvatarScope(&fence, QStringLiteral("r1"), true, &page);
    auto* moving = new RoomAgentAvatar(StarfishMode::Thinking, 18, true, &page);
    auto* still = new RoomAgentAvatar(StarfishMode::Idle, 18, false, &page);
    auto motion = [](RoomAgentAvatar* a) { return a->character()->config().motion; };
    EXPECT_TRUE(motion(moving));
    EXPECT_FALSE(motion(still));

    struct Step {
        std::function<void()> change;
        bool moves;
    };
    // The steps build on each other: each starts from the state the one before left behind, so
    // reordering them changes the expected values. For example, the window step with (false, true)
    // expects motion only because r1 was put back on display just before it.
    const Step steps[] = {
        { [&] { fence.setDisplayedRoom(QStringLiteral("r2")); }, false },
        { [&] { fence.setDisplayedRoom(QStringLiteral("r1")); }, true },
        { [&] { fence.setWindowState(false, true); }, true }, // focus is not consulted
        { [&] { fence.setImActive(false); }, false },
        { [&] { fence.setImActive(true); }, true },
        { [&] { fence.setWindowState(false, false); }, false },
        { [&] { fence.setWindowState(true, true); }, true },
        { [&] { scope->update(&fence, QStringLiteral("r1"), false); }, false },
        { [&] { scope->update(nullptr, QStringLiteral("r1"), true); }, true }, // no fence: always
    };
    // The avatar created with motion off is checked after every change too, since no fence or
    // scope state may start it. The index in the message identifies the failing step.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        steps[i].change();
        EXPECT_EQ(motion(moving), steps[i].moves) << i;
        EXPECT_FALSE(motion(still)) << i;
    }
    // Without any scope an avatar moves when it wants to.
    RoomAgentAvatar free(StarfishMode::Thinking, 18, true);
    EXPECT_TRUE(free.motionAllowed());
}

} // namespace
} // namespace pelican
