#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <vector>

namespace pelican {

/// The direction in which a list's offset grows (the room timeline is laid out from the
/// bottom: `Up`).
enum class RoomAxisDirection { Up, Right, Down, Left };

/// One bubble measured during a drag selection: content coordinates do not move with the list.
struct RoomMarqueeTarget {
    qint64 seq = 0;
    QRectF contentRect;
    QRectF viewportRect;
    bool operator==(const RoomMarqueeTarget&) const = default;
};

/// The bubbles a rectangle selects, top of the screen first, at most 100.
struct RoomMarqueeHitResult {
    std::vector<RoomMarqueeTarget> targets;
    bool truncated = false;
    QList<qint64> selectedSeqs() const;
};

/// The pure geometry of the desktop drag selection.
namespace RoomMarqueeGeometry {

inline constexpr qreal kActivationSlop = 6;
inline constexpr int kHitLimit = 100;
inline constexpr qreal kEdgeZone = 64;
inline constexpr qreal kMaxSpeed = 720;

QRectF normalizedRect(QPointF a, QPointF b);
/// Strictly more than 6 px apart.
bool exceedsActivationSlop(QPointF origin, QPointF current);
QPointF viewportPointToContent(RoomAxisDirection axis, QPointF point, qreal offset, qreal extent);
QPointF contentPointToViewport(RoomAxisDirection axis, QPointF point, qreal offset, qreal extent);
QRectF contentRectToViewport(RoomAxisDirection axis, QRectF rect, qreal offset, qreal extent);
/// Overlap on the main axis only, strictly (touching edges do not overlap).
bool mainAxisOverlaps(QRectF rect, QRectF target, RoomAxisDirection axis);
RoomMarqueeHitResult hitTargets(RoomAxisDirection axis, const std::function<bool(qint64)>& isSelectable, QRectF rect,
    const std::vector<RoomMarqueeTarget>& targets);
/// The auto-scroll speed in px/s for a pointer at `pointer` along a viewport of `extent`:
/// up to 720 inside the 64 px (at most half the extent) edge zones, linearly faster towards the
/// edge; towards older messages at the top of an up-directed list.
qreal edgeVelocity(RoomAxisDirection axis, qreal pointer, qreal extent);

} // namespace RoomMarqueeGeometry

} // namespace pelican
