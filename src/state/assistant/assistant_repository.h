#pragma once

#include "activity/activity_registry.h"
#include "auth/identity/business_provider_code.h"
#include "core/completer.h"
#include "core/controller_base.h"
#include "protocol/assistant/assistant_service.h"
#include "state/assistant/assistant_history_store.h"
#include "state/artifact/session_guarded_artifact_access.h"

#include <QHash>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

/// The outcome of a reversible archive change; a success carries the state.
struct AssistantArchiveMutationResult {
    bool ok = true;
    std::optional<AssistantStoreFailureKind> failure;
    std::optional<AssistantConversationArchiveState> state;

    friend bool operator==(const AssistantArchiveMutationResult&,
        const AssistantArchiveMutationResult&) = default;
};

/// The Sable remote history: cached identities by conversation id in, conversations out.
using AssistantRemoteHistorySync = std::function<Task<QList<AssistantConversation>>(
    QHash<QString, AssistantHistoryIdentity>)>;

/// The one door of the assistant controller to history and answers for one principal: the
/// session-guarded back end, the local history file and, for Sable, the remote sync. Adds the
/// time-outs, the answer and artifact-id checks, one blocking lease per answer and an orderly
/// close. History operations answer result values; answers fail with `AssistantException`
/// only. UI thread only.
class AssistantRepository final : public ControllerBase {
    Q_OBJECT
public:
    /// The limit of the Sable remote sync.
    static constexpr qint64 kRemoteSyncTimeoutMs = 20000;
    /// The answer limit of a provider: 120 s Birch, 180 s Sable, 300 s CRM.
    static qint64 responseTimeoutMsFor(BusinessProviderCode provider);

    AssistantRepository(std::shared_ptr<AssistantService> service, bool reportsEnabled,
        ActivityRegistry* activityRegistry, std::shared_ptr<AssistantHistoryStore> historyStore,
        qint64 responseTimeoutMs, std::shared_ptr<SessionGuardedArtifactAccess> artifactAccess,
        AssistantRemoteHistorySync remoteHistorySync = {}, QObject* parent = nullptr);
    ~AssistantRepository() override;

    /// The guarded back end (the controller subscribes to its titles).
    const std::shared_ptr<AssistantService>& service() const { return m_service; }
    bool reportsEnabled() const { return m_reportsEnabled; }
    const std::shared_ptr<SessionGuardedArtifactAccess>& artifactAccess() const
    {
        return m_artifactAccess;
    }
    qint64 responseTimeoutMs() const { return m_responseTimeoutMs; }
    bool isOpen() const { return m_open; }

    /// Remote list merged with the cache when the back end keeps a history, else the file
    /// (merged with the Sable sync). Never raises.
    Task<AssistantLoadResult> loadHistory();
    Task<QList<AssistantMessage>> loadConversationMessages(QString conversationId);
    Task<AssistantReply> respond(AssistantRequest request);
    void cancelRequest(QString clientMessageId);
    Task<AssistantStoreResult> saveHistory(QList<AssistantConversation> conversations);
    Task<AssistantStoreResult> renameRemoteConversation(QString conversationId, QString title);
    Task<AssistantStoreResult> archiveRemoteConversation(QString conversationId);
    Task<AssistantArchiveMutationResult> setRemoteConversationArchived(
        QString conversationId, bool archived);
    /// Closes the back end and the artifact access once; later calls share that close.
    Task<> close();

    /// Ids at most 3, unique, each "^[A-Za-z0-9_-]{1,64}$".
    static bool areValidInputArtifactIds(const QStringList& ids);
    /// The remote summaries with the cached messages where the cache is still current; cached
    /// conversations the remote list lacks are dropped.
    static QList<AssistantConversation> mergeRemoteSummaries(
        const QList<AssistantConversation>& remote, const QList<AssistantConversation>& cached,
        bool remoteArchive);

private:
    std::shared_ptr<AssistantService> m_service;
    bool m_reportsEnabled;
    QPointer<ActivityRegistry> m_activityRegistry;
    std::shared_ptr<AssistantHistoryStore> m_historyStore;
    qint64 m_responseTimeoutMs;
    std::shared_ptr<SessionGuardedArtifactAccess> m_artifactAccess;
    AssistantRemoteHistorySync m_remoteHistorySync;
    bool m_open = true;
    std::optional<SharedFuture<>> m_closed;
};

} // namespace pelican
