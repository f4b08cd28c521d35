/*
 * Runs a timed animation on a repeating timer, taking progress from elapsed clock time instead of
 * counting ticks, so a late tick does not stretch the run.
 */
#include "ui/kit/navigation/clock_animation.h"

#include <QPointF>

#include <algorithm>

namespace pelican {

void ClockAnimation::start(int ms, QEasingCurve curve, std::function<void(qreal)> step, std::function<void()> done)
{
    m_timer.cancel();
    if (ms <= 0) {
        if (step)
            step(1);
        if (done)
            done();
        return;
    }
    const qint64 startMicros = clock().nowMicros();
    m_timer.startRepeating(kFrameMs, [this, ms, startMicros, curve, step = std::move(step), done = std::move(done)] {
        // At 50 ms into a 200 ms run this gives 0.25; the clamp holds a late tick at 1, which ends
        // the run.
        const qreal t = std::clamp<qreal>((clock().nowMicros() - startMicros) / 1000.0 / ms, 0, 1);
        if (t < 1) {
            if (step)
                step(curve.valueForProgress(t));
            return;
        }
        // The owner may go away in `done`: nothing of this object is used after it.
        const auto last = done;
        // Stopped before `last` runs, so a new run started from there is not cancelled here.
        m_timer.cancel();
        if (step)
            step(1);
        if (last)
            last();
    });
}

QEasingCurve easeOutCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

} // namespace pelican
