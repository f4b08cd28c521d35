#pragma once

#include "core/completer.h"
#include "core/spawn.h"
#include "core/task.h"
#include "protocol/assistant/assistant_exception.h"

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace pelican {

/// The cancellation token of one assistant request: a one-shot completion. Copies share it.
class AssistantCancellationSignal {
public:
    /// Completes the signal; later calls do nothing.
    void cancel();
    bool isCancelled() const;
    /// Throws (interrupted, retriable) once cancelled.
    void throwIfCancelled() const;

    /// The result or failure of `operation`, or (interrupted, retriable) as soon as the signal
    /// is cancelled, whichever comes first. The operation goes on; its later result is dropped.
    template<typename T>
    Task<T> race(Task<T> operation) const
    {
        throwIfCancelled();
        Completer<T> outcome;
        m_state->hooks.push_back([outcome]() mutable {
            outcome.fail(std::make_exception_ptr(AssistantException::interrupted()));
        });
        spawn(feed(std::move(operation), outcome));
        if constexpr (std::is_void_v<T>)
            co_await outcome.future();
        else
            co_return co_await outcome.future();
    }

private:
    struct State {
        bool cancelled = false;
        std::vector<std::function<void()>> hooks;
    };

    template<typename T>
    static Task<> feed(Task<T> operation, Completer<T> outcome)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(operation);
                outcome.complete();
            } else {
                outcome.complete(co_await std::move(operation));
            }
        } catch (...) {
            outcome.fail(std::current_exception());
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace pelican
