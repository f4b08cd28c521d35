/*
 * Changes room settings before the server answers and keeps late answers from overwriting newer
 * choices. Hide, pin and mute each raise their own per-room revision before the request, and an
 * answer or failure is applied only while that revision is the latest. Hide requests of one room
 * also wait for each other through a chain of shared tasks. The rest orders titles by sequence
 * number, promotes a room in the recent list, and holds composer drafts bound to a membership
 * generation.
 */
#include "state/im/im_store.h"

#include "core/clock.h"
#include "core/deferred.h"
#include "core/errors.h"
#include "core/shared_task.h"
#include "core/spawn.h"
#include "core/text.h"
#include "core/time_format.h"
#include "log/log.h"
#include "media/files/room_composer_draft.h"
#include "net/im/im_room_state_api.h"
#include "protocol/im/im_operation_results.h"
#include "state/im/im_store_detail.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// A title of exactly 80 code points passes applyTitle; one of 81 is refused.
constexpr qsizetype kImStoreMaxTitleCodePoints = 80;

} // namespace

// ---- Visibility, settings, titles, promotion, drafts ---------------------------------------

Task<> ImStore::setRoomHidden(QString roomId, bool hidden)
{
    if (isDisposed())
        co_return;
    const auto* row = rowOf(roomId);
    if (!row || isRoomEffectivelyHidden(roomId) == hidden)
        co_return;
    const bool previous = isRoomEffectivelyHidden(roomId);
    const qint64 revision = ++m_visibilityRevisions[roomId];
    // Only a hide reports how far the room had got, with a negative lastSeq sent as 0. Showing the
    // room again sends no number.
    const std::optional<qint64> observed
        = hidden ? std::optional<qint64>(std::max<qint64>(row->lastSeq, 0)) : std::nullopt;
    m_hiddenOverrides.insert(roomId, hidden);
    fence();
    publish();

    // The tail has to be read before the new link is inserted, or the request would wait for
    // itself.
    const auto tail = m_hiddenRequestChains.value(roomId);
    auto request = shareTask(runHiddenRequest(tail.future, roomId, hidden, observed, revision, previous));
    const ChainLink link { ++m_lastChainId, request };
    m_hiddenRequestChains.insert(roomId, link);
    spawn(forgetChainWhenDone(roomId, link));
    co_await request;
}

Task<> ImStore::runHiddenRequest(SharedFuture<> previous, QString roomId, bool hidden,
    std::optional<qint64> observed, qint64 revision, bool previousHidden)
{
    const auto life = token();
    // Keeps hide and show in the order they were called; sent side by side, the older one could
    // reach the server last.
    co_await previous.settled();
    if (!life)
        co_return;
    ImRoomSetting answer;
    std::exception_ptr failure;
    try {
        auto request = m_roomState->roomSetting(
            roomId, ImRoomSettingChange { std::nullopt, std::nullopt, hidden, observed });
        answer = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // If a hide got revision 3 and a later show got 4, the hide ends here and the show settles the
    // state. A failure that has been overtaken ends here too, without being thrown.
    if (!life || m_visibilityRevisions.value(roomId) != revision)
        co_return;
    if (failure) {
        // The override stays only where the row is missing or disagrees with the state to go back
        // to; otherwise the row alone gives the right value.
        const auto* row = rowOf(roomId);
        if (!row || row->hidden != previousHidden)
            m_hiddenOverrides.insert(roomId, previousHidden);
        else
            m_hiddenOverrides.remove(roomId);
        publish();
        std::rethrow_exception(failure);
    }
    fence();
    // Looked up again, since the list may have been replaced during the wait.
    const auto* row = rowOf(roomId);
    if (!row)
        co_return;
    ImRoomSummary updated = *row;
    updated.hidden = answer.hidden;
    replaceRoom(updated);
    const auto summary = m_summariesV2.find(roomId);
    if (summary != m_summariesV2.end())
        summary->hidden = answer.hidden;
    // Dropped only once row and summary carry the answer, and before publishing, so the old value
    // does not show in between.
    m_hiddenOverrides.remove(roomId);
    publish();
}

Task<> ImStore::forgetChainWhenDone(QString roomId, ChainLink link)
{
    const auto life = token();
    co_await link.future.settled();
    if (!life)
        co_return;
    const auto it = m_hiddenRequestChains.constFind(roomId);
    // If link 8 has replaced link 7 by the time 7 is done, the entry belongs to 8 and must stay,
    // or the next request would not wait for it.
    if (it != m_hiddenRequestChains.cend() && it->id == link.id)
        m_hiddenRequestChains.remove(roomId);
}

Task<> ImStore::restoreRoomVisibility(QString roomId)
{
    auto request = setRoomHidden(std::move(roomId), false);
    co_await std::move(request);
}

// Makes no roomSetting request, unlike setRoomHidden: it removes the row, summary, mentions and
// unread mark here and notes the list generation at which that happened.
void ImStore::hideRoomLocally(const QString& roomId)
{
    if (isDisposed() || !rowOf(roomId))
        return;
    m_locallyHiddenAtGeneration.insert(roomId, m_listGeneration);
    m_markedUnread.remove(roomId);
    persistReadState();
    m_summariesV2.remove(roomId);
    clearMentionState(roomId);
    QList<ImRoomSummary> rows;
    rows.reserve(m_rooms.size());
    for (const auto& row : std::as_const(m_rooms)) {
        if (row.roomId != roomId)
            rows.append(row);
    }
    setRooms(std::move(rows));
    publish();
}

Task<> ImStore::setRoomSetting(QString roomId, std::optional<bool> muted, std::optional<bool> pinned)
{
    if (isDisposed() || (!muted && !pinned))
        co_return;
    const auto* current = rowOf(roomId);
    if (!current)
        co_return;
    // A copy, because the old values are needed for going back after replaceRoom and the wait,
    // when `current` may no longer point at the row.
    const ImRoomSummary row0 = *current;
    // Pin and mute count separately, so a new mute does not cancel a pin under way. A setting left
    // out has no revision and is not touched by settle.
    const std::optional<qint64> pinRevision
        = pinned ? std::optional<qint64>(++m_pinnedRevisions[roomId]) : std::nullopt;
    const std::optional<qint64> muteRevision
        = muted ? std::optional<qint64>(++m_mutedRevisions[roomId]) : std::nullopt;

    ImRoomSummary optimistic = row0;
    // The local time fills in until the server's pinnedAt replaces it.
    if (pinned)
        optimistic.pinnedAt = *pinned ? std::optional<QString>(formatIsoUtc(clock().nowMicros())) : std::nullopt;
    if (muted)
        optimistic.muted = *muted;
    replaceRoom(optimistic);
    publish();

    const auto life = token();
    ImRoomSetting answer;
    std::exception_ptr failure;
    try {
        auto request = m_roomState->roomSetting(
            roomId, ImRoomSettingChange { pinned, muted, std::nullopt, std::nullopt });
        answer = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life)
        co_return;
    const bool pinCurrent = pinRevision && *pinRevision == m_pinnedRevisions.value(roomId);
    const bool muteCurrent = muteRevision && *muteRevision == m_mutedRevisions.value(roomId);
    // Only the settings no newer request has touched take the answer, or go back to row0.
    const auto settle = [&](const std::optional<QString>& pinnedAt, bool muted) {
        const auto* row = rowOf(roomId);
        if (!row || (!pinCurrent && !muteCurrent))
            return;
        // Starts from the present row, not row0, to keep whatever else changed during the wait.
        ImRoomSummary next = *row;
        if (pinCurrent)
            next.pinnedAt = pinnedAt;
        if (muteCurrent)
            next.muted = muted;
        replaceRoom(next);
        publish();
    };
    if (failure) {
        settle(row0.pinnedAt, row0.muted);
        std::rethrow_exception(failure);
    }
    settle(answer.pinnedAt, answer.muted);
}

void ImStore::promoteRoomInRecent(const QString& roomId)
{
    if (isDisposed() || !rowOf(roomId) || !m_membershipEpochs.contains(roomId))
        return;
    const auto summary = m_summariesV2.constFind(roomId);
    if ((summary != m_summariesV2.cend() && summary->terminal) || isDisbandedChatRoom(roomId))
        return;
    if (!m_latestUpdatedAtSeconds) {
        qint64 latest = 0; // a promotion is never below 1 anyway
        for (const auto& row : std::as_const(m_rooms))
            latest = std::max(latest, row.updatedAtEpochSeconds());
        m_latestUpdatedAtSeconds = latest;
    }
    // Takes a time above both the last promotion and the newest room, even when the clock lags.
    // With the clock at 1,999,000,000, no later promotion and a newest room at 2,000 seconds, the
    // result is 2,000,000,001.
    const qint64 t = std::max({ clock().nowMicros(), m_lastRecentOpenedAtMicros + 1,
        *m_latestUpdatedAtSeconds * 1'000'000 + 1 });
    m_lastRecentOpenedAtMicros = t;
    m_recentOpenedAtMicros.insert(roomId, t);
    publish();
}

bool ImStore::applyAuthoritativeRoomTitle(const QString& roomId, const QString& title, qint64 seq)
{
    return applyTitle(roomId, title, seq, true);
}

// Answers true only when the title was taken. With `notify` false, publishing is left to the
// caller.
bool ImStore::applyTitle(const QString& roomId, const QString& rawTitle, qint64 seq, bool notify)
{
    if (isDisposed() || roomId.isEmpty() || seq < 0)
        return false;
    const QString title = unicodeTrim(rawTitle);
    if (title.isEmpty() || codePointCount(title) > kImStoreMaxTitleCodePoints)
        return false;
    const auto* row = rowOf(roomId);
    const auto summary = m_summariesV2.find(roomId);
    if (!row && summary == m_summariesV2.end())
        return false;
    // The default of -1 lies below every accepted number, so a first title with seq 0 gets
    // through.
    const qint64 t = m_titleSeqs.value(roomId, -1);
    const std::optional<QString> current = row ? std::optional<QString>(row->title)
        : summary != m_summariesV2.end()        ? std::optional<QString>(summary->title)
                                                : std::nullopt;
    // With 12 stored, 11 is refused and 13 is taken. A second title at 12 is taken only if the
    // current one is empty; the same text is a silent no-op and a different one is logged and
    // ignored.
    if (seq < t)
        return false;
    if (seq == t) {
        if (current == title)
            return false;
        if (current && !current->isEmpty()) {
            Log::w(im_store_detail::logTag(), u"ignored conflicting room title at room_seq="_s + QString::number(seq));
            return false;
        }
    }
    m_titleSeqs.insert(roomId, seq);
    fence();
    if (row) {
        ImRoomSummary renamed = *row;
        renamed.title = title;
        replaceRoom(renamed);
    }
    if (summary != m_summariesV2.end())
        summary->title = title;
    if (notify)
        publish();
    return true;
}

bool ImStore::saveComposerDraft(const QString& roomId, qint64 membershipGeneration, DraftPtr draft)
{
    // Refuses a draft written under another membership generation than the room's present one.
    if (isDisposed() || membershipGeneration != membershipGenerationOf(roomId))
        return false;
    if (!draft || draft->isEmpty())
        m_composerDrafts.remove(roomId);
    else
        m_composerDrafts.insert(roomId, std::move(draft));
    // Several saves before the deferred call runs lead to one publish. The flag is reset before
    // publishing, so a save made in response can schedule the next one.
    if (!m_draftNotifyScheduled) {
        m_draftNotifyScheduled = true;
        runDeferred([life = token(), this] {
            if (!life)
                return;
            m_draftNotifyScheduled = false;
            publish();
        });
    }
    return true;
}

// Hands over the drafts and leaves this store with none, without publishing; adoptComposerDrafts
// is the receiving side.
QHash<QString, ImStore::DraftPtr> ImStore::takeComposerDrafts()
{
    QHash<QString, DraftPtr> out = m_composerDrafts.hash();
    m_composerDrafts.clear();
    return out;
}

void ImStore::adoptComposerDrafts(const QHash<QString, DraftPtr>& drafts)
{
    if (isDisposed())
        return;
    for (auto it = drafts.cbegin(); it != drafts.cend(); ++it) {
        // A draft already held for the room wins over the adopted one.
        if (it.value() && !it.value()->isEmpty() && !m_composerDrafts.contains(it.key()))
            m_composerDrafts.insert(it.key(), it.value());
    }
    publish();
}

void ImStore::discardDraftFiles(const RoomComposerDraft& draft) const
{
    // A failed discard is logged by its type and does not stop the caller.
    try {
        draft.discardFiles();
    } catch (const std::exception& e) {
        Log::w(im_store_detail::logTag(), u"draft discard failed type="_s + exceptionTypeName(e));
    }
}

} // namespace pelican
