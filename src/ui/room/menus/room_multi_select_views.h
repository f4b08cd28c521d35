#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;

namespace pelican {

/// The hint row above the timeline while multi-select is on: "选择以下消息" between hairlines.
class RoomSelectionGuide : public QWidget {
    Q_OBJECT
public:
    explicit RoomSelectionGuide(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A timeline row in multi-select: a round check mark before the message; the whole row is one
/// tap target when enabled; an invalid row has a red tint.
class RoomSelectableMessage : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString checkKey;
        bool selected = false;
        bool enabled = false;
        bool invalid = false;
        /// Absent: tapping the row does nothing.
        std::function<void()> onTap {};
    };
    RoomSelectableMessage(Params params, QWidget* child, QWidget* parent = nullptr);
    const Params& params() const { return m_params; }
    QWidget* child() const { return m_child; }
    /// The check mark's rectangle.
    QRectF checkRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Params m_params;
    QWidget* m_child;
    bool m_pressed = false;
};

/// The bar that takes the composer's place in multi-select: the count (and on the desktop the
/// limit), "逐条转发", "合并转发" (each enabled only with its callback) and the exit button.
class RoomMultiSelectBar : public QWidget {
    Q_OBJECT
public:
    struct Params {
        int count = 0;
        bool compact = false;
        /// Absent: "逐条转发" is disabled.
        std::function<void()> onForwardSeparate {};
        /// Absent: "合并转发" is disabled.
        std::function<void()> onForwardBundle {};
        /// Absent: the exit button does nothing.
        std::function<void()> onExit {};
    };
    explicit RoomMultiSelectBar(Params params, QWidget* parent = nullptr);
    void setParams(Params params);
    const Params& params() const { return m_params; }
    QAbstractButton* separateButton() const;
    QAbstractButton* bundleButton() const;
    QAbstractButton* exitButton() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    Params m_params;
};

} // namespace pelican
