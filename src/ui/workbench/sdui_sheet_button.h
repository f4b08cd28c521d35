#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

namespace pelican {

/// The buttons of workbench sheets and dialogs: filled with one colour or a two-stop
/// gradient, or outlined on a ground; Enter and Space click it.
class SduiSheetButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QColor ground;
        std::optional<QColor> groundEnd;
        QColor text;
        std::optional<QColor> border;
        qreal height = 52;
        qreal radius = 14;
        qreal textSize = 15;
        int weight = 600;
    };

    SduiSheetButton(QString text, Look look, QWidget* parent = nullptr);
    /// A borderless text button ("取消" in a sheet's header) in `color`.
    static Look textLook(const QColor& color);
    const Look& look() const { return m_look; }
    void setLook(Look look);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Look m_look;
    bool m_hover = false;
};

} // namespace pelican
