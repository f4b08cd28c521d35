#pragma once

#include "state/shell/snack_bar_controller.h"
#include "ui/kit/paint/paint_context.h"

#include <QWidget>

namespace pelican {

/// Where the parts of a snack bar go (pure layout).
struct SnackBarGeometry {
    QRectF text;
    QRectF action; // empty without action
    QRectF close; // empty without close button
};

/// Renders the window's snack bar queue at the bottom centre, in the overlay layer.
class SnackBarHost : public QWidget {
    Q_OBJECT
public:
    enum class Hit { None, Body, Action, Close };

    explicit SnackBarHost(QWidget* parent = nullptr);
    ~SnackBarHost() override;

    SnackBarController* controller() const { return m_controller; }

    /// The host of `context`'s window (created in its overlay on first use).
    static SnackBarHost* of(QWidget* context);
    /// Shorthand: queues `spec` on `context`'s window.
    static SharedFuture<SnackBarClosedReason> show(QWidget* context, SnackBarSpec spec);

    static SnackBarGeometry layout(const QSizeF& size, const SnackBarSpec& spec, const PaintContext& ctx);
    static QRect placement(const QRect& host, const Theme& theme);
    void paint(QPainter& p, const PaintContext& ctx) const;
    Hit hitTest(const QPoint& pos) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SnackBarController* m_controller;
};

} // namespace pelican
