#pragma once

#include "core/clock.h"
#include "core/completer.h"
#include "core/errors.h"
#include "core/spawn.h"
#include "core/task.h"

#include <exception>
#include <type_traits>

namespace pelican {

/// An assistant operation outlived its limit.
class AssistantDeadlineExceeded : public PelicanError {
public:
    AssistantDeadlineExceeded();
};

namespace detail {
template<typename T>
Task<> feedAssistantOutcome(Task<T> work, Completer<T> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            outcome.complete();
        } else {
            outcome.complete(co_await std::move(work));
        }
    } catch (...) {
        outcome.fail(std::current_exception());
    }
}
} // namespace detail

/// The outcome of `work`, or `AssistantDeadlineExceeded` after `ms` on the ambient clock. The
/// work is not stopped; its late outcome is dropped.
template<typename T>
Task<T> withAssistantDeadline(Task<T> work, qint64 ms)
{
    Completer<T> outcome;
    Timer deadline;
    deadline.start(ms, [outcome]() mutable {
        outcome.fail(std::make_exception_ptr(AssistantDeadlineExceeded()));
    });
    spawn(detail::feedAssistantOutcome(std::move(work), outcome));
    if constexpr (std::is_void_v<T>)
        co_await outcome.future();
    else
        co_return co_await outcome.future();
}

} // namespace pelican
