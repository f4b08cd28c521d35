#pragma once

#include <QAbstractButton>

#include <functional>

namespace pelican {

/// A button that its owner paints: tiles, tabs and cells of the reaction pickers, menus and
/// the hover bar. Enter and Space click it; the pointer shows a hand while it is enabled.
class RoomPaintedButton : public QAbstractButton {
    Q_OBJECT
public:
    struct State {
        bool hovered = false;
        bool pressed = false;
        bool enabled = true;
        bool focused = false;
    };
    using Painter = std::function<void(QPainter& p, const QRectF& box, const State& state)>;

    RoomPaintedButton(QString key, QSize size, Painter painter, QWidget* parent = nullptr);
    void setPainter(Painter painter);
    QSize sizeHint() const override { return m_size; }
    QSize minimumSizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QSize m_size;
    Painter m_painter;
    bool m_hovered = false;
};

} // namespace pelican
