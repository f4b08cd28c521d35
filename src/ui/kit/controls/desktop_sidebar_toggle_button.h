#pragma once

#include "core/clock.h"
#include "ui/kit/paint/paint_context.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace pelican {

/// The 20 by 20 panel icon: a rounded frame with a sidebar line, stroked in `color`.
class DesktopSidebarPanelIcon : public QWidget {
    Q_OBJECT
public:
    explicit DesktopSidebarPanelIcon(QColor color, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    QSize sizeHint() const override;
    /// Draws the icon in a box whose shorter side gives the unit (side / 20).
    static void paintIcon(QPainter& p, const QRectF& box, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

/// Shows or hides the assistant sidebar: a 44 by 44 box around a 32 by 32 icon button with the
/// panel icon; disabled without an action; tooltip "切换边栏  Ctrl+B" (⌘B on macOS) after 600 ms.
class DesktopSidebarToggleButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit DesktopSidebarToggleButton(std::function<void()> onPressed, QWidget* parent = nullptr);

    static QString tooltipText(TargetPlatform platform);
    /// The 32 by 32 button inside the box.
    QRectF buttonRect() const;
    bool isTooltipPending() const { return m_tooltipTimer.isActive(); }

    QSize sizeHint() const override;
    void paint(QPainter& p, const PaintContext& ctx) const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_onPressed;
    Timer m_tooltipTimer;
};

/// The 32 by 32 brand image with rounded corners (radius 8).
class DesktopBrandMark : public QWidget {
    Q_OBJECT
public:
    /// The image asset path; a missing asset draws the brand-coloured square.
    static QString assetPath();
    explicit DesktopBrandMark(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

/// Keeps a full-screen page clear of the macOS title bar: on macOS and when enabled, a frame
/// with a 28 px top inset on the given (or page) colour; otherwise the child itself.
QWidget* macosRouteFrame(QWidget* child, TargetPlatform platform, bool enabled,
    std::optional<QColor> background = std::nullopt);

} // namespace pelican
