/*
 * Draws a set of line icons with QPainter, each into a box the caller gives, and can turn one into
 * a QIcon. Shapes are placed as fractions of the box, so one function serves different sizes. The
 * first five functions set up the painter themselves; the later ones go through strokeIconLines,
 * which sets pen and brush and hands them a mapping from fractions to points. Both kinds save and
 * restore the painter, so the caller's pen, brush and hints come back unchanged.
 */
#include "ui/kit/paint/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <functional>

namespace pelican {

namespace {

// The stroke is a share of the box's shorter side but at least 1: with share 0.1 a 48 pixel box
// gets 4.8, while an 8 pixel box would get 0.8 and is raised to 1.
QPen strokePen(const QRectF& box, const QColor& color, qreal share)
{
    QPen pen(color, std::max<qreal>(1.0, std::min(box.width(), box.height()) * share));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

} // namespace

void paintWifiOffIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(strokePen(box, color, 0.1));
    p.setBrush(Qt::NoBrush);
    const QPointF base(box.center().x(), box.top() + box.height() * 0.82);
    for (const qreal r : { 0.36, 0.6, 0.84 }) {
        const qreal radius = box.width() * r * 0.6;
        // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock, so
        // this is the quarter from 45 to 135 degrees, opening upwards around `base`. In a 48 pixel
        // box the radii are about 10.4, 17.3 and 24.2.
        p.drawArc(QRectF(base.x() - radius, base.y() - radius, 2 * radius, 2 * radius), 45 * 16, 90 * 16);
    }
    p.setBrush(color);
    // The stroke pen is still set, so the dot's outline adds half a stroke to its radius: 0.04
    // plus 0.05 of the width in a square box.
    p.drawEllipse(base, box.width() * 0.04, box.width() * 0.04);
    p.drawLine(QPointF(box.left() + box.width() * 0.12, box.top() + box.height() * 0.12),
        QPointF(box.right() - box.width() * 0.12, box.bottom() - box.height() * 0.12));
    p.restore();
}

void paintGroupIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const qreal w = box.width();
    const qreal h = box.height();
    // Back person, then front person.
    QColor back = color;
    // Scaling the colour's own alpha, rather than setting 0.6, keeps a translucent colour in
    // proportion: 0.5 becomes 0.3.
    back.setAlphaF(color.alphaF() * 0.6);
    p.setBrush(back);
    p.drawEllipse(QPointF(box.left() + w * 0.68, box.top() + h * 0.32), w * 0.13, w * 0.13);
    // Only the upper half of the ellipse is filled. Its rectangle reaches to 1.12 of the height,
    // below the box, but the flat edge lies at its middle, 0.52 + 0.3 = 0.82.
    p.drawChord(QRectF(box.left() + w * 0.46, box.top() + h * 0.52, w * 0.46, h * 0.6), 0, 180 * 16);
    p.setBrush(color);
    p.drawEllipse(QPointF(box.left() + w * 0.38, box.top() + h * 0.34), w * 0.16, w * 0.16);
    p.drawChord(QRectF(box.left() + w * 0.08, box.top() + h * 0.56, w * 0.6, h * 0.66), 0, 180 * 16);
    p.restore();
}

void paintCheckIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(strokePen(box, color, 0.12));
    QPainterPath path;
    path.moveTo(box.left() + box.width() * 0.18, box.top() + box.height() * 0.52);
    path.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.74);
    path.lineTo(box.left() + box.width() * 0.84, box.top() + box.height() * 0.28);
    p.drawPath(path);
    p.restore();
}

void paintCloseIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(strokePen(box, color, 0.1));
    // The cross takes the middle half of the box, from 12 to 36 in a 48 pixel one.
    const QRectF r = box.adjusted(box.width() * 0.25, box.height() * 0.25, -box.width() * 0.25, -box.height() * 0.25);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
    p.restore();
}

void paintErrorIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPen pen = strokePen(box, color, 0.09);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A pen straddles the outline it draws, so half its width is added to the 4% margin to keep
    // the ring's outer edge inside the box. At 48 pixels that is 2.16 + 1.92 = 4.08.
    const qreal inset = pen.widthF() / 2 + box.width() * 0.04;
    p.drawEllipse(box.adjusted(inset, inset, -inset, -inset));
    const qreal x = box.center().x();
    p.drawLine(QPointF(x, box.top() + box.height() * 0.28), QPointF(x, box.top() + box.height() * 0.56));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The dot is 1.2 strokes across, slightly wider than the bar above it.
    p.drawEllipse(QPointF(x, box.top() + box.height() * 0.71), pen.widthF() * 0.6, pen.widthF() * 0.6);
    p.restore();
}

namespace {

/// Strokes `draw`'s lines in `color`, placed by fractions of `box`.
void strokeIconLines(QPainter& p, const QRectF& box, const QColor& color, qreal share,
    const std::function<void(const std::function<QPointF(qreal, qreal)>&)>& draw)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(strokePen(box, color, share));
    p.setBrush(Qt::NoBrush);
    // `draw` runs before this function returns, so holding `box` by reference is enough. Each axis
    // scales on its own: in a box of 40 by 20 at the origin, (0.5, 0.2) becomes (20, 4). Callers
    // take radii from the width alone, which keeps circles round in a box that is not square.
    draw([&box](qreal x, qreal y) { return QPointF(box.left() + box.width() * x, box.top() + box.height() * y); });
    p.restore();
}

} // namespace

void paintBackIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIconLines(p, box, color, 0.1, [&p](const auto& at) {
        p.drawPolyline(QPolygonF({ at(0.62, 0.2), at(0.34, 0.5), at(0.62, 0.8) }));
    });
}

void paintOpenExternalIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIconLines(p, box, color, 0.09, [&p](const auto& at) {
        // The box is open at its top right, where the arrow leaves it.
        p.drawPolyline(QPolygonF({ at(0.46, 0.18), at(0.18, 0.18), at(0.18, 0.82), at(0.82, 0.82), at(0.82, 0.54) }));
        p.drawLine(at(0.46, 0.54), at(0.84, 0.16));
        // The head's corner and the end of the shaft share the point (0.84, 0.16), so they meet in
        // one tip.
        p.drawPolyline(QPolygonF({ at(0.58, 0.16), at(0.84, 0.16), at(0.84, 0.42) }));
    });
}

void paintSaveIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIconLines(p, box, color, 0.09, [&p](const auto& at) {
        p.drawPolygon(QPolygonF({ at(0.18, 0.18), at(0.7, 0.18), at(0.82, 0.3), at(0.82, 0.82), at(0.18, 0.82) }));
        p.drawPolyline(QPolygonF({ at(0.32, 0.18), at(0.32, 0.36), at(0.62, 0.36), at(0.62, 0.18) }));
        // The label's lower edge lies on the outline's bottom at 0.82, just as the shutter above
        // starts on its top edge at 0.18.
        p.drawRect(QRectF(at(0.32, 0.56), at(0.68, 0.82)));
    });
}

void paintCopyIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIconLines(p, box, color, 0.085, [&p, &box](const auto& at) {
        const qreal r = box.width() * 0.08;
        // The front sheet whole; of the one behind only what shows at its top left.
        p.drawRoundedRect(QRectF(at(0.36, 0.32), at(0.82, 0.86)), r, r);
        p.drawPolyline(QPolygonF({ at(0.24, 0.68), at(0.18, 0.68), at(0.18, 0.14), at(0.64, 0.14), at(0.64, 0.2) }));
    });
}

void paintExpandIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIconLines(p, box, color, 0.085, [&p](const auto& at) {
        p.drawPolyline(QPolygonF({ at(0.5, 0.16), at(0.84, 0.16), at(0.84, 0.5) }));
        p.drawLine(at(0.84, 0.16), at(0.58, 0.42));
        // The second arrow is the first turned half round the centre: each (x, y) becomes (1 - x,
        // 1 - y). Both shafts stop short of the middle, at 0.58 and 0.42, which leaves a gap
        // between them.
        p.drawPolyline(QPolygonF({ at(0.5, 0.84), at(0.16, 0.84), at(0.16, 0.5) }));
        p.drawLine(at(0.16, 0.84), at(0.42, 0.58));
    });
}

void paintCameraIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIconLines(p, box, color, 0.085, [&p, &box](const auto& at) {
        const qreal r = box.width() * 0.08;
        QPainterPath body;
        body.addRoundedRect(QRectF(at(0.12, 0.3), at(0.88, 0.8)), r, r);
        p.drawPath(body);
        p.drawPolyline(QPolygonF({ at(0.34, 0.3), at(0.4, 0.2), at(0.6, 0.2), at(0.66, 0.3) }));
        const qreal lens = box.width() * 0.15;
        p.drawEllipse(at(0.5, 0.55), lens, lens);
    });
}

void paintChatIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIconLines(p, box, color, 0.085, [&p, &box](const auto& at) {
        const qreal r = box.width() * 0.14;
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(at(0.14, 0.18), at(0.86, 0.7)), r, r);
        // The tail at the lower left.
        QPainterPath tail;
        tail.moveTo(at(0.3, 0.68));
        tail.lineTo(at(0.24, 0.86));
        tail.lineTo(at(0.46, 0.7));
        // The tail starts at 0.68, inside the bubble whose bottom is at 0.7, so the two shapes
        // overlap and join into one outline. Drawn separately, the bubble's lower edge would cut
        // across the tail.
        p.drawPath(bubble.united(tail).simplified());
    });
}

void paintSearchIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIconLines(p, box, color, 0.1, [&p, &box](const auto& at) {
        const qreal r = box.width() * 0.25;
        p.drawEllipse(at(0.44, 0.44), r, r);
        // The handle starts on the ring: at 45 degrees the circle reaches 0.44 + 0.25 * 0.71,
        // about 0.62, on both axes.
        p.drawLine(at(0.62, 0.62), at(0.84, 0.84));
    });
}

void paintRefreshIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIconLines(p, box, color, 0.09, [&p](const auto& at) {
        // An open ring from the top right round to just short of it, the arrow head at its end.
        const QRectF ring(at(0.2, 0.2), at(0.8, 0.8));
        // The arc runs counter-clockwise from 40 to 330 degrees, leaving a gap of 70 degrees at
        // the right.
        p.drawArc(ring, 40 * 16, 290 * 16);
        // The head's corner sits where the arc starts: at 40 degrees a ring of radius 0.3 around
        // the centre passes through about (0.73, 0.31). Changing the start angle means moving
        // these points too.
        p.drawPolyline(QPolygonF({ at(0.73, 0.1), at(0.73, 0.31), at(0.52, 0.31) }));
    });
}

void paintPersonIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIconLines(p, box, color, 0.08, [&p, &box](const auto& at) {
        const qreal head = box.width() * 0.16;
        p.drawEllipse(at(0.5, 0.34), head, head);
        QPainterPath shoulders;
        shoulders.moveTo(at(0.18, 0.84));
        shoulders.cubicTo(at(0.2, 0.62), at(0.36, 0.56), at(0.5, 0.56));
        // This curve mirrors the one before it about x = 0.5. The handles on either side of the
        // meeting point lie at its height, 0.56, so the shoulders join without a kink.
        shoulders.cubicTo(at(0.64, 0.56), at(0.8, 0.62), at(0.82, 0.84));
        p.drawPath(shoulders);
    });
}

void paintClockIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIconLines(p, box, color, 0.085, [&p, &box](const auto& at) {
        const qreal r = box.width() * 0.36;
        p.drawEllipse(at(0.5, 0.5), r, r);
        // One polyline draws both hands, so they share a round join at the centre.
        p.drawPolyline(QPolygonF({ at(0.5, 0.28), at(0.5, 0.5), at(0.66, 0.6) }));
    });
}

void paintAddIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIconLines(p, box, color, 0.1, [&p](const auto& at) {
        p.drawLine(at(0.5, 0.2), at(0.5, 0.8));
        p.drawLine(at(0.2, 0.5), at(0.8, 0.5));
    });
}

void paintTuneIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    strokeIconLines(p, box, color, 0.085, [&p, &box](const auto& at) {
        const qreal knob = box.width() * 0.07;
        const struct {
            qreal y;
            qreal x;
        } sliders[] = { { 0.26, 0.64 }, { 0.5, 0.36 }, { 0.74, 0.56 } };
        for (const auto& s : sliders) {
            // The track breaks off at the knob's edge on both sides to leave the ring empty
            // inside. For the first slider it runs from 0.16 to 0.57 and from 0.71 to 0.84.
            p.drawLine(at(0.16, s.y), at(s.x - 0.07, s.y));
            p.drawLine(at(s.x + 0.07, s.y), at(0.84, s.y));
            p.drawEllipse(at(s.x, s.y), knob, knob);
        }
    });
}

QIcon lineIcon(void (*paint)(QPainter&, const QRectF&, const QColor&), const QColor& color)
{
    QPixmap pixmap(48, 48);
    // A new pixmap has undefined content, so it is cleared before the icon is drawn over it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paint(p, QRectF(0, 0, 48, 48), color);
    // Painting has to finish before the pixmap is handed to the icon.
    p.end();
    return QIcon(pixmap);
}

} // namespace pelican
