/*
 * Moves a room's read position forward and clears its mention markers, both for reads made here
 * and for the server's answers. A local read changes the state first and then spawns
 * pushReadCursor; the answer comes back through applyRoomReadResult, which compares the mention
 * revision taken before the request with the present one to decide whether the server's mention
 * numbers still hold. Mentions live in two parallel pairs of tables, for me and for all: a set of
 * live numbers per room, and one marker that falls back to the lowest live number left.
 */
#include "state/im/im_store.h"

#include "core/spawn.h"
#include "net/im/im_room_state_api.h"
#include "protocol/im/im_message.h"
#include "protocol/im/im_operation_results.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

// ---- Reads and mentions --------------------------------------------------------------------

Task<> ImStore::markRead(QString roomId, qint64 seq)
{
    if (isDisposed())
        co_return;
    // In V2 mode a room without a membership epoch gets no local read state. The request still
    // goes out, but applyRoomReadResult drops its answer unless the room has an epoch by then.
    if (m_listMode == ImRoomListMode::V2 && !m_membershipEpochs.contains(roomId)) {
        if (seq > 0)
            spawn(pushReadCursor(roomId, seq));
        co_return;
    }
    if (seq > 0)
        fence();
    const bool wasMarked = m_markedUnread.remove(roomId);
    const bool cleared = clearMentionsAtOrBefore(roomId, seq);
    // With the cursor at 40, seq 45 moves it, publishes and sends. Seq 38 leaves it at 40, still
    // sends, and publishes only if the unread mark or a mention marker went away above.
    if (readCursorOf(roomId) < seq) {
        m_readCursors.insert(roomId, seq);
        publish();
        spawn(pushReadCursor(roomId, seq));
    } else {
        if (seq > 0)
            spawn(pushReadCursor(roomId, seq));
        if (!wasMarked && !cleared)
            co_return;
        publish();
    }
    auto save = saveReadState(m_markedUnread);
    co_await std::move(save);
}

Task<> ImStore::pushReadCursor(QString roomId, qint64 seq)
{
    // All three are taken before the wait: the store may be gone, or the membership or the
    // mentions changed, by the time the answer is here.
    const auto life = token();
    const qint64 generation = membershipGenerationOf(roomId);
    const qint64 revision = mentionRevisionOf(roomId);
    ImRoomReadResult result;
    try {
        auto request = m_roomState->roomRead(roomId, seq);
        result = co_await std::move(request);
    } catch (...) {
        // The read coordinator's acknowledgements carry the retries; these are best effort.
        co_return;
    }
    if (!life || membershipGenerationOf(roomId) != generation)
        co_return;
    applyRoomReadResult(result, revision, generation);
}

void ImStore::applyRoomReadResult(const ImRoomReadResult& result, qint64 requestMentionRevision,
    std::optional<qint64> requestMembershipGeneration)
{
    if (isDisposed())
        return;
    const QString& roomId = result.roomId;
    if (m_listMode == ImRoomListMode::V2 && !m_membershipEpochs.contains(roomId))
        return;
    // A caller that has no generation to compare passes nullopt and skips this check.
    if (requestMembershipGeneration && *requestMembershipGeneration != membershipGenerationOf(roomId))
        return;
    // Must be read before the mention tables are touched, because the calls below raise the
    // revision themselves.
    const bool current = requestMentionRevision == mentionRevisionOf(roomId);
    m_markedUnread.remove(roomId);
    if (result.lastReadSeq > readCursorOf(roomId))
        m_readCursors.insert(roomId, result.lastReadSeq);
    persistReadState();

    const auto summary = m_summariesV2.find(roomId);
    if (summary == m_summariesV2.end())
        return;
    // If a live mention raised the revision from 7 to 8 during the request, the answer may not
    // know of it. Then only mentions up to lastReadSeq are cleared and newer ones stay. Neither
    // call touches m_summariesV2, so `summary` remains valid.
    if (current)
        applyAuthoritativeMentionState(roomId, result.mentionAllUnreadSeq, result.mentionMeUnreadSeq);
    else
        clearMentionsAtOrBefore(roomId, result.lastReadSeq);
    summary->unreadMessageCount = std::max<qint64>(result.unreadMessageCount, 0);
    if (current) {
        summary->mentionMeUnreadSeq = result.mentionMeUnreadSeq;
        summary->mentionAllUnreadSeq = result.mentionAllUnreadSeq;
    } else {
        // Copied back from the marker tables, so that the summary shows the same numbers as they
        // do.
        const auto me = m_mentionMeUnreadSeqs.constFind(roomId);
        const auto all = m_mentionAllUnreadSeqs.constFind(roomId);
        summary->mentionMeUnreadSeq
            = me == m_mentionMeUnreadSeqs.cend() ? std::nullopt : std::optional<qint64>(*me);
        summary->mentionAllUnreadSeq
            = all == m_mentionAllUnreadSeqs.cend() ? std::nullopt : std::optional<qint64>(*all);
    }
    publish();
}

void ImStore::advanceMentionRevision(const QString& roomId)
{
    ++m_mentionRevisions[roomId];
}

// Raises the revision even when nothing was stored, so the answer to a read request already under
// way no longer counts as current.
void ImStore::clearMentionState(const QString& roomId)
{
    m_mentionMeUnreadSeqs.remove(roomId);
    m_mentionAllUnreadSeqs.remove(roomId);
    m_liveMentionMeSeqs.remove(roomId);
    m_liveMentionAllSeqs.remove(roomId);
    advanceMentionRevision(roomId);
}

// Replaces instead of merging: live numbers are dropped, and a missing number removes its marker.
void ImStore::applyAuthoritativeMentionState(
    const QString& roomId, std::optional<qint64> allSeq, std::optional<qint64> meSeq)
{
    m_liveMentionMeSeqs.remove(roomId);
    m_liveMentionAllSeqs.remove(roomId);
    if (meSeq)
        m_mentionMeUnreadSeqs.insert(roomId, *meSeq);
    else
        m_mentionMeUnreadSeqs.remove(roomId);
    if (allSeq)
        m_mentionAllUnreadSeqs.insert(roomId, *allSeq);
    else
        m_mentionAllUnreadSeqs.remove(roomId);
    advanceMentionRevision(roomId);
}

namespace {

/// One kind of mention (me or all) of one room: drops live numbers up to `readSeq` and moves
/// the marker past them. Answers {marker cleared, live number removed}.
std::pair<bool, bool> imStoreClearUpTo(
    QHash<QString, std::set<qint64>>& live, MarkedRoomTable<qint64>& markers, const QString& roomId, qint64 readSeq)
{
    bool removedLive = false;
    const auto set = live.find(roomId);
    if (set != live.end()) {
        // With live numbers 5, 8 and 12 and readSeq 8, upper_bound points at 12, so 5 and 8 go.
        // With readSeq 4 it equals begin() and nothing is removed.
        const auto end = set->upper_bound(readSeq);
        removedLive = end != set->begin();
        set->erase(set->begin(), end);
        if (set->empty())
            live.erase(set);
    }
    const auto marker = markers.find(roomId);
    if (marker == markers.end() || readSeq < *marker)
        return { false, removedLive };
    // The marker moves to the lowest number left, 12 in that case, or goes away when none is left.
    // Both count as cleared.
    const auto left = live.constFind(roomId);
    if (left != live.cend() && !left->empty())
        *marker = *left->begin();
    else
        markers.erase(marker);
    return { true, removedLive };
}

// Takes out one number and leaves lower ones alone. With marker 5 and live numbers 5 and 8,
// clearing 8 keeps the marker and answers false; clearing 5 instead moves it to 8 and answers
// true.
bool imStoreClearExact(
    QHash<QString, std::set<qint64>>& live, MarkedRoomTable<qint64>& markers, const QString& roomId, qint64 seq)
{
    const auto set = live.find(roomId);
    if (set != live.end()) {
        set->erase(seq);
        if (set->empty())
            live.erase(set);
    }
    const auto marker = markers.find(roomId);
    if (marker == markers.end() || *marker != seq)
        return false;
    const auto left = live.constFind(roomId);
    if (left != live.cend() && !left->empty())
        *marker = *left->begin();
    else
        markers.erase(marker);
    return true;
}

// The marker keeps the lowest number seen: 12 becomes 9 when 9 arrives. The answer tells only
// whether the live set grew, so a repeated number gives false.
bool imStoreMergeLive(
    QHash<QString, std::set<qint64>>& live, MarkedRoomTable<qint64>& markers, const QString& roomId, qint64 seq)
{
    const bool added = live[roomId].insert(seq).second;
    const auto marker = markers.find(roomId);
    if (marker == markers.end())
        markers.insert(roomId, seq);
    else
        *marker = std::min(*marker, seq);
    return added;
}

} // namespace

bool ImStore::clearMentionsAtOrBefore(const QString& roomId, qint64 readSeq)
{
    const auto me = imStoreClearUpTo(m_liveMentionMeSeqs, m_mentionMeUnreadSeqs, roomId, readSeq);
    const auto all = imStoreClearUpTo(m_liveMentionAllSeqs, m_mentionAllUnreadSeqs, roomId, readSeq);
    const bool cleared = me.first || all.first;
    // Removing a live number behind an unchanged marker is also a change that a pending answer
    // cannot know about.
    if (cleared || me.second || all.second)
        advanceMentionRevision(roomId);
    return cleared;
}

bool ImStore::clearMentionsAtExactSeq(const QString& roomId, qint64 seq)
{
    fence();
    const bool me = imStoreClearExact(m_liveMentionMeSeqs, m_mentionMeUnreadSeqs, roomId, seq);
    const bool all = imStoreClearExact(m_liveMentionAllSeqs, m_mentionAllUnreadSeqs, roomId, seq);
    advanceMentionRevision(roomId);
    return me || all;
}

bool ImStore::messageMentionsMe(const ImMessage& message) const
{
    // An unknown own principal matches nobody, and one's own messages do not count. A message
    // without a sender is still examined.
    if (m_principal.isEmpty() || message.senderPrincipal.value_or(QString()) == m_principal)
        return false;
    return std::any_of(message.mentions.begin(), message.mentions.end(), [this](const ImMention& m) {
        return m.kind == "person"_L1 && m.id == m_principal;
    });
}

// One message can enter both tables. The read cursor is not consulted here;
// isUnreadMentionCandidate has that test. A message seen before adds nothing and leaves the
// revision alone, so a pending read answer stays current.
bool ImStore::mergeLiveMentionState(const QString& roomId, const ImMessage& message)
{
    bool added = false;
    if (messageMentionsMe(message))
        added |= imStoreMergeLive(m_liveMentionMeSeqs, m_mentionMeUnreadSeqs, roomId, message.roomSeq);
    const bool mentionsAll = std::any_of(message.mentions.begin(), message.mentions.end(),
        [](const ImMention& m) { return m.kind == "all"_L1; });
    if (mentionsAll)
        added |= imStoreMergeLive(m_liveMentionAllSeqs, m_mentionAllUnreadSeqs, roomId, message.roomSeq);
    if (added) {
        fence();
        advanceMentionRevision(roomId);
    }
    return added;
}

bool ImStore::isUnreadMentionCandidate(const QString& roomId, const ImMessage& message) const
{
    const auto* row = rowOf(roomId);
    // With the cursor at 40, message 40 counts as read and 41 is the first candidate. Without a
    // known principal, own messages could not be told apart, so none qualifies.
    return row && row->roomType == "group"_L1 && row->scene == "chat"_L1 && !message.recall
        && message.roomSeq > readCursorOf(roomId) && !m_principal.isEmpty()
        && message.senderPrincipal.value_or(QString()) != m_principal;
}

} // namespace pelican
