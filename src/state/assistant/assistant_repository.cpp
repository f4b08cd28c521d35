/*
 * Stands between the assistant's service and its local history store, putting a deadline on
 * awaited service requests and turning failures into result values or AssistantException. Optional
 * abilities of the service, such as remote listing, renaming, archiving or cancelling, are found
 * by dynamic_cast at each call. loadHistory takes the server's list with cached messages where the
 * service offers one, and otherwise the store's list plus an optional sync. Operations check
 * m_open before they start work, and close clears it. Coroutines copy the shared pointers they
 * need, because the repository may go away while they wait.
 */
#include "state/assistant/assistant_repository.h"

#include "core/spawn.h"
#include "protocol/artifact/artifact_strict_json.h"
#include "state/assistant/assistant_deadline.h"
#include "state/assistant/assistant_history_merge.h"

#include <QSet>

namespace pelican {

namespace {

AssistantException repositoryFailure(AssistantErrorKind kind, bool retriable)
{
    return AssistantException(kind, retriable);
}

Task<> closeServiceQuietly(std::shared_ptr<AssistantService> service)
{
    try {
        co_await service->close();
    } catch (...) {
    }
}

Task<> closeAccessQuietly(std::shared_ptr<SessionGuardedArtifactAccess> access)
{
    if (!access)
        co_return;
    try {
        co_await access->close();
    } catch (...) {
    }
}

// Both helpers swallow failures, so done completes once the two closes have ended, well or badly;
// otherwise callers waiting in close would never resume.
Task<> runRepositoryClose(std::shared_ptr<AssistantService> service,
    std::shared_ptr<SessionGuardedArtifactAccess> access, Completer<> done)
{
    auto closingService = closeServiceQuietly(std::move(service));
    auto closingAccess = closeAccessQuietly(std::move(access));
    co_await std::move(closingService);
    co_await std::move(closingAccess);
    done.complete();
}

} // namespace

qint64 AssistantRepository::responseTimeoutMsFor(BusinessProviderCode provider)
{
    switch (provider) {
    case BusinessProviderCode::Birch:
        return 120000;
    case BusinessProviderCode::Sable:
        return 180000;
    case BusinessProviderCode::Crm:
        return 300000;
    }
    return 300000;
}

AssistantRepository::AssistantRepository(std::shared_ptr<AssistantService> service,
    bool reportsEnabled, ActivityRegistry* activityRegistry,
    std::shared_ptr<AssistantHistoryStore> historyStore, qint64 responseTimeoutMs,
    std::shared_ptr<SessionGuardedArtifactAccess> artifactAccess,
    AssistantRemoteHistorySync remoteHistorySync, QObject* parent)
    : ControllerBase(parent)
    , m_service(std::move(service))
    , m_reportsEnabled(reportsEnabled)
    , m_activityRegistry(activityRegistry)
    , m_historyStore(std::move(historyStore))
    , m_responseTimeoutMs(responseTimeoutMs)
    , m_artifactAccess(std::move(artifactAccess))
    , m_remoteHistorySync(std::move(remoteHistorySync))
{
}

AssistantRepository::~AssistantRepository() = default;

// An empty list passes; a fourth id, a malformed one or a repeat fails the whole list, so a, b, a
// is refused at the third.
bool AssistantRepository::areValidInputArtifactIds(const QStringList& ids)
{
    if (ids.size() > 3)
        return false;
    QSet<QString> seen;
    for (const QString& id : ids) {
        if (!artifact::isArtifactId(id) || seen.contains(id))
            return false;
        seen.insert(id);
    }
    return true;
}

QList<AssistantConversation> AssistantRepository::mergeRemoteSummaries(
    const QList<AssistantConversation>& remote, const QList<AssistantConversation>& cached,
    bool remoteArchive)
{
    // Points into cached, which outlives the map; for a repeated id the last entry wins.
    QHash<QString, const AssistantConversation*> byId;
    for (const AssistantConversation& conversation : cached)
        byId.insert(conversation.id, &conversation);
    // The result follows the remote list in order and content: a cached conversation the server
    // does not name is left out.
    QList<AssistantConversation> merged;
    merged.reserve(remote.size());
    for (AssistantConversation summary : remote) {
        const AssistantConversation* local = byId.value(summary.id, nullptr);
        // Without archive state on the server the local mark is the one that counts, and a
        // conversation unknown locally gets none.
        if (!remoteArchive)
            summary.archivedAt = local ? local->archivedAt : std::nullopt;
        // Cached messages are reused only if loaded and still current. A summary with a revision
        // needs the same revision, whatever the counts say; without one, count and update time
        // must both match, so 12 cached messages against a summary of 13 are not reused.
        bool reuse = local && local->messagesLoaded;
        if (reuse && summary.historyRevision)
            reuse = local->historyRevision == summary.historyRevision;
        else if (reuse)
            reuse = local->messageCount == summary.messageCount
                && local->updatedAt == summary.updatedAt;
        // The count is passed along with the messages so that it remains the server's.
        if (reuse)
            summary = summary.copyWith({ .messages = local->messages,
                .messageCount = summary.messageCount, .messagesLoaded = true });
        merged.append(std::move(summary));
    }
    return merged;
}

Task<AssistantLoadResult> AssistantRepository::loadHistory()
{
    if (!m_open)
        co_return AssistantLoadResult::failed(AssistantStoreFailureKind::Retired);
    // Taken before the first await, like the copies below: after each wait the token tells whether
    // the repository still exists and its members may be touched.
    const LifeToken life = token();
    auto service = m_service;
    auto store = m_historyStore;
    const qint64 limitMs = m_responseTimeoutMs;

    if (auto* remote = dynamic_cast<AssistantRemoteHistorySource*>(service.get())) {
        const bool remoteArchive
            = dynamic_cast<AssistantRemoteConversationArchiveStateSource*>(service.get()) != nullptr;
        // A silent server must not hold the history back for ever: the listing gets the answer
        // limit, and the cache stands in when it runs out.
        std::optional<QList<AssistantConversation>> listed;
        try {
            listed = co_await withAssistantDeadline(remote->listConversations(), limitMs);
        } catch (...) {
        }
        if (!life)
            co_return AssistantLoadResult::failed(AssistantStoreFailureKind::Retired);
        std::optional<AssistantLoadResult> cache;
        // The cache is read even when the listing succeeded, since its loaded messages are merged
        // into the summaries.
        try {
            cache = co_await store->load();
        } catch (...) {
        }
        if (!life)
            co_return AssistantLoadResult::failed(AssistantStoreFailureKind::Retired);
        if (listed) {
            try {
                // A cache that failed to load counts as empty, so the listing still succeeds, only
                // without stored messages.
                const QList<AssistantConversation> cached
                    = cache && cache->ok ? cache->conversations : QList<AssistantConversation> {};
                co_return AssistantLoadResult::success(
                    mergeRemoteSummaries(*listed, cached, remoteArchive));
            } catch (...) {
            }
        }
        AssistantLoadResult standIn
            = cache ? *cache : AssistantLoadResult::failed(AssistantStoreFailureKind::Unknown);
        standIn.listingFailed = true;
        co_return standIn;
    }

    AssistantLoadResult local;
    try {
        local = co_await store->load();
    } catch (...) {
        local = AssistantLoadResult::failed(AssistantStoreFailureKind::Unknown);
    }
    if (!life)
        co_return AssistantLoadResult::failed(AssistantStoreFailureKind::Retired);
    if (!local.ok || !m_remoteHistorySync)
        co_return local;
    // Tells the sync what is held locally, as update time and revision per conversation id.
    QHash<QString, AssistantHistoryIdentity> identities;
    for (const AssistantConversation& conversation : local.conversations)
        identities.insert(conversation.id,
            AssistantHistoryIdentity { conversation.updatedAt, conversation.historyRevision });
    std::optional<QList<AssistantConversation>> synced;
    try {
        synced = co_await withAssistantDeadline(
            m_remoteHistorySync(std::move(identities)), kRemoteSyncTimeoutMs);
    } catch (...) {
    }
    // The life check must come first, as m_open belongs to an object that may be gone. A failed,
    // late or empty sync leaves the local list as the result.
    if (!life || !m_open || !synced || synced->isEmpty())
        co_return local;
    co_return AssistantLoadResult::success(mergeAssistantHistories(local.conversations, *synced));
}

Task<QList<AssistantMessage>> AssistantRepository::loadConversationMessages(QString conversationId)
{
    auto service = m_service;
    auto* remote = dynamic_cast<AssistantRemoteHistorySource*>(service.get());
    if (!m_open || !remote)
        throw repositoryFailure(AssistantErrorKind::Unavailable, false);
    // An AssistantException passes through with its own kind; a timeout and an unclassified
    // failure are mapped, both as retriable.
    try {
        co_return co_await withAssistantDeadline(
            remote->loadConversationMessages(std::move(conversationId)), m_responseTimeoutMs);
    } catch (const AssistantException&) {
        throw;
    } catch (const AssistantDeadlineExceeded&) {
        throw repositoryFailure(AssistantErrorKind::Timeout, true);
    } catch (...) {
        throw repositoryFailure(AssistantErrorKind::Unknown, true);
    }
}

Task<AssistantReply> AssistantRepository::respond(AssistantRequest request)
{
    if (!m_open)
        throw repositoryFailure(AssistantErrorKind::Unavailable, false);
    // Held on every path until the answer or its failure is handed back.
    ActivityLease lease
        = m_activityRegistry ? m_activityRegistry->acquireBlockingOperation() : ActivityLease {};
    if (!areValidInputArtifactIds(request.inputArtifactIds))
        throw repositoryFailure(AssistantErrorKind::BadResponse, false);
    auto service = m_service;
    const QString clientMessageId = request.clientMessageId;
    std::optional<AssistantReply> reply;
    try {
        reply.emplace(co_await withAssistantDeadline(
            service->respond(std::move(request)), m_responseTimeoutMs));
    } catch (const AssistantException&) {
        lease.close();
        throw;
    } catch (const AssistantDeadlineExceeded&) {
        lease.close();
        throw repositoryFailure(AssistantErrorKind::Timeout, true);
    } catch (...) {
        lease.close();
        // Unlike in loadConversationMessages, an unclassified failure is marked not retriable; of
        // the failures mapped here only the timeout is.
        throw repositoryFailure(AssistantErrorKind::Unknown, false);
    }
    lease.close();
    // A reply that names another message is not handed on as the answer to this one.
    if (reply->clientMessageId() != clientMessageId)
        throw repositoryFailure(AssistantErrorKind::BadResponse, false);
    co_return std::move(*reply);
}

void AssistantRepository::cancelRequest(QString clientMessageId)
{
    if (!m_open)
        return;
    // A service without cancellation makes this a no-op, and what it throws is dropped, so callers
    // learn nothing of the outcome.
    if (auto* cancellable = dynamic_cast<CancellableAssistantService*>(m_service.get())) {
        try {
            cancellable->cancelRequest(std::move(clientMessageId));
        } catch (...) {
        }
    }
}

Task<AssistantStoreResult> AssistantRepository::saveHistory(QList<AssistantConversation> conversations)
{
    if (!m_open)
        co_return AssistantStoreResult::failed(AssistantStoreFailureKind::Retired);
    // Held locally so that the store outlives the wait; no member is touched afterwards, hence no
    // life check.
    auto store = m_historyStore;
    try {
        co_return co_await store->save(std::move(conversations));
    } catch (...) {
        co_return AssistantStoreResult::failed(AssistantStoreFailureKind::Unknown);
    }
}

Task<AssistantStoreResult> AssistantRepository::renameRemoteConversation(
    QString conversationId, QString title)
{
    if (!m_open)
        co_return AssistantStoreResult::failed(AssistantStoreFailureKind::Retired);
    auto service = m_service;
    auto* mutation = dynamic_cast<AssistantRemoteConversationMutationSource*>(service.get());
    // Having no remote copy to rename counts as success, unlike setRemoteConversationArchived,
    // which fails without its source.
    if (!mutation)
        co_return AssistantStoreResult::success();
    try {
        co_await withAssistantDeadline(
            mutation->renameRemoteConversation(std::move(conversationId), std::move(title)),
            m_responseTimeoutMs);
        co_return AssistantStoreResult::success();
    } catch (...) {
        co_return AssistantStoreResult::failed(AssistantStoreFailureKind::Unknown);
    }
}

Task<AssistantStoreResult> AssistantRepository::archiveRemoteConversation(QString conversationId)
{
    if (!m_open)
        co_return AssistantStoreResult::failed(AssistantStoreFailureKind::Retired);
    auto service = m_service;
    auto* mutation = dynamic_cast<AssistantRemoteConversationMutationSource*>(service.get());
    if (!mutation)
        co_return AssistantStoreResult::success();
    try {
        co_await withAssistantDeadline(
            mutation->archiveRemoteConversation(std::move(conversationId)), m_responseTimeoutMs);
        co_return AssistantStoreResult::success();
    } catch (...) {
        co_return AssistantStoreResult::failed(AssistantStoreFailureKind::Unknown);
    }
}

Task<AssistantArchiveMutationResult> AssistantRepository::setRemoteConversationArchived(
    QString conversationId, bool archived)
{
    if (!m_open)
        co_return AssistantArchiveMutationResult { false, AssistantStoreFailureKind::Retired, {} };
    const AssistantArchiveMutationResult failed { false, AssistantStoreFailureKind::Unknown, {} };
    auto service = m_service;
    auto* source = dynamic_cast<AssistantRemoteConversationArchiveStateSource*>(service.get());
    if (!source)
        co_return failed;
    try {
        // The id is copied, not moved, because the answer is checked against it.
        const AssistantConversationArchiveState state = co_await withAssistantDeadline(
            source->setConversationArchived(conversationId, archived), m_responseTimeoutMs);
        // The answer must name this conversation, hold the requested state and carry an archive
        // time exactly when archived; archived false with a time still set gives a failure.
        if (state.conversationId == conversationId && state.archived == archived
            && state.archivedAt.has_value() == archived)
            co_return AssistantArchiveMutationResult { true, std::nullopt, state };
    } catch (...) {
    }
    co_return failed;
}

Task<> AssistantRepository::close()
{
    // The first call clears m_open before any waiting and starts the work; later calls find
    // m_closed set and wait for the same future.
    if (!m_closed) {
        m_open = false;
        Completer<> done;
        m_closed = done.future();
        // Spawned with its own shared pointers, so the closing depends neither on the waiting
        // caller nor on the repository's life.
        spawn(runRepositoryClose(m_service, m_artifactAccess, done));
    }
    // A local copy, since the repository may be destroyed during the wait.
    const SharedFuture<> closed = *m_closed;
    co_await closed.settled();
}

} // namespace pelican
