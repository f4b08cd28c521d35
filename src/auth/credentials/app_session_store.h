#pragma once

#include "auth/identity/stored_app_session.h"
#include "core/life_guard.h"
#include "core/serial_queue.h"
#include "core/task.h"

#include <QString>
#include <QStringList>

namespace pelican {

class SecureStore;
struct LoginResult;

/// Keeps one CRM app session (session text, identity service address, identity as JSON) in
/// secure storage under a key prefix. Every operation, reads included, runs after the previous
/// one on the store's own chain. No operation raises: failures answer `Invalid` or false.
/// `store` must outlive this object; operations still queued when it is destroyed answer
/// `Invalid` or false without touching storage.
class AppSessionStore {
public:
    /// The store of earlier releases, without a key prefix (read only to migrate it).
    explicit AppSessionStore(SecureStore& store);
    /// The CRM store, prefix "pelican:session:crm:".
    static AppSessionStore forProvider(SecureStore& store);

    AppSessionStore(const AppSessionStore&) = delete;
    AppSessionStore& operator=(const AppSessionStore&) = delete;

    const QString& keyPrefix() const { return m_prefix; }
    /// The three keys in storage order: app session, identity API address, identity JSON.
    QStringList keys() const;

    /// Absent when no key is stored, invalid when some are or they form no valid session.
    Task<AppSessionLoadResult> load();
    /// Writes the session of a v2 login and reads it back; false at once (nothing queued) for a
    /// legacy team login.
    Task<bool> save(LoginResult result);
    /// Replaces only the stored identity, when the stored session and address are this
    /// session's and the stored identity has the same principal.
    Task<bool> saveRefreshed(StoredAppSession session);
    /// Deletes the three keys.
    Task<bool> clear();

private:
    AppSessionStore(SecureStore& store, QString keyPrefix);

    QString key(const char* suffix) const;
    Task<AppSessionLoadResult> runLoad(LifeToken life);
    Task<bool> runSave(LifeToken life, StoredAppSession session);
    Task<bool> runSaveRefreshed(LifeToken life, StoredAppSession session);
    Task<bool> runClear(LifeToken life);

    SecureStore& m_store;
    QString m_prefix;
    SerialQueue m_queue;
    LifeGuard m_life;
};

} // namespace pelican
