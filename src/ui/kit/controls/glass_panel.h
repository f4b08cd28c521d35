#pragma once

#include "ui/kit/paint/paint_context.h"

#include <QMargins>
#include <QWidget>

#include <optional>
#include <vector>

namespace pelican {

struct GlassShadow {
    QColor color;
    QPointF offset;
    qreal blur = 0;
};

struct GlassPanelOptions {
    GlassRecipe recipe = GlassRecipe::Card;
    qreal borderRadius = 16;
    std::optional<QMargins> padding;
    std::optional<QMargins> margin;
    std::optional<QColor> fillColor;
    std::optional<QColor> borderColor;
    /// An empty list casts no shadow; none means the recipe's shadow.
    std::optional<std::vector<GlassShadow>> shadows;
    bool blur = true;
};

/// What a panel draws, resolved from its options and recipe (pure).
struct GlassPanelLook {
    QColor fill;
    QColor border;
    qreal backdropBlur = 0; // 0: no backdrop blur
    std::vector<GlassShadow> shadows;

    static GlassPanelLook resolve(const GlassPanelOptions& options, const Theme& theme);
};

/// A frosted panel around one child: backdrop blur, fill, hairline border, rounded clip and a
/// soft shadow drawn inside the margin.
class GlassPanel : public QWidget {
    Q_OBJECT
public:
    explicit GlassPanel(GlassPanelOptions options, QWidget* child = nullptr, QWidget* parent = nullptr);

    const GlassPanelOptions& options() const { return m_options; }
    QWidget* child() const { return m_child; }
    /// The panel's box inside the widget (the widget less the margin).
    QRectF panelRect() const;
    void paint(QPainter& p, const PaintContext& ctx) const;

    /// A gaussian-like blur (three box passes) of `image` with `sigma`.
    static QImage blurImage(const QImage& image, qreal sigma);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage backdrop() const;

    GlassPanelOptions m_options;
    QWidget* m_child;
};

} // namespace pelican
