#pragma once

#include "ui/kit/paint/paint_context.h"

#include <QRadialGradient>
#include <QWidget>

#include <optional>

namespace pelican {

/// The soft page background: the page colour, a warm glow and, for some pages, a cool glow.
/// The glows take no input; the child lies above them.
class AmbientBackground : public QWidget {
    Q_OBJECT
public:
    explicit AmbientBackground(AmbientPage page, QWidget* child = nullptr, QWidget* parent = nullptr);

    AmbientPage page() const { return m_page; }
    /// The warm and (when the page has one) cool gradients for a box of `size` (pure).
    static QRadialGradient warmGlow(AmbientPage page, const QSizeF& size, const Theme& theme);
    static std::optional<QRadialGradient> coolGlow(AmbientPage page, const QSizeF& size, const Theme& theme);
    /// The point of an alignment (-1..1 spans the box) in a box of `size`.
    static QPointF alignmentPoint(const QPointF& alignment, const QSizeF& size);

    void paint(QPainter& p, const PaintContext& ctx) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AmbientPage m_page;
};

} // namespace pelican
