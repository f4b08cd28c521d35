/*
 * Shows the message being replied to as one painted line with a cancel button at its right end.
 * The name, excerpt and callback are fixed at construction, and line() joins the first two for the
 * tooltip, the accessible name and the painting. resizeEvent places the button, and paintEvent
 * then takes the button's left edge as the limit for the text. A click on the button, or Enter
 * through clickOnEnter, ends in the callback the bar was given.
 */
#include "ui/room/page/room_reply_bar.h"

#include "ui/kit/controls/styled_button.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/paint_context.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {
constexpr int kReplyBarHeight = 36;
constexpr int kReplyBarPadding = 10;
} // namespace

RoomReplyCancelButton::RoomReplyCancelButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(u"room-reply-cancel"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setToolTip(u"取消回复"_s);
    setAccessibleName(u"取消回复"_s);
}

void RoomReplyCancelButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto ctx = PaintContext::forWidget(this);
    const auto& t = ctx.theme->roomComposer;
    // Keyboard focus gets the same disc as hovering, so a user who tabs here can see where they
    // are.
    if (ctx.hovered || ctx.focused) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.rowHover);
        p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
    paintCloseIcon(p, QRectF(rect()).adjusted(7, 7, -7, -7), t.grey);
}

void RoomReplyCancelButton::keyPressEvent(QKeyEvent* event)
{
    // Keys that clickOnEnter does not take go on to the base class, which handles Space among
    // others.
    if (!clickOnEnter(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

void RoomReplyCancelButton::enterEvent(QEnterEvent* event)
{
    // The disc depends on the hover state, so entering and leaving must each ask for a repaint.
    update();
    QAbstractButton::enterEvent(event);
}

void RoomReplyCancelButton::leaveEvent(QEvent* event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

RoomReplyBar::RoomReplyBar(QString senderName, QString excerpt, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent)
    , m_senderName(std::move(senderName))
    , m_excerpt(std::move(excerpt))
    , m_onCancel(std::move(onCancel))
    , m_cancel(new RoomReplyCancelButton(this))
{
    setObjectName(u"room-reply-bar"_s);
    // The rounded card leaves the corners unpainted, so the widget must not claim to fill its
    // whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(line());
    setAccessibleName(line());
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so a bar built without a callback ignores
        // the click.
        if (m_onCancel)
            m_onCancel();
    });
}

QString RoomReplyBar::line() const { return u"回复 "_s + m_senderName + u": "_s + m_excerpt; }

QSize RoomReplyBar::sizeHint() const { return { 320, kReplyBarHeight }; }

void RoomReplyBar::resizeEvent(QResizeEvent*)
{
    const QSize s = m_cancel->sizeHint();
    // At the size hint of 320 by 36 the 24-pixel button lands at x = 320 - 10 + 4 - 24 = 290 and y
    // = 6.
    m_cancel->setGeometry(width() - kReplyBarPadding + 4 - s.width(), (height() - s.height()) / 2, s.width(), s.height());
}

void RoomReplyBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto ctx = PaintContext::forWidget(this);
    const auto& t = ctx.theme->roomComposer;
    // The half-pixel inset centres the 1-pixel border on whole pixels and keeps it inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(box, 10, 10);
    const QRectF stripe(kReplyBarPadding, (height() - 24) / 2.0, 3, 24);
    p.setPen(Qt::NoPen);
    p.setBrush(t.accent);
    p.drawRoundedRect(stripe, 1.5, 1.5);
    const QFont font = ctx.font(12);
    p.setFont(font);
    p.setPen(t.grey);
    const qreal left = stripe.right() + 8;
    const qreal right = m_cancel->geometry().left() - 6;
    // At width 320 the text runs from 21 to 284. On a very narrow bar the difference turns
    // negative, so it is held at 0.
    const QRectF textBox(left, 0, std::max<qreal>(0, right - left), height());
    const QString shown = QFontMetricsF(font).elidedText(line(), Qt::ElideRight, textBox.width());
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

} // namespace pelican
