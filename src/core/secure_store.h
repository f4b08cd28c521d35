#pragma once

#include "core/errors.h"
#include "core/task.h"

#include <QString>

#include <optional>

namespace pelican {

/// A failure of the platform's secure storage (never carries the value).
class SecureStoreError : public PelicanError {
public:
    using PelicanError::PelicanError;
};

/// Asynchronous key-value storage for credentials. Every operation may fail with
/// `SecureStoreError`; a key that was never written reads as none.
class SecureStore {
public:
    virtual ~SecureStore();
    virtual Task<std::optional<QString>> read(QString key) = 0;
    virtual Task<> write(QString key, QString value) = 0;
    virtual Task<> remove(QString key) = 0;
};

} // namespace pelican
