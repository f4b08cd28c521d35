#pragma once

#include "core/task.h"

#include <QString>

#include <memory>
#include <optional>

namespace pelican {

class SecureStore;

/// The push registration's view of the platform's secure storage: every read, write and
/// delete is bounded by 5 s on the ambient clock, and running out counts as a failure of that
/// operation (`TimeoutError`). Other failures are the store's own (`SecureStoreError`).
class PushSecureStore {
public:
    static constexpr qint64 kTimeoutMs = 5000;

    explicit PushSecureStore(std::shared_ptr<SecureStore> store);
    ~PushSecureStore();

    Task<std::optional<QString>> read(QString key);
    Task<> write(QString key, QString value);
    Task<> remove(QString key);

private:
    std::shared_ptr<SecureStore> m_store;
};

} // namespace pelican
