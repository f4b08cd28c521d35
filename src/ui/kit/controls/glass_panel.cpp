/*
 * Paints a rounded panel behind a child widget. Each paint resolves the options against the theme
 * into a final look, then draws the shadows, the blurred backdrop, the fill and the border, in
 * that order. The backdrop comes from the parent rendering its own background into an image.
 * Neither the look nor the blurred image is kept between paints.
 */
#include "ui/kit/controls/glass_panel.h"

#include "ui/kit/paint/backdrop_blur.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace pelican {

GlassPanelLook GlassPanelLook::resolve(const GlassPanelOptions& options, const Theme& theme)
{
    const auto& spec = theme.glass.spec(options.recipe);
    GlassPanelLook look;
    look.backdropBlur = options.blur ? spec.blur : 0;
    // A fill given in the options wins; otherwise the recipe's fill is used with blur and the
    // theme's separate fill without it.
    look.fill = options.fillColor.value_or(options.blur ? spec.fill : theme.glass.unblurredFill);
    look.border = options.borderColor.value_or(spec.border);
    // Given shadows replace the recipe's shadow rather than adding to it.
    if (options.shadows) {
        look.shadows = *options.shadows;
    } else {
        QColor shadow = theme.glass.shadowColor;
        shadow.setAlphaF(spec.shadowOpacity);
        look.shadows.push_back(GlassShadow { shadow, spec.shadowOffset, spec.shadowBlur });
    }
    return look;
}

GlassPanel::GlassPanel(GlassPanelOptions options, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_child(child)
{
    auto* layout = new QVBoxLayout(this);
    const QMargins margin = m_options.margin.value_or(QMargins());
    const QMargins padding = m_options.padding.value_or(QMargins());
    // The layout takes margin and padding together, while the painted box leaves out only the
    // margin. A margin of 10 and a padding of 6 put the child 16 from the widget's edge and 6 from
    // the panel's.
    layout->setContentsMargins(margin + padding);
    if (child)
        layout->addWidget(child);
}

QRectF GlassPanel::panelRect() const
{
    return QRectF(rect().marginsRemoved(m_options.margin.value_or(QMargins())));
}

QImage GlassPanel::blurImage(const QImage& image, qreal sigma) { return gaussianBlurred(image, sigma); }

QImage GlassPanel::backdrop() const
{
    auto* parent = parentWidget();
    if (!parent)
        return QImage();
    // The panel's box is moved by the widget's position, because the parent renders in its own
    // coordinates.
    const QRect area = QRect(geometry().topLeft() + panelRect().topLeft().toPoint(), panelRect().size().toSize());
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Only the parent's own painting: its children (this panel included) are not drawn.
    parent->render(&image, QPoint(), QRegion(area), QWidget::DrawWindowBackground);
    return image;
}

void GlassPanel::paint(QPainter& p, const PaintContext& ctx) const
{
    const auto look = GlassPanelLook::resolve(m_options, *ctx.theme);
    const QRectF box = panelRect();
    const qreal r = m_options.borderRadius;
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto& shadow : look.shadows) {
        const int steps = 8;
        // Imitates a soft shadow with eight nested shapes, largest first, each with an eighth of
        // the alpha, so the layers add up towards the box. With a blur of 16 the outermost reaches
        // 4 pixels beyond the box on each side and the innermost half a pixel.
        for (int i = steps; i >= 1; --i) {
            const qreal grow = shadow.blur * i / steps / 2;
            QColor c = shadow.color;
            c.setAlphaF(shadow.color.alphaF() / steps);
            QPainterPath path;
            path.addRoundedRect(box.translated(shadow.offset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), r + grow / 2, r + grow / 2);
            p.fillPath(path, c);
        }
    }
    QPainterPath clip;
    clip.addRoundedRect(box, r, r);
    p.save();
    p.setClipPath(clip);
    if (look.backdropBlur > 0) {
        const QImage behind = backdrop();
        if (!behind.isNull())
            p.drawImage(box.topLeft(), blurImage(behind, look.backdropBlur));
    }
    p.fillRect(box, look.fill);
    // Drops the rounded clip, so the border below is not cut by it.
    p.restore();
    p.setPen(QPen(look.border, 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the one-pixel stroke within the box and its straight edges on
    // whole pixels.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}

void GlassPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

} // namespace pelican
