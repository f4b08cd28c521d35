/*
 * Fills a widget with a page colour and one or two radial glows taken from the theme, behind an
 * optional child. Painting asks warmGlow and coolGlow for gradients sized to the widget, and both
 * go through one helper, so the glows follow every resize without any cached state.
 */
#include "ui/kit/paint/ambient_background.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace pelican {

namespace {

QRadialGradient glow(const GlowSpec& spec, const QColor& color, qreal radiusShare, qreal stop, const QSizeF& size)
{
    // The shorter side sets the scale: a share of 0.8 in a 1000 by 600 box gives a radius of 480,
    // and a stop of 0.5 makes the glow end 240 from its centre.
    const qreal radius = radiusShare * std::min(size.width(), size.height());
    QRadialGradient g(AmbientBackground::alignmentPoint(spec.centre, size), radius);
    QColor inner = color;
    inner.setAlphaF(spec.opacity);
    // The same colour with zero alpha, so only the strength changes along the gradient. It holds
    // from the stop outwards, and beyond the radius too, as Qt extends the last colour; the whole
    // rect can be filled without a visible edge.
    QColor outer = color;
    outer.setAlphaF(0);
    g.setColorAt(0, inner);
    g.setColorAt(stop, outer);
    g.setColorAt(1, outer);
    return g;
}

} // namespace

AmbientBackground::AmbientBackground(AmbientPage page, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_page(page)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout reparents the child to this widget, which then owns it, and stretches it over the
    // full area.
    if (child)
        layout->addWidget(child);
}

QPointF AmbientBackground::alignmentPoint(const QPointF& alignment, const QSizeF& size)
{
    // Maps -1 to 0, 0 to the middle and 1 to the full side: (0.5, -1) in an 800 by 600 box gives
    // (600, 0). Values beyond that range are not clamped and put a glow's centre outside the box.
    return QPointF((alignment.x() + 1) / 2 * size.width(), (alignment.y() + 1) / 2 * size.height());
}

QRadialGradient AmbientBackground::warmGlow(AmbientPage page, const QSizeF& size, const Theme& theme)
{
    const auto& t = theme.ambient;
    return glow(t.spec(page).warm, t.warm, t.warmRadius, t.warmStop, size);
}

std::optional<QRadialGradient> AmbientBackground::coolGlow(AmbientPage page, const QSizeF& size, const Theme& theme)
{
    const auto& t = theme.ambient;
    const auto& cool = t.spec(page).cool;
    if (!cool)
        return std::nullopt;
    return glow(*cool, t.cool, t.coolRadius, t.coolStop, size);
}

void AmbientBackground::paint(QPainter& p, const PaintContext& ctx) const
{
    const QSizeF s = size();
    // The page colour goes first, since the translucent glows blend with what is already painted.
    p.fillRect(rect(), ctx.theme->ambient.page);
    p.fillRect(rect(), warmGlow(m_page, s, *ctx.theme));
    if (auto cool = coolGlow(m_page, s, *ctx.theme))
        p.fillRect(rect(), *cool);
}

void AmbientBackground::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

} // namespace pelican
