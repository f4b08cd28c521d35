/*
 * Draws a rounded button whose colours, height and font come from its Look. Painting goes in
 * layers: ground and border, then a shade for hover or press, then the focus ring, then the text.
 * Hover is kept in m_hover by the enter and leave events, while the pressed and enabled states
 * come from QAbstractButton.
 */
#include "ui/workbench/sdui_sheet_button.h"

#include "ui/kit/controls/styled_button.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/paint_context.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>

namespace pelican {

SduiSheetButton::SduiSheetButton(QString text, Look look, QWidget* parent)
    : QAbstractButton(parent)
    , m_look(std::move(look))
{
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

SduiSheetButton::Look SduiSheetButton::textLook(const QColor& color)
{
    // With groundEnd and border left empty, nothing but the text shows at rest; the default radius
    // still shapes the hover shade and the focus ring.
    Look look;
    look.ground = Qt::transparent;
    look.text = color;
    look.height = 32;
    look.textSize = 14;
    look.weight = 400;
    return look;
}

void SduiSheetButton::setLook(Look look)
{
    m_look = std::move(look);
    update();
}

QSize SduiSheetButton::sizeHint() const
{
    const QFont f = PaintContext::forWidget(this).font(m_look.textSize, m_look.weight);
    // The 32 leaves 16 pixels on each side of the text.
    return QSize(QFontMetrics(f).horizontalAdvance(text()) + 32, int(m_look.height));
}

QSize SduiSheetButton::minimumSizeHint() const { return QSize(48, int(m_look.height)); }

void SduiSheetButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const PaintContext ctx = PaintContext::forWidget(this);
    // The half-pixel inset centres the 1-pixel border on whole pixels, so it stays sharp and is
    // not clipped at the edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_look.groundEnd) {
        QLinearGradient g(r.topLeft(), r.topRight());
        g.setColorAt(0, m_look.ground);
        g.setColorAt(1, *m_look.groundEnd);
        p.setBrush(g);
    } else {
        p.setBrush(m_look.ground);
    }
    if (m_look.border)
        p.setPen(QPen(*m_look.border, 1));
    else
        p.setPen(Qt::NoPen);
    // The opacity stays set for the rest of the painting, so a disabled button's text is dimmed
    // along with its ground.
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    p.drawRoundedRect(r, m_look.radius, m_look.radius);
    // A pressed button gets the stronger shade whether or not it is hovered.
    if (isDown() || m_hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, isDown() ? 28 : 12));
        p.drawRoundedRect(r, m_look.radius, m_look.radius);
    }
    if (focusRingShown(this)) {
        const auto side = desktopFocusedSide(true, *ctx.theme);
        if (side) {
            p.setPen(QPen(side->color, side->width));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(1, 1, -1, -1), m_look.radius, m_look.radius);
        }
    }
    p.setPen(m_look.text);
    p.setFont(ctx.font(m_look.textSize, m_look.weight));
    p.drawText(rect(), Qt::AlignCenter, text());
}

void SduiSheetButton::keyPressEvent(QKeyEvent* event)
{
    // Keys that clickOnEnter does not take go to the base class, which handles Space.
    if (!clickOnEnter(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

void SduiSheetButton::enterEvent(QEnterEvent*)
{
    m_hover = true;
    update();
}

void SduiSheetButton::leaveEvent(QEvent*)
{
    m_hover = false;
    update();
}

} // namespace pelican
