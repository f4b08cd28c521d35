#pragma once

#include "core/clock.h"
#include "state/room/room_marquee_geometry.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace pelican {

class RoomTimelineView;

/// Paints the drag-selection rectangle: black at 9 %, corner radius min(6, half the shortest
/// side); nothing for an empty rectangle. Lets the pointer through.
class RoomMarqueePainter : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb kColor = 0x17000000;
    static constexpr qreal kRadius = 6;
    explicit RoomMarqueePainter(QWidget* parent = nullptr);
    void setRect(std::optional<QRectF> rect);
    const std::optional<QRectF>& rect() const { return m_rect; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QRectF> m_rect;
};

/// The desktop drag selection over the room timeline: a primary-button press on empty space
/// (not in the rightmost 16 px, not on a bubble or any start blocker), a drag of more than 6 px,
/// the bubbles whose vertical extent the rectangle overlaps collected in screen order (at most
/// 100), edge auto-scroll of at most 720 px/s on the clock, Escape and layout moves cancel.
/// It watches the application's mouse and key events that reach the timeline's viewport.
class RoomMarqueeGestureRecognizer : public QObject {
    Q_OBJECT
public:
    static constexpr int kRightReserve = 16;
    static constexpr int kTickMs = 16;

    struct Params {
        /// The list dragged over; none: no drag starts.
        RoomTimelineView* timeline = nullptr;
        /// Drag selection is offered now (desktop, forwarding wired, not in multi-select, room
        /// not ended, the room is the one viewed).
        /// Absent: no drag starts.
        std::function<bool()> enabled {};
        /// The bubbles built now: seq and rectangle in viewport coordinates.
        /// Absent: a drag hits nothing.
        std::function<std::vector<std::pair<qint64, QRectF>>()> measure {};
        /// Absent: every bubble hit is selectable.
        std::function<bool(qint64 seq)> isSelectable {};
        /// The release of an active drag with its hits (top first); never called with none.
        /// Absent: a drag selects nothing.
        std::function<void(QList<qint64> seqs)> onSelected {};
        /// More than 100 hits: once per drag.
        std::function<void()> onLimit {};
        /// A release before activation.
        std::function<void()> onClick {};
        /// The list scrolled under a drag.
        std::function<void()> onScrolledByDrag {};
        /// A tracked pointer went (release, cancel, Escape), after the state was cleared.
        std::function<void()> onEnded {};
    };

    explicit RoomMarqueeGestureRecognizer(Params params, QObject* parent = nullptr);
    ~RoomMarqueeGestureRecognizer() override;

    bool tracking() const { return m_origin.has_value(); }
    bool active() const { return m_active; }
    QList<qint64> hits() const { return m_seqs; }
    RoomMarqueePainter* painter() const { return m_painter; }
    QWidget* focusNode() const { return m_focus; }
    /// Ends a drag without selecting; gives the focus back to what had it.
    void cancel(bool restoreFocus = true);
    /// Whether a press at `viewportPos` on `widget` may start a drag.
    bool startAllowed(QWidget* widget, QPointF viewportPos) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void press(QPointF viewportPos);
    void move(QPointF viewportPos);
    void release();
    void refresh();
    void tick();
    QWidget* viewport() const;

    Params m_params;
    /// The list may go first when the page is torn down.
    QPointer<QWidget> m_viewport;
    QPointer<RoomMarqueePainter> m_painter;
    QPointer<QWidget> m_focus;
    QPointer<QWidget> m_restoreFocus;
    std::optional<QPointF> m_origin;
    std::optional<QPointF> m_anchor;
    std::optional<QPointF> m_pointer;
    bool m_active = false;
    bool m_limitWarned = false;
    QList<qint64> m_seqs;
    QHash<qint64, RoomMarqueeTarget> m_targets;
    Timer m_ticker;
    qint64 m_lastTickMicros = 0;
};

} // namespace pelican
