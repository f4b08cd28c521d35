/*
 * Decides whether animations run: the nearest scope's setting wins over the process-wide default,
 * and a reduced result turns a duration such as 200 ms into 0.
 */
#include "ui/kit/navigation/reduced_motion.h"

#include "core/scope_lookup.h"

namespace pelican {

namespace {
bool g_defaultReduce = false;
} // namespace

ReducedMotionScope::ReducedMotionScope(bool reduce, QObject* node)
    : QObject(node)
    , m_reduce(reduce)
{
}

void ReducedMotionScope::setReduceMotion(bool reduce)
{
    // An unchanged value returns early, so listeners hear only of real changes.
    if (m_reduce == reduce)
        return;
    m_reduce = reduce;
    Q_EMIT reduceMotionChanged();
}

bool prefersReducedMotion(const QObject* context)
{
    if (auto* scope = findScope<ReducedMotionScope>(context))
        return scope->reduceMotion();
    return g_defaultReduce;
}

void setDefaultReducedMotion(bool reduce)
{
    g_defaultReduce = reduce;
}

int motionDuration(const QObject* context, int ms)
{
    return prefersReducedMotion(context) ? 0 : ms;
}

} // namespace pelican
