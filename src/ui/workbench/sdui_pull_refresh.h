#pragma once

#include "core/clock.h"
#include "core/task.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractScrollArea;

namespace pelican {

class SduiPullIndicator;

/// Pull-to-refresh over a vertical scroll area: a drag down while the list is at its top pulls
/// a round indicator in; let go past the trigger distance and `refresh` runs, the indicator
/// turning until it completes. A pull that starts on a button does not also click it.
class SduiPullToRefresh : public QObject {
    Q_OBJECT
public:
    using Refresh = std::function<Task<>()>;

    SduiPullToRefresh(QAbstractScrollArea* area, QColor color, Refresh refresh);
    ~SduiPullToRefresh() override;

    bool isRefreshing() const { return m_refreshing; }
    /// How far the indicator is pulled in, in pixels.
    qreal pulled() const { return m_pulled; }
    SduiPullIndicator* indicator() const { return m_indicator; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);
    bool atTop() const;
    void setPulled(qreal pulled);
    void release();
    void place();

    QPointer<QAbstractScrollArea> m_area;
    SduiPullIndicator* m_indicator;
    Refresh m_refresh;
    std::optional<qreal> m_originY;
    QPointer<QWidget> m_pressed;
    bool m_pulling = false;
    bool m_refreshing = false;
    qreal m_pulled = 0;
};

/// The round indicator: an arc (stroke 2.5) grown with the pull, turning while refreshing.
class SduiPullIndicator : public QWidget {
    Q_OBJECT
public:
    SduiPullIndicator(QColor color, QWidget* parent);
    void setProgress(qreal progress);
    void setTurning(bool turning);
    qreal progress() const { return m_progress; }
    bool turning() const { return m_turn.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    qreal m_progress = 0;
    int m_angle = 0;
    Timer m_turn;
};

} // namespace pelican
