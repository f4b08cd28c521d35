/*
 * Asks the schedule which actions play at the given time, mixes their two poses by the fade weight
 * and hands back the result as one frame.
 */
#include "model/starfish/starfish_frame.h"

#include "model/starfish/starfish_schedule.h"

namespace pelican {

StarfishFrame StarfishFrame::sample(StarfishMode mode, const Options& options)
{
    const auto s = StarfishSchedule::at(mode, options.action, options.moving, options.seed, options.time);
    StarfishFrame frame;
    frame.pose = StarfishPose::interpolate(StarfishPose::action(s.previous, s.poseTime),
        StarfishPose::action(s.current, s.poseTime), s.weight);
    // Applied after the fade, so it scales the mixed eye openness.
    if (s.blink)
        frame.pose = frame.pose.blink(*s.blink);
    frame.action = s.current;
    frame.previousAction = s.previous;
    frame.time = s.poseTime;
    frame.blend = s.weight;
    return frame;
}

} // namespace pelican
