#pragma once

#include "core/clock.h"
#include "core/completer.h"
#include "core/errors.h"
#include "core/shared_task.h"
#include "core/task.h"

#include <exception>
#include <type_traits>
#include <utility>

namespace pelican {

/// An operation ran longer than the limit its caller gave it.
class TimeoutError : public PelicanError {
public:
    using PelicanError::PelicanError;
};

/// The result of `task`, or `TimeoutError` once `ms` have passed on the ambient clock. The task
/// is not cancelled by the limit: it runs on, and its late outcome is dropped.
template <typename T> Task<T> withTimeout(Task<T> task, qint64 ms)
{
    Completer<T> done;
    const SharedFuture<T> result = done.future();
    Clock& timerClock = clock();
    // Cancels the limit however the wait ends.
    struct LimitGuard {
        Clock::Handle clock;
        Clock::TimerId id;
        ~LimitGuard()
        {
            if (auto* c = clock.get())
                c->cancelTimer(id);
        }
    };
    const LimitGuard limit { timerClock.handle(),
        timerClock.startTimer(
            ms,
            [done]() mutable {
                done.fail(std::make_exception_ptr(TimeoutError(QStringLiteral("operation timed out"))));
            },
            false) };
    detail::settleInto<T>(std::move(task), done);
    if constexpr (std::is_void_v<T>)
        co_await result;
    else
        co_return co_await result;
}

} // namespace pelican
