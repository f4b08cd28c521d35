/*
 * Provides the ambient clock, its system implementation over QTimer, and the timer handle built on
 * both. Timer::arm asks clock() for the clock in force, keeps a handle to it and starts the timer
 * there. A clock shares a link holding its own address, which retire() nulls so that handles learn
 * it is gone.
 */
#include "core/clock.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>

namespace pelican {

namespace {
Clock* g_clockOverride = nullptr;
} // namespace

Clock::Clock()
    : m_link(std::make_shared<Clock*>(this))
{
}

Clock::~Clock() { retire(); }

void Clock::retire()
{
    // A SystemClock gets here twice, from its own destructor and again from ~Clock(), when the
    // link is already released.
    if (!m_link)
        return;
    *m_link = nullptr;
    m_link.reset();
}

QDateTime Clock::nowLocal() const
{
    return QDateTime::fromMSecsSinceEpoch(nowMillis(), Qt::LocalTime);
}

Clock& clock()
{
    if (g_clockOverride)
        return *g_clockOverride;
    static SystemClock system;
    return system;
}

// Overrides nest by remembering the previous one, so they must end in reverse order, and the given
// clock must outlive the override.
ClockOverride::ClockOverride(Clock& clock)
    : m_previous(g_clockOverride)
{
    g_clockOverride = &clock;
}

ClockOverride::~ClockOverride()
{
    g_clockOverride = m_previous;
}

struct SystemClock::Impl {
    TimerId nextId = 1;
    std::unordered_map<TimerId, QTimer*> timers;
};

SystemClock::SystemClock()
    : m_impl(std::make_unique<Impl>())
{
}

SystemClock::~SystemClock()
{
    retire();
    // Emptied before the deletes, because deleting a timer destroys its callback, whose captures
    // may run code that comes back to this clock.
    auto timers = std::move(m_impl->timers);
    m_impl->timers.clear();
    for (auto& [id, timer] : timers)
        delete timer;
}

qint64 SystemClock::nowMicros() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

Clock::TimerId SystemClock::startTimer(qint64 ms, std::function<void()> fn, bool repeating)
{
    const TimerId id = m_impl->nextId++;
    auto* timer = new QTimer;
    timer->setSingleShot(!repeating);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, repeating, fn = std::move(fn)] {
        // A one-shot leaves the map before fn runs, so cancelling its id from inside does nothing.
        // It needs deleteLater because the timer is still emitting and owns this very lambda.
        if (!repeating) {
            auto it = m_impl->timers.find(id);
            if (it != m_impl->timers.end()) {
                it->second->deleteLater();
                m_impl->timers.erase(it);
            }
        }
        fn();
    });
    m_impl->timers.emplace(id, timer);
    // QTimer takes an int: negative waits become 0 and long ones stop at 2147483647 ms, about 24.8
    // days.
    timer->start(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    return id;
}

void SystemClock::cancelTimer(TimerId id)
{
    auto it = m_impl->timers.find(id);
    if (it == m_impl->timers.end())
        return;
    it->second->stop();
    it->second->deleteLater();
    m_impl->timers.erase(it);
}

void Timer::cancel()
{
    if (m_id != 0) {
        if (auto* c = m_clock.get())
            c->cancelTimer(m_id);
    }
    m_id = 0;
}

void Timer::arm(qint64 ms, std::function<void()> fn, bool repeating)
{
    cancel();
    Clock& ambient = clock();
    // Remembers the clock used, so a later cancel goes there even if the ambient clock has changed
    // since.
    m_clock = ambient.handle();
    // A fired one-shot clears the handle before the callback runs, so the callback may restart it.
    m_id = ambient.startTimer(
        ms,
        [this, repeating, fn = std::move(fn)] {
            if (!repeating)
                m_id = 0;
            fn();
        },
        repeating);
}

} // namespace pelican
