#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/change_notifier.h"
#include "core/json.h"
#include "protocol/agents/full_snapshot_payload.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

class DismissedSessionStore;
struct Envelope;

/// One agent device as the lists see it: live from the hub, or restored from the offline cache.
struct DeviceState {
    QString deviceId;
    QString label;
    bool live = false;
    bool controllable = false; ///< always false for a cached device
    bool claudeProviderLaunch = false;
    std::optional<ClaudeProviderCatalogDTO> claudeProviders;
    bool sessionFileRead = false;
    std::optional<UsageDTO> usage;
    std::optional<PiModelCatalogDTO> piModels;
    std::optional<CodexModelCatalogDTO> codexModels;
    std::optional<CodexModelCatalogDTO> grokModels;
    std::vector<SessionSnapshot> sessions;
    std::optional<QString> kind;
    std::optional<BeaconHostMeta> beacon;
    std::optional<qint64> savedAt; ///< epoch seconds of a cached snapshot

    /// The label when not blank, else the device id.
    QString displayName() const;
};

/// Proof that a local write was prepared for the store's current binding.
struct TruthStoreNamespaceLease {
    PrincipalCacheNamespace principalNamespace;
    std::shared_ptr<const int> storeToken;
    quint64 generation = 0;
};

/// Whether the agent of a session is working.
bool isThinking(const SessionSnapshot& session);

/// The client's one picture of the agent devices and sessions of the bound principal, fed by
/// the hub's projections and the offline cache, with local title overrides and dismissals.
/// Every local write presents a lease of the current binding. UI thread only.
class TruthStore : public ChangeNotifier {
    Q_OBJECT
public:
    explicit TruthStore(QObject* parent = nullptr);
    ~TruthStore() override;

    // Binding
    TruthStoreNamespaceLease bindNamespace(const PrincipalCacheNamespace& ns);
    TruthStoreNamespaceLease switchNamespace(const PrincipalCacheNamespace& ns);
    void unbindNamespace();
    void clear();
    /// Throws `StateError` while unbound.
    TruthStoreNamespaceLease namespaceLease() const;
    const std::optional<PrincipalCacheNamespace>& boundNamespace() const { return m_namespace; }
    bool accepts(const TruthStoreNamespaceLease& lease) const;

    // Feeding
    bool applyFullSnapshot(const Envelope& envelope);
    void applyCachedSnapshot(const QString& deviceId, const Json& payload, qint64 savedAt);
    bool attachDismissedSessionStore(std::shared_ptr<DismissedSessionStore> store,
        const QMap<QString, qint64>& entries, const TruthStoreNamespaceLease& lease);

    // Local writes
    bool dismiss(const QString& deviceId, const QString& source, const QString& sessionId,
        qint64 mtime, const TruthStoreNamespaceLease& lease);
    bool installSessionTitleOverride(const QString& deviceId, qint64 expectedRevision,
        const TruthStoreNamespaceLease& lease, const QString& sessionId, const QString& source,
        const QString& title);

    // Queries
    std::vector<DeviceState> devices() const;
    std::vector<DeviceState> observedDevices() const;
    std::optional<SessionSnapshot> observedSession(
        const QString& deviceId, const QString& source, const QString& sessionId) const;
    std::optional<SessionSnapshot> session(
        const QString& deviceId, const QString& source, const QString& sessionId) const;
    bool canControlSession(
        const QString& deviceId, const QString& source, const QString& sessionId) const;
    bool canObserveDevice(const QString& deviceId) const;
    bool canControlDevice(const QString& deviceId) const;
    std::optional<qint64> snapshotRevision(const QString& deviceId) const;
    QSet<QString> projectedDeviceIds() const;
    bool isProjectedDevice(const QString& deviceId) const;
    std::optional<DeviceState> beaconHost() const;
    bool isProjectionOpen() const { return m_projectionId.has_value(); }
    bool liveSnapshotSeen() const { return m_liveSnapshotSeen; }

private:
    using DeviceList = std::vector<DeviceState>;

    void clearState();
    const DeviceState* findDevice(const QString& deviceId) const;
    static void putDevice(DeviceList& list, DeviceState device);
    void removeOverridesOf(QHash<QString, QString>& overrides, const QString& deviceId) const;
    std::optional<QString> overrideKey(
        const QString& deviceId, const QString& source, const QString& sessionId) const;
    SessionSnapshot presentSession(const QString& deviceId, const SessionSnapshot& s) const;
    DeviceState presentDevice(const DeviceState& d) const;
    bool isDismissed(const QString& deviceId, const SessionSnapshot& s) const;

    DeviceList m_devices;
    QHash<QString, qint64> m_revisions;
    QHash<QString, QString> m_titleOverrides;
    std::optional<qint64> m_projectionId;
    DeviceList m_stagedDevices;
    QHash<QString, qint64> m_stagedRevisions;
    QHash<QString, QString> m_stagedOverrides;
    bool m_liveSnapshotSeen = false;
    std::shared_ptr<const int> m_storeToken;
    std::optional<PrincipalCacheNamespace> m_namespace;
    quint64 m_generation = 0;
    std::shared_ptr<DismissedSessionStore> m_dismissedStore;
    QMap<QString, qint64> m_dismissed;
};

} // namespace pelican
