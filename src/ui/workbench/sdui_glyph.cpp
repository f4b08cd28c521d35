/*
 * Draws small line icons by name and wraps one of them in a round button. Each icon is laid out in
 * fractions of its box, so the same strokes serve every size, and one pen derived from the box
 * keeps their weight in proportion. The button only tracks hover and picks the colours; its paint
 * event hands a centred square to the same drawing function that other views can call directly
 * with their own painter.
 */
#include "ui/workbench/sdui_glyph.h"

#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/paint_context.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// The stroke is 9% of the shorter side but never under 1.2, so tiny icons stay visible: a box of
// 20 gives 1.8, while a box of 10 would give 0.9 and gets 1.2.
QPen sduiGlyphPen(const QRectF& box, const QColor& color)
{
    QPen pen(color, std::max<qreal>(1.2, std::min(box.width(), box.height()) * 0.09));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Maps a fraction of the box to painter coordinates, with 0,0 at the top left and 1,1 at the
// bottom right; in a box at 10,10 of side 20, the pair 0.5, 0.25 lands on 20,15.
QPointF unitGlyphAt(const QRectF& b, qreal x, qreal y) { return { b.left() + b.width() * x, b.top() + b.height() * y }; }

void glyphRing(QPainter& p, const QRectF& b) { p.drawEllipse(b.adjusted(b.width() * 0.1, b.height() * 0.1, -b.width() * 0.1, -b.height() * 0.1)); }

// One outline from three arcs, each swept clockwise (negative angles): the left lobe from its
// bottom to its top, the large middle lobe over the top, the right lobe from its top to its
// bottom. arcTo joins each arc to the previous end with a straight line, and closing the path
// draws the flat base at 0.75 of the height.
void glyphCloud(QPainter& p, const QRectF& b)
{
    QPainterPath path;
    path.moveTo(unitGlyphAt(b, 0.25, 0.75));
    path.arcTo(QRectF(unitGlyphAt(b, 0.08, 0.45), QSizeF(b.width() * 0.32, b.height() * 0.3)), 270, -180);
    path.arcTo(QRectF(unitGlyphAt(b, 0.28, 0.22), QSizeF(b.width() * 0.44, b.height() * 0.44)), 160, -150);
    path.arcTo(QRectF(unitGlyphAt(b, 0.6, 0.42), QSizeF(b.width() * 0.32, b.height() * 0.33)), 90, -180);
    path.closeSubpath();
    p.drawPath(path);
}

} // namespace

void paintSduiGlyph(QPainter& p, const QRectF& b, const QColor& color, const QString& glyph)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(sduiGlyphPen(b, color));
    p.setBrush(Qt::NoBrush);
    if (glyph == u"wifi_off"_s) {
        // This icon has its own painting function, so the pen set above is undone first. The early
        // return also keeps the restore at the end from running a second time for one save.
        p.restore();
        paintWifiOffIcon(p, b, color);
        return;
    }
    if (glyph == u"refresh"_s) {
        const QRectF r = b.adjusted(b.width() * 0.2, b.height() * 0.2, -b.width() * 0.2, -b.height() * 0.2);
        // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock. Starting
        // at 60 and sweeping 290 ends at 350, which leaves a 70 degree gap at the upper right,
        // where the two strokes below form the arrow head.
        p.drawArc(r, 60 * 16, 290 * 16);
        p.drawLine(unitGlyphAt(b, 0.62, 0.2), unitGlyphAt(b, 0.74, 0.32));
        p.drawLine(unitGlyphAt(b, 0.74, 0.32), unitGlyphAt(b, 0.58, 0.36));
    } else if (glyph == u"arrow_back_ios_new"_s || glyph == u"chevron_left"_s) {
        p.drawPolyline(QPolygonF(QList<QPointF> { unitGlyphAt(b, 0.62, 0.22), unitGlyphAt(b, 0.36, 0.5), unitGlyphAt(b, 0.62, 0.78) }));
    } else if (glyph == u"chevron_right"_s) {
        p.drawPolyline(QPolygonF(QList<QPointF> { unitGlyphAt(b, 0.38, 0.22), unitGlyphAt(b, 0.64, 0.5), unitGlyphAt(b, 0.38, 0.78) }));
    } else if (glyph == u"lock_clock"_s) {
        // Body, shackle (the upper half of an ellipse), then a clock face over the lower right
        // corner with two hands. The corner radius of 2 is absolute and does not grow with the
        // box.
        p.drawRoundedRect(QRectF(unitGlyphAt(b, 0.18, 0.42), unitGlyphAt(b, 0.62, 0.84)), 2, 2);
        p.drawArc(QRectF(unitGlyphAt(b, 0.26, 0.18), unitGlyphAt(b, 0.54, 0.52)), 0, 180 * 16);
        p.drawEllipse(QRectF(unitGlyphAt(b, 0.56, 0.5), unitGlyphAt(b, 0.88, 0.82)));
        p.drawLine(unitGlyphAt(b, 0.72, 0.58), unitGlyphAt(b, 0.72, 0.66));
        p.drawLine(unitGlyphAt(b, 0.72, 0.66), unitGlyphAt(b, 0.78, 0.7));
    } else if (glyph == u"cloud_off"_s) {
        glyphCloud(p, b);
        p.drawLine(unitGlyphAt(b, 0.14, 0.14), unitGlyphAt(b, 0.86, 0.86));
    } else if (glyph == u"sync_problem"_s) {
        // Two arcs of 120 degrees, from 30 to 150 and from 210 to 330, leave a 60 degree gap on
        // either side.
        p.drawArc(QRectF(unitGlyphAt(b, 0.16, 0.16), unitGlyphAt(b, 0.84, 0.84)), 30 * 16, 120 * 16);
        p.drawArc(QRectF(unitGlyphAt(b, 0.16, 0.16), unitGlyphAt(b, 0.84, 0.84)), 210 * 16, 120 * 16);
        p.drawLine(unitGlyphAt(b, 0.5, 0.34), unitGlyphAt(b, 0.5, 0.56));
        // A point takes the pen's width and round cap, so it shows as a dot that scales with the
        // strokes.
        p.drawPoint(unitGlyphAt(b, 0.5, 0.68));
    } else if (glyph == u"error_outline"_s || glyph == u"error"_s) {
        glyphRing(p, b);
        p.drawLine(unitGlyphAt(b, 0.5, 0.3), unitGlyphAt(b, 0.5, 0.56));
        p.drawPoint(unitGlyphAt(b, 0.5, 0.7));
    } else if (glyph == u"info"_s) {
        // The error mark turned over: the dot sits above the stroke.
        glyphRing(p, b);
        p.drawLine(unitGlyphAt(b, 0.5, 0.46), unitGlyphAt(b, 0.5, 0.7));
        p.drawPoint(unitGlyphAt(b, 0.5, 0.32));
    } else if (glyph == u"check_circle"_s) {
        glyphRing(p, b);
        p.drawPolyline(QPolygonF(QList<QPointF> { unitGlyphAt(b, 0.32, 0.5), unitGlyphAt(b, 0.45, 0.63), unitGlyphAt(b, 0.68, 0.38) }));
    } else if (glyph == u"check"_s) {
        p.drawPolyline(QPolygonF(QList<QPointF> { unitGlyphAt(b, 0.22, 0.52), unitGlyphAt(b, 0.42, 0.72), unitGlyphAt(b, 0.78, 0.32) }));
    } else if (glyph == u"close"_s) {
        p.drawLine(unitGlyphAt(b, 0.28, 0.28), unitGlyphAt(b, 0.72, 0.72));
        p.drawLine(unitGlyphAt(b, 0.72, 0.28), unitGlyphAt(b, 0.28, 0.72));
    } else if (glyph == u"delete"_s) {
        p.drawLine(unitGlyphAt(b, 0.2, 0.28), unitGlyphAt(b, 0.8, 0.28));
        p.drawLine(unitGlyphAt(b, 0.4, 0.28), unitGlyphAt(b, 0.44, 0.16));
        p.drawLine(unitGlyphAt(b, 0.44, 0.16), unitGlyphAt(b, 0.56, 0.16));
        p.drawLine(unitGlyphAt(b, 0.56, 0.16), unitGlyphAt(b, 0.6, 0.28));
        // The bin is an open polyline, since the lid line already closes its top.
        p.drawPolyline(QPolygonF(QList<QPointF> { unitGlyphAt(b, 0.28, 0.28), unitGlyphAt(b, 0.32, 0.84), unitGlyphAt(b, 0.68, 0.84), unitGlyphAt(b, 0.72, 0.28) }));
    } else if (glyph == u"calendar_month"_s) {
        p.drawRoundedRect(QRectF(unitGlyphAt(b, 0.16, 0.22), unitGlyphAt(b, 0.84, 0.84)), 2, 2);
        p.drawLine(unitGlyphAt(b, 0.16, 0.4), unitGlyphAt(b, 0.84, 0.4));
        p.drawLine(unitGlyphAt(b, 0.34, 0.14), unitGlyphAt(b, 0.34, 0.28));
        p.drawLine(unitGlyphAt(b, 0.66, 0.14), unitGlyphAt(b, 0.66, 0.28));
    } else if (glyph == u"person_add"_s) {
        p.drawEllipse(QRectF(unitGlyphAt(b, 0.2, 0.18), unitGlyphAt(b, 0.5, 0.48)));
        // The shoulders are the upper half of an ellipse. Its rectangle reaches to 1.1, below the
        // box, but the drawn half ends at its middle, 0.83, and so stays inside.
        p.drawArc(QRectF(unitGlyphAt(b, 0.1, 0.56), unitGlyphAt(b, 0.6, 1.1)), 0, 180 * 16);
        p.drawLine(unitGlyphAt(b, 0.7, 0.4), unitGlyphAt(b, 0.9, 0.4));
        p.drawLine(unitGlyphAt(b, 0.8, 0.3), unitGlyphAt(b, 0.8, 0.5));
    } else if (glyph == u"search"_s) {
        p.drawEllipse(QRectF(unitGlyphAt(b, 0.18, 0.18), unitGlyphAt(b, 0.64, 0.64)));
        // The lens has its centre at 0.41 and a radius of 0.23, so its edge crosses the diagonal
        // near 0.57; the handle starts just beyond, and the stroke width bridges the gap.
        p.drawLine(unitGlyphAt(b, 0.6, 0.6), unitGlyphAt(b, 0.82, 0.82));
    } else {
        glyphRing(p, b);
    }
    p.restore();
}

SduiGlyphButton::SduiGlyphButton(QString glyph, QColor color, qreal box, QString tooltip, QWidget* parent)
    : QAbstractButton(parent)
    , m_glyph(std::move(glyph))
    , m_color(std::move(color))
    , m_box(box)
{
    setToolTip(tooltip);
    // The button has no text, so assistive tools need the tooltip as its name.
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize SduiGlyphButton::sizeHint() const { return QSizeF(m_box, m_box).toSize(); }

void SduiGlyphButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    // Keyboard focus gets the same ground as hover. The hover flag is still tracked while the
    // button is disabled, so the enabled check is what withholds the ground then.
    if ((m_hover || focusRingShown(this)) && isEnabled()) {
        QColor ground = m_color;
        ground.setAlphaF(0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(ground);
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
    }
    QColor ink = m_color;
    // Scales the colour's own alpha instead of replacing it, so an already translucent colour
    // fades further: 0.5 becomes 0.2.
    if (!isEnabled())
        ink.setAlphaF(ink.alphaF() * 0.4);
    // The glyph takes 58% of the shorter side, leaving room for the round ground: a button of 40
    // draws it in a centred square of 23.2.
    const qreal side = std::min(r.width(), r.height()) * 0.58;
    paintSduiGlyph(p, QRectF(r.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), ink, m_glyph);
}

void SduiGlyphButton::enterEvent(QEnterEvent*)
{
    m_hover = true;
    update();
}

void SduiGlyphButton::leaveEvent(QEvent*)
{
    m_hover = false;
    update();
}

} // namespace pelican
