/*
 * Paints two hints shown during drags: one for files dragged over a room, one for a timeline image
 * dragged onto the composer. Both widgets let the mouse through, draw a tinted rounded box inside
 * their own bounds, and then centre a text pill in it through one shared helper. The setters only
 * store a title or a look and ask for a repaint; wording and colours are worked out from that
 * state when painting. Nothing here shows, hides or places the widgets.
 */
#include "ui/room/page/room_drop_overlays.h"

#include "ui/kit/paint/paint_context.h"

#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Elides the text first and then sizes the pill around what is left, so a short text gets a narrow
// pill and a long one stays inside the area.
void paintRoomDropPill(QPainter& p, const PaintContext& ctx, const QRectF& area, const QString& text,
    const QColor& fill, const QColor& ink, qreal maxWidth, QSizeF padding, bool ring)
{
    const QFont font = ctx.font(14, 500);
    const QFontMetricsF metrics(font);
    const qreal ringSpace = ring ? 22 : 0;
    // Space left for the text alone. With an area 300 wide, maxWidth 360, side padding 28 and no
    // ring it is min(360, 284) - 56 = 228; the outer max keeps a tiny area from giving a negative
    // width.
    const qreal room = std::max<qreal>(0, std::min(maxWidth, area.width() - 16) - 2 * padding.width() - ringSpace);
    const QString shown = metrics.elidedText(text, Qt::ElideRight, room);
    const qreal w = metrics.horizontalAdvance(shown) + ringSpace + 2 * padding.width();
    const qreal h = metrics.height() + 2 * padding.height();
    const QRectF pill(area.center().x() - w / 2, area.center().y() - h / 2, w, h);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(pill, std::min<qreal>(h / 2, 14), std::min<qreal>(h / 2, 14));
    qreal x = pill.left() + padding.width();
    if (ring) {
        const QRectF r(x, pill.center().y() - 8, 16, 16);
        p.setPen(QPen(ctx.theme->roomComposer.accent, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree and negative spans run clockwise, so this
        // starts at twelve o'clock and leaves the upper left quarter open.
        p.drawArc(r, 90 * 16, -270 * 16);
        x += ringSpace;
    }
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRectF(x, pill.top(), pill.right() - padding.width() - x, pill.height()),
        Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

} // namespace

RoomDesktopDropOverlay::RoomDesktopDropOverlay(QString title, QWidget* parent)
    : QWidget(parent)
    , m_title(std::move(title))
{
    setObjectName(u"desktop-drop-overlay"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

QString RoomDesktopDropOverlay::text() const
{
    const QString title = m_title.trimmed();
    return u"📥 松开发送文件到「"_s + (title.isEmpty() ? u"本会话"_s : title) + u"」"_s;
}

void RoomDesktopDropOverlay::setTitle(QString title)
{
    m_title = std::move(title);
    update();
}

void RoomDesktopDropOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto ctx = PaintContext::forWidget(this);
    const auto& t = ctx.theme->roomComposer;
    // The 10 px margin plus half of the 2 px pen, so the outer edge of the stroke lies 10 px
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(10 + 1, 10 + 1, -10 - 1, -10 - 1);
    p.setPen(QPen(t.accent, 2));
    p.setBrush(t.roomDropTint);
    p.drawRoundedRect(box, 12, 12);
    paintRoomDropPill(p, ctx, box, text(), t.card, t.name, 360, { 28, 16 }, false);
}

RoomImageComposerDropOverlay::RoomImageComposerDropOverlay(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"room-image-composer-drop-overlay"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void RoomImageComposerDropOverlay::setLook(RoomImageDropLook look)
{
    if (m_look == look)
        return;
    m_look = look;
    update();
}

QString RoomImageComposerDropOverlay::text() const
{
    switch (m_look) {
    case RoomImageDropLook::Busy:
        return u"正在加入图片…"_s;
    case RoomImageDropLook::Reject:
        return u"一条消息最多 9 张图片，请分多条发送"_s;
    case RoomImageDropLook::Accept:
        break;
    }
    return u"松开放入输入框"_s;
}

QString RoomImageComposerDropOverlay::hintKey() const
{
    switch (m_look) {
    case RoomImageDropLook::Busy:
        return u"room-image-composer-busy"_s;
    case RoomImageDropLook::Reject:
        return u"room-image-composer-reject-hint"_s;
    case RoomImageDropLook::Accept:
        break;
    }
    return u"room-image-composer-accept-hint"_s;
}

void RoomImageComposerDropOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto ctx = PaintContext::forWidget(this);
    const auto& t = ctx.theme->roomComposer;
    const bool reject = m_look == RoomImageDropLook::Reject;
    // Half the 1 px pen, which keeps the whole stroke inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(reject ? t.error : t.accent, 1));
    p.setBrush(reject ? t.errorTint : t.acceptTint);
    p.drawRoundedRect(box, 18, 18);
    const QColor ink = reject ? t.error : (m_look == RoomImageDropLook::Busy ? t.name : t.accentText);
    // Passing the box's own width as the limit leaves the helper's 16 px allowance to decide where
    // the text is cut.
    paintRoomDropPill(p, ctx, box, text(), t.pill, ink, box.width(), { 14, 8 }, m_look == RoomImageDropLook::Busy);
}

} // namespace pelican
