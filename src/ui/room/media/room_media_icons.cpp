/*
 * Draws the media glyphs and a progress ring with plain painter calls, so they scale to the box
 * and take the colour they are given. The glyphs are described on a grid of 24 by 24 units that is
 * centred in the box and mapped through one helper, and stroke widths and radii follow the same
 * unit. Both functions save the painter at the start and restore it at the end, so pen, brush and
 * render hints do not leak to the caller.
 */
#include "ui/room/media/room_media_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace pelican {

void paintRoomMediaIcon(QPainter& p, RoomMediaIcon icon, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The shorter side sets the scale, so a glyph keeps its proportions in an oblong box and is
    // centred along the longer side.
    const qreal s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    const qreal u = s / 24.0;
    // Grid point (12, 12) is the centre of the box. In a 48 by 48 box u is 2, so (8, 5) lands 8
    // left of and 14 above the centre.
    auto at = [&](qreal x, qreal y) { return QPointF(c.x() + (x - 12) * u, c.y() + (y - 12) * u); };
    // Two grid units wide, but not below 1.2: a box of 12 would give 1 and is raised, a box of 24
    // gives 2.
    QPen pen(color, std::max<qreal>(1.2, 2 * u), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case RoomMediaIcon::Play: {
        QPainterPath tri;
        tri.moveTo(at(8, 5));
        tri.lineTo(at(19, 12));
        tri.lineTo(at(8, 19));
        tri.closeSubpath();
        // Filled shapes drop the pen; an outline would enlarge them by half its width on each
        // side.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(tri);
        break;
    }
    case RoomMediaIcon::Pause:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(at(6.5, 5), at(10, 19)), u, u);
        p.drawRoundedRect(QRectF(at(14, 5), at(17.5, 19)), u, u);
        break;
    case RoomMediaIcon::Speaker:
    case RoomMediaIcon::SpeakerMuted: {
        QPainterPath body;
        body.moveTo(at(4, 9));
        body.lineTo(at(8, 9));
        body.lineTo(at(13, 5));
        body.lineTo(at(13, 19));
        body.lineTo(at(8, 15));
        body.lineTo(at(4, 15));
        body.closeSubpath();
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPath(body);
        // The body was filled without a pen, so the stroke has to be set up again for the waves or
        // the cross.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (icon == RoomMediaIcon::Speaker) {
            // Angles count in sixteenths of a degree from three o'clock, positive being
            // counter-clockwise. Starting at -60 and spanning 120 gives an arc centred on the
            // right, away from the speaker body.
            p.drawArc(QRectF(at(11, 8.5), at(18, 15.5)), -60 * 16, 120 * 16);
            p.drawArc(QRectF(at(10, 5), at(21, 19)), -60 * 16, 120 * 16);
        } else {
            p.drawLine(at(16, 9), at(21, 15));
            p.drawLine(at(21, 9), at(16, 15));
        }
        break;
    }
    case RoomMediaIcon::Forward: {
        QPainterPath path;
        path.moveTo(at(4, 18));
        path.cubicTo(at(5, 12), at(9, 10), at(14, 10));
        p.drawPath(path);
        p.drawLine(at(14, 5.5), at(19.5, 10));
        p.drawLine(at(19.5, 10), at(14, 14.5));
        p.drawLine(at(14, 5.5), at(14, 14.5));
        break;
    }
    case RoomMediaIcon::Download:
        p.drawLine(at(12, 4), at(12, 15));
        p.drawLine(at(7.5, 10.5), at(12, 15));
        p.drawLine(at(16.5, 10.5), at(12, 15));
        p.drawLine(at(5, 19.5), at(19, 19.5));
        break;
    case RoomMediaIcon::More:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (qreal x : { 5.5, 12.0, 18.5 })
            p.drawEllipse(at(x, 12), 1.9 * u, 1.9 * u);
        break;
    case RoomMediaIcon::OpenInNew:
        p.drawRoundedRect(QRectF(at(4.5, 6.5), at(17.5, 19.5)), 1.5 * u, 1.5 * u);
        p.drawLine(at(11, 13), at(20, 4));
        p.drawLine(at(14, 4), at(20, 4));
        p.drawLine(at(20, 4), at(20, 10));
        break;
    case RoomMediaIcon::VideoOff:
        p.drawRoundedRect(QRectF(at(3, 7), at(15, 17)), 2 * u, 2 * u);
        p.drawLine(at(15, 11), at(21, 7.5));
        p.drawLine(at(21, 7.5), at(21, 16.5));
        p.drawLine(at(21, 16.5), at(15, 13));
        p.drawLine(at(3, 3), at(21, 21));
        break;
    case RoomMediaIcon::Error:
        p.drawEllipse(at(12, 12), 9 * u, 9 * u);
        p.drawLine(at(12, 7), at(12, 13));
        // The dot is filled, so this switch comes after the circle and the stem, which need the
        // stroke.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(at(12, 16.5), 1.3 * u, 1.3 * u);
        break;
    case RoomMediaIcon::Question: {
        p.drawEllipse(at(12, 12), 9 * u, 9 * u);
        QPainterPath q;
        q.moveTo(at(9.3, 9.5));
        q.cubicTo(at(9.3, 6.5), at(14.7, 6.5), at(14.7, 9.5));
        q.cubicTo(at(14.7, 11.5), at(12, 11.5), at(12, 13.8));
        p.drawPath(q);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(at(12, 16.8), 1.3 * u, 1.3 * u);
        break;
    }
    case RoomMediaIcon::Close:
        p.drawLine(at(6, 6), at(18, 18));
        p.drawLine(at(18, 6), at(6, 18));
        break;
    }
    p.restore();
}

void paintRoomProgressRing(QPainter& p, const QRectF& box, const QColor& color, qreal stroke,
    std::optional<qreal> fraction, qreal turn)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the ellipse, so half its width is taken off on all sides to keep the
    // ring inside the box.
    const QRectF r = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QColor track = color;
    // Scales the alpha already in the colour: 0.8 becomes 0.2, so a translucent ring still has a
    // fainter track.
    track.setAlphaF(color.alphaF() * 0.25f);
    p.setPen(QPen(track, stroke));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    if (fraction) {
        // Negative spans run clockwise. A fraction of 0.25 gives -1440, a quarter turn from twelve
        // o'clock, and values outside 0 to 1 are clamped to an empty or a full ring.
        const int span = int(-std::clamp<qreal>(*fraction, 0, 1) * 360 * 16);
        p.drawArc(r, 90 * 16, span);
    } else {
        // A growing turn moves the start clockwise: 0 starts at twelve o'clock, 0.25 at three. The
        // caller has to advance turn, as nothing here animates.
        p.drawArc(r, int((90 - turn * 360) * 16), -90 * 16);
    }
    p.restore();
}

} // namespace pelican
