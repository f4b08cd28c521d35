#include "ui/room/page/room_page_views.h"

#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/paint_context.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace pelican {

const RoomPageTokens& roomPageTokens()
{
    static const RoomPageTokens tokens;
    return tokens;
}

namespace {

QColor roomPageOver(QColor top, qreal opacity, const QColor& base)
{
    const qreal a = opacity;
    return QColor::fromRgbF(top.redF() * a + base.redF() * (1 - a), top.greenF() * a + base.greenF() * (1 - a),
        top.blueF() * a + base.blueF() * (1 - a));
}

void paintRoomPagePill(QPainter& p, const QRectF& box, qreal radius, const QColor& fill)
{
    const auto& t = roomPageTokens();
    p.setPen(Qt::NoPen);
    for (int i = 3; i >= 1; --i) {
        QColor shadow = t.pillShadow;
        shadow.setAlphaF(shadow.alphaF() / (i + 1));
        p.setBrush(shadow);
        p.drawRoundedRect(box.adjusted(-i, -i + 2, i, i + 2), radius + i, radius + i);
    }
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
}

void paintRoomPageArrow(QPainter& p, const QRectF& box, bool up, const QColor& color)
{
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal cx = box.center().x();
    const qreal top = box.top() + box.height() * 0.15;
    const qreal bottom = box.bottom() - box.height() * 0.15;
    const qreal wing = box.width() * 0.32;
    if (up) {
        p.drawLine(QPointF(cx, bottom), QPointF(cx, top));
        p.drawPolyline(QPolygonF({ QPointF(cx - wing, top + wing), QPointF(cx, top), QPointF(cx + wing, top + wing) }));
    } else {
        p.drawLine(QPointF(cx, top), QPointF(cx, bottom));
        p.drawPolyline(
            QPolygonF({ QPointF(cx - wing, bottom - wing), QPointF(cx, bottom), QPointF(cx + wing, bottom - wing) }));
    }
}

/// A painted text action: "重试" in a banner, the load-older chip.
class RoomPageTextAction : public QAbstractButton {
public:
    RoomPageTextAction(QString text, QColor ink, bool chip, qreal px, QWidget* parent)
        : QAbstractButton(parent)
        , m_ink(ink)
        , m_chip(chip)
        , m_px(px)
    {
        setText(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(font());
        const qreal w = fm.horizontalAdvance(text()) + (m_chip ? 28 : 12);
        return QSize(int(std::ceil(w)), m_chip ? 32 : 28);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto ctx = PaintContext::forWidget(this);
        if (m_chip) {
            QColor fill = ctx.theme->colors.white;
            p.setPen(QPen(roomPageTokens().hairline, 1));
            p.setBrush(underMouse() ? ctx.theme->desktop.hoverGrey : fill);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
        }
        if (focusRingShown(this)) {
            p.setPen(QPen(ctx.theme->colors.brandWarm, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
        p.setPen(m_ink);
        p.setFont(ctx.font(m_px, m_chip ? 500 : 700));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    QColor m_ink;
    bool m_chip;
    qreal m_px;
};

} // namespace

// ---- connection banner ----

QString RoomConnectionBanner::text() { return u"连接已断开，重连中…（新消息可能延迟）"_s; }

RoomConnectionBanner::RoomConnectionBanner(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"room-connection-banner"_s);
    setAccessibleName(text());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    hide();
}

void RoomConnectionBanner::setState(bool connected, bool fatal)
{
    if (m_started && connected == m_connected && fatal == m_fatal)
        return;
    m_started = true;
    m_connected = connected;
    m_fatal = fatal;
    sync();
}

void RoomConnectionBanner::sync()
{
    if (m_connected || m_fatal) {
        m_delay.cancel();
        if (m_visible) {
            m_visible = false;
            hide();
        }
        return;
    }
    if (m_delay.isActive() || m_visible)
        return;
    m_delay.start(roomPageTokens().connectionDelayMs, [this] {
        if (m_connected || m_fatal)
            return;
        m_visible = true;
        show();
    });
}

QSize RoomConnectionBanner::sizeHint() const
{
    const QFontMetricsF fm(PaintContext::forWidget(this).font(12, 600));
    return QSize(200, int(std::ceil(std::max<qreal>(fm.height(), 13) + 14)));
}

void RoomConnectionBanner::paintEvent(QPaintEvent*)
{
    const auto& t = roomPageTokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = t.amber;
    fill.setAlphaF(t.connectionFillOpacity);
    p.fillRect(rect(), fill);
    const auto ctx = PaintContext::forWidget(this);
    const QRectF icon(14, (height() - 13) / 2.0, 13, 13);
    paintWifiOffIcon(p, icon, t.amberInk);
    p.setPen(t.amberInk);
    p.setFont(ctx.font(12, 600));
    p.drawText(QRectF(icon.right() + 8, 0, width() - icon.right() - 22, height()), Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetricsF(p.font()).elidedText(text(), Qt::ElideRight, width() - icon.right() - 22));
}

// ---- notice banners ----

RoomNoticeBanner::RoomNoticeBanner(
    Tone tone, QString text, QString actionLabel, std::function<void()> onAction, QWidget* parent)
    : QWidget(parent)
    , m_tone(tone)
    , m_text(std::move(text))
{
    setAccessibleName(m_text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (onAction && !actionLabel.isEmpty()) {
        m_action = new RoomPageTextAction(actionLabel, roomPageTokens().ink, false, 13, this);
        connect(m_action, &QAbstractButton::clicked, this, [onAction = std::move(onAction)] { onAction(); });
    }
}

QRectF RoomNoticeBanner::textRect(int width) const
{
    const qreal actionW = m_action ? m_action->sizeHint().width() + 8 : 0;
    return QRectF(16 + 16 + 8, 10, std::max<qreal>(20, width - 40 - 16 - actionW), 0);
}

int RoomNoticeBanner::heightForWidth(int width) const
{
    const QFontMetricsF fm(PaintContext::forWidget(this).font(13));
    const QRectF box = textRect(width);
    const QRectF used = fm.boundingRect(QRectF(0, 0, box.width(), 10000), Qt::TextWordWrap, m_text);
    return int(std::ceil(std::max<qreal>(used.height(), 28) + 20));
}

QSize RoomNoticeBanner::sizeHint() const { return QSize(320, heightForWidth(320)); }

void RoomNoticeBanner::resizeEvent(QResizeEvent*)
{
    if (m_action) {
        const QSize s = m_action->sizeHint();
        m_action->setGeometry(width() - 12 - s.width(), (height() - s.height()) / 2, s.width(), s.height());
    }
}

void RoomNoticeBanner::paintEvent(QPaintEvent*)
{
    const auto& t = roomPageTokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool fatal = m_tone == Tone::Fatal;
    p.fillRect(rect(), roomPageOver(fatal ? t.red : t.amber, t.bannerFillOpacity, t.bannerBase));
    const QRectF icon(16, (height() - 16) / 2.0, 16, 16);
    if (fatal)
        paintErrorIcon(p, icon, t.red);
    else
        paintRoomPageInfoIcon(p, icon, t.amberInk);
    const auto ctx = PaintContext::forWidget(this);
    p.setPen(t.ink);
    p.setFont(ctx.font(13));
    QRectF box = textRect(width());
    box.setTop(0);
    box.setHeight(height());
    p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, m_text);
}

void paintRoomPageInfoIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(box.adjusted(1, 1, -1, -1));
    const qreal cx = box.center().x();
    p.drawLine(QPointF(cx, box.top() + box.height() * 0.45), QPointF(cx, box.bottom() - box.height() * 0.25));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(cx, box.top() + box.height() * 0.3), 1.1, 1.1);
    p.restore();
}

// ---- terminal bar ----

QString RoomTerminalBar::textFor(const QString& kind)
{
    if (kind == u"kicked"_s)
        return u"你已被移出群聊"_s;
    if (kind == u"disbanded"_s)
        return u"该群聊已解散"_s;
    if (kind == u"left"_s)
        return u"你已退出群聊"_s;
    return u"当前群聊已结束"_s;
}

RoomTerminalBar::RoomTerminalBar(const QString& kind, int bottomInset, QWidget* parent)
    : QWidget(parent)
    , m_text(textFor(kind))
    , m_bottomInset(bottomInset)
{
    setObjectName(u"room-terminal-bar"_s);
    setAccessibleName(m_text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize RoomTerminalBar::sizeHint() const { return QSize(200, 12 + 20 + 12 + m_bottomInset); }

void RoomTerminalBar::paintEvent(QPaintEvent*)
{
    const auto& t = roomPageTokens();
    QPainter p(this);
    const auto ctx = PaintContext::forWidget(this);
    p.fillRect(rect(), ctx.theme->colors.white);
    p.fillRect(QRectF(0, 0, width(), 1), t.hairline);
    p.setPen(ctx.theme->colors.secondaryText);
    p.setFont(ctx.font(13));
    p.drawText(QRectF(0, 12, width(), 20), Qt::AlignCenter, m_text);
}

// ---- unread capsule ----

RoomUnreadCapsule::RoomUnreadCapsule(qint64 unreadCount, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent)
    , m_count(unreadCount)
{
    setObjectName(u"room-unread-capsule"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setUnreadCount(unreadCount);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
}

void RoomUnreadCapsule::setUnreadCount(qint64 count)
{
    m_count = count;
    const QString label = count < 100 ? u"查看 %1 条未读"_s.arg(count) : u"查看 99+ 条未读"_s;
    setText(label);
    setAccessibleName(label);
    setToolTip(label);
    updateGeometry();
    update();
}

QSize RoomUnreadCapsule::sizeHint() const
{
    const QFontMetricsF fm(PaintContext::forWidget(this).font(13, 600));
    const qreal w = 14 + 16 + 4 + fm.horizontalAdvance(text()) + 14;
    const qreal h = std::max<qreal>(44, fm.height() + 18);
    return QSize(int(std::ceil(std::max<qreal>(44, w))) + 8, int(std::ceil(h)) + 6);
}

void RoomUnreadCapsule::paintEvent(QPaintEvent*)
{
    const auto& t = roomPageTokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto ctx = PaintContext::forWidget(this);
    const QRectF pill = QRectF(rect()).adjusted(4, 2, -4, -4);
    paintRoomPagePill(p, pill, 22, ctx.theme->colors.white);
    if (underMouse() || isDown()) {
        QColor tint = t.accent;
        tint.setAlphaF(0.08);
        p.setBrush(tint);
        p.drawRoundedRect(pill, 22, 22);
    }
    if (focusRingShown(this)) {
        p.setPen(QPen(t.accent, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(pill.adjusted(1, 1, -1, -1), 21, 21);
    }
    const QRectF arrow(pill.left() + 14, pill.center().y() - 8, 16, 16);
    paintRoomPageArrow(p, arrow, true, t.accent);
    p.setPen(t.accent);
    p.setFont(ctx.font(13, 600));
    p.drawText(QRectF(arrow.right() + 4, pill.top(), pill.right() - arrow.right() - 4 - 14, pill.height()),
        Qt::AlignVCenter | Qt::AlignLeft, text());
}

void RoomUnreadCapsule::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    update();
}

void RoomUnreadCapsule::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    update();
}

// ---- float indicator ----

RoomFloatIndicator::RoomFloatIndicator(qint64 newCount, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent)
    , m_count(newCount)
{
    setObjectName(u"room-float-indicator"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setNewCount(newCount);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
}

void RoomFloatIndicator::setNewCount(qint64 count)
{
    m_count = count;
    const QString label = count >= 1 ? u"%1 条新消息"_s.arg(count) : QString();
    setText(label);
    const QString spoken = label.isEmpty() ? u"回到最新消息"_s : u"回到最新消息，"_s + label;
    setToolTip(spoken);
    setAccessibleName(spoken);
    updateGeometry();
    update();
}

QSize RoomFloatIndicator::sizeHint() const
{
    const QFontMetricsF fm(PaintContext::forWidget(this).font(12.5, 600));
    qreal w = 36;
    if (!text().isEmpty())
        w = 10 + 15 + 5 + fm.horizontalAdvance(text()) + 10;
    return QSize(int(std::ceil(std::max<qreal>(44, w + 8))), 44);
}

void RoomFloatIndicator::paintEvent(QPaintEvent*)
{
    const auto& t = roomPageTokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto ctx = PaintContext::forWidget(this);
    const qreal pillW = width() - 8;
    const QRectF pill((width() - pillW) / 2.0, (height() - 36) / 2.0, pillW, 36);
    paintRoomPagePill(p, pill, 18, ctx.theme->colors.white);
    if (ctx.focused) {
        p.setPen(QPen(t.accent, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(pill.adjusted(1, 1, -1, -1), 17, 17);
    }
    if (text().isEmpty()) {
        paintRoomPageArrow(p, QRectF(pill.center().x() - 7.5, pill.center().y() - 7.5, 15, 15), false, t.ink);
        return;
    }
    const QRectF arrow(pill.left() + 10, pill.center().y() - 7.5, 15, 15);
    paintRoomPageArrow(p, arrow, false, t.ink);
    p.setPen(t.ink);
    p.setFont(ctx.font(12.5, 600));
    p.drawText(QRectF(arrow.right() + 5, pill.top(), pill.right() - arrow.right() - 5, pill.height()),
        Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- load older ----

RoomLoadOlderRow::RoomLoadOlderRow(bool loading, std::function<void()> onLoad, QWidget* parent)
    : QWidget(parent)
    , m_loading(loading)
{
    setObjectName(u"room-load-older-list-item"_s);
    if (!loading) {
        m_chip = new RoomPageTextAction(u"加载更早的消息"_s, roomPageTokens().grey, true, 12, this);
        m_chip->setObjectName(u"room-load-older"_s);
        connect(m_chip, &QAbstractButton::clicked, this, [onLoad = std::move(onLoad)] {
            if (onLoad)
                onLoad();
        });
    } else {
        setAccessibleName(u"载入更早的消息…"_s);
    }
}

QSize RoomLoadOlderRow::sizeHint() const { return QSize(200, 32 + 12); }

void RoomLoadOlderRow::resizeEvent(QResizeEvent*)
{
    if (m_chip) {
        const QSize s = m_chip->sizeHint();
        m_chip->setGeometry((width() - s.width()) / 2, 0, s.width(), s.height());
    }
}

void RoomLoadOlderRow::paintEvent(QPaintEvent*)
{
    if (m_chip)
        return;
    QPainter p(this);
    const auto ctx = PaintContext::forWidget(this);
    p.setPen(roomPageTokens().grey);
    p.setFont(ctx.font(12));
    p.drawText(QRectF(0, 0, width(), 32), Qt::AlignCenter, u"载入更早的消息…"_s);
}

// ---- time labels and the divider ----

qreal roomChatTimestampHeight(bool desktop)
{
    const QFontMetricsF fm(PaintContext {}.font(desktop ? 12 : 10));
    return std::ceil(fm.height()) + 12;
}

void paintRoomChatTimestamp(QPainter& p, const QRectF& box, const QString& label, bool desktop)
{
    p.save();
    p.setPen(roomPageTokens().timeGrey);
    p.setFont(PaintContext {}.font(desktop ? 12 : 10));
    p.drawText(QRectF(box.left(), box.top(), box.width(), box.height() - 12), Qt::AlignCenter, label);
    p.restore();
}

QString roomUnreadDividerText() { return u"以下为未读消息"_s; }

qreal roomUnreadDividerHeight(bool desktop)
{
    const QFontMetricsF fm(PaintContext {}.font(desktop ? 12 : 10));
    return std::ceil(fm.height()) + 12;
}

void paintRoomUnreadDivider(QPainter& p, const QRectF& box, bool desktop)
{
    const auto& t = roomPageTokens();
    p.save();
    const QFont font = PaintContext {}.font(desktop ? 12 : 10);
    p.setFont(font);
    const QFontMetricsF fm(font);
    const QString text = roomUnreadDividerText();
    const qreal textW = fm.horizontalAdvance(text);
    const qreal lineY = box.top() + (box.height() - 12) / 2.0;
    const qreal gap = 10;
    const qreal cx = box.center().x();
    p.fillRect(QRectF(box.left() + 8, lineY, cx - textW / 2 - gap - box.left() - 8, 1), t.dividerLine);
    p.fillRect(QRectF(cx + textW / 2 + gap, lineY, box.right() - 8 - (cx + textW / 2 + gap), 1), t.dividerLine);
    p.setPen(t.accent);
    p.drawText(QRectF(box.left(), box.top(), box.width(), box.height() - 12), Qt::AlignCenter, text);
    p.restore();
}

} // namespace pelican
