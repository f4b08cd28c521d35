#pragma once

#include "scribe/scribe_list_format.h"
#include "scribe/scribe_meeting_record.h"
#include "ui/kit/navigation/clock_animation.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace pelican {

class DetailTouch;

/// The text and fill colours of a badge tone.
struct ScribeToneColors {
    QColor text;
    QColor fill;
    QColor stripe;
};
ScribeToneColors scribeToneColors(ScribeTone tone);

/// A white card with 16-pixel corners, a faint shadow and a 4-pixel stripe of `accent` along
/// its left edge; highlighted, the stripe runs from 0xFFFF7A5C to `accent` and a warm border
/// rims the card.
class ScribeCardSurface : public QWidget {
    Q_OBJECT
public:
    ScribeCardSurface(QColor accent, QWidget* child, bool highlighted = false, QWidget* parent = nullptr);
    const QColor& accent() const { return m_accent; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_accent;
    bool m_highlighted;
};

/// A small rounded label in 11-pixel semibold text.
QLabel* scribeBadge(const QString& text, const QColor& textColor, const QColor& fill);
/// The 44-pixel light-red tile with the mic icon, or the calendar.
QWidget* scribeListIcon(bool calendar = false);

/// The swipe-to-delete of a booked card: where the card and the delete strip lie, where a drag
/// or a release leaves the card, and what a point hits.
struct ScribeSwipe {
    static constexpr double kOpen = -76;
    static constexpr double kSnap = -40;
    static constexpr double kFlingVelocity = -200;
    static constexpr int kSlideMs = 150;

    enum class Hit { Card, Delete };
    struct Geometry {
        QRectF card;
        QRectF strip;
    };

    /// The offset after a drag of `dx` pixels, within -76 and 0.
    static double dragged(double offset, double dx);
    /// Where a release at `velocity` pixels per second settles.
    static double settled(double offset, double velocity);
    static Geometry layout(const QSizeF& size, double offset);
    static Hit hitTest(const Geometry& geometry, const QPointF& point);
};

/// One meeting row of the list: title and status badge, the transcription progress, summary,
/// to-dos, the meta line, the record and upload buttons of a booked meeting, and the swipe that
/// shows "删除" for a booked meeting the user may delete.
class ScribeListCard : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onOpen;
        std::function<void()> onPick;
        std::function<void()> onDelete;
    };

    ScribeListCard(ScribeMeetingRecord row, Actions actions, QWidget* parent = nullptr);

    const ScribeMeetingRecord& row() const { return m_row; }
    bool canSwipe() const { return m_swipe; }
    double offset() const { return m_offset; }
    /// The percentage drawn for a status-2 row (none otherwise).
    std::optional<int> percent() const { return m_percent; }
    QString badgeText() const;
    DetailTouch* recordButton() const { return m_record; }
    DetailTouch* deleteButton() const { return m_delete; }
    QWidget* surface() const { return m_surface; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void place();
    void slideTo(double target);
    void tap();

    ScribeMeetingRecord m_row;
    Actions m_actions;
    bool m_booked = false;
    bool m_swipe = false;
    std::optional<int> m_percent;
    QLabel* m_badge = nullptr;
    QLabel* m_meta = nullptr;
    ScribeCardSurface* m_surface = nullptr;
    DetailTouch* m_record = nullptr;
    DetailTouch* m_upload = nullptr;
    DetailTouch* m_delete = nullptr;
    double m_offset = 0;
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;
    double m_lastX = 0;
    qint64 m_lastMicros = 0;
    double m_velocity = 0;
    ClockAnimation m_slide;
};

} // namespace pelican
