#pragma once

#include "core/completer.h"
#include "core/task.h"

#include <exception>

namespace pelican {

namespace detail {
template<typename T>
Task<> settleInto(Task<T> task, Completer<T> done)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            done.complete();
        } else {
            done.complete(co_await std::move(task));
        }
    } catch (...) {
        done.fail(std::current_exception());
    }
}
} // namespace detail

/// Turns an eagerly started task into a future that many may await, at any later time (a Task
/// can be awaited once only). A failure is kept and rethrown to every awaiter; `settled()`
/// waits without it.
template<typename T>
SharedFuture<T> shareTask(Task<T>&& task)
{
    Completer<T> done;
    auto future = done.future();
    detail::settleInto<T>(std::move(task), std::move(done));
    return future;
}

/// A future that is already complete.
inline SharedFuture<> completedFuture()
{
    Completer<> done;
    done.complete();
    return done.future();
}

/// A task that ends once `future` has settled, its failure left out: hands a chain's tail to
/// a caller that awaits a Task.
inline Task<> awaitSettled(SharedFuture<> future)
{
    co_await future.settled();
}

} // namespace pelican
