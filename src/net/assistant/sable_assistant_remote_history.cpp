/*
 * Finds the remote conversations that the local cache lacks or holds in another state and loads
 * their messages. A sync reads the list, keeps the first ten that need loading, fetches them in
 * groups of up to four and collects the results in list order. Each load writes into its own
 * shared slot, so a failed one leaves its slot empty and costs only that conversation. The work
 * runs in free coroutines on copies of the session and the client, apart from the history object.
 */
#include "net/assistant/sable_assistant_remote_history.h"

#include "core/completer.h"
#include "core/spawn.h"

#include <algorithm>
#include <memory>

namespace pelican {

namespace {

bool sableNeedsLoad(const SableRemoteConversationSummary& summary,
    const QHash<QString, AssistantHistoryIdentity>& identities)
{
    const auto local = identities.constFind(summary.conversationId);
    if (local == identities.constEnd())
        return true;
    // Without a remote revision only a strictly later update time causes a load; equal times count
    // as up to date.
    if (!summary.historyRevision)
        return summary.updatedAt > local->updatedAt;
    // Any difference counts, not just a higher number: local 5 against remote 4 loads again, as
    // does a local copy without a revision.
    return local->historyRevision != summary.historyRevision;
}

Task<> sableHydrate(SableAiV3ApiClient client, SableBusinessSession session,
    SableRemoteConversationSummary summary, std::shared_ptr<std::optional<AssistantConversation>> into)
{
    std::optional<QList<AssistantMessage>> messages
        = co_await client.fetchConversationMessages(session, summary.conversationId);
    // The slot stays empty and the conversation is left out of this sync. The caller receives
    // nothing to store for it, so it can come up again next time.
    if (!messages || messages->isEmpty())
        co_return;
    // A stable sort keeps the server's order among messages with the same creation time.
    std::stable_sort(messages->begin(), messages->end(),
        [](const AssistantMessage& a, const AssistantMessage& b) { return a.createdAt < b.createdAt; });
    AssistantConversationExtras extras;
    extras.messageCount = messages->size();
    extras.messagesLoaded = true;
    // Kept with the conversation so that a later sync can compare it with the revision in the
    // list.
    extras.historyRevision = summary.historyRevision;
    *into = AssistantConversation::make(summary.conversationId, summary.title, summary.createdAt,
        summary.updatedAt, std::move(*messages), extras);
}

// Completes `done` whatever happens to the load. Without the catch, one failure would leave the
// group waiting for a completion that never comes.
Task<> sableLoadInto(Task<> load, Completer<> done)
{
    try {
        co_await std::move(load);
    } catch (...) {
    }
    done.complete();
}

Task<std::optional<QList<AssistantConversation>>> sableSync(SableAiV3ApiClient client,
    SableBusinessSession session, QHash<QString, AssistantHistoryIdentity> identities)
{
    const auto summaries = co_await client.listConversations(session);
    if (!summaries)
        co_return std::nullopt;
    QList<SableRemoteConversationSummary> kept;
    for (const auto& summary : *summaries) {
        // The limit counts only conversations that need loading, so up-to-date ones ahead of them
        // take no place. Those beyond it are left for later syncs.
        if (kept.size() >= SableAssistantRemoteHistory::kMaxLoads)
            break;
        if (sableNeedsLoad(summary, identities))
            kept.append(summary);
    }
    QList<std::shared_ptr<std::optional<AssistantConversation>>> loaded;
    for (qsizetype start = 0; start < kept.size(); start += SableAssistantRemoteHistory::kLoadGroupSize) {
        // One group at a time; the next starts when the whole group has finished.
        QList<SharedFuture<>> group;
        // With ten kept, the groups cover 0 to 3, 4 to 7 and 8 to 9; the last end is the smaller
        // of 10 and 12.
        const qsizetype end = std::min(kept.size(), start + SableAssistantRemoteHistory::kLoadGroupSize);
        for (qsizetype i = start; i < end; ++i) {
            auto slot = std::make_shared<std::optional<AssistantConversation>>();
            // Added before the load starts, so the slots follow the list order no matter which
            // load finishes first.
            loaded.append(slot);
            Completer<> done;
            group.append(done.future());
            spawn(sableLoadInto(sableHydrate(client, session, kept[i], slot), done));
        }
        for (const SharedFuture<>& load : group)
            co_await load;
    }
    QList<AssistantConversation> conversations;
    for (const auto& slot : loaded) {
        if (*slot)
            conversations.append(std::move(**slot));
    }
    co_return conversations;
}

Task<QList<AssistantConversation>> sableSyncOrEmpty(SableAiV3ApiClient client,
    SableBusinessSession session, QHash<QString, AssistantHistoryIdentity> identities)
{
    auto synced = co_await sableSync(std::move(client), std::move(session), std::move(identities));
    // Here a list that could not be read looks the same as one with nothing to load.
    co_return synced.value_or(QList<AssistantConversation> {});
}

} // namespace

SableAssistantRemoteHistory::SableAssistantRemoteHistory(
    SableBusinessSession session, SableAiV3ApiClient client)
    : m_session(std::move(session))
    , m_client(std::move(client))
{
}

Task<std::optional<QList<AssistantConversation>>> SableAssistantRemoteHistory::syncByIdentity(
    QHash<QString, AssistantHistoryIdentity> identities) const
{
    // Passes copies to a free coroutine, so the returned task does not read this object later.
    return sableSync(m_client, m_session, std::move(identities));
}

std::function<Task<QList<AssistantConversation>>(QHash<QString, AssistantHistoryIdentity>)>
SableAssistantRemoteHistory::syncFunction() const
{
    // The copies captured here let the function outlive the history object that made it.
    return [client = m_client, session = m_session](
               QHash<QString, AssistantHistoryIdentity> identities) {
        return sableSyncOrEmpty(client, session, std::move(identities));
    };
}

} // namespace pelican
