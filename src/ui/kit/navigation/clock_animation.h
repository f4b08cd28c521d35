#pragma once

#include "core/clock.h"

#include <QEasingCurve>

#include <functional>

namespace pelican {

/// One eased run from 0 to 1 on the ambient clock, so tests drive it with virtual time. Each
/// frame hands the eased progress to `step`; the last frame hands 1 and then `done` runs.
/// A duration of 0 or less (reduced motion) runs both at once. Cancelled when destroyed.
class ClockAnimation {
public:
    static constexpr int kFrameMs = 16;

    void start(int ms, QEasingCurve curve, std::function<void(qreal)> step, std::function<void()> done = {});
    /// Stops where it is; neither `step` nor `done` runs again.
    void cancel() { m_timer.cancel(); }
    bool isRunning() const { return m_timer.isActive(); }

private:
    Timer m_timer;
};

/// The platform's plain ease-out (cubic Bézier 0, 0, 0.58, 1).
QEasingCurve easeOutCurve();

} // namespace pelican
