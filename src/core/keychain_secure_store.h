#pragma once

#include "core/secure_store.h"

namespace pelican {

/// A `SecureStore` over the platform keychain (QtKeychain), under the service "pelican".
/// A key that was never written reads as none and deleting it succeeds. Failures throw
/// SecureStoreError naming the operation and the failure kind, never the value. There is no
/// plain-text fallback.
class KeychainSecureStore final : public SecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("pelican"));
    ~KeychainSecureStore() override;

    Task<std::optional<QString>> read(QString key) override;
    Task<> write(QString key, QString value) override;
    Task<> remove(QString key) override;

private:
    QString m_service;
};

} // namespace pelican
