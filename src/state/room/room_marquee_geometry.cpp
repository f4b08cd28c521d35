/*
 * Does the calculations behind selecting messages by dragging a rectangle and scrolling at the
 * viewport's edges. Points are converted between viewport coordinates and content coordinates,
 * which stay put while the list scrolls; the rectangle is then tested against measured targets,
 * and the hits are sorted and capped. Everything depends on the axis direction, because for Up and
 * Left the content coordinate grows against the screen coordinate. The functions keep no state
 * between calls.
 */
#include "state/room/room_marquee_geometry.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace pelican {

QList<qint64> RoomMarqueeHitResult::selectedSeqs() const
{
    QList<qint64> seqs;
    seqs.reserve(qsizetype(targets.size()));
    for (const auto& t : targets)
        seqs << t.seq;
    return seqs;
}

namespace RoomMarqueeGeometry {

namespace {

bool vertical(RoomAxisDirection axis)
{
    return axis == RoomAxisDirection::Up || axis == RoomAxisDirection::Down;
}

qreal mainCenter(const QRectF& r, RoomAxisDirection axis)
{
    return vertical(axis) ? r.center().y() : r.center().x();
}

qreal crossCenter(const QRectF& r, RoomAxisDirection axis)
{
    return vertical(axis) ? r.center().x() : r.center().y();
}

} // namespace

QRectF normalizedRect(QPointF a, QPointF b)
{
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
        QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

bool exceedsActivationSlop(QPointF origin, QPointF current)
{
    const QPointF d = current - origin;
    // The straight-line distance counts, not each axis: a move of (4, 4) is about 5.7 and stays
    // below the slop, while (5, 4) is about 6.4 and passes.
    return std::hypot(d.x(), d.y()) > kActivationSlop;
}

QPointF viewportPointToContent(RoomAxisDirection axis, QPointF p, qreal offset, qreal extent)
{
    switch (axis) {
    // With offset 100 and extent 600, viewport y 50 becomes content y 650; contentPointToViewport
    // takes it back as 600 - (650 - 100) = 50. The two switches must remain exact inverses.
    case RoomAxisDirection::Up: return { p.x(), offset + extent - p.y() };
    case RoomAxisDirection::Right: return { offset + p.x(), p.y() };
    case RoomAxisDirection::Down: return { p.x(), offset + p.y() };
    case RoomAxisDirection::Left: return { offset + extent - p.x(), p.y() };
    }
    return p;
}

QPointF contentPointToViewport(RoomAxisDirection axis, QPointF p, qreal offset, qreal extent)
{
    switch (axis) {
    case RoomAxisDirection::Up: return { p.x(), extent - (p.y() - offset) };
    case RoomAxisDirection::Right: return { p.x() - offset, p.y() };
    case RoomAxisDirection::Down: return { p.x(), p.y() - offset };
    case RoomAxisDirection::Left: return { extent - (p.x() - offset), p.y() };
    }
    return p;
}

QRectF contentRectToViewport(RoomAxisDirection axis, QRectF rect, qreal offset, qreal extent)
{
    // For Up and Left the conversion mirrors the main axis and swaps the corners' order, so the
    // rectangle has to be normalized again.
    return normalizedRect(contentPointToViewport(axis, rect.topLeft(), offset, extent),
        contentPointToViewport(axis, rect.bottomRight(), offset, extent));
}

bool mainAxisOverlaps(QRectF rect, QRectF target, RoomAxisDirection axis)
{
    if (vertical(axis))
        return rect.top() < target.bottom() && rect.bottom() > target.top();
    return rect.left() < target.right() && rect.right() > target.left();
}

RoomMarqueeHitResult hitTargets(RoomAxisDirection axis, const std::function<bool(qint64)>& isSelectable, QRectF rect,
    const std::vector<RoomMarqueeTarget>& targets)
{
    QSet<qint64> seen;
    std::vector<RoomMarqueeTarget> kept;
    for (const auto& t : targets) {
        if (seen.contains(t.seq))
            continue;
        // Marked before the tests below, so the first target with a given seq decides, even when
        // it is rejected.
        seen.insert(t.seq);
        if ((!isSelectable || isSelectable(t.seq)) && mainAxisOverlaps(rect, t.contentRect, axis))
            kept.push_back(t);
    }
    // Top of the screen first: content grows away from the screen's top for up and left.
    const bool descending = axis == RoomAxisDirection::Up || axis == RoomAxisDirection::Left;
    std::stable_sort(kept.begin(), kept.end(), [&](const RoomMarqueeTarget& a, const RoomMarqueeTarget& b) {
        const qreal am = mainCenter(a.contentRect, axis);
        const qreal bm = mainCenter(b.contentRect, axis);
        // The main-axis center decides first; ties go to the cross-axis center and then to seq,
        // which is unique after the filtering above, so the order does not depend on the input
        // order.
        if (am != bm)
            return descending ? am > bm : am < bm;
        return std::tuple(crossCenter(a.contentRect, axis), a.seq) < std::tuple(crossCenter(b.contentRect, axis), b.seq);
    });
    RoomMarqueeHitResult result;
    // Measured after sorting and before cutting, so the first 100 in screen order survive and the
    // flag tells that others were dropped.
    result.truncated = kept.size() > std::size_t(kHitLimit);
    if (result.truncated)
        kept.resize(kHitLimit);
    result.targets = std::move(kept);
    return result;
}

qreal edgeVelocity(RoomAxisDirection axis, qreal pointer, qreal extent)
{
    // A zero extent would make the zone zero and lead to a division by zero below.
    if (!std::isfinite(pointer) || !std::isfinite(extent) || extent <= 0)
        return 0;
    // Half the extent is the cap so that the two zones cannot overlap: an extent of 100 gives
    // zones of 50 instead of 64.
    const qreal zone = std::min(extent / 2, kEdgeZone);
    qreal strength = 0;
    qreal base = 0;
    if (pointer < zone) {
        strength = (zone - pointer) / zone;
        base = -kMaxSpeed;
    } else if (pointer > extent - zone) {
        strength = (pointer - (extent - zone)) / zone;
        base = kMaxSpeed;
    } else {
        return 0;
    }
    // The clamp holds the speed at its maximum when the pointer leaves the viewport. At pointer 16
    // of 600 the strength is (64 - 16) / 64 = 0.75, so v is -540; Up and Left flip it to +540,
    // which increases the offset.
    const qreal v = std::clamp<qreal>(strength, 0, 1) * base;
    return axis == RoomAxisDirection::Down || axis == RoomAxisDirection::Right ? v : -v;
}

} // namespace RoomMarqueeGeometry

} // namespace pelican
