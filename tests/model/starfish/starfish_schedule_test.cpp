/*
 * Checks the starfish's vocabulary of actions and the schedule that picks one of them over time.
 * chooseStarfishAction maps mode, slot and seed to an action; StarfishSchedule::at turns a clock
 * into a slot, a cross-fade from the previous action, a pose time and an optional blink. Expected
 * values are worked out for given seeds, so a change to the hashing or the slot lengths shows up
 * here.
 */
#include "model/starfish/starfish_action.h"
#include "model/starfish/starfish_schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using A = StarfishAction;
using M = StarfishMode;

TEST(StarfishActionTest, VocabularyAndGroups)
{
    EXPECT_EQ(starfishActionId(A::Sleeping), u"sleeping"_s);
    EXPECT_EQ(starfishActionId(A::PoweringDown), u"powering-down"_s);
    EXPECT_EQ(toString(A::PoweringDown), u"StarfishAction.poweringDown"_s);
    EXPECT_EQ(toString(M::Showcase), u"StarfishMode.showcase"_s);
    EXPECT_EQ(toString(StarfishMessagePlacement::Completed), u"StarfishMessagePlacement.completed"_s);
    EXPECT_EQ(starfishActionLabel(A::Celebrate), u"庆祝"_s);
    EXPECT_EQ(starfishActionDescription(A::Radar), u"化作中心圆点，三层涟漪向外扩散。"_s);

    // The counts add up to 39, the length of the showcase cycle tested below. Checking the first
    // and last action also catches a shift between neighbouring groups.
    const struct {
        StarfishActionGroup group;
        qsizetype count;
        A first;
        A last;
    } groups[] = {
        { StarfishActionGroup::Lifecycle, 7, A::Sleeping, A::Working },
        { StarfishActionGroup::Reactions, 16, A::Excited, A::Celebrate },
        { StarfishActionGroup::Morphs, 3, A::Orbit, A::Progress },
        { StarfishActionGroup::Product, 13, A::Spawning, A::PoweringDown },
    };
    for (const auto& g : groups) {
        const auto actions = starfishGroupActions(g.group);
        ASSERT_EQ(actions.size(), g.count) << toString(g.group).toStdString();
        EXPECT_EQ(actions.first(), g.first);
        EXPECT_EQ(actions.last(), g.last);
    }
}

TEST(StarfishActionTest, MessagePlacements)
{
    using P = StarfishMessagePlacement;
    // The lists are compared in order. An empty one means that the action is shown at no message.
    const struct {
        A action;
        QList<P> placements;
    } cases[] = {
        { A::Listening, { P::Thinking, P::Reply } },
        { A::Orbit, { P::Thinking, P::Reply } },
        { A::Radar, { P::Thinking } },
        { A::Bouncing, { P::Reply } },
        { A::Happy, { P::Reply, P::Completed } },
        { A::Sad, { P::Failed } },
        { A::Angry, {} },
        { A::PoweringDown, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(starfishMessagePlacements(c.action), c.placements) << toString(c.action).toStdString();
}

TEST(StarfishActionTest, ChooseWorkedValues)
{
    // Slots count from 0 in each list. For seed -7, stepping by 19 from 30 modulo 39 gives the
    // places 30, 10 and 29.
    const struct {
        M mode;
        std::int64_t seed;
        QList<A> slots;
    } cases[] = {
        { M::Thinking, 0, { A::Thinking, A::Searching, A::Working, A::Listening, A::Curious, A::Loading } },
        { M::Showcase, 0, { A::Sleeping, A::Waking, A::Idle, A::Listening } },
        { M::Idle, 0, { A::Idle, A::Waking, A::Listening } },
        { M::Thinking, 1, { A::Listening, A::Confused, A::Writing, A::Working, A::Suspicious, A::Dictating } },
        // seed >> 16 is -1 for -7: h = 439466850, step 19, h mod 39 = 30.
        { M::Showcase, -7, { A::Writing, A::Angry, A::Dictating } },
    };
    for (const auto& c : cases)
        for (qsizetype slot = 0; slot < c.slots.size(); ++slot)
            EXPECT_EQ(chooseStarfishAction(c.mode, slot, c.seed), c.slots[slot])
                << toString(c.mode).toStdString() << " seed " << c.seed << " slot " << slot;

    // A negative slot counts as slot 0, which is listening for seed 1.
    EXPECT_EQ(chooseStarfishAction(M::Thinking, -5, 1), A::Listening);
    EXPECT_EQ(chooseStarfishAction(M::Succeeded, 0, 0), A::Idle); // reply list
}

TEST(StarfishActionTest, EveryCycleVisitsEachActionOnce)
{
    // The extremes are here because arithmetic on the seed could overflow there, and the negative
    // ones because % keeps the sign in C++.
    for (const std::int64_t seed : { std::int64_t { 0 }, std::int64_t { 1 }, std::int64_t { -7 },
             std::int64_t { 123456789 }, std::numeric_limits<std::int64_t>::min(),
             std::numeric_limits<std::int64_t>::max() }) {
        // The numbers are the lengths of the modes' action lists and have to follow when a list
        // changes.
        for (const auto& [mode, n] : { std::pair { M::Thinking, 14 }, std::pair { M::Idle, 16 },
                 std::pair { M::Showcase, 39 } }) {
            std::set<A> seen;
            // Starting at 5 makes the window run across the end of a cycle, for thinking from slot
            // 5 to 18. The set drops repeats, so it reaches n only if no action comes twice.
            for (int slot = 5; slot < 5 + n; ++slot)
                seen.insert(chooseStarfishAction(mode, slot, seed));
            EXPECT_EQ(static_cast<int>(seen.size()), n) << "seed " << seed;
        }
    }
}

TEST(StarfishScheduleTest, FixedModesAndStillPets)
{
    // Succeeded and failed show one fixed action, so the moving flag, the seed and the clock must
    // make no difference.
    for (const bool moving : { true, false }) {
        const auto ok = StarfishSchedule::at(M::Succeeded, std::nullopt, moving, 3, 100);
        EXPECT_EQ(ok.current, A::Happy);
        EXPECT_EQ(ok.previous, A::Happy);
        EXPECT_EQ(ok.weight, 1);
        EXPECT_EQ(ok.poseTime, 1.2);
        EXPECT_FALSE(ok.blink);
        EXPECT_EQ(StarfishSchedule::at(M::Failed, std::nullopt, moving, 3, 100).current, A::Sad);
    }
    // A pet that does not move shows one action for its mode and stands at pose time 1.2 without
    // blinking, although the clock says 50.
    EXPECT_EQ(StarfishSchedule::at(M::Thinking, std::nullopt, false, 5, 50).current, A::Thinking);
    EXPECT_EQ(StarfishSchedule::at(M::Showcase, std::nullopt, false, 5, 50).current, A::Idle);
    const auto still = StarfishSchedule::at(M::Idle, std::nullopt, false, 5, 50);
    EXPECT_EQ(still.poseTime, 1.2);
    EXPECT_FALSE(still.blink);
}

TEST(StarfishScheduleTest, ClockEdges)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Seed 0: slot 3.6 s; infinite / NaN clocks stand at 1.2 s (slot 0, full weight, no blink).
    for (const double t : { nan, inf, -inf }) {
        const auto s = StarfishSchedule::at(M::Thinking, std::nullopt, true, 0, t);
        EXPECT_EQ(s.current, A::Thinking);
        EXPECT_EQ(s.weight, 1);
        EXPECT_EQ(s.poseTime, 1.2);
        EXPECT_FALSE(s.blink);
    }
    // The clock starts over after a day of 86,400 seconds, so this equals time 0.
    const auto day = StarfishSchedule::at(M::Thinking, std::nullopt, true, 1, 86400);
    const auto zero = StarfishSchedule::at(M::Thinking, std::nullopt, true, 1, 0);
    EXPECT_EQ(day.current, zero.current);
    EXPECT_EQ(day.poseTime, 0);
    // Times before zero are held at 0 and do not wrap round to the end of the day.
    EXPECT_EQ(StarfishSchedule::at(M::Thinking, std::nullopt, true, 1, -30).poseTime, 0);
    EXPECT_EQ(zero.previous, zero.current); // slot 0 fades from itself
}

TEST(StarfishScheduleTest, CrossFadeAcrossSlotBoundary)
{
    // Seed 0 in thinking mode: slot length 3.6 s, slot 1 shows searching after thinking.
    const struct {
        double time;
        double weight;
    } cases[] = { { 3.6, 0 }, { 3.79, 0.5 }, { 3.98, 1 }, { 5, 1 } };
    // The fade takes the first 0.38 s of a slot: at 3.79 it is 0.19 s in, so half done, and from
    // 3.98 on the weight stays 1.
    for (const auto& c : cases) {
        const auto s = StarfishSchedule::at(M::Thinking, std::nullopt, true, 0, c.time);
        EXPECT_EQ(s.current, A::Searching);
        EXPECT_EQ(s.previous, A::Thinking);
        EXPECT_NEAR(s.weight, c.weight, 1e-9) << c.time;
    }
    // Seed 80: slot length 4.4 s.
    EXPECT_EQ(StarfishSchedule::at(M::Showcase, std::nullopt, true, 80, 4.39).previous,
        StarfishSchedule::at(M::Showcase, std::nullopt, true, 80, 4.39).current);
    // 4.39 still lies in slot 0 and 4.41 already in slot 1, and neighbouring slots show different
    // actions.
    EXPECT_NE(StarfishSchedule::at(M::Showcase, std::nullopt, true, 80, 4.41).current,
        StarfishSchedule::at(M::Showcase, std::nullopt, true, 80, 4.39).current);
}

TEST(StarfishScheduleTest, BlinkAndExplicitAction)
{
    // Seed 0: blink period 4.3 s; seed -1: (-1 mod 13) = 12, period 5.5 s.
    const auto mid = StarfishSchedule::at(M::Idle, std::nullopt, true, 0, 3.87);
    // Has to stop the test, since the next line dereferences the optional.
    ASSERT_TRUE(mid.blink);
    EXPECT_NEAR(*mid.blink, 0.1, 1e-9);
    // Just before and just after the blink there is no value at all, rather than a value of 1.
    EXPECT_FALSE(StarfishSchedule::at(M::Idle, std::nullopt, true, 0, 3.75).blink);
    EXPECT_FALSE(StarfishSchedule::at(M::Idle, std::nullopt, true, 0, 3.99).blink);
    // The blink returns one period later. It sits at the same offset for seed -1 below, although
    // that period is longer.
    EXPECT_TRUE(StarfishSchedule::at(M::Idle, std::nullopt, true, 0, 4.3 + 3.8).blink);
    EXPECT_TRUE(StarfishSchedule::at(M::Idle, std::nullopt, true, -1, 5.5 + 3.87).blink);

    // The explicit action overrides even a fixed mode: the pose time follows the clock instead of
    // standing at 1.2, and the pet blinks. As there is no slot to fade from, previous equals
    // current at full weight.
    const auto explicitAction = StarfishSchedule::at(M::Succeeded, A::Radar, true, 0, 3.87);
    EXPECT_EQ(explicitAction.current, A::Radar);
    EXPECT_EQ(explicitAction.previous, A::Radar);
    EXPECT_EQ(explicitAction.weight, 1);
    EXPECT_EQ(explicitAction.poseTime, 3.87);
    EXPECT_TRUE(explicitAction.blink);
}

} // namespace
} // namespace pelican
