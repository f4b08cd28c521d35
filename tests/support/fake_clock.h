#pragma once

#include "core/clock.h"

#include <map>

namespace pelican::test {

/// Virtual time for tests. Installs itself as the ambient clock while alive.
/// `advance(ms)` fires due timers in time order and runs the event loop between them.
class FakeClock final : public Clock {
public:
    /// Starts at 2026-01-02 03:04:05.000 local time unless told otherwise.
    explicit FakeClock(qint64 startMicros = kDefaultStart);
    ~FakeClock() override;

    qint64 nowMicros() const override { return m_now; }
    TimerId startTimer(qint64 ms, std::function<void()> fn, bool repeating) override;
    void cancelTimer(TimerId id) override;

    void advance(qint64 ms);
    void advanceMicros(qint64 us);
    /// Sets the wall time without firing timers (a clock jump).
    void setNowMicros(qint64 us) { m_now = us; }
    int pendingTimers() const { return int(m_timers.size()); }
    /// When the earliest pending timer fires, or -1 when none is pending; lets a test wait for
    /// code on another event path to arm its timer before time moves.
    qint64 nextDueMicros() const;
    /// How many pending timers fire exactly at `micros`.
    int timersDueAt(qint64 micros) const;

    static constexpr qint64 kDefaultStart = 1767294245000000; // 2026-01-01T19:04:05Z

private:
    struct Entry {
        qint64 due;
        qint64 interval;
        bool repeating;
        std::function<void()> fn;
    };
    std::map<TimerId, Entry> m_timers;
    TimerId m_nextId = 1;
    qint64 m_now;
    ClockOverride m_override;
};

/// Runs posted events and deferred deletes once.
void drainEvents();

} // namespace pelican::test
