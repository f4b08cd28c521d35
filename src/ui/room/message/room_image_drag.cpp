/*
 * Lets a room image be dragged onto a drop target inside the same window. An event filter on the
 * source turns a left press and enough movement into a drag, then feeds moves and the release to
 * it. While it runs, the source is dimmed and holds the mouse, a picture card follows the pointer
 * in the overlay layer, and the target below is told when the pointer enters or leaves. The
 * release clears all of this before the drop is offered and the outcome is signalled.
 */
#include "ui/room/message/room_image_drag.h"

#include "core/spawn.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "ui/kit/overlays/overlay_layer.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace pelican {

namespace {

// The one drag under way in the whole program, not owned. It must be cleared wherever a drag ends,
// as a stale value would keep others from starting.
RoomImageDrag* g_running = nullptr;

Task<> loadFeedbackImage(QPointer<RoomImageDragFeedback> view, NetworkImageCache* cache, QString url, int width,
    std::function<void(QImage)> done)
{
    QImage image;
    try {
        image = co_await cache->load(QUrl(url), width);
    } catch (const std::exception&) {
    }
    // The card may be deleted while the load is waiting. `done` uses the bare card pointer, so it
    // may run only after this check.
    if (view)
        done(image);
}

} // namespace

RoomImageDragFeedback::RoomImageDragFeedback(QString url, int decodeWidth, QWidget* parent)
    : QWidget(parent)
    , m_url(std::move(url))
    , m_decodeWidth(decodeWidth)
{
    setObjectName(QStringLiteral("room-image-drag-feedback"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Room for the badge beyond the corner and the shadow.
    setFixedSize(96 + 20, 96 + 24);
}

void RoomImageDragFeedback::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Looked up on showing and not in the constructor, since the card is created without a parent
    // and has nothing above it to search until it is inserted.
    auto* cache = NetworkImageCacheScope::maybeOf(this);
    if (!cache || !m_image.isNull())
        return;
    // A cached image is in place before the first paint, so the placeholder does not flash up.
    if (auto hit = cache->cached(QUrl(m_url), m_decodeWidth)) {
        m_image = *hit;
        return;
    }
    spawn(loadFeedbackImage(this, cache, m_url, m_decodeWidth, [this](QImage image) {
        m_image = std::move(image);
        update();
    }));
}

void RoomImageDragFeedback::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card(0, 0, 96, 96);
    // Three faint shapes, largest first, overlap to a shadow that is darkest near the card and
    // fades outwards.
    for (int i = 3; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 14));
        p.drawRoundedRect(card.translated(0, 6).adjusted(-i * 2, -i * 2 + 4, i * 2, i * 2), 12 + i, 12 + i);
    }
    QPainterPath clip;
    clip.addRoundedRect(card, 12, 12);
    p.fillPath(clip, Qt::white);
    p.save();
    p.setClipPath(clip);
    if (!m_image.isNull()) {
        // Fills the square and keeps the proportions: a 200 by 100 image becomes 192 by 96,
        // centred, with 48 cut off at each side by the clip.
        const QSizeF s = m_image.size().toSizeF().scaled(card.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(card.center() - QPointF(s.width() / 2, s.height() / 2), s), m_image);
    } else {
        p.fillRect(card, QColor::fromRgba(0xFFEDEAE5));
        QPen pen(QColor::fromRgba(0xFF9A9A9A), 1.6);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(card.center() - QPointF(12, 10), QSizeF(24, 20)), 3, 3);
        p.drawEllipse(QRectF(card.center() + QPointF(2, -6), QSizeF(5, 5)));
    }
    p.restore();
    // The badge spans 76 to 102 on both axes, so it sticks out 6 beyond the corner; the clip must
    // be gone by now.
    const QRectF badge(96 + 6 - 26, 96 + 6 - 26, 26, 26);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawEllipse(badge.translated(0, 3).adjusted(-1, -1, 1, 1));
    p.setBrush(QColor::fromRgba(0xFF20B26B));
    p.drawEllipse(badge);
    QPen plus(Qt::white, 2.2);
    plus.setCapStyle(Qt::RoundCap);
    p.setPen(plus);
    p.drawLine(badge.center() + QPointF(-6, 0), badge.center() + QPointF(6, 0));
    p.drawLine(badge.center() + QPointF(0, -6), badge.center() + QPointF(0, 6));
}

RoomImageDrag::RoomImageDrag(QWidget* source, RoomImageDragRef ref, QString url, int decodeWidth)
    : QObject(source)
    , m_source(source)
    , m_ref(std::move(ref))
    , m_url(std::move(url))
    , m_decodeWidth(decodeWidth)
{
    source->installEventFilter(this);
}

RoomImageDrag::~RoomImageDrag()
{
    // Reached in mid-drag when the source is destroyed, as the source is the parent. `finish` does
    // not run then.
    if (g_running == this)
        g_running = nullptr;
    if (m_feedback)
        m_feedback->deleteLater();
}

bool RoomImageDrag::isRunning()
{
    return g_running != nullptr;
}

bool RoomImageDrag::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_source)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && !m_dragging)
            m_pressAt = e->globalPosition().toPoint();
        // The press is noted but passed on, so the source still handles an ordinary click.
        return false;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        const QPoint at = e->globalPosition().toPoint();
        if (m_dragging) {
            follow(at);
            return true;
        }
        // The distance is the sum of both axes: 6 across and 5 down make 11, enough for a start
        // distance of 10. A drag running elsewhere blocks the start.
        if (m_pressAt && (e->buttons() & Qt::LeftButton) && !isRunning()
            && (at - *m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
            start(at);
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        m_pressAt.reset();
        if (m_dragging && e->button() == Qt::LeftButton) {
            finish(e->globalPosition().toPoint());
            return true; // the release ends the drag, it is no tap
        }
        return false;
    }
    default:
        return false;
    }
}

void RoomImageDrag::start(QPoint globalPos)
{
    m_dragging = true;
    g_running = this;
    // Keeps moves and the release coming to the source, and so to this filter, once the pointer
    // has left it.
    m_source->grabMouse();
    m_dim = new QGraphicsOpacityEffect(m_source);
    m_dim->setOpacity(0.45);
    // The widget takes ownership of the effect; setting a null effect at the end deletes it.
    m_source->setGraphicsEffect(m_dim);
    if (auto* layer = OverlayLayer::of(m_source)) {
        m_feedback = new RoomImageDragFeedback(m_url, m_decodeWidth);
        // Must be set before the insertion, because the placement callback reads it. Later layouts
        // of the overlay call for the latest pointer position, so they do not throw the card back
        // to its start.
        m_pointer = globalPos;
        layer->insert(m_feedback, [this](const QRect&, const QWidget& entry) {
            const QPoint local = entry.parentWidget() ? entry.parentWidget()->mapFromGlobal(m_pointer) : m_pointer;
            return QRect(local - RoomImageDragFeedback::kHotSpot, entry.size());
        });
        m_feedback->show();
    }
    // Also marks a target that already lies under the pointer, without waiting for the next move.
    follow(globalPos);
}

void RoomImageDrag::follow(QPoint globalPos)
{
    m_pointer = globalPos;
    if (m_feedback && m_feedback->parentWidget())
        m_feedback->move(m_feedback->parentWidget()->mapFromGlobal(globalPos) - RoomImageDragFeedback::kHotSpot);
    const auto [widget, target] = targetAt(globalPos);
    setOver(widget, target);
}

std::pair<QWidget*, RoomImageDropTarget*> RoomImageDrag::targetAt(QPoint globalPos) const
{
    QWidget* window = m_source->window();
    // The card ignores mouse events, so `childAt` looks through it to what lies below. Walking up
    // the parents lets a target be hit through its own children, and the innermost target wins.
    for (QWidget* w = window->childAt(window->mapFromGlobal(globalPos)); w; w = w->parentWidget()) {
        if (auto* target = dynamic_cast<RoomImageDropTarget*>(w))
            return { w, target };
    }
    return { nullptr, nullptr };
}

void RoomImageDrag::setOver(QWidget* widget, RoomImageDropTarget* target)
{
    // Moves within one target are not reported again.
    if (m_over == widget)
        return;
    // The old target hears of the leave before the new one hears of the entry, so two are never
    // marked at once.
    if (m_over)
        if (auto* old = dynamic_cast<RoomImageDropTarget*>(m_over.data()))
            old->roomImageDragOver(m_ref, false);
    m_over = widget;
    if (target)
        target->roomImageDragOver(m_ref, true);
}

void RoomImageDrag::finish(QPoint globalPos)
{
    // The drag is over before any outside code is called: a handler of the drop or of `dropped`
    // finds `isRunning` false and the mouse released.
    m_dragging = false;
    if (g_running == this)
        g_running = nullptr;
    m_source->releaseMouse();
    m_source->setGraphicsEffect(nullptr);
    if (m_feedback) {
        // Hidden at once, since the deletion waits for the event loop.
        m_feedback->hide();
        m_feedback->deleteLater();
    }
    // The target loses its drag-over state before it is asked to accept the image.
    setOver(nullptr, nullptr);
    bool accepted = false;
    // Looked up afresh at the release point. Without a target there, `accepted` stays false and
    // the signal is still sent.
    if (auto* target = targetAt(globalPos).second)
        accepted = target->acceptRoomImageDrop(m_ref);
    Q_EMIT dropped(accepted);
}

} // namespace pelican
