#pragma once

#include "auth/credentials/beacon_hub_credential.h"
#include "core/life_guard.h"
#include "core/serial_queue.h"
#include "core/task.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace pelican {

class SecureStore;

/// Beacon hub credentials per staff member in secure storage, the installation instance id,
/// and the desktop bootstrap files another local program may have written. Storage operations
/// run one after another on the store's own chain. Nothing raises except a malformed staff id
/// (`FormatError` "invalid staffId"): failures answer none or false. `store` must outlive this
/// object.
class BeaconHubCredentialStore {
public:
    static constexpr qint64 kMaxBootstrapBytes = 65536;

    /// `defaultHubUrl`: the hub of credentials made from a service ticket or the legacy file.
    explicit BeaconHubCredentialStore(
        SecureStore& store, QString defaultHubUrl = defaultHubUrlOfBuild());
    BeaconHubCredentialStore(const BeaconHubCredentialStore&) = delete;
    BeaconHubCredentialStore& operator=(const BeaconHubCredentialStore&) = delete;

    static QString defaultHubUrlOfBuild();
    /// "pelican:beacon-hub:crm:staff:" followed by the staff id.
    static QString keyFor(const QString& staffId);
    static QString installationIdKey();

    /// The stored credential of that staff member; none when missing, malformed or another's.
    Task<std::optional<BeaconHubCredential>> load(QString staffId);
    /// Stores the credential under its staff id; false on failure. No read-back.
    Task<bool> save(BeaconHubCredential credential);
    /// The stored credential, else the first desktop bootstrap file that yields one (saved
    /// for next time; a failed save still answers it), else none.
    Task<std::optional<BeaconHubCredential>> loadOrBootstrap(QString staffId);
    /// A credential for a "beacon-hub" service token: client id "pelican-staff-<id>", the
    /// default hub, the installation id (or, when it cannot be kept, this object's ephemeral
    /// id). None when the token is not valid credential text.
    Task<std::optional<BeaconHubCredential>> fromServiceTicket(
        QString staffId, QString ticketToken);

    /// HOME's "/.compass/beacon-hub/config.json" then "/.compass/beacon/config.json"; empty
    /// when HOME, trimmed, is empty or not an absolute POSIX path (as a rule on Windows).
    static QStringList defaultDesktopBootstrapPaths();

private:
    Task<std::optional<BeaconHubCredential>> runLoad(LifeToken life, QString staffId);
    Task<bool> runSave(LifeToken life, BeaconHubCredential credential);
    /// The installation id, made and stored on first need; none when it cannot be kept.
    Task<std::optional<QString>> installationId();
    Task<std::optional<QString>> runInstallationId(LifeToken life);
    Task<std::optional<BeaconHubCredential>> readBootstrap(QString path, QString staffId);
    QString ephemeralInstanceId();

    SecureStore& m_store;
    QString m_defaultHubUrl;
    QString m_ephemeralId;
    SerialQueue m_queue;
    LifeGuard m_life;
};

} // namespace pelican
