#pragma once

#include "auth/identity/hub_config.h"
#include "auth/identity/me.h"
#include "auth/identity/principal_cache_namespace.h"
#include "core/life_guard.h"
#include "core/required.h"
#include "core/serial_queue.h"
#include "core/task.h"
#include "state/agents/agent_list_preferences_store.h"
#include "state/identity/compass_mode_controller.h"

#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class DeviceSelectionStore;
class DirectoryHistoryStore;
class DismissedSessionStore;
class HubClient;
class ImFileCache;
class OfflineCacheStore;
class SentImageStore;
class TruthStore;

/// The IM file cache of `ns` in the application documents directory, its downloads holding
/// leases of the process-wide activity registry; none on any failure.
std::shared_ptr<ImFileCache> openImFileCacheViaDocuments(const PrincipalCacheNamespace& ns);

/// The sent-image store of `ns`; when it cannot be had, one in a new owner-only temporary
/// directory named "compass_mobile_sent_…"; none when that fails too.
std::shared_ptr<SentImageStore> openSentImagesOrTemporary(const PrincipalCacheNamespace& ns);

/// What the mode controller opens and makes per principal namespace. The openers answer none on
/// failure instead of throwing.
struct ModeControllerInputs {
    Required<std::function<Task<std::shared_ptr<OfflineCacheStore>>(PrincipalCacheNamespace)>> openOfflineCache;
    Required<std::function<Task<std::shared_ptr<SentImageStore>>(PrincipalCacheNamespace)>> openSentImages;
    Required<std::function<Task<std::shared_ptr<ImFileCache>>(PrincipalCacheNamespace)>> openImFileCache;
    Required<std::function<std::shared_ptr<DeviceSelectionStore>(const PrincipalCacheNamespace&)>>
        createDeviceSelectionStore;
    Required<std::function<std::shared_ptr<AgentListPreferencesStore>(const PrincipalCacheNamespace&)>>
        createAgentListPreferencesStore;
    Required<std::function<std::shared_ptr<DirectoryHistoryStore>(const PrincipalCacheNamespace&)>>
        createDirectoryHistoryStore;
    Required<std::function<std::shared_ptr<DismissedSessionStore>(const PrincipalCacheNamespace&)>>
        createDismissedSessionStore;
    /// Attaches the offline cache as the shared transcript cache's disk tier; none: transcripts
    /// are kept in memory only.
    std::function<void(std::shared_ptr<OfflineCacheStore>)> attachTranscriptDisk {};
    /// A connected hub client; `isCurrent` is true while the binding it was made for holds.
    /// None: no hub client, so the agent hub stays offline.
    std::function<std::shared_ptr<HubClient>(HubConfig config, std::function<bool()> isCurrent)>
        makeHubClient {};
    /// None: no agent truth is bound or cleared with the identity.
    TruthStore* truthStore = nullptr;

    /// The production openers and makers (the home page adds the transcript disk and the hub
    /// client factory).
    static ModeControllerInputs defaults(TruthStore* truthStore);
};

/// Everything of one principal on the agent side: the hub client, the on-disk caches (offline
/// snapshots, sent images, IM files, device selection, agent-list preferences, hidden project
/// directories, dismissed sessions) and the binding of the truth store and the shared transcript
/// cache to the principal's namespace. `applyIdentity`, `purgeAll` and `suspend` run one after
/// another; each bumps the generation when called, and a body stops at its next wait once a
/// later call moved it, so only the newest binding survives. A store is looked up by namespace
/// before a new one is opened, so one with pending writes is reused. UI thread.
class AgentModeController final : public CompassModeController {
public:
    static constexpr qint64 kTranscriptCapacityBytes = 16777216;

    explicit AgentModeController(ModeControllerInputs collaborators);
    ~AgentModeController() override;
    AgentModeController(const AgentModeController&) = delete;
    AgentModeController& operator=(const AgentModeController&) = delete;

    Task<> applyIdentity(Me me, std::optional<HubConfig> hub, PrincipalCacheNamespace ns) override;
    Task<> purgeAll(PrincipalCacheNamespace ns) override;
    Task<> suspend() override;
    void suspendHubForIdentityRefresh() override;
    bool resumeHubAfterIdentityRefresh(const Me& me, const std::optional<HubConfig>& hub,
        const PrincipalCacheNamespace& ns) override;
    bool hasActiveHubClient() const override;
    /// Closes the hub client and ends the object; queued bodies stop at their first check. The
    /// truth store and the files stay.
    void dispose();

    // Gated: the agent side only while ready, the IM files only while bound.
    HubClient* hubClient() const;
    std::shared_ptr<OfflineCacheStore> offlineStore() const;
    std::shared_ptr<SentImageStore> sentImages() const;
    std::shared_ptr<ImFileCache> imFileCache() const;

    const std::optional<QString>& selectedDeviceId() const { return m_selectedDeviceId; }
    const AgentListPreferences& agentListPreferences() const { return m_agentListPreferences; }
    const QMap<QString, qint64>& hiddenDirectories() const { return m_hiddenDirectories; }
    bool hasCachedDevices() const { return m_hasCachedDevices; }
    bool ready() const { return m_ready; }
    const std::optional<PrincipalCacheNamespace>& principalNamespace() const { return m_namespace; }
    quint64 generation() const { return m_generation; }

private:
    struct Stale { };
    void check(quint64 g) const;
    Task<> enqueue(std::function<Task<>(quint64 g)> body);
    Task<> runBody(std::function<Task<>(quint64 g)> body, quint64 g);
    void suspendRuntime();
    void bindTruthNamespace(const PrincipalCacheNamespace& ns);
    void resetLoaded();
    Task<> applyBody(quint64 g, Me me, std::optional<HubConfig> hub, PrincipalCacheNamespace ns);
    Task<> purgeImFiles(PrincipalCacheNamespace ns, quint64 g);
    Task<> purgeNamespace(PrincipalCacheNamespace ns, quint64 g, bool includeImFiles);
    Task<std::shared_ptr<ImFileCache>> matchingOrOpenedImFiles(PrincipalCacheNamespace ns);
    Task<std::shared_ptr<OfflineCacheStore>> matchingOrOpenedOffline(PrincipalCacheNamespace ns);
    Task<std::shared_ptr<SentImageStore>> matchingOrOpenedSentImages(PrincipalCacheNamespace ns);

    ModeControllerInputs m_deps;
    SerialQueue m_queue;
    LifeGuard m_life;
    quint64 m_generation = 0;

    std::shared_ptr<HubClient> m_hubClient;
    std::shared_ptr<OfflineCacheStore> m_offlineStore;
    std::shared_ptr<SentImageStore> m_sentImages;
    std::shared_ptr<ImFileCache> m_imFileCache;
    std::shared_ptr<DeviceSelectionStore> m_deviceSelectionStore;
    std::shared_ptr<AgentListPreferencesStore> m_agentListPreferencesStore;
    std::shared_ptr<DirectoryHistoryStore> m_directoryHistoryStore;
    std::shared_ptr<DismissedSessionStore> m_dismissedSessionStore;
    std::optional<PrincipalCacheNamespace> m_namespace;

    std::optional<QString> m_selectedDeviceId;
    AgentListPreferences m_agentListPreferences;
    QMap<QString, qint64> m_hiddenDirectories;
    bool m_hasCachedDevices = false;
    bool m_ready = false;
    bool m_imFilesBound = false;
};

} // namespace pelican
