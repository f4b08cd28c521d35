/*
 * Loads a room's message history page by page and feeds it into the controller. loadInitial first
 * waits for the locally deleted message ids and then fetches the first page; loadOlder continues
 * from the oldest message held until the server has no more. Both note the membership generation
 * at the start and leave the state alone once it changes, because ingesting a message can itself
 * end the membership.
 */
#include "state/room/room_chat_controller.h"

#include "core/errors.h"
#include "core/shared_task.h"
#include "core/spawn.h"
#include "log/log.h"
#include "net/im/im_api.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_history_page.h"
#include "state/im/local_message_deletion_store.h"

using namespace Qt::StringLiterals;

namespace pelican {

// The first call starts the load and later calls share the same future, so the store is read once
// however many callers wait.
SharedFuture<> RoomChatController::loadLocalDeletions()
{
    if (!m_localDeletionLoad)
        m_localDeletionLoad = shareTask(runLocalDeletionLoad());
    return *m_localDeletionLoad;
}

Task<> RoomChatController::runLocalDeletionLoad()
{
    const auto life = token();
    auto store = m_setup.localDeletions;
    if (!store)
        co_return;
    try {
        auto load = store->load();
        const QSet<qint64> ids = co_await std::move(load);
        // Merges instead of assigning, so ids added while the load was running are kept.
        if (life)
            m_locallyDeletedIds.unite(ids);
    } catch (...) {
        // A failure is logged and swallowed: the history then loads without the stored deletions
        // instead of not at all.
        Log::w(u"im.room"_s, u"local deletion index unavailable"_s);
    }
}

void RoomChatController::ingestPage(const ImHistoryPage& page, quint64 generation)
{
    const auto life = token();
    for (const auto& message : page.messages) {
        // An end event inside the page resets the membership: the rest belongs to none.
        if (!life || m_disposed || m_membershipScopeGeneration != generation)
            break;
        ingest(message);
    }
}

Task<> RoomChatController::loadInitial()
{
    if (m_disposed || m_loading)
        co_return;
    const auto life = token();
    const quint64 generation = m_membershipScopeGeneration;
    // An end state loads its timeline once: when the server refuses that load as not a member,
    // the end state stays as held instead of being entered (and loaded) again.
    const bool inEndState = m_fatalKind == ImErrorKind::NotMember || m_fatalKind == ImErrorKind::RoomDisbanded;
    m_loading = true;
    m_historyFailed = false;
    m_error.reset();
    notifyChanged();
    const auto current = [&] { return life && !m_disposed && m_membershipScopeGeneration == generation; };
    try {
        const auto deletions = loadLocalDeletions();
        // The deleted ids must be known before the first message is ingested, hence the wait ahead
        // of the request.
        co_await deletions.settled();
        if (!current())
            co_return;
        const auto api = m_setup.api;
        auto request = api->historyPaginate(m_roomId, kHistoryPageSize, std::nullopt);
        const ImHistoryPage page = co_await std::move(request);
        if (current())
            ingestPage(page, generation);
        // Checked again because ingestPage may have changed the generation; the page then says
        // nothing about the new membership's history.
        if (current()) {
            m_reachedOldest = !page.hasMore;
            m_historyLoaded = true;
            Log::d(u"im.room"_s,
                u"history room="_s + m_roomId + u" n="_s + QString::number(page.messages.size()) + u" max="_s
                    + QString::number(maxSeq()));
        }
    } catch (const ImApiException& e) {
        if (current()) {
            m_historyFailed = true;
            if (inEndState && e.kind() == ImErrorKind::NotMember)
                Log::w(u"im.room"_s, u"api failed room="_s + m_roomId + u" kind="_s + toString(e.kind()));
            else
                noteFailure(e.kind());
        }
    } catch (const std::exception& e) {
        if (current()) {
            m_historyFailed = true;
            m_error = roomErrorText(ImErrorKind::Unknown);
            Log::w(u"im.room"_s, u"history failed room="_s + m_roomId + u" err="_s + exceptionTypeName(e));
        }
    }
    // A run that is no longer current must not clear the loading flag, which may by now belong to
    // a newer load.
    if (current()) {
        m_loading = false;
        publish();
    }
}

// Does nothing until loadInitial has succeeded, since there would be no starting point to page
// back from.
Task<> RoomChatController::loadOlder()
{
    if (m_disposed || m_loadingOlder || m_reachedOldest || !m_historyLoaded)
        co_return;
    const auto life = token();
    m_loadingOlder = true;
    const quint64 generation = m_membershipScopeGeneration;
    notifyChanged();
    const auto current = [&] { return life && !m_disposed && m_membershipScopeGeneration == generation; };
    try {
        // The first key is the lower edge of what is held: with messages 41 to 90 the request asks
        // for those before 41. With none held it asks without a bound, like loadInitial.
        const std::optional<qint64> before
            = m_messages.empty() ? std::nullopt : std::optional<qint64>(m_messages.begin()->first);
        const auto api = m_setup.api;
        auto request = api->historyPaginate(m_roomId, kHistoryPageSize, before);
        const ImHistoryPage page = co_await std::move(request);
        if (current())
            ingestPage(page, generation);
        if (current() && !page.hasMore) {
            m_reachedOldest = true;
        }
    } catch (const ImApiException& e) {
        if (current())
            noteFailure(e.kind());
    } catch (const std::exception& e) {
        if (current()) {
            m_error = roomErrorText(ImErrorKind::Unknown);
            Log::w(u"im.room"_s, u"paginate failed room="_s + m_roomId + u" err="_s + exceptionTypeName(e));
        }
    }
    if (current()) {
        m_loadingOlder = false;
        publish();
        // Started without waiting, and only while attached.
        if (m_attached)
            spawn(refreshAgentState());
    }
}

} // namespace pelican
