#include "ui/desktop/desktop_navigation_icon.h"

#include "ui/kit/style/theme.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace pelican {

namespace {

/// The shorter clockwise (on screen) circular arc of radius `r` from the path's current point
/// to `to`, as one cubic.
void navArcTo(QPainterPath& path, qreal r, QPointF to)
{
    const QPointF from = path.currentPosition();
    const QPointF mid = (from + to) / 2;
    const QPointF chord = to - from;
    const qreal d = std::hypot(chord.x(), chord.y());
    const qreal h = std::sqrt(std::max<qreal>(0, r * r - d * d / 4));
    const QPointF normal(-chord.y() / d, chord.x() / d);
    for (const qreal side : { 1.0, -1.0 }) {
        const QPointF c = mid + normal * (h * side);
        const qreal a0 = std::atan2(from.y() - c.y(), from.x() - c.x());
        qreal sweep = std::atan2(to.y() - c.y(), to.x() - c.x()) - a0;
        while (sweep <= 0)
            sweep += 2 * std::numbers::pi;
        if (sweep > std::numbers::pi + 1e-9)
            continue;
        const qreal a1 = a0 + sweep;
        const qreal k = 4.0 / 3.0 * std::tan(sweep / 4) * r;
        path.cubicTo(from + QPointF(-std::sin(a0), std::cos(a0)) * k, to - QPointF(-std::sin(a1), std::cos(a1)) * k, to);
        return;
    }
    path.lineTo(to);
}

QPainterPath navMessagesPath()
{
    QPainterPath p;
    p.moveTo(6.9, 4.2);
    p.lineTo(17.1, 4.2);
    navArcTo(p, 4.2, { 21.3, 8.4 });
    p.lineTo(21.3, 13.0);
    navArcTo(p, 4.2, { 17.1, 17.2 });
    p.lineTo(11.9, 17.2);
    p.lineTo(7.7, 20.1);
    p.lineTo(8.4, 17.2);
    p.lineTo(6.9, 17.2);
    navArcTo(p, 4.2, { 2.7, 13.0 });
    p.lineTo(2.7, 8.4);
    navArcTo(p, 4.2, { 6.9, 4.2 });
    p.closeSubpath();
    return p;
}

void navSparkle(QPainterPath& p, QPointF c, qreal r)
{
    // k quarter turns clockwise on screen.
    const auto turn = [](QPointF v, int k) {
        for (int i = 0; i < k; ++i)
            v = QPointF(-v.y(), v.x());
        return v;
    };
    p.moveTo(c + QPointF(0, -1) * r);
    for (int k = 0; k < 4; ++k)
        p.cubicTo(c + turn({ 0.045, -0.394 }, k) * r, c + turn({ 0.303, -0.045 }, k) * r, c + turn({ 1, 0 }, k) * r);
    p.closeSubpath();
}

QPainterPath navCardPath()
{
    QPainterPath p;
    p.moveTo(8.2, 3.6);
    p.lineTo(15.8, 3.6);
    navArcTo(p, 5, { 20.8, 8.6 });
    p.lineTo(20.8, 15.4);
    navArcTo(p, 5, { 15.8, 20.4 });
    p.lineTo(8.2, 20.4);
    navArcTo(p, 5, { 3.2, 15.4 });
    p.lineTo(3.2, 8.6);
    navArcTo(p, 5, { 8.2, 3.6 });
    p.closeSubpath();
    return p;
}

QPainterPath navShouldersPath()
{
    QPainterPath p;
    p.moveTo(7.7, 17.5);
    p.cubicTo(8.05, 14.6, 9.8, 13.4, 12, 13.4);
    p.cubicTo(14.2, 13.4, 15.95, 14.6, 16.3, 17.5);
    return p;
}

} // namespace

QList<QPainterPath> desktopNavigationPaths(DesktopNavigationGlyph glyph, bool selected)
{
    switch (glyph) {
    case DesktopNavigationGlyph::Messages:
        return { navMessagesPath() };
    case DesktopNavigationGlyph::Assistant: {
        QPainterPath p;
        navSparkle(p, { 10.6, 13.2 }, 6.6);
        navSparkle(p, { 18.4, 7.0 }, 3.1);
        return { p };
    }
    case DesktopNavigationGlyph::Organization: {
        QPainterPath head;
        head.addEllipse(QPointF(12, 9.9), 2.7, 2.7);
        if (!selected)
            return { navCardPath(), head, navShouldersPath() };
        QPainterPath shoulders = navShouldersPath();
        shoulders.closeSubpath();
        QPainterPath cut = navCardPath().subtracted(head.united(shoulders));
        return { cut };
    }
    case DesktopNavigationGlyph::Workbench: {
        QPainterPath p;
        for (const QPointF corner : { QPointF(3.4, 3.6), QPointF(3.4, 13.5), QPointF(13.3, 3.6), QPointF(13.3, 13.5) })
            p.addRoundedRect(QRectF(corner, QSizeF(7.3, 7.3)), 2.4, 2.4);
        return { p };
    }
    }
    return {};
}

void paintDesktopNavigationGlyph(QPainter& p, const QRectF& box, DesktopNavigationGlyph glyph, bool selected,
    const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    const qreal scale = std::min(box.width(), box.height()) / 24.0;
    p.scale(scale, scale);
    for (const auto& path : desktopNavigationPaths(glyph, selected)) {
        if (selected) {
            p.fillPath(path, color);
        } else {
            QPen pen(color, 1.7);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.strokePath(path, pen);
        }
    }
    p.restore();
}

DesktopNavigationIcon::DesktopNavigationIcon(DesktopNavigationGlyph glyph, bool selected, QWidget* parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_selected(selected)
    , m_color(theme().desktop.midGrey)
{
    setFixedSize(24, 24);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DesktopNavigationIcon::setState(DesktopNavigationGlyph glyph, bool selected, const QColor& color)
{
    if (glyph == m_glyph && selected == m_selected && color == m_color)
        return;
    m_glyph = glyph;
    m_selected = selected;
    m_color = color;
    update();
}

void DesktopNavigationIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintDesktopNavigationGlyph(p, QRectF(rect()), m_glyph, m_selected, m_color);
}

} // namespace pelican
