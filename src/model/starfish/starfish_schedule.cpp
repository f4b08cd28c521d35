/*
 * Derives the playing action, fade weight, pose time and blink from the arguments alone. A given
 * action wins over the mode, a still pet or fixed mode holds one action, and otherwise time is cut
 * into slots.
 */
#include "model/starfish/starfish_schedule.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pelican {

namespace {

constexpr double kStillTime = 1.2;
constexpr double kDay = 86400;
constexpr double kFade = 0.38;

// Keeps the remainder in 0..n-1 for negative seeds too: -1 with 81 gives 80.
std::int64_t floorMod(std::int64_t value, std::int64_t n)
{
    const std::int64_t r = value % n;
    return r < 0 ? r + n : r;
}

} // namespace

StarfishSchedule StarfishSchedule::at(StarfishMode mode, std::optional<StarfishAction> action,
    bool moving, std::int64_t seed, double time)
{
    double t = kStillTime;
    if (moving && std::isfinite(time))
        t = std::fmod(std::max(time, 0.0), kDay);

    StarfishSchedule out;
    const bool animated = action.has_value() || isAnimatedMode(mode);
    if (action) {
        out.current = out.previous = *action;
    } else if (!moving || !isAnimatedMode(mode)) {
        out.current = out.previous = fixedAction(mode);
    } else {
        // Slots last 3.60 to 4.40 s; seed 5 gives 3.65 s, so t = 8 lies in slot 2.
        const double slotLength = 3.6 + static_cast<double>(floorMod(seed, 81)) / 100;
        const auto slot = static_cast<std::int64_t>(std::floor(t / slotLength));
        out.current = chooseStarfishAction(mode, slot, seed);
        out.previous = chooseStarfishAction(mode, std::max<std::int64_t>(slot - 1, 0), seed);
        const double u = std::clamp((t - static_cast<double>(slot) * slotLength) / kFade, 0.0, 1.0);
        out.weight = u * u * (3 - 2 * u);
    }
    out.poseTime = animated ? t : kStillTime;
    if (moving && animated) {
        const double period = 4.3 + static_cast<double>(floorMod(seed, 13)) / 10;
        const double q = std::fmod(t, period);
        // The factor dips from 1 to 0.1 at q = 3.87 and returns.
        if (q > 3.75 && q < 3.99)
            out.blink = 1 - 0.9 * std::sin(std::numbers::pi * (q - 3.75) / 0.24);
    }
    return out;
}

} // namespace pelican
