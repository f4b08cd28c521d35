#pragma once

#include <optional>

namespace pelican {

/// Concrete widths of one column, `min` <= `width` <= `max`, in logical pixels.
struct DesktopSidebarWidthResolution {
    double min = 0;
    double max = 0;
    double width = 0;
    bool operator==(const DesktopSidebarWidthResolution&) const = default;
};

/// The sidebar: 264 by default from 1100 px up (else 224), at most half of `available`, and
/// leaving the work pane 400 px (and its divider) beside `reserved` unless that would push the
/// sidebar below min(half, 60). A preference counts only when finite within 224..4096.
DesktopSidebarWidthResolution resolveDesktopSidebarWidth(
    std::optional<double> preferred, double reserved, double available);
/// The right-hand column: 360 by default from 1280 px up (else 320), at least 280 when there is
/// room, leaving the work pane 400 px beside `reserved`. Preferences count within 280..4096.
DesktopSidebarWidthResolution resolveDesktopPreviewWidth(
    std::optional<double> preferred, double reserved, double available);

/// A stored sidebar width is used only within these bounds.
bool isValidDesktopSidebarWidth(double width);

} // namespace pelican
