#pragma once

#include "core/completer.h"
#include "core/task.h"

namespace pelican::test {

/// A task that answers what `future` settles with, for fakes that hand out tasks.
template <typename T> Task<T> answerOf(SharedFuture<T> future) { co_return co_await future; }

} // namespace pelican::test
