/*
 * Renames and archives conversations and builds the lists for the history view. A manual rename
 * goes to the repository first and changes local state only on success, while a title update is
 * applied locally at once. Archive actions on one conversation wait for each other through
 * m_archiveQueue; those on different conversations do not. After an await, the code checks that
 * the controller still lives and is not fenced, then looks the conversation up again before
 * changing it.
 */
#include "state/assistant/assistant_controller.h"

#include "core/clock.h"
#include "core/spawn.h"
#include "protocol/assistant/assistant_records.h"

#include <QDateTime>
#include <QTime>

#include <algorithm>

namespace pelican {

void AssistantController::applyTitleUpdate(const AssistantTitleUpdate& update)
{
    const AssistantConversation* c = find(update.conversationId);
    if (m_fenced || !c || c->messageCount == 0)
        return;
    // Compared in its cleaned form, so an update that changes nothing causes no notification and
    // no save.
    const QString title = titleForQuestion(update.title);
    if (title.isEmpty() || title == c->title)
        return;
    put(c->copyWith({ .title = title }));
    ++m_revision;
    notifyIfActive();
    spawn(saveAndApply(true));
}

Task<> AssistantController::renameConversation(QString conversationId, QString title)
{
    const AssistantConversation* c = find(conversationId);
    if (m_fenced || !c || c->messageCount == 0)
        co_return;
    // Cleaned before the request, so the remote and the local title are the same text.
    title = titleForQuestion(title);
    if (title.isEmpty() || title == c->title)
        co_return;
    const auto life = token();
    const auto repository = m_repository;
    auto renaming = repository->renameRemoteConversation(conversationId, title);
    const AssistantStoreResult result = co_await std::move(renaming);
    if (!life || m_fenced)
        co_return;
    if (!result.ok) {
        applySaveResult(result);
        co_return;
    }
    // The earlier pointer may be stale after the await, and the conversation may be gone or
    // emptied.
    c = find(conversationId);
    if (!c || c->messageCount == 0)
        co_return;
    put(c->copyWith({ .title = title }));
    ++m_revision;
    notifyIfActive();
    co_await saveAndApply(true);
}

// Acts only when the archived conversation is the one on screen. Its drafts and local files are
// released while its id is still at hand, before a fresh draft takes its place.
void AssistantController::replaceArchivedCurrent(const QString& conversationId)
{
    if (conversationId != m_currentConversationId)
        return;
    dropAttachmentDrafts(conversationId);
    releaseConversationImageFiles(conversationId);
    installFreshDraft(true);
}

// Waits for the previous action on the same conversation before running its own. If archive
// (serial 1) is followed by restore (serial 2), restore waits for the future of 1. When 1 ends it
// finds serial 2 in the queue and leaves the entry, which 2 removes later.
Task<bool> AssistantController::enqueueArchiveAction(QString conversationId, bool archived)
{
    const auto life = token();
    std::optional<SharedFuture<>> previous;
    if (const auto it = m_archiveQueue.constFind(conversationId); it != m_archiveQueue.cend())
        previous = it->second;
    Completer<> done;
    const quint64 serial = ++m_archiveSerial;
    // Entered before the first await, so that a further call queues behind this one.
    m_archiveQueue.insert(conversationId, { serial, done.future() });
    if (previous)
        co_await previous->settled();
    bool result = false;
    if (life) {
        try {
            auto action = runArchiveAction(conversationId, archived);
            result = co_await std::move(action);
        } catch (...) {
            // An exception counts as a failed action; letting it through would skip
            // done.complete() and break the chain for the next caller.
            result = false;
        }
    }
    // Completed even when the controller is gone, so that waiting actions can finish too.
    done.complete();
    if (life) {
        if (const auto it = m_archiveQueue.constFind(conversationId);
            it != m_archiveQueue.cend() && it->first == serial)
            m_archiveQueue.remove(conversationId);
    }
    co_return result;
}

// A conversation already in the wanted state succeeds without a request. Since actions are queued,
// that check sees what the previous one left behind.
Task<bool> AssistantController::runArchiveAction(QString conversationId, bool archived)
{
    const AssistantConversation* c = find(conversationId);
    if (m_fenced || !c || c->messageCount == 0)
        co_return false;
    if (c->isArchived() == archived)
        co_return true;
    const auto life = token();
    const auto repository = m_repository;
    // A service with this interface can archive and restore, and reports the resulting state. With
    // other services only archiving is sent; a restore is a local change that leaves archivedAt
    // empty.
    const bool reversible
        = dynamic_cast<AssistantRemoteConversationArchiveStateSource*>(repository->service().get()) != nullptr;
    std::optional<qint64> archivedAt;
    if (reversible) {
        auto archiving = repository->setRemoteConversationArchived(conversationId, archived);
        const AssistantArchiveMutationResult result = co_await std::move(archiving);
        if (!life || m_fenced || !result.ok || !result.state)
            co_return false;
        // An archived state without a time still has to leave the active list.
        if (result.state->archived)
            archivedAt = result.state->archivedAt.value_or(clock().nowMicros());
    } else {
        if (archived) {
            auto archiving = repository->archiveRemoteConversation(conversationId);
            const AssistantStoreResult result = co_await std::move(archiving);
            if (!life || m_fenced)
                co_return false;
            if (!result.ok) {
                applySaveResult(result);
                co_return false;
            }
            archivedAt = clock().nowMicros();
        }
    }
    c = find(conversationId);
    if (!c || c->messageCount == 0)
        co_return false;
    // Without a reversible service, only a real change is stored. A reported state is stored in
    // any case, since its time may differ from the local one.
    if (c->archivedAt.has_value() != archivedAt.has_value() || reversible) {
        put(c->copyWith({ .archivedAt = archivedAt }));
        if (archivedAt)
            replaceArchivedCurrent(conversationId);
        ++m_revision;
        notifyIfActive();
        co_await saveAndApply(true);
    }
    // A back end that reports another state than asked has not done what was asked.
    co_return !reversible || archivedAt.has_value() == archived;
}

QMap<AssistantHistoryGroup, QList<AssistantConversation>> AssistantController::groupedHistory() const
{
    // All three groups are present from the start, even when they stay empty.
    QMap<AssistantHistoryGroup, QList<AssistantConversation>> groups {
        { AssistantHistoryGroup::today, {} },
        { AssistantHistoryGroup::recent, {} },
        { AssistantHistoryGroup::earlier, {} },
    };
    const QDateTime today(clock().nowLocal().date(), QTime(0, 0));
    // 518400 seconds are six days of 24 hours. If today is the 15th, recent covers the 9th to the
    // 14th.
    const QDateTime recent = today.addSecs(-518400);
    for (const AssistantConversation& c : orderedHistory()) {
        if (c.isArchived())
            continue;
        // updatedAt is in microseconds, hence the division. Cutting it to local midnight makes the
        // calendar day decide: a change at 23:50 yesterday is recent, not today.
        const QDateTime day(
            QDateTime::fromMSecsSinceEpoch(c.updatedAt / 1000).toLocalTime().date(), QTime(0, 0));
        const AssistantHistoryGroup group = day >= today ? AssistantHistoryGroup::today
            : day >= recent                              ? AssistantHistoryGroup::recent
                                                         : AssistantHistoryGroup::earlier;
        groups[group].append(c);
    }
    return groups;
}

QList<AssistantConversation> AssistantController::archivedConversations() const
{
    QList<AssistantConversation> out;
    for (const AssistantConversation& c : m_conversations)
        if (c.isArchived() && c.messageCount != 0)
            out.append(c);
    // Latest archived first, with ties in their existing order. The comparison dereferences
    // archivedAt, so the filter above must admit only conversations that have it.
    std::stable_sort(out.begin(), out.end(), [](const AssistantConversation& a, const AssistantConversation& b) {
        return *a.archivedAt > *b.archivedAt;
    });
    return out;
}

} // namespace pelican
