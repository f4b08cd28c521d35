/*
 * Turns a downward left-button drag over a scroll area into a refresh. An event filter on the
 * viewport and the widgets inside it records the press, follows the moves and settles the pull on
 * release, while m_pulled drives the indicator's arc, visibility and position. Past the trigger
 * distance the refresh task is spawned, and its completion callback puts the indicator away.
 * m_originY marks a tracked press, m_pulling one that has become a pull, and m_refreshing keeps
 * new presses from being tracked until the task ends.
 */
#include "ui/workbench/sdui_pull_refresh.h"

#include "core/spawn.h"
#include "ui/workbench/workbench_tokens.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// Both callables are taken by value so that they live in the coroutine's frame across the
// suspension, even if the object that started the refresh is destroyed meanwhile.
Task<> sduiRunPullRefresh(SduiPullToRefresh::Refresh refresh, std::function<void()> done)
{
    try {
        co_await refresh();
    } catch (const std::exception&) {
        // The page reports its own load failures.
    }
    done();
}

} // namespace

SduiPullToRefresh::SduiPullToRefresh(QAbstractScrollArea* area, QColor color, Refresh refresh)
    : QObject(area)
    , m_area(area)
    , m_indicator(new SduiPullIndicator(std::move(color), area))
    , m_refresh(std::move(refresh))
{
    m_indicator->hide();
    watch(area->viewport());
}

SduiPullToRefresh::~SduiPullToRefresh() = default;

// Mouse events go to the innermost widget under the pointer, so the filter has to sit on the whole
// widget subtree and not just on the viewport. Watching an object twice is harmless, since Qt
// drops the earlier entry of the same filter.
void SduiPullToRefresh::watch(QObject* object)
{
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType())
            watch(child);
    }
}

bool SduiPullToRefresh::atTop() const
{
    const QScrollBar* bar = m_area ? m_area->verticalScrollBar() : nullptr;
    return bar && bar->value() <= bar->minimum();
}

bool SduiPullToRefresh::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    // Content built after the constructor is picked up here; a watched child reports its own later
    // children the same way.
    case QEvent::ChildAdded:
        if (auto* child = static_cast<QChildEvent*>(event)->child(); child && child->isWidgetType())
            watch(child);
        break;
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        // The press is only noted and still reaches its widget. One made away from the top leaves
        // m_originY empty, so that gesture cannot become a pull even if the list reaches the top
        // during it.
        if (e->button() == Qt::LeftButton && !m_refreshing && atTop()) {
            m_originY = e->globalPosition().y();
            m_pressed = qobject_cast<QWidget*>(watched);
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!m_originY || !(e->buttons() & Qt::LeftButton))
            break;
        const qreal dy = e->globalPosition().y() - *m_originY;
        // These conditions only hold back the start. Once pulling, moving up again is still
        // consumed and shrinks the pull, down to 0 through the clamp.
        if (!m_pulling && (dy <= 0 || !atTop()))
            break;
        if (!m_pulling) {
            m_pulling = true;
            // The press turned into a pull: the button under it must not click on release.
            if (auto* button = qobject_cast<QAbstractButton*>(m_pressed.data()))
                button->setDown(false);
        }
        const auto& t = workbenchTokens();
        setPulled(std::clamp<qreal>(dy * t.pullDragRatio, 0, t.pullMax));
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_originY) {
            const bool pulled = m_pulling;
            m_originY.reset();
            m_pressed = nullptr;
            if (pulled) {
                release();
                // A button let down at the pull's start ignores its release; nothing else sees it.
                return !qobject_cast<QAbstractButton*>(watched);
            }
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void SduiPullToRefresh::setPulled(qreal pulled)
{
    m_pulled = pulled;
    m_indicator->setProgress(std::min<qreal>(1, pulled / workbenchTokens().pullTrigger));
    m_indicator->setVisible(pulled > 0);
    place();
}

void SduiPullToRefresh::release()
{
    m_pulling = false;
    const auto& t = workbenchTokens();
    // A pull let go too early, or one without a refresh callable, just hides the indicator.
    if (m_pulled < t.pullTrigger || !m_refresh) {
        setPulled(0);
        return;
    }
    m_refreshing = true;
    // The indicator rests at the trigger distance while turning, even if it was pulled further.
    setPulled(t.pullTrigger);
    m_indicator->setTurning(true);
    // The task can outlive this object, so the callback checks a guarded pointer before touching
    // any state.
    const QPointer<SduiPullToRefresh> self(this);
    spawn(sduiRunPullRefresh(m_refresh, [self] {
        if (!self)
            return;
        self->m_refreshing = false;
        self->m_indicator->setTurning(false);
        self->setPulled(0);
    }));
}

void SduiPullToRefresh::place()
{
    if (!m_area)
        return;
    // At m_pulled 0 the indicator lies wholly above the area's top edge; when m_pulled equals
    // side, its top touches that edge.
    const qreal side = workbenchTokens().pullIndicator;
    // It comes down from above the top edge as the pull grows.
    m_indicator->setGeometry(int((m_area->width() - side) / 2), int(m_pulled - side), int(side), int(side));
    m_indicator->raise();
}

SduiPullIndicator::SduiPullIndicator(QColor color, QWidget* parent)
    : QWidget(parent)
    , m_color(std::move(color))
{
    setObjectName(u"sdui-pull-indicator"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SduiPullIndicator::setProgress(qreal progress)
{
    m_progress = progress;
    update();
}

void SduiPullIndicator::setTurning(bool turning)
{
    if (!turning) {
        m_turn.cancel();
        return;
    }
    // 12 degrees every 16 ms is 30 steps, or about half a second, for a full turn.
    m_turn.startRepeating(16, [this] {
        m_angle = (m_angle + 12) % 360;
        update();
    });
}

void SduiPullIndicator::paintEvent(QPaintEvent*)
{
    const auto& t = workbenchTokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(QPen(QColor(0, 0, 0, 24), 1));
    p.setBrush(Qt::white);
    p.drawEllipse(disc);
    QPen arc(m_color, t.pullStroke);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    p.setBrush(Qt::NoBrush);
    const QRectF ring = disc.adjusted(9, 9, -9, -9);
    const int span = turning() ? 270 : int(300 * m_progress);
    // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock, so 90 starts
    // at the top and the negative span runs clockwise. A progress of 0.5 gives a span of 150
    // degrees, passed as -2400.
    p.drawArc(ring, (90 - m_angle) * 16, -span * 16);
}

} // namespace pelican
