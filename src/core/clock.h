#pragma once

#include "core/errors.h"
#include "core/task.h"

#include <QDateTime>

#include <coroutine>
#include <functional>
#include <memory>

namespace pelican {

/// Source of every timestamp, wait and timer, so tests run in virtual time.
/// Timer callbacks run on the thread of the event loop; they must not throw.
class Clock {
public:
    using TimerId = quint64;

    /// What a timer keeps of the clock it was armed on: null once that clock is gone, so a
    /// timer or delay that outlives its clock never calls it.
    class Handle {
    public:
        Handle() = default;
        Clock* get() const
        {
            const auto link = m_link.lock();
            return link ? *link : nullptr;
        }

    private:
        friend class Clock;
        explicit Handle(std::weak_ptr<Clock*> link)
            : m_link(std::move(link))
        {
        }
        std::weak_ptr<Clock*> m_link;
    };

    Clock();
    virtual ~Clock();
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    Handle handle() const { return Handle(m_link); }

    /// Wall time in epoch microseconds.
    virtual qint64 nowMicros() const = 0;
    qint64 nowMillis() const { return nowMicros() / 1000; }
    /// Local date and time of `nowMicros()` (milliseconds precision).
    QDateTime nowLocal() const;

    /// Starts a timer; `fn` runs after `ms` (and every `ms` when repeating) until cancelled.
    virtual TimerId startTimer(qint64 ms, std::function<void()> fn, bool repeating) = 0;
    /// Cancels a timer; unknown or fired one-shot ids are ignored.
    virtual void cancelTimer(TimerId id) = 0;

    /// Resumes the awaiting coroutine after `ms`. Destroying the suspended coroutine cancels it.
    auto delay(qint64 ms);

protected:
    /// Called first by a derived clock's destructor: timers dropped while it tears down its own
    /// state find the clock gone already.
    void retire();

private:
    std::shared_ptr<Clock*> m_link;
};

/// The ambient clock: the system clock unless a `ClockOverride` is in scope.
Clock& clock();

/// Replaces the ambient clock for its lifetime (tests).
class ClockOverride {
public:
    explicit ClockOverride(Clock& clock);
    ~ClockOverride();
    ClockOverride(const ClockOverride&) = delete;
    ClockOverride& operator=(const ClockOverride&) = delete;

private:
    Clock* m_previous;
};

/// Production clock over the system time and `QTimer`.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    qint64 nowMicros() const override;
    TimerId startTimer(qint64 ms, std::function<void()> fn, bool repeating) override;
    void cancelTimer(TimerId id) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// A timer handle on the ambient clock (taken at start); cancels itself when destroyed.
class Timer {
public:
    Timer() = default;
    ~Timer() { cancel(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void start(qint64 ms, std::function<void()> fn) { arm(ms, std::move(fn), false); }
    void startRepeating(qint64 ms, std::function<void()> fn) { arm(ms, std::move(fn), true); }
    void cancel();
    bool isActive() const { return m_id != 0 && m_clock.get(); }

private:
    void arm(qint64 ms, std::function<void()> fn, bool repeating);

    Clock::Handle m_clock;
    Clock::TimerId m_id = 0;
};

namespace detail {
struct DelayAwaiter {
    Clock::Handle clock;
    qint64 ms;
    Clock::TimerId id = 0;
    std::shared_ptr<bool> fired = std::make_shared<bool>(false);

    DelayAwaiter(Clock* c, qint64 m)
        : clock(c->handle())
        , ms(m)
    {
    }
    DelayAwaiter(DelayAwaiter&&) = default;
    ~DelayAwaiter()
    {
        if (id == 0 || *fired)
            return;
        if (auto* c = clock.get())
            c->cancelTimer(id);
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        auto* c = clock.get();
        if (!c)
            throw StateError(QStringLiteral("delay on a clock that is gone"));
        id = c->startTimer(
            ms,
            [h, f = fired] {
                *f = true;
                h.resume();
            },
            false);
    }
    void await_resume() const noexcept { }
};
} // namespace detail

inline auto Clock::delay(qint64 ms)
{
    return detail::DelayAwaiter(this, ms);
}

} // namespace pelican
