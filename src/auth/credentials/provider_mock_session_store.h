#pragma once

#include "auth/identity/business_provider_code.h"
#include "core/life_guard.h"
#include "core/serial_queue.h"
#include "core/task.h"

#include <QString>

namespace pelican {

class SecureStore;

/// The development session of a Sable or Birch build, one secure-storage key. Such sessions
/// are never stored by this app, only deleted. `store` must outlive this object.
class ProviderMockSessionStore {
public:
    /// Throws `ArgumentError` on "providerCode" ("mock session storage supports birch and sable
    /// only") for CRM.
    ProviderMockSessionStore(SecureStore& store, BusinessProviderCode providerCode);
    ProviderMockSessionStore(const ProviderMockSessionStore&) = delete;
    ProviderMockSessionStore& operator=(const ProviderMockSessionStore&) = delete;

    /// "pelican:session:" + storage code + ":mock_session_json".
    const QString& storageKey() const { return m_key; }
    /// Deletes the key on the store's chain; false on any failure.
    Task<bool> clear();

private:
    Task<bool> runClear(LifeToken life);

    SecureStore& m_store;
    QString m_key;
    SerialQueue m_queue;
    LifeGuard m_life;
};

} // namespace pelican
