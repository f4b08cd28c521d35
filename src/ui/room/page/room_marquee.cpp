/*
 * Selects messages by dragging a box over the timeline with the mouse. An application-wide event
 * filter turns a left-button drag into press(), move() and release(), and nothing is shown until
 * the pointer has passed the activation slop. The start point is held in content coordinates, so
 * it stays with the messages while the list scrolls. Moves and edge-scroll ticks both lead to
 * refresh(), which recomputes the box and the hit messages. Normal and aborted gestures both end
 * in cancel(), which clears the shared state and hands the focus back.
 */
#include "ui/room/page/room_marquee.h"

#include "ui/kit/controls/accessible_parts.h"
#include "ui/room/message/room_edge_scroll.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/message/room_message_row_logic.h"
#include "ui/room/page/room_timeline_view.h"
#include "ui/room/reactions/room_reaction_content.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>

#include <algorithm>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace geo = RoomMarqueeGeometry;

namespace {

/// The event's point in the viewport; within it without a trip through the window, which
/// rounds to whole pixels.
QPointF toViewport(QWidget* viewport, QWidget* target, const QMouseEvent* e)
{
    if (target == viewport)
        return e->position();
    if (viewport->isAncestorOf(target))
        return target->mapTo(viewport, e->position());
    // Reached when the event went to a widget outside the viewport, for example while a drag
    // continues beyond it.
    return viewport->mapFromGlobal(e->globalPosition());
}

} // namespace

RoomMarqueePainter::RoomMarqueePainter(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"room-marquee-overlay"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void RoomMarqueePainter::setRect(std::optional<QRectF> rect)
{
    if (rect == m_rect)
        return;
    m_rect = rect;
    update();
}

void RoomMarqueePainter::paintEvent(QPaintEvent*)
{
    if (!m_rect || m_rect->left() >= m_rect->right() || m_rect->top() >= m_rect->bottom())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kColor));
    // The radius is held to half the shorter side, so a box of 6 by 40 gets at most 3.
    const qreal r = std::min(kRadius, std::min(m_rect->width(), m_rect->height()) / 2);
    p.drawRoundedRect(*m_rect, r, r);
}

RoomMarqueeGestureRecognizer::RoomMarqueeGestureRecognizer(Params params, QObject* parent)
    : QObject(parent)
    , m_params(std::move(params))
    , m_viewport(m_params.timeline ? m_params.timeline->viewport() : nullptr)
{
    if (auto* vp = viewport()) {
        m_painter = new RoomMarqueePainter(vp);
        m_painter->hide();
        m_focus = new QWidget(vp);
        m_focus->setObjectName(u"room-marquee"_s);
        fillingAccessiblePart(vp, u"room-marquee-viewport"_s);
        m_focus->setFocusPolicy(Qt::ClickFocus);
        // One pixel is enough, as this widget exists to hold the keyboard focus during a drag
        // rather than to be seen.
        m_focus->setGeometry(0, 0, 1, 1);
        m_focus->show();
    }
    // Presses land on widgets deep inside the rows, so a filter on the viewport alone would miss
    // them. The price is that events of unrelated widgets come through here too, which is why
    // eventFilter() checks the target first.
    qApp->installEventFilter(this);
}

RoomMarqueeGestureRecognizer::~RoomMarqueeGestureRecognizer()
{
    qApp->removeEventFilter(this);
    m_ticker.cancel();
}

QWidget* RoomMarqueeGestureRecognizer::viewport() const
{
    return m_viewport;
}

// Takes the point in viewport coordinates and walks from the pressed widget up to the viewport; a
// single objection on the way refuses the drag.
bool RoomMarqueeGestureRecognizer::startAllowed(QWidget* widget, QPointF at) const
{
    auto* vp = viewport();
    if (!vp || !m_params.enabled || !m_params.enabled())
        return false;
    if (at.x() < 0 || at.y() < 0 || at.x() >= vp->width() || at.y() >= vp->height())
        return false;
    // A strip along the right edge never starts a drag, whatever lies under it.
    if (at.x() >= vp->width() - kRightReserve)
        return false;
    // Everything with an interaction of its own blocks: marked views, child views of a row
    // (avatar, cards, buttons), a row's bubble, event rows and the divider and time slots.
    for (QWidget* w = widget; w && w != vp; w = w->parentWidget()) {
        if (isMarqueeStartBlocker(w))
            return false;
        if (w->objectName().startsWith(u"management-event:"_s))
            return false;
        // Only a press delivered to the row itself can pass, and then only beside the rectangle of
        // its message surface.
        if (auto* row = qobject_cast<RoomMessageRow*>(w)) {
            if (widget != row)
                return false;
            const QPointF local = row->mapFrom(vp, at.toPoint());
            if (row->partRect(roomMessageSurfaceKey(row->inputs().row)).contains(local))
                return false;
        }
        // A direct child of the viewport that was itself pressed is refused, while the bare
        // viewport skips the loop and is accepted.
        if (w->parentWidget() == vp && w == widget)
            return false;
    }
    return true;
}

// A press is never consumed, so the widget below still gets its click. Moves and the release are
// swallowed only once the box is active; before that they pass through as ordinary mouse input.
bool RoomMarqueeGestureRecognizer::eventFilter(QObject* watched, QEvent* event)
{
    auto* vp = viewport();
    if (!vp)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* w = qobject_cast<QWidget*>(watched);
        auto* e = static_cast<QMouseEvent*>(event);
        if (!w || tracking() || (w != vp && !vp->isAncestorOf(w)))
            return false;
        if (e->pointingDevice() && e->pointingDevice()->type() != QInputDevice::DeviceType::Mouse)
            return false;
        // Comparing the full button state also refuses a left press made while another button is
        // held.
        if (e->button() != Qt::LeftButton || e->buttons() != Qt::LeftButton)
            return false;
        const QPointF at = toViewport(vp, w, e);
        if (startAllowed(w, at))
            press(at);
        return false;
    }
    case QEvent::MouseMove: {
        auto* w = qobject_cast<QWidget*>(watched);
        if (!tracking() || !w)
            return false;
        move(toViewport(vp, w, static_cast<QMouseEvent*>(event)));
        return m_active;
    }
    case QEvent::MouseButtonRelease: {
        if (!tracking() || !qobject_cast<QWidget*>(watched))
            return false;
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            return false;
        // Read before release(), which resets m_active.
        const bool wasActive = m_active;
        release();
        return wasActive;
    }
    case QEvent::KeyPress: {
        auto* e = static_cast<QKeyEvent*>(event);
        if (m_active && e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
            cancel();
            return true;
        }
        return false;
    }
    // The button may be released in another application, so the gesture ends here instead of
    // waiting for a release.
    case QEvent::ApplicationDeactivate:
        cancel();
        return false;
    default: return false;
    }
}

void RoomMarqueeGestureRecognizer::press(QPointF at)
{
    auto* t = m_params.timeline;
    if (!viewport())
        return;
    m_origin = at;
    m_pointer = at;
    // Fixed in content space at the press; converting it later would use a scroll offset that may
    // have changed.
    m_anchor = geo::viewportPointToContent(RoomAxisDirection::Up, at, t->offset(), t->viewportHeight());
    m_targets.clear();
    m_seqs.clear();
    m_active = false;
    m_limitWarned = false;
}

void RoomMarqueeGestureRecognizer::move(QPointF at)
{
    auto* vp = viewport();
    if (!vp || !m_origin) {
        cancel();
        return;
    }
    // Clamped so the box ends at the viewport's edge: with a width of 600, a pointer at x 750
    // counts as 600.
    m_pointer = QPointF(std::clamp<qreal>(at.x(), 0, vp->width()), std::clamp<qreal>(at.y(), 0, vp->height()));
    if (!m_active) {
        if (!geo::exceedsActivationSlop(*m_origin, *m_pointer))
            return;
        m_active = true;
        QWidget* focused = QApplication::focusWidget();
        // Remembers who had the focus, but not the marquee's own widget, since giving the focus
        // back to that would leave it stuck there.
        m_restoreFocus = focused != m_focus ? focused : nullptr;
        if (m_focus)
            m_focus->setFocus(Qt::OtherFocusReason);
        m_lastTickMicros = 0;
        m_ticker.startRepeating(kTickMs, [this] { tick(); });
        if (m_painter) {
            m_painter->setGeometry(vp->rect());
            m_painter->show();
            m_painter->raise();
        }
    }
    refresh();
}

// Merges the rows measured now into those met earlier in the drag. Rows that have scrolled out of
// the measurement keep their content rectangle and can therefore still be hit.
void RoomMarqueeGestureRecognizer::refresh()
{
    auto* t = m_params.timeline;
    if (!m_active || !t || !viewport())
        return;
    if (!m_anchor || !m_pointer) {
        cancel();
        return;
    }
    const qreal offset = t->offset();
    const qreal extent = t->viewportHeight();
    const auto axis = RoomAxisDirection::Up;
    if (m_params.measure) {
        for (const auto& [seq, viewportRect] : m_params.measure()) {
            const QRectF content = geo::normalizedRect(geo::viewportPointToContent(axis, viewportRect.topLeft(), offset, extent),
                geo::viewportPointToContent(axis, viewportRect.bottomRight(), offset, extent));
            auto held = m_targets.constFind(seq);
            if (held != m_targets.cend()) {
                // Drift of up to 1 px is taken as rounding. A corner moved by (0.6, 0.6) is about
                // 0.85 away and passes; a row pushed down by 30 ends the drag, because rectangles
                // stored earlier no longer match the layout.
                const QPointF d = held->contentRect.topLeft() - content.topLeft();
                if (std::hypot(d.x(), d.y()) > 1 || std::abs(held->contentRect.width() - content.width()) > 1
                    || std::abs(held->contentRect.height() - content.height()) > 1) {
                    // The layout moved under the drag.
                    cancel();
                    return;
                }
            }
            m_targets.insert(seq, RoomMarqueeTarget { seq, content, viewportRect });
        }
    }
    const QRectF rect = geo::normalizedRect(*m_anchor, geo::viewportPointToContent(axis, *m_pointer, offset, extent));
    std::vector<RoomMarqueeTarget> targets(m_targets.cbegin(), m_targets.cend());
    // Gives the hit test the targets in ascending seq.
    std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
    const auto result = geo::hitTargets(axis, m_params.isSelectable, rect, targets);
    m_seqs = result.selectedSeqs();
    if (m_painter)
        m_painter->setRect(geo::contentRectToViewport(axis, rect, offset, extent));
    // The flag limits the notice to one per drag, although refresh() runs again on each move.
    if (result.truncated && !m_limitWarned) {
        m_limitWarned = true;
        if (m_params.onLimit)
            m_params.onLimit();
    }
}

// When the list has scrolled, the resting pointer covers a new content point, so the box must be
// recomputed without a mouse move.
void RoomMarqueeGestureRecognizer::tick()
{
    auto* t = m_params.timeline;
    if (!m_active || !t || !m_pointer || !viewport() || !roomEdgeScrollTick(t, m_pointer->y(), m_lastTickMicros))
        return;
    if (m_params.onScrolledByDrag)
        m_params.onScrolledByDrag();
    refresh();
}

// A drag reports its messages, or nothing if none were hit; a press that never passed the slop
// counts as a click. In both cases onEnded runs first, from within cancel().
void RoomMarqueeGestureRecognizer::release()
{
    if (m_active) {
        // Copied because cancel() empties m_seqs.
        const QList<qint64> seqs = m_seqs;
        cancel();
        if (!seqs.isEmpty() && m_params.onSelected)
            m_params.onSelected(seqs);
        return;
    }
    cancel();
    if (m_params.onClick)
        m_params.onClick();
}

void RoomMarqueeGestureRecognizer::cancel(bool restoreFocus)
{
    // Makes a call without a running gesture harmless and keeps onEnded to one call per gesture.
    if (!tracking() && !m_active)
        return;
    m_ticker.cancel();
    m_lastTickMicros = 0;
    m_origin.reset();
    m_anchor.reset();
    m_pointer.reset();
    m_active = false;
    m_limitWarned = false;
    m_seqs.clear();
    m_targets.clear();
    if (m_painter) {
        m_painter->setRect(std::nullopt);
        m_painter->hide();
    }
    // Focus returns only to a widget that still exists, is visible and accepts focus; otherwise
    // the marquee's widget just lets go of it.
    QPointer<QWidget> previous = std::exchange(m_restoreFocus, nullptr);
    if (restoreFocus && previous && previous->isVisible() && previous->focusPolicy() != Qt::NoFocus)
        previous->setFocus(Qt::OtherFocusReason);
    else if (m_focus && m_focus->hasFocus())
        m_focus->clearFocus();
    // Called last, so the callback finds the gesture already cleared.
    if (m_params.onEnded)
        m_params.onEnded();
}

} // namespace pelican
