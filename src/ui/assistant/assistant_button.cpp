/*
 * Provides a button whose look is handed in as callbacks: one gives the face's box, another draws
 * inside it. paintEvent calls them in that order, then lays the hover or press tint and the
 * keyboard ring on top, both following m_radius. Entering and leaving only flip m_hovered and ask
 * for a repaint.
 */
#include "ui/assistant/assistant_button.h"

#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace pelican {

namespace {

QPainterPath assistantButtonShape(const QRectF& box, qreal radius)
{
    QPainterPath path;
    if (radius < 0)
        path.addEllipse(box);
    else
        path.addRoundedRect(box, radius, radius);
    return path;
}

} // namespace

void paintAssistantFocusRing(QPainter& p, const QRectF& box, qreal radius)
{
    const AssistantTokens& t = theme().assistant;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(t.accent, t.focusRing));
    // The stroke is centred on its path, so box and radius both shrink by half of it: with a
    // 2-pixel ring a radius of 8 becomes 7. A negative radius passes through unchanged, as it
    // selects the ellipse.
    const qreal half = t.focusRing / 2;
    const QRectF ring = box.adjusted(half, half, -half, -half);
    p.drawPath(assistantButtonShape(ring, radius < 0 ? radius : std::max<qreal>(0, radius - half)));
    p.restore();
}

AssistantButton::AssistantButton(QString objectName, QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(objectName);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

QRectF AssistantButton::faceRect() const
{
    const QRectF bounds = QRectF(rect());
    return m_face ? m_face(bounds) : bounds;
}

bool AssistantButton::showsFocusRing() const { return focusRingShown(this); }

QSize AssistantButton::sizeHint() const
{
    const int minimum = int(theme().assistant.minTarget);
    // The larger value wins per side: a preferred 30 by 60 with a minimum of 44 gives 44 by 60.
    return m_preferred.expandedTo(QSize(minimum, minimum));
}

QSize AssistantButton::minimumSizeHint() const
{
    return sizeHint();
}

void AssistantButton::paintEvent(QPaintEvent*)
{
    const AssistantTokens& t = theme().assistant;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face = faceRect();
    if (m_paint)
        m_paint(p, *this, face);
    // A press takes precedence over hover, so the two tints never add up.
    if (m_overlays && isEnabled() && (isDown() || m_hovered)) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? t.pressedOverlay : t.hoverOverlay);
        p.drawPath(assistantButtonShape(face, m_radius));
    }
    if (showsFocusRing())
        paintAssistantFocusRing(p, face, m_radius);
}

void AssistantButton::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter click at once on the press; Space and the other keys are left to the base
    // class, as is a disabled button.
    if (isEnabled() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void AssistantButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AssistantButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace pelican
