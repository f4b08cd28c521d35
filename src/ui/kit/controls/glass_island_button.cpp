/*
 * Draws a filled circle with a tinted icon in its middle and runs a callback when clicked. Tinting
 * renders the icon into an offscreen image at device resolution, recolours it there and draws it
 * back into a box in logical coordinates. A missing callback leaves the button disabled.
 */
#include "ui/kit/controls/glass_island_button.h"

#include "core/spawn.h"

#include <QPainter>

#include <cmath>

namespace pelican {

void paintTintedIcon(QPainter& p, const QIcon& icon, const QRectF& box, const QColor& color, qreal dpr)
{
    if (icon.isNull())
        return;
    // Rounds up so that a fractional scale does not fall short of pixels: a box of 20 at a ratio
    // of 1.25 asks for 25, and one of 21 asks for 27.
    const QSize px(int(std::ceil(box.width() * dpr)), int(std::ceil(box.height() * dpr)));
    QImage image = icon.pixmap(px).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return;
    QPainter tint(&image);
    // SourceIn keeps the icon's alpha and replaces its colour, so the shape and its soft edges
    // survive the tint.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(image.rect(), color);
    tint.end();
    p.drawImage(box, image);
}

GlassIslandButton::GlassIslandButton(QIcon icon, std::function<void()> onPressed, QString semanticLabel,
    qreal iconSize, QString buttonKey, QWidget* parent)
    : QAbstractButton(parent)
    , m_onPressed(std::move(onPressed))
    , m_iconSize(iconSize)
{
    setIcon(icon);
    setAccessibleName(semanticLabel);
    if (!buttonKey.isEmpty())
        setObjectName(buttonKey);
    setEnabled(bool(m_onPressed));
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onPressed)
            guarded(m_onPressed);
    });
}

QSize GlassIslandButton::sizeHint() const
{
    const int box = int(theme().island.box);
    return QSize(box, box);
}

void GlassIslandButton::paint(QPainter& p, const PaintContext& ctx) const
{
    const auto& t = ctx.theme->island;
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    p.setPen(Qt::NoPen);
    p.setBrush(t.circleFill);
    p.drawEllipse(c, t.circle / 2, t.circle / 2);
    const QRectF iconBox(c.x() - m_iconSize / 2, c.y() - m_iconSize / 2, m_iconSize, m_iconSize);
    paintTintedIcon(p, icon(), iconBox, t.icon, ctx.devicePixelRatio);
}

void GlassIslandButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

} // namespace pelican
