/*
 * Provides a button of fixed size whose look comes from a callback, while hover, press, focus and
 * click handling stay here. Each repaint hands the callback the current state, so it needs to keep
 * none itself.
 */
#include "ui/room/message/room_painted_button.h"

#include "ui/kit/controls/styled_button.h"
#include "ui/kit/paint/focus_ring.h"

#include <QKeyEvent>
#include <QPainter>

namespace pelican {

RoomPaintedButton::RoomPaintedButton(QString key, QSize size, Painter painter, QWidget* parent)
    : QAbstractButton(parent)
    , m_size(size)
    , m_painter(std::move(painter))
{
    setObjectName(key);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void RoomPaintedButton::setPainter(Painter painter)
{
    m_painter = std::move(painter);
    update();
}

void RoomPaintedButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_painter)
        m_painter(p, QRectF(rect()), { m_hovered, isDown(), isEnabled(), focusRingShown(this) });
    // Drawn after the callback so the ring lies on top. The inset of 1 leaves room for the half of
    // the 1.5 pen, 0.75, that falls outside the path.
    if (focusRingShown(this)) {
        p.setPen(QPen(QColor(0x16, 0x77, 0xFF), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
}

void RoomPaintedButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RoomPaintedButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void RoomPaintedButton::keyPressEvent(QKeyEvent* event)
{
    // The base class gets the key only if clickOnEnter did not take it, which keeps Space working.
    if (!clickOnEnter(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

} // namespace pelican
