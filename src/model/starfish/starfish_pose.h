#pragma once

#include "model/starfish/starfish_action.h"

namespace pelican {

/// The sixteen numbers that shape the pet in one instant, in the 100 x 100 design square.
struct StarfishPose {
    double rotation = 0;
    double stretch = 1;
    double offsetY = 0;
    double offsetX = 0;
    double scale = 1;
    double opacity = 1;
    double gazeX = 0;
    double gazeY = 0;
    double eyeOpen = 1;
    double leftEye = 1;
    double rightEye = 1;
    double eyeSmile = 0;
    double mouthCurve = 0;
    double mouthOpen = 0;
    double browTilt = 0;
    double blush = 0;

    /// The pose of `action` at `time` seconds.
    static StarfishPose action(StarfishAction action, double time);
    /// Field-wise from + (to - from) * t; t is not clamped.
    static StarfishPose interpolate(const StarfishPose& from, const StarfishPose& to, double t);
    StarfishPose blink(double factor) const;

    bool operator==(const StarfishPose&) const = default;
};

} // namespace pelican
