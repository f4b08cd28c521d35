#pragma once

#include <qcoro/qcorotask.h>

namespace pelican {

/// Every asynchronous operation is a `Task<T>`: an eagerly started coroutine.
template<typename T = void>
using Task = QCoro::Task<T>;

} // namespace pelican
