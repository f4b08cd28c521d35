/*
 * Computes column widths from a preference, the width reserved beside the column and the total
 * available. Each resolver finds the maximum first, lowers the minimum to it when space is short,
 * then clamps the starting width between them, so the minimum never exceeds the maximum.
 */
#include "state/shell/desktop_shell_widths.h"

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {

constexpr double kWidthCeiling = 4096;
constexpr double kSidebarFloor = 224;
constexpr double kPreviewFloor = 280;
/// The work pane keeps 400 px plus its 1 px divider.
constexpr double kWorkPaneReserve = 401;

double nonNegative(double value) { return std::isfinite(value) && value > 0 ? value : 0; }

double clampTo(double value, double low, double high) { return std::min(std::max(value, low), high); }

double startingWidth(std::optional<double> preferred, double floor, double fallback)
{
    // An out-of-range preference is dropped, not clamped: with 1200 available, a sidebar
    // preference of 200 starts at 264, not at 224.
    if (preferred && std::isfinite(*preferred) && *preferred >= floor && *preferred <= kWidthCeiling)
        return *preferred;
    return fallback;
}

} // namespace

bool isValidDesktopSidebarWidth(double width)
{
    return std::isfinite(width) && width >= kSidebarFloor && width <= kWidthCeiling;
}

DesktopSidebarWidthResolution resolveDesktopSidebarWidth(
    std::optional<double> preferred, double reserved, double available)
{
    const double w = nonNegative(available);
    const double r = nonNegative(reserved);
    const double fallback = w >= 1100 ? 264 : 224;
    const double half = w / 2;
    // With 1000 available and 300 reserved, 299 remains and becomes the maximum. With 700 and 300
    // the remainder is -1, so the lower limit of 60 applies and min, max and width are all 60.
    const double max = clampTo(std::min(half, std::max(std::min(half, 60.0), w - r - kWorkPaneReserve)), 0, kWidthCeiling);
    const double min = std::min(kSidebarFloor, max);
    return { min, max, clampTo(startingWidth(preferred, kSidebarFloor, fallback), min, max) };
}

DesktopSidebarWidthResolution resolveDesktopPreviewWidth(
    std::optional<double> preferred, double reserved, double available)
{
    const double w = nonNegative(available);
    const double r = nonNegative(reserved);
    const double fallback = w >= 1280 ? 360 : 320;
    // There is no 60 px lower limit here: 600 available with 224 reserved leaves -25, so the
    // column gets 0.
    const double max = clampTo(w - r - kWorkPaneReserve, 0, kWidthCeiling);
    const double min = std::min(kPreviewFloor, max);
    return { min, max, clampTo(startingWidth(preferred, kPreviewFloor, fallback), min, max) };
}

} // namespace pelican
