/*
 * Draws a push button from a style's colours, radius and minimum size, and adds Enter and Return
 * as click keys. The size hint, the painting and the icon box measure the text with the same font
 * and the same icon constants, so a change to one has to be made in the others. Hover changes only
 * cause a repaint; the state itself is read afresh into the paint context each time.
 */
#include "ui/kit/controls/styled_button.h"

#include "ui/kit/controls/glass_island_button.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace pelican {

namespace {
constexpr qreal kStyledButtonIcon = 18;
constexpr qreal kStyledButtonIconGap = 6;
} // namespace

StyledButton::StyledButton(ButtonStyle style, QString text, QWidget* parent)
    : QAbstractButton(parent)
    , m_style(std::move(style))
{
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

void StyledButton::setButtonStyle(ButtonStyle style)
{
    // The minimum size is part of the style, so layouts have to ask for the hint again besides the
    // repaint.
    m_style = std::move(style);
    updateGeometry();
    update();
}

QSize StyledButton::sizeHint() const
{
    const auto ctx = PaintContext::forWidget(this);
    const QFontMetricsF fm(ctx.font(ctx.theme->type.bodyLarge, 500));
    const qreal iconShare = icon().isNull() ? 0 : kStyledButtonIcon + kStyledButtonIconGap;
    // The 32 is 16 of room on either side. With an icon, a text 60 wide asks for 60 + 24 + 32 =
    // 116, unless the style's minimum is wider.
    const qreal w = std::max(m_style.minimumSize.width(), fm.horizontalAdvance(text()) + iconShare + 32);
    const qreal h = std::max(m_style.minimumSize.height(), fm.height() + 16);
    if (text().isEmpty() && !icon().isNull())
        return QSize(int(std::max<qreal>(m_style.minimumSize.width(), 32)), int(std::max<qreal>(m_style.minimumSize.height(), 32)));
    return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

void StyledButton::paint(QPainter& p, const PaintContext& ctx) const
{
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is centred on the path, so half of it falls outside; the inset of 1 leaves room
    // for lines up to 2 wide.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(box, m_style.radius, m_style.radius);
    p.fillPath(path, m_style.ground.resolve(ctx.enabled, ctx.hovered));
    if (ctx.pressed && m_style.pressOverlay)
        p.fillPath(path, *m_style.pressOverlay);
    const auto focus = desktopFocusedSide(ctx.focused, *ctx.theme);
    // The focus border replaces the style's border rather than being drawn on top of it.
    const auto side = focus ? focus : m_style.border;
    if (side) {
        p.setPen(QPen(side->color, side->width));
        p.drawPath(path);
    }
    const QColor fg = m_style.foreground.resolve(ctx.enabled, ctx.hovered);
    if (!text().isEmpty() && !icon().isNull()) {
        // Icon and text centred together, the icon leading.
        const QFont font = ctx.font(ctx.theme->type.bodyLarge, 500);
        const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text());
        const QRectF iconBox = this->iconBox();
        paintTintedIcon(p, icon(), iconBox, fg, ctx.devicePixelRatio);
        p.setPen(fg);
        p.setFont(font);
        p.drawText(QRectF(iconBox.right() + kStyledButtonIconGap, box.top(), textWidth + 1, box.height()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    } else if (!text().isEmpty()) {
        p.setPen(fg);
        p.setFont(ctx.font(ctx.theme->type.bodyLarge, 500));
        p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
    } else {
        const qreal s = 20;
        paintTintedIcon(p, icon(), QRectF(box.center().x() - s / 2, box.center().y() - s / 2, s, s), fg, ctx.devicePixelRatio);
    }
}

QRectF StyledButton::iconBox() const
{
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (text().isEmpty()) {
        const qreal s = 20;
        return QRectF(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    }
    const auto ctx = PaintContext::forWidget(this);
    const qreal textWidth
        = QFontMetricsF(ctx.font(ctx.theme->type.bodyLarge, 500)).horizontalAdvance(text());
    // Icon, gap and text are centred as one block: with text 76 wide the block is 100, so around a
    // centre of 100 the icon starts at 50 and the text at 74.
    const qreal left
        = box.center().x() - (kStyledButtonIcon + kStyledButtonIconGap + textWidth) / 2;
    return QRectF(
        left, box.center().y() - kStyledButtonIcon / 2, kStyledButtonIcon, kStyledButtonIcon);
}

void StyledButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    auto ctx = PaintContext::forWidget(this);
    ctx.pressed = isDown();
    paint(p, ctx);
}

void StyledButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    update();
}

void StyledButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    update();
}

bool clickOnEnter(QAbstractButton& button, QKeyEvent& event)
{
    // A held key clicks once: its repeats are refused here and go to the caller's normal handling.
    if ((event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) || event.isAutoRepeat())
        return false;
    if (button.isEnabled())
        button.click();
    // The key is taken even when the button is disabled and nothing was clicked.
    event.accept();
    return true;
}

void StyledButton::keyPressEvent(QKeyEvent* event)
{
    if (!clickOnEnter(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

} // namespace pelican
