/*
 * Turns a clock in seconds into three staggered rings that fade in over the first 8% of their
 * cycle, then fade out while they grow and thin.
 */
#include "ui/starfish/starfish_radar.h"

#include <algorithm>
#include <cmath>

namespace pelican {

std::array<StarfishRadarRing, 3> StarfishRadar::rings(double time)
{
    const double t = std::isfinite(time) ? std::fmod(std::max(time, 0.0), 1.65) : 1.2;
    std::array<StarfishRadarRing, 3> out;
    for (int i = 0; i < 3; ++i) {
        const double q = std::fmod(i / 3.0 + t / 1.65, 1.0);
        const double fadeIn = std::min(q / 0.08, 1.0);
        out[size_t(i)] = { fadeIn * (1 - q) * 0.9, 7 + 37 * q, 1.9 - 0.9 * q };
    }
    return out;
}

} // namespace pelican
