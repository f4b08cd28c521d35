/*
 * Keeps virtual time and a map of pending timers that fire only while time is advanced. Each
 * advance picks the earliest due timer, moves the time to it, runs its callback and drains the Qt
 * event loop before looking again, so timers started on the way can still fire within the same
 * advance.
 */
#include "support/fake_clock.h"

#include <QCoreApplication>
#include <QEvent>

namespace pelican::test {

FakeClock::FakeClock(qint64 startMicros)
    : m_now(startMicros)
    , m_override(*this)
{
}

FakeClock::~FakeClock()
{
    // Callbacks dropped with the timers may own timers of their own; those must find us gone.
    retire();
    auto timers = std::move(m_timers);
    m_timers.clear();
}

Clock::TimerId FakeClock::startTimer(qint64 ms, std::function<void()> fn, bool repeating)
{
    const TimerId id = m_nextId++;
    const qint64 interval = std::max<qint64>(ms, 0) * 1000;
    // A repeating timer of 0 ms still steps by 1 microsecond; otherwise its due time would never
    // pass the target and advancing would not end.
    m_timers.emplace(id, Entry { m_now + interval, std::max<qint64>(interval, 1), repeating, std::move(fn) });
    return id;
}

void FakeClock::cancelTimer(TimerId id)
{
    m_timers.erase(id);
}

qint64 FakeClock::nextDueMicros() const
{
    qint64 next = -1;
    for (const auto& [id, entry] : m_timers) {
        if (next < 0 || entry.due < next)
            next = entry.due;
    }
    return next;
}

int FakeClock::timersDueAt(qint64 micros) const
{
    int n = 0;
    for (const auto& [id, entry] : m_timers)
        n += entry.due == micros;
    return n;
}

void FakeClock::advance(qint64 ms)
{
    advanceMicros(ms * 1000);
}

void FakeClock::advanceMicros(qint64 us)
{
    const qint64 target = m_now + us;
    drainEvents();
    for (;;) {
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            // The strict comparison lets the lower id, the timer started first, win a tie.
            if (it->second.due <= target && (next == m_timers.end() || it->second.due < next->second.due))
                next = it;
        }
        if (next == m_timers.end())
            break;
        // After a jump forward a timer may be overdue; time must not run back to it.
        m_now = std::max(m_now, next->second.due);
        // Taken out of the entry first, because the callback may cancel its own timer.
        std::function<void()> fn;
        if (next->second.repeating) {
            next->second.due += next->second.interval;
            fn = next->second.fn;
        } else {
            fn = std::move(next->second.fn);
            m_timers.erase(next);
        }
        fn();
        drainEvents();
    }
    m_now = std::max(m_now, target);
    drainEvents();
}

void drainEvents()
{
    // Handling events can post further ones, hence several rounds.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace pelican::test
