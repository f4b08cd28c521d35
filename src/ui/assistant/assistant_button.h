#pragma once

#include <QAbstractButton>

#include <functional>

namespace pelican {

/// A painted button of the assistant views: a tap target of at least 44 by 44, hover and press
/// overlays, the 2-pixel accent ring while it has keyboard focus, Enter and Space click it. The
/// face is drawn by `paintFace` inside `faceRect()`; hits test the whole widget.
class AssistantButton : public QAbstractButton {
    Q_OBJECT
public:
    using PaintFace = std::function<void(QPainter& p, const AssistantButton& button, const QRectF& face)>;

    explicit AssistantButton(QString objectName, QWidget* parent = nullptr);

    void setPaintFace(PaintFace paint) { m_paint = std::move(paint); update(); }
    /// The face's box; default the whole widget less one pixel for the ring.
    void setFaceRect(std::function<QRectF(const QRectF& bounds)> face) { m_face = std::move(face); update(); }
    QRectF faceRect() const;
    /// Corner radius of the overlays and the ring; negative: a circle.
    void setRadius(qreal radius) { m_radius = radius; update(); }
    void setPreferredSize(QSize size) { m_preferred = size; updateGeometry(); }
    /// Overlays on hover and press (off for faces that draw their own).
    void setOverlays(bool on) { m_overlays = on; update(); }
    bool isHovered() const { return m_hovered; }
    /// True while focused by keyboard (the ring shows).
    bool showsFocusRing() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    PaintFace m_paint;
    std::function<QRectF(const QRectF&)> m_face;
    qreal m_radius = 8;
    QSize m_preferred { 44, 44 };
    bool m_overlays = true;
    bool m_hovered = false;
};

/// Draws the focus ring around `box` (circle when `radius` is negative).
void paintAssistantFocusRing(QPainter& p, const QRectF& box, qreal radius);

} // namespace pelican
