/*
 * Lets coroutines wait for a result that is set once from elsewhere. A Completer and its
 * SharedFutures point to one SharedState; co_await parks the coroutine's handle there, and
 * complete() or fail() stores the outcome, then resumes the parked coroutines one after another
 * inside that same call. Nothing here locks, so callers must keep access to one thread or
 * synchronise it.
 */
#pragma once

#include "core/errors.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace pelican {

namespace detail {

template<typename T>
struct SharedState {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    // For void a bool stands in, so done() can tell success by has_value() for any T.
    std::optional<Value> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
    bool done() const { return value.has_value() || error != nullptr; }

    void settle()
    {
        // Waiters may add new waiters or drop the state while resuming: work on a copy.
        auto waiting = std::move(waiters);
        // A moved-from vector has no guaranteed content, so this makes sure handles added during
        // the loop start from an empty list.
        waiters.clear();
        for (auto h : waiting)
            h.resume();
    }
};

} // namespace detail

/// One result that many callers await. Copies share the state; awaiting a settled future
/// answers at once. A failure is rethrown to every awaiter.
template<typename T = void>
class SharedFuture {
public:
    SharedFuture() = default;
    explicit SharedFuture(std::shared_ptr<detail::SharedState<T>> state)
        : m_state(std::move(state))
    {
    }

    bool isValid() const { return m_state != nullptr; }
    // A future without state counts as finished, so awaiting it does not suspend: for void it
    // returns at once, for other types it throws StateError.
    bool isFinished() const { return !m_state || m_state->done(); }
    bool hasError() const { return m_state && m_state->error; }

    auto operator co_await() const { return Awaiter { m_state }; }
    /// Awaits the end without rethrowing a failure.
    auto settled() const { return QuietAwaiter { m_state }; }

private:
    struct QuietAwaiter {
        // Holds its own reference, so the state outlives the future object that was awaited.
        std::shared_ptr<detail::SharedState<T>> state;
        bool await_ready() const noexcept { return !state || state->done(); }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        void await_resume() const noexcept { }
    };
    struct Awaiter : QuietAwaiter {
        auto await_resume() const
        {
            const auto& state = this->state;
            if constexpr (std::is_void_v<T>) {
                if (state && state->error)
                    std::rethrow_exception(state->error);
            } else {
                if (!state)
                    throw StateError(QStringLiteral("future has no state"));
                if (state->error)
                    std::rethrow_exception(state->error);
                // Copies the value out, since other awaiters may still read it.
                return *state->value;
            }
        }
    };

    std::shared_ptr<detail::SharedState<T>> m_state;
};

/// The writing end of a `SharedFuture`. Only the first completion counts.
template<typename T = void>
class Completer {
public:
    Completer()
        : m_state(std::make_shared<detail::SharedState<T>>())
    {
    }

    SharedFuture<T> future() const { return SharedFuture<T>(m_state); }
    bool isCompleted() const { return m_state->done(); }

    template<typename U = T>
        requires(!std::is_void_v<U>)
    void complete(U value)
    {
        if (m_state->done())
            return;
        m_state->value.emplace(std::move(value));
        // A resumed waiter may destroy this Completer; the local reference keeps the state alive
        // until settle() has finished.
        auto keep = m_state;
        keep->settle();
    }

    template<typename U = T>
        requires std::is_void_v<U>
    void complete()
    {
        if (m_state->done())
            return;
        m_state->value.emplace(true);
        auto keep = m_state;
        keep->settle();
    }

    // The error must not be null, as done() recognises a failure by that pointer.
    void fail(std::exception_ptr error)
    {
        if (m_state->done())
            return;
        m_state->error = std::move(error);
        auto keep = m_state;
        keep->settle();
    }

private:
    std::shared_ptr<detail::SharedState<T>> m_state;
};

} // namespace pelican
