#pragma once

#include "model/starfish/starfish_pose.h"

#include <cstdint>
#include <optional>

namespace pelican {

/// What the pet shows at one moment: the scheduled action, cross-faded and blinking.
struct StarfishFrame {
    StarfishPose pose;
    StarfishAction action = StarfishAction::Idle;
    StarfishAction previousAction = StarfishAction::Idle;
    /// Pose time in seconds (1.2 for a still pet); accents animate with it.
    double time = 1.2;
    /// Cross-fade weight of `action` against `previousAction`.
    double blend = 1;

    struct Options {
        std::optional<StarfishAction> action;
        bool moving = true;
        std::int64_t seed = 0;
        double time = 0;
    };
    static StarfishFrame sample(StarfishMode mode, const Options& options);
    static StarfishFrame sample(StarfishMode mode) { return sample(mode, Options {}); }

    bool operator==(const StarfishFrame&) const = default;
};

} // namespace pelican
