/*
 * Draws the row icons as thin strokes, so one colour and one box are enough to render each of
 * them. Every shape is given in fractions of the box width, which the two small helpers turn into
 * painter coordinates, and a switch then strokes the chosen shape. The painter's state is saved
 * first and restored last, so the caller's pen, brush and render hints survive the call.
 */
#include "ui/room/message/room_row_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace pelican {

void paintRoomRowIcon(QPainter& p, RoomRowIcon icon, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The width alone sets the scale, for y too: in a box 16 wide and 20 high the drawing fills
    // the top 16 and leaves the rest empty.
    const qreal s = box.width();
    // The stroke grows with the icon but never gets thinner than 1.1: a box of 22 gives 2, while a
    // box of 11 would give 1 and gets 1.1.
    QPen pen(color, std::max<qreal>(1.1, s / 11));
    // The round cap also turns each drawPoint below into a round dot as wide as the stroke.
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto at = [&](qreal x, qreal y) { return box.topLeft() + QPointF(x * s, y * s); };
    auto rect = [&](qreal x1, qreal y1, qreal x2, qreal y2) { return QRectF(at(x1, y1), at(x2, y2)); };
    switch (icon) {
    case RoomRowIcon::Clock:
        p.drawEllipse(rect(0.1, 0.1, 0.9, 0.9));
        p.drawLine(at(0.5, 0.5), at(0.5, 0.27));
        p.drawLine(at(0.5, 0.5), at(0.68, 0.6));
        break;
    case RoomRowIcon::Lock:
        p.drawRoundedRect(rect(0.18, 0.45, 0.82, 0.9), s * 0.1, s * 0.1);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock, so
        // this is the upper half. It ends at y 0.4, where the two short lines carry it down into
        // the body.
        p.drawArc(rect(0.3, 0.1, 0.7, 0.7), 0, 180 * 16);
        p.drawLine(at(0.3, 0.4), at(0.3, 0.47));
        p.drawLine(at(0.7, 0.4), at(0.7, 0.47));
        break;
    case RoomRowIcon::Question:
        p.drawEllipse(rect(0.08, 0.08, 0.92, 0.92));
        // Runs from the bottom through right and top to the left, leaving the lower left quarter
        // open; its start at (0.5, 0.52) meets the stem.
        p.drawArc(rect(0.35, 0.25, 0.65, 0.52), -90 * 16, 270 * 16);
        p.drawLine(at(0.5, 0.52), at(0.5, 0.6));
        p.drawPoint(at(0.5, 0.74));
        break;
    case RoomRowIcon::Undo: {
        QPainterPath path;
        path.moveTo(at(0.25, 0.42));
        path.lineTo(at(0.65, 0.42));
        path.cubicTo(at(0.95, 0.42), at(0.95, 0.85), at(0.65, 0.85));
        path.lineTo(at(0.4, 0.85));
        p.drawPath(path);
        p.drawLine(at(0.25, 0.42), at(0.42, 0.25));
        p.drawLine(at(0.25, 0.42), at(0.42, 0.59));
        break;
    }
    case RoomRowIcon::ChatBubble: {
        QPainterPath path;
        path.addRoundedRect(rect(0.1, 0.15, 0.9, 0.72), s * 0.14, s * 0.14);
        p.drawPath(path);
        p.drawLine(at(0.3, 0.72), at(0.25, 0.9));
        p.drawLine(at(0.25, 0.9), at(0.48, 0.72));
        break;
    }
    case RoomRowIcon::Chevron:
        p.drawLine(at(0.4, 0.28), at(0.62, 0.5));
        p.drawLine(at(0.62, 0.5), at(0.4, 0.72));
        break;
    case RoomRowIcon::File: {
        QPainterPath path;
        path.moveTo(at(0.22, 0.1));
        path.lineTo(at(0.6, 0.1));
        path.lineTo(at(0.8, 0.3));
        path.lineTo(at(0.8, 0.9));
        path.lineTo(at(0.22, 0.9));
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(at(0.6, 0.1), at(0.6, 0.3));
        p.drawLine(at(0.6, 0.3), at(0.8, 0.3));
        break;
    }
    case RoomRowIcon::BrokenImage:
        p.drawRoundedRect(rect(0.1, 0.18, 0.9, 0.82), s * 0.08, s * 0.08);
        p.drawLine(at(0.2, 0.7), at(0.42, 0.45));
        p.drawLine(at(0.42, 0.45), at(0.58, 0.62));
        p.drawLine(at(0.58, 0.62), at(0.8, 0.38));
        break;
    case RoomRowIcon::Emoji:
        p.drawEllipse(rect(0.1, 0.1, 0.9, 0.9));
        p.drawPoint(at(0.36, 0.4));
        p.drawPoint(at(0.64, 0.4));
        // A negative span runs clockwise: from -30 to -150 degrees, the lower part of the ellipse,
        // which makes the smile.
        p.drawArc(rect(0.3, 0.35, 0.7, 0.72), -30 * 16, -120 * 16);
        break;
    case RoomRowIcon::MutedMic:
        p.drawRoundedRect(rect(0.38, 0.1, 0.62, 0.58), s * 0.12, s * 0.12);
        p.drawArc(rect(0.25, 0.3, 0.75, 0.72), 180 * 16, 180 * 16);
        p.drawLine(at(0.5, 0.72), at(0.5, 0.88));
        p.drawLine(at(0.15, 0.15), at(0.85, 0.85));
        break;
    case RoomRowIcon::Bell: {
        QPainterPath path;
        path.moveTo(at(0.2, 0.72));
        path.cubicTo(at(0.3, 0.6), at(0.25, 0.2), at(0.5, 0.18));
        path.cubicTo(at(0.75, 0.2), at(0.7, 0.6), at(0.8, 0.72));
        path.closeSubpath();
        p.drawPath(path);
        p.drawArc(rect(0.4, 0.7, 0.6, 0.88), 180 * 16, 180 * 16);
        break;
    }
    case RoomRowIcon::Robot:
        p.drawRoundedRect(rect(0.15, 0.3, 0.85, 0.85), s * 0.14, s * 0.14);
        p.drawLine(at(0.5, 0.3), at(0.5, 0.12));
        p.drawPoint(at(0.37, 0.56));
        p.drawPoint(at(0.63, 0.56));
        break;
    case RoomRowIcon::Close:
        p.drawLine(at(0.25, 0.25), at(0.75, 0.75));
        p.drawLine(at(0.75, 0.25), at(0.25, 0.75));
        break;
    }
    p.restore();
}

} // namespace pelican
