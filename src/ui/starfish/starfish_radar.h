#pragma once

#include <array>

namespace pelican {

/// One expanding radar ring, in design units.
struct StarfishRadarRing {
    double opacity = 0;
    double radius = 0;
    double width = 0;
};

/// Three rings a third of a 1.65 s cycle apart, growing from radius 7 to 44.
struct StarfishRadar {
    static std::array<StarfishRadarRing, 3> rings(double time);
};

} // namespace pelican
