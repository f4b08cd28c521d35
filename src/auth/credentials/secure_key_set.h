#pragma once

#include "core/life_guard.h"
#include "core/task.h"

#include <QStringList>

namespace pelican {

class SecureStore;

/// Steps shared by the stores that keep one record as several secure-store keys.
namespace secure_key_set {

/// Logs that `operation` failed, naming only the exception's type (values may be secrets).
void logFailure(const char* operation);

/// Removes `names` one after the other; false as soon as `life` ends, true when all are gone.
/// A store failure propagates to the caller.
Task<bool> removeAll(SecureStore& store, QStringList names, LifeToken life);

/// A task already done with `value`.
template <typename T> Task<T> ready(T value) { co_return value; }

} // namespace secure_key_set
} // namespace pelican
