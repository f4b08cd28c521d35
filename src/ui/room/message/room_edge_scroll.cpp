/*
 * Scrolls a list while a drag is held near its edge, by elapsed time and not by tick count, so
 * uneven ticks keep the same speed.
 */
#include "ui/room/message/room_edge_scroll.h"

#include "core/clock.h"
#include "state/room/room_marquee_geometry.h"
#include "ui/kit/lists/virtual_widget_list.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pelican {

namespace geo = RoomMarqueeGeometry;

bool roomEdgeScrollTick(VirtualWidgetList* list, qreal pointerY, qint64& lastTickMicros)
{
    const qint64 now = clock().nowMicros();
    const qint64 previous = std::exchange(lastTickMicros, now);
    // Zero marks a drag without a previous tick, so the caller must reset it for a new drag.
    if (previous == 0)
        return false;
    const qreal extent = list->viewportHeight();
    // A pointer beyond the viewport counts as being on its edge.
    const qreal v = geo::edgeVelocity(RoomAxisDirection::Up, std::clamp<qreal>(pointerY, 0, extent), extent);
    const qreal dt = (now - previous) / 1'000'000.0;
    if (v == 0 || dt <= 0)
        return false;
    const qreal pixels = list->offset();
    // At a speed of 500, 16,000 microseconds move the list by 8 pixels, stopping at either end.
    const qreal target = std::clamp<qreal>(pixels + v * dt, 0, list->maxExtent());
    if (std::abs(target - pixels) < 0.01)
        return false;
    list->jumpTo(target);
    return true;
}

} // namespace pelican
