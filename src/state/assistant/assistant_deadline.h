#pragma once

#include "core/errors.h"
#include "core/task.h"
#include "core/task_timeout.h"

#include <type_traits>

namespace pelican {

/// An assistant operation outlived its limit.
class AssistantDeadlineExceeded : public PelicanError {
public:
    AssistantDeadlineExceeded();
};

/// The outcome of `work`, or `AssistantDeadlineExceeded` after `ms` on the ambient clock. The
/// work is not stopped; its late outcome is dropped.
template<typename T>
Task<T> withAssistantDeadline(Task<T> work, qint64 ms)
{
    auto limited = withTimeout(std::move(work), ms);
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(limited);
        else
            co_return co_await std::move(limited);
    } catch (const TimeoutError&) {
        throw AssistantDeadlineExceeded();
    }
}

} // namespace pelican
