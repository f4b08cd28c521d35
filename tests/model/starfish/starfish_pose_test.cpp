/*
 * Pins sample values of the starfish's poses and of the frames built from them. The first tests
 * ask StarfishPose for single actions, blends and blinks; the last goes through
 * StarfishFrame::sample, which picks actions by mode and time and returns the finished pose along
 * with what it was made from.
 */
#include "model/starfish/starfish_frame.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pelican {
namespace {

using A = StarfishAction;
using M = StarfishMode;

// Sets the clock alone and leaves the other options at their defaults, among them the seed and the
// absence of an explicit action.
StarfishFrame::Options at(double time)
{
    StarfishFrame::Options options;
    options.time = time;
    return options;
}

TEST(StarfishPoseTest, StillPoses)
{
    const auto idle = StarfishPose::action(A::Idle, 1.2);
    EXPECT_NEAR(idle.rotation, 3.3255, 1e-4);
    EXPECT_NEAR(idle.gazeX, 0.2586, 1e-4);
    EXPECT_NEAR(idle.stretch, 1.01496, 1e-5);
    EXPECT_EQ(idle.mouthCurve, 7);
    EXPECT_EQ(idle.eyeOpen, 1);
    const auto thinking = StarfishPose::action(A::Thinking, 1.2);
    EXPECT_NEAR(thinking.rotation, -9.5058, 1e-4);
    EXPECT_EQ(thinking.gazeY, -4);
    EXPECT_EQ(thinking.mouthOpen, 0.2);
    EXPECT_EQ(StarfishPose::action(A::Radar, 0.7).stretch, 1);
    for (int i = 0; i < kStarfishActionCount; ++i)
        EXPECT_EQ(StarfishPose::action(static_cast<A>(i), 2.5).rightEye, 1);
}

TEST(StarfishPoseTest, InterpolateAndBlink)
{
    const auto a = StarfishPose::action(A::Suspicious, 1);
    const auto b = StarfishPose::action(A::Happy, 1);
    const auto half = StarfishPose::interpolate(a, b, 0.5);
    EXPECT_DOUBLE_EQ(half.browTilt, -0.325);
    EXPECT_DOUBLE_EQ(half.eyeSmile, 0.5);
    EXPECT_EQ(StarfishPose::interpolate(a, b, 0), a);
    EXPECT_DOUBLE_EQ(StarfishPose::interpolate(a, b, 2).mouthCurve, 26);
    const auto blinked = StarfishPose::action(A::Sleeping, 1).blink(0.5);
    // A blink scales the eye opening: 0.08 for the sleeping pose times 0.5 gives 0.04.
    EXPECT_DOUBLE_EQ(blinked.eyeOpen, 0.04);
    EXPECT_EQ(blinked.rotation, -12);
}

TEST(StarfishFrameTest, SampleFixedAndBlinking)
{
    const auto ok = StarfishFrame::sample(M::Succeeded, at(10));
    EXPECT_EQ(ok.action, A::Happy);
    EXPECT_EQ(ok.blend, 1);
    // The clock says 10, but a fixed mode holds its pose at 1.2.
    EXPECT_EQ(ok.time, 1.2);
    EXPECT_EQ(ok.pose, StarfishPose::action(A::Happy, 1.2));

    // An explicit action bypasses the schedule but still blinks: the middle of a blink is 0.1.
    auto options = at(3.87);
    options.action = A::Sleeping;
    const auto mid = StarfishFrame::sample(M::Idle, options);
    EXPECT_NEAR(mid.pose.eyeOpen, 0.1 * 0.08, 1e-9);
    EXPECT_EQ(mid.blend, 1);

    // Half way into slot 1 of seed 0 in thinking mode the pose is the mean of both actions.
    const auto fade = StarfishFrame::sample(M::Thinking, at(3.79));
    EXPECT_EQ(fade.previousAction, A::Thinking);
    EXPECT_EQ(fade.action, A::Searching);
    // Slot 1 starts at 3.6 and fades for 0.38, so 3.79 is the middle. Both poses are taken at the
    // current time.
    EXPECT_NEAR(fade.pose.rotation,
        (StarfishPose::action(A::Thinking, 3.79).rotation + StarfishPose::action(A::Searching, 3.79).rotation) / 2,
        1e-9);
}

} // namespace
} // namespace pelican
