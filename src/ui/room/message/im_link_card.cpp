/*
 * Shows one link as a fixed-height card and splits its input between two child buttons. The card
 * itself paints the shadow, surface, icon and three text rows. The open button covers the whole
 * card and adds just a highlight, while the copy button sits above it in the corner and takes the
 * clicks there. sizeHint, resizeEvent and paintEvent each work out the host row from the same
 * tokens and factors, so a change to one of them has to be made in all three.
 */
#include "ui/room/message/im_link_card.h"

#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/paint_context.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>

namespace pelican {

namespace {

const RoomRowTokens& tokens(const QWidget* w)
{
    return PaintContext::forWidget(w).theme->room;
}

// Rounds up so that rows start on whole pixels when paddings and gaps are whole: a font height of
// 17 at factor 1.3 gives 22.1, hence 23.
qreal lineOf(const QFont& font, qreal height)
{
    return std::ceil(QFontMetricsF(font).height() * height);
}

// A chain link: two rounded links at 45°.
void paintLinkIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.translate(box.center());
    p.rotate(-45);
    const qreal s = box.width();
    QPen pen(color, std::max<qreal>(1.2, s / 10));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The links overlap around the centre, which makes them read as joined. With s = 10 the first
    // spans x from -4.8 to 0.4 and the second from -0.4 to 4.8, while the pen stays at its 1.2
    // minimum.
    const QRectF one(-s * 0.48, -s * 0.2, s * 0.52, s * 0.4);
    const QRectF two(-s * 0.04, -s * 0.2, s * 0.52, s * 0.4);
    p.drawRoundedRect(one, s * 0.2, s * 0.2);
    p.drawRoundedRect(two, s * 0.2, s * 0.2);
    p.restore();
}

// A pressable part of the card: hover repaints, Enter and Return press it as Space does.
class LinkCardPart : public QAbstractButton {
public:
    LinkCardPart(QWidget* parent, const QString& name)
        : QAbstractButton(parent)
    {
        setObjectName(name);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    // A disabled part gets no highlight, even under the mouse. Both subclasses ask this while
    // painting, so the answer is never stored.
    bool highlighted() const
    {
        return isEnabled() && (underMouse() || isDown() || focusRingShown(this));
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
            click();
        else
            QAbstractButton::keyPressEvent(e);
    }
    void enterEvent(QEnterEvent* e) override
    {
        QAbstractButton::enterEvent(e);
        // highlighted() reads the hover state at paint time, so without this update the tint would
        // appear or vanish only at some later repaint.
        update();
    }
    void leaveEvent(QEvent* e) override
    {
        QAbstractButton::leaveEvent(e);
        update();
    }
};

class LinkOpenArea : public LinkCardPart {
public:
    explicit LinkOpenArea(QWidget* parent)
        : LinkCardPart(parent, QStringLiteral("im-link-open"))
    {
    }

protected:
    // Painting nothing lets the card below show through. A child paints after its parent, so the
    // tint lands on top of the card's text and icon, and an opaque colour would hide them.
    void paintEvent(QPaintEvent*) override
    {
        if (!highlighted())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = tokens(this);
        QPainterPath path;
        // The inset of 1 keeps the tint off the card's border, and the radius shrinks by the same
        // 1 so that both curves stay parallel.
        path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), t.linkCardRadius - 1, t.linkCardRadius - 1);
        p.fillPath(path, t.linkCardHovered);
    }
};

class LinkCopyButton : public LinkCardPart {
public:
    explicit LinkCopyButton(QWidget* parent)
        : LinkCardPart(parent, QStringLiteral("im-link-copy"))
    {
        setToolTip(QStringLiteral("复制链接"));
        setAccessibleName(QStringLiteral("复制链接"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = tokens(this);
        if (highlighted()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), t.linkCopyRadius, t.linkCopyRadius);
            p.fillPath(path, t.linkCardHovered);
        }
        const QPointF c = QRectF(rect()).center();
        const qreal half = t.linkCopyIcon / 2;
        paintCopyIcon(p, QRectF(c.x() - half, c.y() - half, t.linkCopyIcon, t.linkCopyIcon), t.linkMuted);
    }
};

} // namespace

// The texts below are read from m_link because the parameter has already been moved from. An empty
// callback leaves its button unconnected but still enabled, so that button keeps taking focus and
// showing the highlight.
ImLinkCard::ImLinkCard(ImLinkPresentation link, std::function<void()> onOpen, std::function<void()> onCopy, QWidget* parent)
    : QWidget(parent)
    , m_link(std::move(link))
{
    setObjectName(QStringLiteral("im-link-card"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_open = new LinkOpenArea(this);
    m_open->setAccessibleName(QStringLiteral("打开分享链接，域名") + m_link.host);
    m_open->setAccessibleDescription(m_link.text);
    m_open->setToolTip(m_link.text);
    if (onOpen) {
        m_open->setCursor(Qt::PointingHandCursor);
        connect(m_open, &QAbstractButton::clicked, this, std::move(onOpen));
    }
    m_copy = new LinkCopyButton(this);
    if (onCopy) {
        m_copy->setCursor(Qt::PointingHandCursor);
        connect(m_copy, &QAbstractButton::clicked, this, std::move(onCopy));
    }
    setTabOrder(m_open, m_copy);
}

qreal ImLinkCard::widthFor(qreal available)
{
    const qreal max = theme().room.linkCardMaxWidth;
    // Zero, negative, infinite and NaN widths count as unbounded. With a maximum of 420, 300 gives
    // 300, while 900, 0 and NaN give 420.
    if (!std::isfinite(available) || available <= 0)
        return max;
    return std::min(available, max);
}

QSize ImLinkCard::sizeHint() const
{
    const auto& t = tokens(this);
    const auto ctx = PaintContext::forWidget(this);
    const qreal host = std::max(t.linkTile, lineOf(ctx.font(t.linkHostSize), 1.3));
    const qreal title = lineOf(ctx.font(t.linkTitleSize, 700), 1.3);
    const qreal text = lineOf(ctx.font(t.linkTextSize), 1.35);
    // The gaps of 10 and 5 repeat the steps by which paintEvent moves y. If they differ, the last
    // row is cut off or the bottom padding grows.
    const qreal h = t.linkPadTop + host + 10 + title + 5 + text + t.linkPadBottom;
    return { int(t.linkCardMaxWidth), int(std::ceil(h)) };
}

QSize ImLinkCard::minimumSizeHint() const
{
    // The width may shrink to the paddings because paintEvent elides its texts, but the height has
    // no such reserve and stays at the full hint.
    return { int(tokens(this).linkPadLeft + tokens(this).linkPadRight), sizeHint().height() };
}

void ImLinkCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const auto& t = tokens(this);
    m_open->setGeometry(rect());
    const int side = int(t.linkCopyButton);
    // Places the square from the right edge: a width of 420, an inset of 8 and a side of 28 give x
    // = 384.
    m_copy->setGeometry(width() - int(t.linkCopyInset) - side, int(t.linkCopyInset), side, side);
    // The two buttons are overlapping siblings. The copy button must be on top, or the open area
    // would take its clicks.
    m_copy->raise();
    const qreal hostLine = std::max(t.linkTile, lineOf(PaintContext::forWidget(this).font(t.linkHostSize), 1.3));
    // This is the rectangle paintEvent uses for the icon tile, rounded outwards to whole pixels,
    // so the two must move together.
    placeAccessiblePart(this, QStringLiteral("im-link-leading-icon"),
        QRectF(t.linkPadLeft, t.linkPadTop + (hostLine - t.linkTile) / 2, t.linkTile, t.linkTile).toAlignedRect());
}

void ImLinkCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto ctx = PaintContext::forWidget(this);
    const auto& t = ctx.theme->room;
    // The half-pixel inset centres the 1 px border on pixels, and the extra 1 at the bottom leaves
    // room for the shadow. At height 100 the card runs from 0.5 to 98.5 and the shadow ends at
    // 99.5.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    QPainterPath shadow;
    shadow.addRoundedRect(card.translated(0, 1), t.linkCardRadius, t.linkCardRadius);
    p.fillPath(shadow, t.linkCardShadow);
    QPainterPath surface;
    surface.addRoundedRect(card, t.linkCardRadius, t.linkCardRadius);
    p.fillPath(surface, t.linkCardFill);
    p.setPen(QPen(t.linkCardBorder, 1));
    p.drawPath(surface);
    // Set after the border is drawn, because the clip would otherwise cut off the outer half of
    // its stroke.
    p.setClipPath(surface);

    const qreal left = t.linkPadLeft;
    const qreal right = width() - t.linkPadRight;
    qreal y = t.linkPadTop;
    const QFont hostFont = ctx.font(t.linkHostSize);
    const qreal hostLine = std::max(t.linkTile, lineOf(hostFont, 1.3));
    QPainterPath tile;
    const QRectF tileBox(left, y + (hostLine - t.linkTile) / 2, t.linkTile, t.linkTile);
    tile.addRoundedRect(tileBox, t.linkTileRadius, t.linkTileRadius);
    p.fillPath(tile, t.linkTileFill);
    const qreal iconHalf = t.linkIconSize / 2;
    paintLinkIcon(p, QRectF(tileBox.center().x() - iconHalf, tileBox.center().y() - iconHalf, t.linkIconSize, t.linkIconSize),
        t.linkMuted);

    // Draws one elided row and leaves y to the caller. On a very narrow card x can pass the right
    // padding, so the room is held at zero rather than going negative.
    auto line = [&](const QFont& font, const QColor& color, const QString& text, qreal x, qreal top, qreal height) {
        p.setFont(font);
        p.setPen(color);
        const qreal room = std::max<qreal>(0, right - x);
        p.drawText(QRectF(x, top, room, height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            QFontMetricsF(font).elidedText(text, Qt::ElideRight, room));
    };
    line(hostFont, t.linkMuted, m_link.host, left + t.linkTile + 7, y, hostLine);
    y += hostLine + 10;
    const QFont titleFont = ctx.font(t.linkTitleSize, 700);
    const qreal titleLine = lineOf(titleFont, 1.3);
    line(titleFont, t.linkTitle, QStringLiteral("分享链接"), left, y, titleLine);
    y += titleLine + 5;
    const QFont textFont = ctx.font(t.linkTextSize);
    line(textFont, t.linkText, m_link.text, left, y, lineOf(textFont, 1.35));
}

} // namespace pelican
