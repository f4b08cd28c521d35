/*
 * Keeps the conversation list and the per-room state around it: read cursors, mention markers,
 * previews, avatar tiles, drafts and settings shown before the server confirms them. A refresh
 * loads the stored cursors, fetches the list, commits it if no newer change has overtaken it, then
 * backfills previews and member tiles. Live messages, read answers and user actions write the same
 * maps in between and end in publish(). Generations and revisions, taken before a request and
 * compared after it, let late answers be dropped. Coroutines test a life token after waiting,
 * before they touch members again.
 */
#include "state/im_store.h"

#include "core/clock.h"
#include "core/deferred.h"
#include "core/errors.h"
#include "core/shared_task.h"
#include "core/spawn.h"
#include "core/text.h"
#include "core/time_format.h"
#include "log/log.h"
#include "media/room_composer_draft.h"
#include "net/im_api.h"
#include "net/im_room_state_api.h"
#include "protocol/im_member.h"
#include "protocol/im_message.h"
#include "protocol/im_operation_results.h"
#include "state/im_read_cursor_sink.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kImStoreTag = u"ImStore"_s;
constexpr int kImStoreBackfillWorkers = 4;
constexpr qint64 kImStorePreviewPageSize = 20;
constexpr qsizetype kImStoreMaxTitleCodePoints = 80;
constexpr qsizetype kImStoreMaxAvatarTiles = 9;

bool imStoreIsActive(const ImRoomSummaryV2& summary)
{
    return summary.phase == "active"_L1;
}

bool imStoreIsAgentTile(const ImMember& member)
{
    // The prefix has six characters, so a size above 6 demands a non-empty id after it.
    return member.roleKind() == RoleKind::Agent && member.principal.startsWith("agent:"_L1)
        && member.principal.size() > 6;
}

// Keeps list order and stops at nine tiles. Inactive members and those whose name is blank after
// trimming are skipped before the count, so they take up no slot.
QList<ImAvatarTile> imStoreAvatarTileList(const std::vector<ImMember>& members)
{
    QList<ImAvatarTile> tiles;
    for (const auto& member : members) {
        if (!member.isActive())
            continue;
        const QString name = unicodeTrim(member.displayNameSnapshot);
        if (name.isEmpty())
            continue;
        tiles.append(ImAvatarTile { name, member.avatarUrl, imStoreIsAgentTile(member) });
        if (tiles.size() >= kImStoreMaxAvatarTiles)
            break;
    }
    return tiles;
}

/// Stable newest-first order by `updated_at` in epoch seconds.
void imStoreSortNewestFirst(QList<ImRoomSummary>& rows)
{
    // Each time is parsed once, not once per comparison.
    std::vector<std::pair<qint64, qsizetype>> keys;
    keys.reserve(size_t(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i)
        keys.emplace_back(epochSecondsOf(rows[i].updatedAt), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<ImRoomSummary> sorted;
    sorted.reserve(rows.size());
    // Each index occurs exactly once in the keys, so every row is moved out once. The old list
    // holds moved-from rows until it is replaced below.
    for (const auto& key : keys)
        sorted.append(std::move(rows[key.second]));
    rows = std::move(sorted);
}

// The sink comes as a shared pointer and the id by value because the coroutine frame may outlive
// both the store and the caller's arguments.
Task<> imStoreReconcileQuietly(
    std::shared_ptr<ImReadCursorSink> sink, QString roomId, std::optional<qint64> epoch)
{
    try {
        auto write = sink->reconcileMembershipEpoch(std::move(roomId), epoch);
        co_await std::move(write);
    } catch (...) {
        // The cursor store yields its fallback on failure; nothing may stop the commit.
    }
}

QString imStoreStatusText(const ImApiException& e)
{
    return e.status() ? QString::number(*e.status()) : u"null"_s;
}

} // namespace

// Splits messages into those that may become a preview or an unread mention and those that only
// move the synced position. Management events and restricted messages never count; a system
// message counts only when it carries a recall; the rest count. Live and fetched messages both go
// through this test, so the two paths agree on what a preview shows.
bool countsAsBusinessUnread(const ImMessage& message)
{
    if (message.msgType == "management_event"_L1 || message.msgType == "restricted"_L1
        || message.managementEvent)
        return false;
    if (message.msgType == "system"_L1)
        return message.recall.has_value();
    return true;
}

/// Shared cursor of the backfill workers over one candidate list, and what they fetch.
struct ImStore::BackfillQueue {
    QList<ImRoomSummary> candidates;
    // Index of the next candidate to hand out; a worker advances it before its first wait, so two
    // workers of one queue never take the same row.
    qsizetype next = 0;
    bool changed = false;
    // Points to the store's own set of rooms being fetched for this kind of data. Pointers to
    // members let one worker loop serve both previews and member lists, and the set outlives a
    // single queue, so overlapping backfills see each other's rooms.
    QSet<QString> ImStore::*inFlight = nullptr;
    QString label;
    Task<bool> (ImStore::*fetch)(ImRoomSummary) = nullptr;
};

ImStore::Preview ImStore::Preview::syncedTo(qint64 n) const
{
    Preview copy = *this;
    // The synced position only rises: a preview synced to 42 stays at 42 when asked for 40. The
    // text and the message's own sequence are kept, which is how events without preview text are
    // passed over.
    copy.syncedSeq = std::max(syncedSeq, n);
    return copy;
}

// A missing principal is stored as an empty string. Methods that compare senders treat empty as an
// unknown user: no message then counts as mentioning me, and no live mention is tracked.
ImStore::ImStore(std::shared_ptr<ImApi> rooms, std::shared_ptr<ImRoomStateApi> roomState,
    std::shared_ptr<ImReadCursorSink> cursors, std::optional<QString> principal,
    std::function<void()> onSessionInvalid, QObject* parent)
    : ControllerBase(parent)
    , m_api(std::move(rooms))
    , m_roomState(std::move(roomState))
    , m_cursors(std::move(cursors))
    , m_principal(principal ? unicodeTrim(*principal) : QString())
    , m_onSessionInvalid(std::move(onSessionInvalid))
{
}

// Virtual calls in a destructor do not reach derived classes; the qualified name states which
// version runs. It does nothing if the store was disposed before.
ImStore::~ImStore() { ImStore::dispose(); }

void ImStore::dispose()
{
    if (isDisposed())
        return;
    // The drafts are taken out of the map before their files are discarded. The guard above makes
    // a second call return early, so the files are discarded once.
    const auto drafts = m_composerDrafts;
    m_composerDrafts.clear();
    m_recentOpenedAtMicros.clear();
    for (const auto& draft : drafts)
        discardDraftFiles(*draft);
    ControllerBase::dispose();
}

void ImStore::publish()
{
    if (isDisposed())
        return;
    // Rows are only ever replaced through a detaching write, so a list still shared with the
    // published one is unchanged: most notifications (drafts, marks, mentions) skip the diff.
    if (m_rooms.isSharedWith(m_publishedRooms)) {
        m_roomChanges = ListChangeSet();
        notifyChanged();
        return;
    }
    QStringList before;
    // These pointers refer to rows of the published list, so the diff must be finished before that
    // list is replaced further down.
    QHash<QString, const ImRoomSummary*> oldRows;
    before.reserve(m_publishedRooms.size());
    for (const auto& row : std::as_const(m_publishedRooms)) {
        before.append(row.roomId);
        oldRows.insert(row.roomId, &row);
    }
    QStringList after;
    after.reserve(m_rooms.size());
    for (const auto& row : std::as_const(m_rooms))
        after.append(row.roomId);
    // An id present in both lists counts as changed when its row compares unequal; an id missing
    // on either side is left to the before and after lists.
    m_roomChanges = ListChangeSet::diff(before, after, [&](const QString& id) {
        const auto* old = oldRows.value(id);
        const auto* now = rowOf(id);
        return old && now && !(*old == *now);
    });
    // From here both lists share one data block again, which is what the shortcut at the top tests
    // for on the next call.
    m_publishedRooms = m_rooms;
    notifyChanged();
}

// ---- Published lists and generations -------------------------------------------------------

bool ImStore::isCurrentGeneration(qint64 g) const
{
    return g >= m_acceptedListGeneration && g > m_fencedListGeneration;
}

// Shuts out every list request started so far, because its answer may predate a change just made
// locally. Example: refresh 5 is waiting when the user reads a room; the fence becomes 5, the
// answer fails the test 5 > 5 and is dropped, and refresh 6 passes. Call it in any method whose
// result an older list could undo.
void ImStore::fence()
{
    m_fencedListGeneration = std::max(m_fencedListGeneration, m_listGeneration);
}

void ImStore::finishStale(qint64 g)
{
    // If a newer refresh has started, that one owns the loading flag and will clear it; an
    // overtaken one must not switch it off early.
    if (g != m_listGeneration)
        return;
    m_loading = false;
    publish();
}

// Gives a pointer into the current list, or null for an unknown room. It holds only until the list
// is next written or replaced, so callers copy the row before changing it and look it up again
// after a wait.
const ImRoomSummary* ImStore::rowOf(const QString& roomId) const
{
    const auto it = m_indexById.constFind(roomId);
    return it == m_indexById.cend() ? nullptr : &m_rooms[*it];
}

// Writes in place, so the row keeps its position and the index stays valid; the id must therefore
// not change. A room that has left the list is ignored. The write detaches the list from the
// published one, which makes the next publish() compute a diff.
void ImStore::replaceRoom(const ImRoomSummary& row)
{
    const auto it = m_indexById.constFind(row.roomId);
    if (it == m_indexById.cend())
        return;
    m_rooms[*it] = row;
}

void ImStore::setRooms(QList<ImRoomSummary> list)
{
    // The old index is kept to find the rooms that are about to drop out.
    const auto previous = m_indexById;
    m_rooms = std::move(list);
    m_indexById.clear();
    for (qsizetype i = 0; i < m_rooms.size(); ++i)
        m_indexById.insert(m_rooms[i].roomId, i);

    for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
        if (m_indexById.contains(it.key()))
            continue;
        // Raising the revision makes a hide request still under way for this room end without
        // effect, even if the room is listed again before the answer comes.
        ++m_visibilityRevisions[it.key()];
        m_hiddenOverrides.remove(it.key());
        clearMentionState(it.key());
    }
    // Previews, open times, tiles and names are kept only for listed rooms. Read cursors,
    // membership epochs and drafts are not pruned here; they go when the membership scope is
    // cleared.
    const auto present = [this](const QString& id) { return m_indexById.contains(id); };
    for (auto it = m_previews.begin(); it != m_previews.end();)
        it = present(it.key()) ? std::next(it) : m_previews.erase(it);
    for (auto it = m_recentOpenedAtMicros.begin(); it != m_recentOpenedAtMicros.end();)
        it = present(it.key()) ? std::next(it) : m_recentOpenedAtMicros.erase(it);
    for (auto it = m_avatarTiles.begin(); it != m_avatarTiles.end();)
        it = present(it.key()) ? std::next(it) : m_avatarTiles.erase(it);
    for (auto it = m_avatarNames.begin(); it != m_avatarNames.end();)
        it = present(it.key()) ? std::next(it) : m_avatarNames.erase(it);
    bool unmarked = false;
    for (auto it = m_markedUnread.begin(); it != m_markedUnread.end();) {
        if (present(*it)) {
            ++it;
        } else {
            it = m_markedUnread.erase(it);
            unmarked = true;
        }
    }
    // The stored marks are rewritten only if one was really dropped, so an ordinary refresh causes
    // no write from here.
    if (unmarked)
        persistReadState();
}

ImRoomSeqMap ImStore::cursorMap() const
{
    ImRoomSeqMap cursors;
    for (auto it = m_readCursors.cbegin(); it != m_readCursors.cend(); ++it)
        cursors.insert(it.key(), it.value());
    return cursors;
}

// Passes the cursors together with the marked rooms, or with none when the caller has only cursors
// to save. A failure is swallowed, so callers may await it without handling errors.
Task<> ImStore::saveReadState(std::optional<QSet<QString>> markedUnread)
{
    try {
        // The sink copies its arguments at call time.
        auto save = m_cursors->save(cursorMap(), std::move(markedUnread));
        co_await std::move(save);
    } catch (...) {
        // The cursor store yields its fallback on failure; the memory state stays raised.
    }
}

void ImStore::persistReadState()
{
    // Runs on its own without being awaited; the marks are copied into the task, so later edits do
    // not alter this save.
    spawn(saveReadState(m_markedUnread));
}

// ---- Refresh -------------------------------------------------------------------------------

Task<> ImStore::loadCursors()
{
    if (isDisposed() || m_cursorsLoaded)
        co_return;
    // Set before the first wait, so a second call during loading returns at once instead of
    // loading again.
    m_cursorsLoaded = true;
    const auto life = token();
    ImRoomSeqMap cursors;
    QSet<QString> marked;
    ImRoomSeqMap epochs;
    try {
        auto loadCursorsTask = m_cursors->load();
        cursors = co_await std::move(loadCursorsTask);
        if (!life)
            co_return;
        auto loadMarkedTask = m_cursors->loadMarkedUnread();
        marked = co_await std::move(loadMarkedTask);
        if (!life)
            co_return;
        auto loadEpochsTask = m_cursors->loadMembershipEpochs();
        epochs = co_await std::move(loadEpochsTask);
    } catch (...) {
        // The cursor store yields empty fallbacks; a broken one leaves the state as it is.
    }
    if (!life)
        co_return;
    bool changed = false;
    for (const auto& room : std::as_const(marked)) {
        if (!m_markedUnread.contains(room)) {
            m_markedUnread.insert(room);
            changed = true;
        }
    }
    for (auto it = cursors.cbegin(); it != cursors.cend(); ++it) {
        // A room may have been read while the load was waiting, so a stored cursor only raises the
        // one in memory: stored 30 against 35 in memory leaves 35.
        if (it.value() > m_readCursors.value(it.key(), 0)) {
            m_readCursors.insert(it.key(), it.value());
            changed = true;
        }
    }
    // These epochs let the first list recognise an unchanged membership. Without them each room
    // would look newly joined, and the cursors just loaded would be cleared.
    for (auto it = epochs.cbegin(); it != epochs.cend(); ++it)
        m_membershipEpochs.insert(it.key(), it.value());
    if (changed)
        publish();
}

Task<> ImStore::refresh()
{
    if (isDisposed())
        co_return;
    const auto life = token();
    {
        auto load = loadCursors();
        co_await std::move(load);
    }
    if (!life)
        co_return;
    m_loading = true;
    publish();
    // The generation is taken after the cursors are loaded and right before the request, so a
    // local change made during loading does not shut out this refresh.
    const qint64 g = ++m_listGeneration;

    ImRoomListV2 answer;
    try {
        auto request = m_api->roomListV2();
        answer = co_await std::move(request);
    } catch (const ImApiException& e) {
        if (!life)
            co_return;
        m_loading = false;
        noteFailure(e);
        publish();
        co_return;
    } catch (const std::exception& e) {
        if (!life)
            co_return;
        m_loading = false;
        Log::e(kImStoreTag, u"room.list unexpected failure type="_s + exceptionTypeName(e));
        m_error = ImApiException(ImErrorKind::Unknown);
        publish();
        co_return;
    } catch (...) {
        if (!life)
            co_return;
        m_loading = false;
        Log::e(kImStoreTag, u"room.list unexpected failure type="_s + currentExceptionTypeName());
        m_error = ImApiException(ImErrorKind::Unknown);
        publish();
        co_return;
    }
    if (!life)
        co_return;

    // This already updates membership, titles and mention markers, but the visible rows are
    // returned and committed only further down. No value means the answer was overtaken or fenced.
    auto result = applyRoomListV2(answer.rooms, g);
    if (!result) {
        finishStale(g);
        co_return;
    }
    {
        // Cursor resets for changed memberships must be finished in the sink before the new list
        // is shown or cursors are saved again.
        auto writes = awaitMembershipScopeWrites();
        co_await std::move(writes);
    }
    if (!life)
        co_return;
    if (!isCurrentGeneration(g)) {
        finishStale(g);
        co_return;
    }
    bool repaired = false;
    for (const auto& row : std::as_const(*result)) {
        // A negative cursor of a listed room is raised to 0, so the unread arithmetic starts from
        // a valid base. It is saved once, after the loop.
        const auto it = m_readCursors.find(row.roomId);
        if (it != m_readCursors.end() && *it < 0) {
            *it = 0;
            repaired = true;
        }
    }
    if (repaired) {
        auto save = saveReadState(std::nullopt);
        co_await std::move(save);
        if (!life)
            co_return;
    }
    // The save may have waited, and a newer list or a fence may have come meanwhile, so the test
    // is repeated right before the commit.
    if (!isCurrentGeneration(g)) {
        finishStale(g);
        co_return;
    }

    setRooms(std::move(*result));
    m_committedListGeneration = g;
    m_error.reset();
    // A good list shows that the session works again, so a later invalid session is reported anew.
    m_sessionInvalidReported = false;
    m_lastRefreshAt = clock().nowLocal();
    m_loading = false;
    publish();

    {
        // The rows are already published by now; previews and then avatar tiles fill in
        // afterwards, each pass publishing by itself if it changed something.
        auto previews = backfillPreviews();
        co_await std::move(previews);
    }
    if (!life)
        co_return;
    auto avatars = backfillAvatarNames();
    co_await std::move(avatars);
}

Task<> ImStore::refreshIfOlderThan(qint64 maxAgeMs)
{
    // Age counts from the last committed refresh. Failed or dropped ones do not set the time, so
    // the next call tries again, as does the first call ever.
    if (m_lastRefreshAt && clock().nowLocal().toMSecsSinceEpoch() - m_lastRefreshAt->toMSecsSinceEpoch() < maxAgeMs)
        co_return;
    auto run = refresh();
    co_await std::move(run);
}

void ImStore::noteFailure(const ImApiException& e)
{
    m_error = e;
    Log::w(kImStoreTag,
        u"room.list failed kind="_s + toString(e.kind()) + u" status="_s + imStoreStatusText(e));
    reportSessionInvalid(e);
}

void ImStore::reportSessionInvalid(const ImApiException& e)
{
    // The callback fires once for a run of session failures, whether they come from the list or
    // from the backfill workers. The flag is set before the call, so a failure reported from
    // inside the callback does not repeat it.
    if (e.kind() != ImErrorKind::SessionInvalid || m_sessionInvalidReported)
        return;
    m_sessionInvalidReported = true;
    if (m_onSessionInvalid)
        guarded(m_onSessionInvalid);
}

std::optional<QList<ImRoomSummary>> ImStore::applyRoomListV2(
    const std::vector<ImRoomSummaryV2>& list, qint64 g)
{
    // The same test as isCurrentGeneration(), made before anything is touched: an answer older
    // than the accepted one or behind the fence leaves all state as it was.
    if (g < m_acceptedListGeneration || g <= m_fencedListGeneration)
        return std::nullopt;
    m_acceptedListGeneration = g;
    m_listMode = ImRoomListMode::V2;

    QList<ImRoomSummaryV2> merged;
    QHash<QString, qsizetype> position;
    for (const auto& summary : list) {
        if (summary.roomId.isEmpty())
            continue;
        const auto it = position.constFind(summary.roomId);
        if (it == position.cend()) {
            position.insert(summary.roomId, merged.size());
            merged.append(summary);
            continue;
        }
        auto& held = merged[*it];
        // When a room is listed twice, an active entry beats an inactive one whatever the times.
        // Within the same phase the later time wins, and on equal times the later entry. An
        // inactive entry never replaces an active one.
        const bool activeWins = imStoreIsActive(summary) && !imStoreIsActive(held);
        const bool newerWins = summary.phase == held.phase
            && epochSecondsOf(summary.updatedAt) >= epochSecondsOf(held.updatedAt);
        if (activeWins || newerWins)
            held = summary;
    }

    for (const auto& summary : std::as_const(merged)) {
        observeMembershipScope(summary);
        if (imStoreIsActive(summary) && !summary.terminal) {
            // A room hidden locally comes back only through a list requested after the hiding.
            // Example: hidden while the generation is 7, the answer of refresh 7 keeps it out,
            // since 7 < 7 is false, and the answer of refresh 8 shows it again if the room is
            // active and not terminal.
            const auto hidden = m_locallyHiddenAtGeneration.constFind(summary.roomId);
            if (hidden != m_locallyHiddenAtGeneration.cend() && *hidden < g)
                m_locallyHiddenAtGeneration.remove(summary.roomId);
        }
    }
    // The keys are copied first because the loop removes entries from the map. A room with a known
    // epoch that the list no longer names counts as left: its scope is cleared and the sink is
    // told that there is no epoch.
    const auto scoped = m_membershipEpochs.keys();
    for (const auto& roomId : scoped) {
        if (position.contains(roomId))
            continue;
        m_membershipEpochs.remove(roomId);
        clearMembershipScope(roomId);
        queueReconcile(roomId, std::nullopt);
    }
    for (auto& summary : merged) {
        // Only group chats go through the sequence check, because their titles may have been
        // changed by a live rename newer than this answer.
        if (summary.roomType == "group"_L1 && summary.scene == "chat"_L1)
            summary.title = incomingTitle(summary.roomId, summary.title, summary.lastSeq);
    }

    m_summariesV2.clear();
    QList<ImRoomSummary> rows;
    for (const auto& summary : std::as_const(merged)) {
        // Rooms still hidden locally get neither a summary nor a row, but their membership was
        // observed above all the same.
        if (m_locallyHiddenAtGeneration.contains(summary.roomId))
            continue;
        m_summariesV2.insert(summary.roomId, summary);
        applyAuthoritativeMentionState(
            summary.roomId, summary.mentionAllUnreadSeq, summary.mentionMeUnreadSeq);
        rows.append(ImRoomSummary::fromV2(summary));
    }
    imStoreSortNewestFirst(rows);
    return rows;
}

// Compares the listed epoch with the recorded one. An equal epoch keeps all room state; a
// different or newly seen one clears it, because cursors, previews and drafts belong to one
// membership. A terminal room, or one without an epoch, counts as no membership and is cleared
// whenever it is listed.
void ImStore::observeMembershipScope(const ImRoomSummaryV2& summary)
{
    const std::optional<qint64> epoch
        = summary.terminal ? std::nullopt : summary.membershipEpoch;
    const auto recorded = m_membershipEpochs.constFind(summary.roomId);
    if (epoch && recorded != m_membershipEpochs.cend() && *recorded == *epoch)
        return;
    if (epoch)
        m_membershipEpochs.insert(summary.roomId, *epoch);
    else
        m_membershipEpochs.remove(summary.roomId);
    clearMembershipScope(summary.roomId);
    queueReconcile(summary.roomId, epoch);
}

// Forgets what belongs to the old membership of a room, its draft files included. The order of the
// removals does not matter, but a new per-room map tied to membership has to be added here, or its
// old content would show up after a rejoin.
void ImStore::clearMembershipScope(const QString& roomId)
{
    if (const auto draft = m_composerDrafts.take(roomId))
        discardDraftFiles(*draft);
    // The raised generation makes read answers requested earlier and drafts saved from an old page
    // be refused.
    m_membershipGenerations.insert(roomId, membershipGenerationOf(roomId) + 1);
    m_recentOpenedAtMicros.remove(roomId);
    m_previews.remove(roomId);
    m_avatarTiles.remove(roomId);
    m_avatarNames.remove(roomId);
    // Dropping the in-flight marks lets the new membership be fetched while an older request is
    // still waiting; the older answer is refused by its epoch.
    m_previewsInFlight.remove(roomId);
    m_avatarsInFlight.remove(roomId);
    m_titleSeqs.remove(roomId);
    m_readCursors.remove(roomId);
    m_markedUnread.remove(roomId);
    m_hiddenOverrides.remove(roomId);
    clearMentionState(roomId);
}

void ImStore::queueReconcile(const QString& roomId, std::optional<qint64> epoch)
{
    auto write = shareTask(imStoreReconcileQuietly(m_cursors, roomId, epoch));
    // A write that is already finished needs no tracking, so the pending map holds only writes
    // that a refresh has to wait for.
    if (write.isFinished())
        return;
    const quint64 id = ++m_lastWriteId;
    m_pendingMembershipWrites.insert(id, write);
    // The lambda captures nothing and takes its values as parameters: a coroutine copies
    // parameters into its frame, while captures would die with the temporary lambda at the end of
    // this statement.
    spawn([](SharedFuture<> done, LifeToken life, ImStore* self, quint64 writeId) -> Task<> {
        co_await done.settled();
        if (life)
            self->m_pendingMembershipWrites.remove(writeId);
    }(write, token(), this, id));
}

Task<> ImStore::awaitMembershipScopeWrites()
{
    const auto life = token();
    // New writes may be queued while this waits, so it starts over until none is pending. The
    // inner loop walks a copy because the map can change during each wait.
    for (;;) {
        for (auto it = m_pendingMembershipWrites.begin(); it != m_pendingMembershipWrites.end();)
            it = it->isFinished() ? m_pendingMembershipWrites.erase(it) : std::next(it);
        if (m_pendingMembershipWrites.isEmpty())
            co_return;
        const auto waiting = m_pendingMembershipWrites.values();
        for (const auto& write : waiting) {
            co_await write.settled();
            if (!life)
                co_return;
        }
    }
}

// Chooses between a listed title and the one shown, by the room sequence of each. Without a
// recorded sequence, or with a higher one, the listed title wins and its sequence is recorded.
// Example: after a rename at 12, a list built at 10 keeps the current title and one at 15 replaces
// it.
QString ImStore::incomingTitle(const QString& roomId, const QString& title, qint64 seq)
{
    const auto* row = rowOf(roomId);
    const std::optional<QString> current = row ? std::optional<QString>(row->title) : std::nullopt;
    const auto t = m_titleSeqs.constFind(roomId);
    if (t == m_titleSeqs.cend() || seq > *t) {
        m_titleSeqs.insert(roomId, seq);
        return title;
    }
    // One sequence should carry one title, so a different title at the same number is logged and
    // the current one stays. Without a row the listed title is used.
    if (seq == *t) {
        if (current && *current != title)
            Log::w(kImStoreTag, u"ignored conflicting room title at room_seq="_s + QString::number(seq));
        return current.value_or(title);
    }
    return current.value_or(title);
}

// ---- Reads and mentions --------------------------------------------------------------------

Task<> ImStore::markRead(QString roomId, qint64 seq)
{
    if (isDisposed())
        co_return;
    // Without a known membership there is no local state to update, so the position is only sent
    // to the server.
    if (m_listMode == ImRoomListMode::V2 && !m_membershipEpochs.contains(roomId)) {
        if (seq > 0)
            spawn(pushReadCursor(roomId, seq));
        co_return;
    }
    // A list already under way was perhaps built before this read and would bring back its unread
    // state.
    if (seq > 0)
        fence();
    const bool wasMarked = m_markedUnread.remove(roomId);
    const bool cleared = clearMentionsAtOrBefore(roomId, seq);
    // The cursor only moves forward. It is shown at once and sent without waiting for the server.
    if (readCursorOf(roomId) < seq) {
        m_readCursors.insert(roomId, seq);
        publish();
        spawn(pushReadCursor(roomId, seq));
    } else {
        // Nothing new to store, but the server may still lack this position, so it is sent again.
        // The view is refreshed and saved only if a manual mark or a mention went away.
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
    const auto life = token();
    // Both numbers are taken before the request. A changed generation means the membership was
    // replaced and the answer is dropped; a changed revision means that mentions moved meanwhile,
    // and the answer is applied with care.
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

// Merges the server's answer to a read into the cursor, the mention markers and the summary. The
// revision tells whether the answer's mention fields can be taken as they are; the optional
// generation, when given, must still match.
void ImStore::applyRoomReadResult(const ImRoomReadResult& result, qint64 requestMentionRevision,
    std::optional<qint64> requestMembershipGeneration)
{
    if (isDisposed())
        return;
    const QString& roomId = result.roomId;
    if (m_listMode == ImRoomListMode::V2 && !m_membershipEpochs.contains(roomId))
        return;
    if (requestMembershipGeneration && *requestMembershipGeneration != membershipGenerationOf(roomId))
        return;
    // Computed before any marker is touched, since the steps below raise the revision themselves.
    const bool current = requestMentionRevision == mentionRevisionOf(roomId);
    m_markedUnread.remove(roomId);
    if (result.lastReadSeq > readCursorOf(roomId))
        m_readCursors.insert(roomId, result.lastReadSeq);
    persistReadState();

    // Without a summary the cursor and mark changes above still stand, but nothing is published
    // from here.
    const auto summary = m_summariesV2.find(roomId);
    if (summary == m_summariesV2.end())
        return;
    // If a mention arrived or was recalled after the request left, the server's markers may miss
    // it. Then only mentions up to the confirmed position are cleared. Example: request sent at
    // 20, mention arrives at 21, answer confirms 20: the marker at 21 stays.
    if (current)
        applyAuthoritativeMentionState(roomId, result.mentionAllUnreadSeq, result.mentionMeUnreadSeq);
    else
        clearMentionsAtOrBefore(roomId, result.lastReadSeq);
    summary->unreadMessageCount = std::max<qint64>(result.unreadMessageCount, 0);
    if (current) {
        summary->mentionMeUnreadSeq = result.mentionMeUnreadSeq;
        summary->mentionAllUnreadSeq = result.mentionAllUnreadSeq;
    } else {
        // The summary takes over the local markers, so that it agrees with the maps after the
        // careful path.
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

void ImStore::clearMentionState(const QString& roomId)
{
    m_mentionMeUnreadSeqs.remove(roomId);
    m_mentionAllUnreadSeqs.remove(roomId);
    m_liveMentionMeSeqs.remove(roomId);
    m_liveMentionAllSeqs.remove(roomId);
    // The raised revision keeps a read answer already under way from restoring the cleared
    // markers.
    advanceMentionRevision(roomId);
}

// Replaces the markers with the server's values, where none means no unread mention. Live numbers
// are dropped, because the server's marker now stands for them.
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
    QHash<QString, std::set<qint64>>& live, QHash<QString, qint64>& markers, const QString& roomId, qint64 readSeq)
{
    bool removedLive = false;
    const auto set = live.find(roomId);
    if (set != live.end()) {
        // Example: live numbers 5, 9 and 12 with the marker at 5, read up to 9. The bound points
        // to 12, so 5 and 9 go, and the marker moves to 12 with the answer true, true.
        const auto end = set->upper_bound(readSeq);
        removedLive = end != set->begin();
        set->erase(set->begin(), end);
        if (set->empty())
            live.erase(set);
    }
    const auto marker = markers.find(roomId);
    if (marker == markers.end() || readSeq < *marker)
        return { false, removedLive };
    // The set is looked up again because the entry may have been erased above. A marker that came
    // from the server without live numbers is simply removed.
    const auto left = live.constFind(roomId);
    if (left != live.cend() && !left->empty())
        *marker = *left->begin();
    else
        markers.erase(marker);
    return { true, removedLive };
}

// Removes one recalled mention and leaves earlier ones alone. Example: live 5 and 9, marker 5:
// clearing 5 moves the marker to 9 and answers true; clearing 9 instead keeps the marker at 5 and
// answers false.
bool imStoreClearExact(
    QHash<QString, std::set<qint64>>& live, QHash<QString, qint64>& markers, const QString& roomId, qint64 seq)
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

bool imStoreMergeLive(
    QHash<QString, std::set<qint64>>& live, QHash<QString, qint64>& markers, const QString& roomId, qint64 seq)
{
    // Inserting into a set makes a repeated delivery of the same message answer false. The marker
    // holds the lowest unread mention, so a number arriving out of order can pull it back: marker
    // 12 and new 9 give 9.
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
    // The answer speaks of markers only, while the revision also rises when just live numbers were
    // dropped.
    const bool cleared = me.first || all.first;
    if (cleared || me.second || all.second)
        advanceMentionRevision(roomId);
    return cleared;
}

bool ImStore::clearMentionsAtExactSeq(const QString& roomId, qint64 seq)
{
    // The fence and the revision move even if nothing was cleared: a list or read answer under way
    // may still name the recalled mention and would otherwise bring it in.
    fence();
    const bool me = imStoreClearExact(m_liveMentionMeSeqs, m_mentionMeUnreadSeqs, roomId, seq);
    const bool all = imStoreClearExact(m_liveMentionAllSeqs, m_mentionAllUnreadSeqs, roomId, seq);
    advanceMentionRevision(roomId);
    return me || all;
}

bool ImStore::messageMentionsMe(const ImMessage& message) const
{
    // My own messages never mention me, and without a known principal nobody can be matched.
    if (m_principal.isEmpty() || message.senderPrincipal.value_or(QString()) == m_principal)
        return false;
    return std::any_of(message.mentions.begin(), message.mentions.end(), [this](const ImMention& m) {
        return m.kind == "person"_L1 && m.id == m_principal;
    });
}

bool ImStore::mergeLiveMentionState(const QString& roomId, const ImMessage& message)
{
    bool added = false;
    if (messageMentionsMe(message))
        added |= imStoreMergeLive(m_liveMentionMeSeqs, m_mentionMeUnreadSeqs, roomId, message.roomSeq);
    const bool mentionsAll = std::any_of(message.mentions.begin(), message.mentions.end(),
        [](const ImMention& m) { return m.kind == "all"_L1; });
    if (mentionsAll)
        added |= imStoreMergeLive(m_liveMentionAllSeqs, m_mentionAllUnreadSeqs, roomId, message.roomSeq);
    // Only a number not seen before raises the fence and the revision, so a repeated message does
    // not throw away a list under way.
    if (added) {
        fence();
        advanceMentionRevision(roomId);
    }
    return added;
}

bool ImStore::isUnreadMentionCandidate(const QString& roomId, const ImMessage& message) const
{
    // Live mentions are tracked for group chats only, above the read cursor, and not for recalled
    // or own messages. An unknown principal turns tracking off, mentions of all included, because
    // own messages could not be told apart.
    const auto* row = rowOf(roomId);
    return row && row->roomType == "group"_L1 && row->scene == "chat"_L1 && !message.recall
        && message.roomSeq > readCursorOf(roomId) && !m_principal.isEmpty()
        && message.senderPrincipal.value_or(QString()) != m_principal;
}

// ---- Live messages and previews ------------------------------------------------------------

ImRoomSummary ImStore::withHead(const ImRoomSummary& row, const ImMessage& message) const
{
    ImRoomSummary copy = row;
    const bool disbanded = row.scene == "chat"_L1 && message.managementEvent
        && message.managementEvent->eventType == "room_disbanded"_L1;
    if (disbanded)
        copy.phase = u"disbanded"_s;
    copy.lastSeq = message.roomSeq;
    // A creation time that does not give at least second 1 falls back to the clock, so the room
    // still sorts as recent.
    copy.updatedAt = epochSecondsOf(message.createdAt) >= 1 ? message.createdAt
                                                            : formatIsoUtc(clock().nowMicros());
    // A new message brings a hidden room back into view.
    copy.hidden = false;
    return copy;
}

QString ImStore::recallPreviewText(const ImMessage& message) const
{
    // The recall is read without a test, so callers must have checked that the message carries
    // one.
    const auto& recall = *message.recall;
    const bool byMe = !m_principal.isEmpty() && m_principal == recall.actorPrincipal;
    return imRecallPlaceholderText(recall.actorDisplay, byMe, recall.byOther(), recall.senderDisplay);
}

ImStore::Preview ImStore::previewOfMessage(const ImMessage& message, qint64 syncedSeq) const
{
    Preview preview;
    preview.syncedSeq = syncedSeq;
    preview.seq = message.roomSeq;
    // A recalled message shows only the placeholder; sender and notice fields stay unset, so
    // nothing of the original appears beside it.
    if (message.recall) {
        preview.text = recallPreviewText(message);
        return preview;
    }
    preview.text = message.previewText();
    preview.senderPrincipal = message.senderPrincipal;
    if (const auto notice = message.systemNotice()) {
        preview.noticeStatus = notice->status;
        // The tone of the status comes first and the notice's general tone is the fallback.
        preview.noticeTone = notice->statusTone ? notice->statusTone : notice->tone;
        preview.noticeSource = notice->source;
    }
    return preview;
}

void ImStore::applyLiveMessage(const QString& roomId, const ImMessage& message)
{
    if (isDisposed())
        return;
    if (m_listMode == ImRoomListMode::V2 && !m_membershipEpochs.contains(roomId))
        return;
    if (message.agentProfile) {
        // The backfill skips rooms that have tiles, so they must be removed first for the new
        // profile to be fetched.
        m_avatarTiles.remove(roomId);
        m_avatarNames.remove(roomId);
        spawn(backfillAvatarNames());
        // The spawned task may run code before control returns here, so disposal is checked again.
        if (isDisposed())
            return;
    }
    const qint64 seq = message.roomSeq;
    // A recall clears the mention of the message it targets, whose number differs from that of the
    // recall message itself.
    const bool cleared
        = message.recall ? clearMentionsAtExactSeq(roomId, message.recall->targetRoomSeq) : false;
    std::optional<QString> newTitle;
    if (!message.restricted && message.managementEvent
        && message.managementEvent->eventType == "room_renamed"_L1
        && message.managementEvent->roomTitleChange)
        newTitle = message.managementEvent->roomTitleChange->title;

    const auto* row = rowOf(roomId);
    // Only a message beyond the known head updates the row; a repeated or late one does not.
    const bool moved = row && row->lastSeq < seq;
    if (moved) {
        // Raising the revision and dropping the override means that a hide request still waiting
        // can no longer hide the room after this newer message.
        ++m_visibilityRevisions[roomId];
        m_hiddenOverrides.remove(roomId);
        fence();
        replaceRoom(withHead(*row, message));
        const auto summary = m_summariesV2.find(roomId);
        if (summary != m_summariesV2.end())
            summary->hidden = false;
    }
    // Applied without its own notification, as the branches below publish. It looks the row up
    // again, so the new head written above is kept.
    const bool titled = newTitle ? applyTitle(roomId, *newTitle, seq, false) : false;

    const auto prevIt = m_previews.constFind(roomId);
    const std::optional<Preview> prev
        = prevIt == m_previews.cend() ? std::nullopt : std::optional<Preview>(*prevIt);
    if (countsAsBusinessUnread(message)) {
        if (isUnreadMentionCandidate(roomId, message))
            mergeLiveMentionState(roomId, message);
        if (prev && seq < prev->seq)
            return;
        const qint64 synced = std::max(seq, prev ? prev->syncedSeq : 0);
        if (message.agentStatus && !message.recall) {
            // An agent status moves the synced position but leaves the text shown. Without an
            // earlier preview an empty one records the position.
            if (prev) {
                m_previews.insert(roomId, prev->syncedTo(seq));
            } else {
                Preview empty;
                empty.syncedSeq = seq;
                empty.seq = seq;
                m_previews.insert(roomId, empty);
            }
        } else {
            m_previews.insert(roomId, previewOfMessage(message, synced));
        }
        publish();
        return;
    }
    // Messages that do not count as content only record how far the preview is synced, so that the
    // backfill does not fetch the room again for them.
    if (!prev) {
        Preview empty;
        empty.syncedSeq = seq;
        m_previews.insert(roomId, empty);
    } else if (prev->syncedSeq < seq) {
        m_previews.insert(roomId, prev->syncedTo(seq));
    }
    if (moved || titled || cleared)
        publish();
}

Task<> ImStore::backfillPreviews()
{
    auto queue = std::make_shared<BackfillQueue>();
    queue->inFlight = &ImStore::m_previewsInFlight;
    queue->label = u"preview"_s;
    queue->fetch = &ImStore::fetchPreview;
    for (const auto& row : std::as_const(m_rooms)) {
        if (isRoomEffectivelyHidden(row.roomId) || !row.membershipEpoch || row.lastSeq <= 0)
            continue;
        const auto preview = m_previews.constFind(row.roomId);
        // A room needs a fetch when it has no preview or one synced below its head. Example:
        // synced to 40 with the head at 42 is fetched; synced to 42 is not, even if its text comes
        // from 40.
        if (preview == m_previews.cend() || preview->syncedSeq < row.lastSeq)
            queue->candidates.append(row);
    }
    auto run = runBackfill(std::move(queue));
    co_await std::move(run);
}

Task<> ImStore::runBackfill(std::shared_ptr<BackfillQueue> queue)
{
    if (queue->candidates.isEmpty())
        co_return;
    // Rooms with the latest activity are fetched first.
    imStoreSortNewestFirst(queue->candidates);
    const auto life = token();
    std::vector<Task<>> workers;
    // No more workers than candidates: two rooms get two workers, thirty get four.
    const auto count = std::min<qsizetype>(kImStoreBackfillWorkers, queue->candidates.size());
    for (qsizetype i = 0; i < count; ++i)
        workers.push_back(backfillWorker(queue));
    for (auto& worker : workers)
        co_await std::move(worker);
    // All rooms of the pass share one publish, made after the last worker ends.
    if (life && queue->changed)
        publish();
}

Task<> ImStore::backfillWorker(std::shared_ptr<BackfillQueue> queue)
{
    const auto life = token();
    while (life && queue->next < queue->candidates.size()) {
        // The row is copied because the fetch outlives this step. Counting up before the wait
        // reserves it for this worker.
        const ImRoomSummary row = queue->candidates[queue->next++];
        // Another backfill is already fetching this room, so it is skipped here, not waited for.
        if ((this->*queue->inFlight).contains(row.roomId))
            continue;
        (this->*queue->inFlight).insert(row.roomId);
        try {
            auto step = (this->*queue->fetch)(row);
            const bool changed = co_await std::move(step);
            // The in-flight set belongs to the store, so each path tests the token before removing
            // the room from it.
            if (!life)
                co_return;
            (this->*queue->inFlight).remove(row.roomId);
            // One failing room is logged and the loop goes on with the next, so it cannot stop the
            // others; its mark is removed, which lets a later backfill try again.
            queue->changed = queue->changed || changed;
        } catch (const ImApiException& e) {
            if (!life)
                co_return;
            (this->*queue->inFlight).remove(row.roomId);
            Log::w(kImStoreTag,
                queue->label + u" failed room_id="_s + row.roomId + u" kind="_s + toString(e.kind()));
            reportSessionInvalid(e);
        } catch (...) {
            if (!life)
                co_return;
            (this->*queue->inFlight).remove(row.roomId);
            Log::w(kImStoreTag,
                queue->label + u" failed room_id="_s + row.roomId + u" err="_s + currentExceptionTypeName());
        }
    }
}

Task<bool> ImStore::fetchPreview(ImRoomSummary row)
{
    const auto life = token();
    auto request = m_api->historyPaginate(row.roomId, kImStorePreviewPageSize, std::nullopt);
    const ImHistoryPage page = co_await std::move(request);
    if (!life)
        co_return false;
    // Points into the page, which lives until this coroutine ends. Agent status and profile
    // messages carry no preview and are passed over; the highest sequence wins, whatever the order
    // of the page.
    const ImMessage* newest = nullptr;
    for (const auto& message : page.messages) {
        if (message.agentStatus || message.agentProfile)
            continue;
        if (!newest || message.roomSeq > newest->roomSeq)
            newest = &message;
    }
    co_return applyFetchedPreview(row, newest);
}

bool ImStore::applyFetchedPreview(const ImRoomSummary& row, const ImMessage* newest)
{
    // The membership may have ended or changed while the page was fetched; text from another epoch
    // must not be shown.
    const auto epoch = m_membershipEpochs.constFind(row.roomId);
    if (!row.membershipEpoch || epoch == m_membershipEpochs.cend() || *epoch != *row.membershipEpoch)
        return false;
    const auto prevIt = m_previews.constFind(row.roomId);
    const std::optional<Preview> prev
        = prevIt == m_previews.cend() ? std::nullopt : std::optional<Preview>(*prevIt);
    if (!newest || countsAsBusinessUnread(*newest)) {
        const qint64 seq = newest ? newest->roomSeq : row.lastSeq;
        // A live message may have come first: with a preview from 50, a fetched message 48 does
        // not replace it and only the synced position is raised below.
        if (!prev || seq >= prev->seq) {
            const qint64 synced = std::max(row.lastSeq, prev ? prev->syncedSeq : 0);
            Preview preview;
            if (newest) {
                preview = previewOfMessage(*newest, synced);
            } else {
                preview.syncedSeq = synced;
                preview.seq = seq;
            }
            m_previews.insert(row.roomId, preview);
            // Tells the worker whether the text differs, so that a pass that finds the same texts
            // does not publish.
            return preview.text != (prev ? prev->text : QString());
        }
    } else if (!prev) {
        Preview empty;
        empty.syncedSeq = row.lastSeq;
        m_previews.insert(row.roomId, empty);
        return false;
    }
    // A preview exists here for certain: the first branch falls through only when an earlier one
    // is newer, and the second has handled the case without one.
    m_previews.insert(row.roomId, prev->syncedTo(row.lastSeq));
    return false;
}

// ---- Group avatars -------------------------------------------------------------------------

Task<> ImStore::backfillAvatarNames()
{
    auto queue = std::make_shared<BackfillQueue>();
    queue->inFlight = &ImStore::m_avatarsInFlight;
    queue->label = u"member.list"_s;
    queue->fetch = &ImStore::fetchAvatarNames;
    for (const auto& row : std::as_const(m_rooms)) {
        // Direct chats need no group tiles. A stored entry, even an empty list, counts as done
        // until it is removed.
        if (isRoomEffectivelyHidden(row.roomId) || !row.membershipEpoch
            || row.roomType == "direct"_L1 || m_avatarTiles.contains(row.roomId))
            continue;
        queue->candidates.append(row);
    }
    auto run = runBackfill(std::move(queue));
    co_await std::move(run);
}

Task<bool> ImStore::fetchAvatarNames(ImRoomSummary row)
{
    const auto life = token();
    auto request = m_api->memberList(row.roomId);
    const std::vector<ImMember> members = co_await std::move(request);
    if (!life)
        co_return false;
    const auto epoch = m_membershipEpochs.constFind(row.roomId);
    // As with previews, an answer for another membership epoch is dropped.
    if (!row.membershipEpoch || epoch == m_membershipEpochs.cend() || *epoch != *row.membershipEpoch)
        co_return false;
    m_avatarTiles.insert(row.roomId, imStoreAvatarTileList(members));
    QHash<QString, ImAvatarTile> names;
    for (const auto& member : members) {
        if (!member.isActive() || unicodeTrim(member.principal).isEmpty())
            continue;
        // Keyed by principal and not limited to nine, so the sender of a preview is found even
        // when no tile shows that member.
        names.insert(
            member.principal, ImAvatarTile { member.shortLabel(), member.avatarUrl, imStoreIsAgentTile(member) });
    }
    m_avatarNames.insert(row.roomId, std::move(names));
    co_return true;
}

// ---- Visibility, settings, titles, promotion, drafts ---------------------------------------

Task<> ImStore::setRoomHidden(QString roomId, bool hidden)
{
    if (isDisposed())
        co_return;
    const auto* row = rowOf(roomId);
    // Compares with what the user sees, override included, so asking twice for the same state
    // sends nothing.
    if (!row || isRoomEffectivelyHidden(roomId) == hidden)
        co_return;
    const bool previous = isRoomEffectivelyHidden(roomId);
    // A later toggle, a new message or the room leaving the list raises this again and thereby
    // takes the result away from this request.
    const qint64 revision = ++m_visibilityRevisions[roomId];
    // When hiding, the head seen at this moment goes along with the request; showing a room sends
    // none.
    const std::optional<qint64> observed
        = hidden ? std::optional<qint64>(std::max<qint64>(row->lastSeq, 0)) : std::nullopt;
    m_hiddenOverrides.insert(roomId, hidden);
    fence();
    publish();

    // Requests for one room form a chain: each waits for the one before it, so quick toggles reach
    // the server in the order they were made. The new request becomes the tail that the next one
    // waits for.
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
    // An overtaken request changes nothing and ends quietly, even if it failed.
    if (!life || m_visibilityRevisions.value(roomId) != revision)
        co_return;
    if (failure) {
        const auto* row = rowOf(roomId);
        // Goes back to what was shown before. An override is needed only if the row itself says
        // something else; otherwise removing it is enough.
        if (!row || row->hidden != previousHidden)
            m_hiddenOverrides.insert(roomId, previousHidden);
        else
            m_hiddenOverrides.remove(roomId);
        publish();
        std::rethrow_exception(failure);
    }
    fence();
    const auto* row = rowOf(roomId);
    if (!row)
        co_return;
    ImRoomSummary updated = *row;
    updated.hidden = answer.hidden;
    replaceRoom(updated);
    const auto summary = m_summariesV2.find(roomId);
    if (summary != m_summariesV2.end())
        summary->hidden = answer.hidden;
    // The row now holds the confirmed value, so the override can go. Left in place it would mask
    // later lists.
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
    // Only the current tail may be removed. If a newer request has been added, its link has
    // another id and has to stay for the next one to wait on.
    if (it != m_hiddenRequestChains.cend() && it->id == link.id)
        m_hiddenRequestChains.remove(roomId);
}

Task<> ImStore::restoreRoomVisibility(QString roomId)
{
    auto request = setRoomHidden(std::move(roomId), false);
    co_await std::move(request);
}

void ImStore::hideRoomLocally(const QString& roomId)
{
    if (isDisposed() || !rowOf(roomId))
        return;
    // Remembers the current generation, so that a list requested before the hiding cannot bring
    // the room back; a later one may.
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
    // Setting the shorter list also drops the room's preview, tiles and overrides, so they are not
    // removed one by one here.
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
    // A full copy, since the row may be replaced while the request waits and a failure needs the
    // old values.
    const ImRoomSummary row0 = *current;
    // Pin and mute have separate revisions, so a change of one does not cancel the answer for the
    // other. Example: pin, then mute before the first answer: each answer settles its own field.
    const std::optional<qint64> pinRevision
        = pinned ? std::optional<qint64>(++m_pinnedRevisions[roomId]) : std::nullopt;
    const std::optional<qint64> muteRevision
        = muted ? std::optional<qint64>(++m_mutedRevisions[roomId]) : std::nullopt;

    ImRoomSummary optimistic = row0;
    if (pinned)
        optimistic.pinnedAt = *pinned ? std::optional<QString>(formatIsoUtc(clock().nowMicros())) : std::nullopt;
    if (muted)
        optimistic.muted = *muted;
    // Shown before the server answers; the outcome below confirms or restores it.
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
    if (failure) {
        if (pinCurrent || muteCurrent) {
            if (const auto* row = rowOf(roomId)) {
                // Starts from the row as it is now, not from the old copy, so a message that
                // arrived meanwhile keeps its place; just the fields this request still owns go
                // back.
                ImRoomSummary restored = *row;
                if (pinCurrent)
                    restored.pinnedAt = row0.pinnedAt;
                if (muteCurrent)
                    restored.muted = row0.muted;
                replaceRoom(restored);
                publish();
            }
        }
        std::rethrow_exception(failure);
    }
    const auto* row = rowOf(roomId);
    if ((!pinCurrent && !muteCurrent) || !row)
        co_return;
    // Takes only the fields still owned by this request from the answer, as a newer toggle may be
    // showing another value.
    ImRoomSummary confirmed = *row;
    if (pinCurrent)
        confirmed.pinnedAt = answer.pinnedAt;
    if (muteCurrent)
        confirmed.muted = answer.muted;
    replaceRoom(confirmed);
    publish();
}

void ImStore::promoteRoomInRecent(const QString& roomId)
{
    if (isDisposed() || !rowOf(roomId) || !m_membershipEpochs.contains(roomId))
        return;
    const auto summary = m_summariesV2.constFind(roomId);
    if ((summary != m_summariesV2.cend() && summary->terminal) || isDisbandedChatRoom(roomId))
        return;
    // The time must be above the clock, the last opening and every row's update, so the room sorts
    // first even if the clock lags. Example: with a row updated at second 100, the time is at
    // least 100000001 microseconds.
    qint64 t = std::max(clock().nowMicros(), m_lastRecentOpenedAtMicros + 1);
    for (const auto& row : std::as_const(m_rooms))
        t = std::max(t, row.updatedAtEpochSeconds() * 1'000'000 + 1);
    m_lastRecentOpenedAtMicros = t;
    m_recentOpenedAtMicros.insert(roomId, t);
    publish();
}

bool ImStore::applyAuthoritativeRoomTitle(const QString& roomId, const QString& title, qint64 seq)
{
    return applyTitle(roomId, title, seq, true);
}

// Applies a title if its sequence is not behind the recorded one, and answers whether something
// changed. The caller decides about the notification, so a live message can join it with its own.
// Blank titles and those above 80 code points are refused.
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
    // The default of -1 lets a first title at sequence 0 pass.
    const qint64 t = m_titleSeqs.value(roomId, -1);
    const std::optional<QString> current = row ? std::optional<QString>(row->title)
        : summary != m_summariesV2.end()        ? std::optional<QString>(summary->title)
                                                : std::nullopt;
    if (seq < t)
        return false;
    // At an equal sequence a title can only fill a missing or empty one; a different title is
    // logged and refused.
    if (seq == t) {
        if (current == title)
            return false;
        if (current && !current->isEmpty()) {
            Log::w(kImStoreTag, u"ignored conflicting room title at room_seq="_s + QString::number(seq));
            return false;
        }
    }
    m_titleSeqs.insert(roomId, seq);
    // A list under way may still hold the old title.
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
    // A page opened under an earlier membership must not leave its draft in the new one; the
    // caller learns of the refusal through the answer.
    if (isDisposed() || membershipGeneration != membershipGenerationOf(roomId))
        return false;
    if (!draft || draft->isEmpty())
        m_composerDrafts.remove(roomId);
    else
        m_composerDrafts.insert(roomId, std::move(draft));
    // Several saves before the deferred call runs lead to one notification. The flag is lowered
    // before publishing, so a save made by a listener schedules a new one.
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

void ImStore::discardDraftFiles(const RoomComposerDraft& draft) const
{
    // Discarding is also run during disposal, so a standard exception is logged and not passed on.
    try {
        draft.discardFiles();
    } catch (const std::exception& e) {
        Log::w(kImStoreTag, u"draft discard failed type="_s + exceptionTypeName(e));
    }
}

// ---- Queries -------------------------------------------------------------------------------

qint64 ImStore::unreadOf(const QString& roomId) const
{
    const auto summary = m_summariesV2.constFind(roomId);
    if (summary != m_summariesV2.cend()) {
        // A manual mark shows at least 1. Otherwise a cursor at or beyond the summary's head gives
        // 0 at once, before the server's count catches up: count 3, head 20, cursor 20 gives 0,
        // while cursor 18 gives 3.
        const qint64 count = std::max<qint64>(summary->unreadMessageCount, 0);
        if (m_markedUnread.contains(roomId))
            return std::max<qint64>(count, 1);
        if (summary->lastSeq < 1 || readCursorOf(roomId) < summary->lastSeq)
            return count;
        return 0;
    }
    if (const auto* row = rowOf(roomId)) {
        qint64 head = row->lastSeq;
        const auto preview = m_previews.constFind(roomId);
        // Without a summary the count is a distance between sequences. A preview synced to the
        // head supplies the last content message: head 42, preview from 40, cursor 40 gives 0, so
        // an event at 42 does not count as unread.
        if (preview != m_previews.cend() && preview->syncedSeq >= row->lastSeq)
            head = preview->seq;
        return std::max<qint64>(head - readCursorOf(roomId), 0);
    }
    return 0;
}

qint64 ImStore::readCursorOf(const QString& roomId) const
{
    return m_readCursors.value(roomId, 0);
}

std::optional<qint64> ImStore::membershipEpochOf(const QString& roomId) const
{
    const auto it = m_membershipEpochs.constFind(roomId);
    return it == m_membershipEpochs.cend() ? std::nullopt : std::optional<qint64>(*it);
}

qint64 ImStore::membershipGenerationOf(const QString& roomId) const
{
    // A room starts at 0 and counts up each time its scope is cleared. Callers keep the number
    // from before a wait and compare it afterwards.
    return m_membershipGenerations.value(roomId, 0);
}

qint64 ImStore::mentionRevisionOf(const QString& roomId) const
{
    return m_mentionRevisions.value(roomId, 0);
}

bool ImStore::mentionedMeOf(const QString& roomId) const
{
    // A missing marker reads as 0, which no cursor from 0 up is below, so no mention is shown. A
    // cursor at the marker counts as read.
    return readCursorOf(roomId) < m_mentionMeUnreadSeqs.value(roomId, 0);
}

bool ImStore::mentionedAllOf(const QString& roomId) const
{
    return readCursorOf(roomId) < m_mentionAllUnreadSeqs.value(roomId, 0);
}

std::optional<ImRoomSummaryV2> ImStore::summaryV2Of(const QString& roomId) const
{
    const auto it = m_summariesV2.constFind(roomId);
    return it == m_summariesV2.cend() ? std::nullopt : std::optional<ImRoomSummaryV2>(*it);
}

bool ImStore::isRoomEffectivelyHidden(const QString& roomId) const
{
    // The override holds the user's choice while its request is unanswered, or a restored state
    // after a failure, and wins over the row.
    const auto override = m_hiddenOverrides.constFind(roomId);
    if (override != m_hiddenOverrides.cend())
        return *override;
    const auto* row = rowOf(roomId);
    return row && row->hidden;
}

bool ImStore::isDisbandedChatRoom(const QString& roomId) const
{
    // Either source is enough: a live event changes the row's phase, while the list can report the
    // end in the summary.
    if (const auto* row = rowOf(roomId); row && row->isDisbandedChatRoom())
        return true;
    const auto summary = m_summariesV2.constFind(roomId);
    return summary != m_summariesV2.cend() && summary->terminal
        && summary->terminal->kind == "disbanded"_L1;
}

std::optional<QString> ImStore::previewOf(const QString& roomId) const
{
    const auto it = m_previews.constFind(roomId);
    return it == m_previews.cend() ? std::nullopt : std::optional<QString>(it->text);
}

std::optional<QString> ImStore::noticeStatusOf(const QString& roomId) const
{
    const auto it = m_previews.constFind(roomId);
    return it == m_previews.cend() ? std::nullopt : it->noticeStatus;
}

std::optional<ImNoticeTone> ImStore::noticeToneOf(const QString& roomId) const
{
    const auto it = m_previews.constFind(roomId);
    return it == m_previews.cend() ? std::nullopt : it->noticeTone;
}

std::optional<QString> ImStore::noticeSourceOf(const QString& roomId) const
{
    const auto it = m_previews.constFind(roomId);
    return it == m_previews.cend() ? std::nullopt : it->noticeSource;
}

QString ImStore::previewSenderOf(const QString& roomId) const
{
    const auto preview = m_previews.constFind(roomId);
    if (preview == m_previews.cend())
        return {};
    const QString sender = unicodeTrim(preview->senderPrincipal.value_or(QString()));
    if (sender.isEmpty())
        return {};
    // This sender gets a fixed label and does not depend on the member names being loaded.
    if (sender == "agent:system"_L1)
        return u"系统通知"_s;
    const auto names = m_avatarNames.constFind(roomId);
    // Until the members are fetched, or for a sender not among the active ones, the name is empty.
    if (names == m_avatarNames.cend())
        return {};
    const auto tile = names->constFind(sender);
    return tile == names->cend() ? QString() : tile->name;
}

QList<ImAvatarTile> ImStore::avatarTilesOf(const QString& roomId) const
{
    return m_avatarTiles.value(roomId);
}

std::optional<qint64> ImStore::recentOpenedAtMicrosOf(const QString& roomId) const
{
    const auto it = m_recentOpenedAtMicros.constFind(roomId);
    return it == m_recentOpenedAtMicros.cend() ? std::nullopt : std::optional<qint64>(*it);
}

ImStore::DraftPtr ImStore::composerDraftOf(const QString& roomId) const
{
    return m_composerDrafts.value(roomId);
}

} // namespace pelican
