#pragma once

#include "core/completer.h"
#include "core/task.h"

#include <functional>

namespace pelican {

/// Runs submitted work one after another, in submission order. A failure fails only its own
/// item; the queue goes on with the next. The queue must outlive the tasks it returned.
class SerialQueue {
public:
    template<typename T>
    Task<T> run(std::function<Task<T>()> work)
    {
        auto previous = m_tail;
        Completer<> done;
        m_tail = done.future();
        return runAfter<T>(std::move(previous), std::move(done), std::move(work));
    }

    /// Completes when everything submitted so far has ended.
    SharedFuture<> idle() const { return m_tail; }

private:
    template<typename T>
    static Task<T> runAfter(SharedFuture<> previous, Completer<> done, std::function<Task<T>()> work)
    {
        co_await previous.settled();
        try {
            if constexpr (std::is_void_v<T>) {
                co_await work();
                done.complete();
            } else {
                T result = co_await work();
                done.complete();
                co_return result;
            }
        } catch (...) {
            done.complete();
            throw;
        }
    }

    SharedFuture<> m_tail;
};

} // namespace pelican
