#pragma once

#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/desktop_visual.h"

#include <QAbstractButton>

class QKeyEvent;

namespace pelican {

/// Clicks `button` for Enter or Return, as desktop dialogs do besides Space; true when the key
/// was taken.
bool clickOnEnter(QAbstractButton& button, QKeyEvent& event);

/// A text or icon button (or both, the icon leading) drawn from a `ButtonStyle`, with the
/// desktop focus border.
class StyledButton : public QAbstractButton {
    Q_OBJECT
public:
    StyledButton(ButtonStyle style, QString text, QWidget* parent = nullptr);

    const ButtonStyle& style() const { return m_style; }
    void setButtonStyle(ButtonStyle style);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    void paint(QPainter& p, const PaintContext& ctx) const;
    /// Where the icon is drawn at the current size (a spinner can stand there in its place).
    QRectF iconBox() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ButtonStyle m_style;
};

} // namespace pelican
