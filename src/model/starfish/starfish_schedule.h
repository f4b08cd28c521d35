#pragma once

#include "model/starfish/starfish_action.h"

#include <cstdint>
#include <optional>

namespace pelican {

/// Which action a pet performs at one moment, derived only from mode, seed and clock.
struct StarfishSchedule {
    StarfishAction current = StarfishAction::Idle;
    StarfishAction previous = StarfishAction::Idle;
    /// Cross-fade weight of `current` against `previous`, 0..1.
    double weight = 1;
    /// Seconds at which the pose is evaluated (1.2 for a still pet).
    double poseTime = 1.2;
    /// Factor on the eyes' openness while a blink is under way.
    std::optional<double> blink;

    static StarfishSchedule at(StarfishMode mode, std::optional<StarfishAction> action,
        bool moving = true, std::int64_t seed = 0, double time = 0);
};

} // namespace pelican
