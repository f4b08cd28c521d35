#pragma once

#include "core/life_guard.h"
#include "core/serial_queue.h"
#include "core/task.h"
#include "auth/identity/hub_config.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace pelican {

class SecureStore;

/// Keeps one set of agent-hub credentials (`HubConfig`) in secure storage, six keys under a
/// key prefix. Every operation, reads included, runs after the previous one on the store's own
/// chain. No operation raises: failures answer none or false. `store` must outlive this object.
class CompassLegacyCredentialStore {
public:
    /// The store of earlier releases, without a key prefix (read only to migrate it).
    explicit CompassLegacyCredentialStore(SecureStore& store);
    /// The CRM store, prefix "pelican:legacy:crm:".
    static CompassLegacyCredentialStore forProvider(SecureStore& store);

    CompassLegacyCredentialStore(const CompassLegacyCredentialStore&) = delete;
    CompassLegacyCredentialStore& operator=(const CompassLegacyCredentialStore&) = delete;

    const QString& keyPrefix() const { return m_prefix; }
    /// The six owned keys in storage order: hub_url, client_id, user_id, token, asr_token,
    /// asr_base_url.
    QStringList keys() const;

    /// None unless hub address, client id, user id and token are stored and non-empty. A
    /// missing speech token reads as ""; a missing or empty speech base is derived from the hub
    /// address.
    Task<std::optional<HubConfig>> load();
    /// Replaces the six keys; false at once (nothing queued) when a required field is empty.
    /// No read-back.
    Task<bool> save(HubConfig config);
    /// Deletes the six keys.
    Task<bool> clear();
    /// Deletes the six keys only while hub address, client id, user id and token are still
    /// `config`'s (credentials a newer sign-in saved stay).
    Task<bool> clearIfCurrent(HubConfig config);
    /// Every one of the six keys is present (possibly empty).
    Task<bool> hasAllOwnedKeys();
    /// None of the six keys is present.
    Task<bool> isCompletelyAbsent();

private:
    CompassLegacyCredentialStore(SecureStore& store, QString keyPrefix);

    Task<std::optional<HubConfig>> runLoad(LifeToken life);
    Task<bool> runSave(LifeToken life, HubConfig config);
    Task<bool> runClear(LifeToken life);
    Task<bool> runClearIfCurrent(LifeToken life, HubConfig config);
    Task<bool> runPresence(LifeToken life, bool wantPresent);

    SecureStore& m_store;
    QString m_prefix;
    SerialQueue m_queue;
    LifeGuard m_life;
};

} // namespace pelican
