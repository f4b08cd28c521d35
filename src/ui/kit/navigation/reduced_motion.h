#pragma once

#include <QObject>

namespace pelican {

/// The platform's request to reduce or disable animations, handed down a widget tree.
class ReducedMotionScope : public QObject {
    Q_OBJECT
public:
    ReducedMotionScope(bool reduce, QObject* node);
    bool reduceMotion() const { return m_reduce; }
    void setReduceMotion(bool reduce);

Q_SIGNALS:
    void reduceMotionChanged();

private:
    bool m_reduce;
};

/// True when the nearest scope above `context` asks for reduced motion; else the process-wide
/// default (`setDefaultReducedMotion`, off unless the platform said so).
bool prefersReducedMotion(const QObject* context);
void setDefaultReducedMotion(bool reduce);

/// The duration to animate for: `ms`, or 0 when motion is reduced.
int motionDuration(const QObject* context, int ms);

} // namespace pelican
