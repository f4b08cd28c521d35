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
#include "net/im/im_api.h"
#include "net/im/im_room_state_api.h"
#include "protocol/im/im_member.h"
#include "protocol/im/im_message.h"
#include "protocol/im/im_operation_results.h"
#include "state/im/im_read_cursor_sink.h"
#include "state/im/im_store_detail.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

bool imStoreIsActive(const ImRoomSummaryV2& summary)
{
    return summary.phase == "active"_L1;
}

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

void im_store_detail::sortNewestFirst(QList<ImRoomSummary>& rows)
{
    // Each time is parsed once, not once per comparison.
    std::vector<std::pair<qint64, qsizetype>> keys;
    keys.reserve(size_t(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i)
        keys.emplace_back(epochSecondsOf(rows[i].updatedAt), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<ImRoomSummary> sorted;
    sorted.reserve(rows.size());
    for (const auto& key : keys)
        sorted.append(std::move(rows[key.second]));
    rows = std::move(sorted);
}

bool countsAsBusinessUnread(const ImMessage& message)
{
    if (message.msgType == "management_event"_L1 || message.msgType == "restricted"_L1
        || message.managementEvent)
        return false;
    if (message.msgType == "system"_L1)
        return message.recall.has_value();
    return true;
}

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

ImStore::~ImStore() { ImStore::dispose(); }

void ImStore::dispose()
{
    if (isDisposed())
        return;
    const auto drafts = m_composerDrafts.hash();
    m_composerDrafts.clear();
    m_rowCache = {};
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
    before.reserve(m_publishedRooms.size());
    for (const auto& row : std::as_const(m_publishedRooms))
        before.append(row.roomId);
    QStringList after;
    after.reserve(m_rooms.size());
    for (const auto& row : std::as_const(m_rooms))
        after.append(row.roomId);
    // Kept rows are compared by their places in both lists: no table of the old rows.
    m_roomChanges = ListChangeSet::diffAt(before, after, [&](qsizetype now, qsizetype was) {
        return !(m_publishedRooms.at(was) == m_rooms.at(now));
    });
    m_publishedRooms = m_rooms;
    notifyChanged();
}

// ---- Published lists and generations -------------------------------------------------------

bool ImStore::isCurrentGeneration(qint64 g) const
{
    return g >= m_acceptedListGeneration && g > m_fencedListGeneration;
}

void ImStore::fence()
{
    m_fencedListGeneration = std::max(m_fencedListGeneration, m_listGeneration);
}

void ImStore::finishStale(qint64 g)
{
    if (g != m_listGeneration)
        return;
    m_loading = false;
    publish();
}

const ImRoomSummary* ImStore::rowOf(const QString& roomId) const
{
    const auto it = m_indexById.constFind(roomId);
    return it == m_indexById.cend() ? nullptr : &m_rooms[*it];
}

void ImStore::replaceRoom(const ImRoomSummary& row)
{
    const auto it = m_indexById.constFind(row.roomId);
    if (it == m_indexById.cend())
        return;
    if (m_rooms.at(*it).updatedAt != row.updatedAt)
        m_latestUpdatedAtSeconds.reset();
    m_rowMarks.mark(row.roomId);
    m_rooms[*it] = row;
}

void ImStore::setRooms(QList<ImRoomSummary> list)
{
    const auto previous = m_indexById;
    // Places change: every row is built again.
    m_rowMarks.markAll();
    m_rooms = std::move(list);
    m_latestUpdatedAtSeconds.reset();
    m_indexById.clear();
    for (qsizetype i = 0; i < m_rooms.size(); ++i)
        m_indexById.insert(m_rooms[i].roomId, i);

    for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
        if (m_indexById.contains(it.key()))
            continue;
        ++m_visibilityRevisions[it.key()];
        m_hiddenOverrides.remove(it.key());
        clearMentionState(it.key());
    }
    const auto absent = [this](const auto& it) { return !m_indexById.contains(it.key()); };
    m_previews.removeIf(absent);
    m_recentOpenedAtMicros.removeIf(absent);
    m_avatarTiles.removeIf(absent);
    m_avatarNames.removeIf(absent);
    if (m_markedUnread.removeIf([this](const QString& id) { return !m_indexById.contains(id); }) > 0)
        persistReadState();
}

ImRoomSeqMap ImStore::cursorMap() const
{
    ImRoomSeqMap cursors;
    for (auto it = m_readCursors.cbegin(); it != m_readCursors.cend(); ++it)
        cursors.insert(it.key(), it.value());
    return cursors;
}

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
    spawn(saveReadState(m_markedUnread));
}

// ---- Refresh -------------------------------------------------------------------------------

Task<> ImStore::loadCursors()
{
    if (isDisposed() || m_cursorsLoaded)
        co_return;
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
        if (it.value() > m_readCursors.value(it.key(), 0)) {
            m_readCursors.insert(it.key(), it.value());
            changed = true;
        }
    }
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
    const qint64 g = ++m_listGeneration;

    ImRoomListV2 answer;
    try {
        auto request = m_api->roomListV2();
        answer = co_await std::move(request);
    } catch (const ImApiException& e) {
        // A newer refresh owns the flag and the error.
        if (!life || g != m_listGeneration)
            co_return;
        m_loading = false;
        noteFailure(e);
        publish();
        co_return;
    } catch (...) {
        if (!life || g != m_listGeneration)
            co_return;
        m_loading = false;
        Log::e(im_store_detail::logTag(), u"room.list unexpected failure type="_s + currentExceptionTypeName());
        m_error = ImApiException(ImErrorKind::Unknown);
        publish();
        co_return;
    }
    if (!life)
        co_return;

    auto result = applyRoomListV2(answer.rooms, g);
    if (!result) {
        finishStale(g);
        co_return;
    }
    {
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
    if (!isCurrentGeneration(g)) {
        finishStale(g);
        co_return;
    }

    setRooms(std::move(*result));
    m_committedListGeneration = g;
    m_error.reset();
    m_sessionInvalidReported = false;
    m_lastRefreshAt = clock().nowLocal();
    m_loading = false;
    publish();

    {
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
    if (m_lastRefreshAt && clock().nowLocal().toMSecsSinceEpoch() - m_lastRefreshAt->toMSecsSinceEpoch() < maxAgeMs)
        co_return;
    auto run = refresh();
    co_await std::move(run);
}

void ImStore::noteFailure(const ImApiException& e)
{
    m_error = e;
    Log::w(im_store_detail::logTag(),
        u"room.list failed kind="_s + toString(e.kind()) + u" status="_s + imStoreStatusText(e));
    reportSessionInvalid(e);
}

void ImStore::reportSessionInvalid(const ImApiException& e)
{
    if (e.kind() != ImErrorKind::SessionInvalid || m_sessionInvalidReported)
        return;
    m_sessionInvalidReported = true;
    if (m_onSessionInvalid)
        guarded(m_onSessionInvalid);
}

std::optional<QList<ImRoomSummary>> ImStore::applyRoomListV2(
    const std::vector<ImRoomSummaryV2>& list, qint64 g)
{
    if (!isCurrentGeneration(g))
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
        const bool activeWins = imStoreIsActive(summary) && !imStoreIsActive(held);
        const bool newerWins = summary.phase == held.phase
            && epochSecondsOf(summary.updatedAt) >= epochSecondsOf(held.updatedAt);
        if (activeWins || newerWins)
            held = summary;
    }

    for (const auto& summary : std::as_const(merged)) {
        observeMembershipScope(summary);
        if (imStoreIsActive(summary) && !summary.terminal) {
            const auto hidden = m_locallyHiddenAtGeneration.constFind(summary.roomId);
            if (hidden != m_locallyHiddenAtGeneration.cend() && *hidden < g)
                m_locallyHiddenAtGeneration.remove(summary.roomId);
        }
    }
    const auto scoped = m_membershipEpochs.keys();
    for (const auto& roomId : scoped) {
        if (position.contains(roomId))
            continue;
        m_membershipEpochs.remove(roomId);
        clearMembershipScope(roomId);
        queueReconcile(roomId, std::nullopt);
    }
    for (auto& summary : merged) {
        if (summary.roomType == "group"_L1 && summary.scene == "chat"_L1)
            summary.title = incomingTitle(summary.roomId, summary.title, summary.lastSeq);
    }

    m_summariesV2.clear();
    QList<ImRoomSummary> rows;
    for (const auto& summary : std::as_const(merged)) {
        if (m_locallyHiddenAtGeneration.contains(summary.roomId))
            continue;
        m_summariesV2.insert(summary.roomId, summary);
        applyAuthoritativeMentionState(
            summary.roomId, summary.mentionAllUnreadSeq, summary.mentionMeUnreadSeq);
        rows.append(ImRoomSummary::fromV2(summary));
    }
    im_store_detail::sortNewestFirst(rows);
    return rows;
}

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

void ImStore::clearMembershipScope(const QString& roomId)
{
    if (const auto draft = m_composerDrafts.take(roomId))
        discardDraftFiles(*draft);
    m_membershipGenerations.insert(roomId, membershipGenerationOf(roomId) + 1);
    m_recentOpenedAtMicros.remove(roomId);
    m_previews.remove(roomId);
    m_avatarTiles.remove(roomId);
    m_avatarNames.remove(roomId);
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
    if (write.isFinished())
        return;
    const quint64 id = ++m_lastWriteId;
    m_pendingMembershipWrites.insert(id, write);
    spawn([](SharedFuture<> done, LifeToken life, ImStore* self, quint64 writeId) -> Task<> {
        co_await done.settled();
        if (life)
            self->m_pendingMembershipWrites.remove(writeId);
    }(write, token(), this, id));
}

Task<> ImStore::awaitMembershipScopeWrites()
{
    const auto life = token();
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

QString ImStore::incomingTitle(const QString& roomId, const QString& title, qint64 seq)
{
    const auto* row = rowOf(roomId);
    const std::optional<QString> current = row ? std::optional<QString>(row->title) : std::nullopt;
    const auto t = m_titleSeqs.constFind(roomId);
    if (t == m_titleSeqs.cend() || seq > *t) {
        m_titleSeqs.insert(roomId, seq);
        return title;
    }
    if (seq == *t && current && *current != title)
        Log::w(im_store_detail::logTag(), u"ignored conflicting room title at room_seq="_s + QString::number(seq));
    return current.value_or(title);
}

// ---- Queries -------------------------------------------------------------------------------

qint64 ImStore::unreadOf(const QString& roomId) const
{
    return unreadIn(roomId, m_summariesV2.constFind(roomId), m_previews.constFind(roomId));
}

qint64 ImStore::unreadIn(const QString& roomId, QHash<QString, ImRoomSummaryV2>::const_iterator summary,
    QHash<QString, Preview>::const_iterator preview) const
{
    if (summary != m_summariesV2.cend()) {
        const qint64 count = std::max<qint64>(summary->unreadMessageCount, 0);
        if (m_markedUnread.contains(roomId))
            return std::max<qint64>(count, 1);
        if (summary->lastSeq < 1 || readCursorOf(roomId) < summary->lastSeq)
            return count;
        return 0;
    }
    if (const auto* row = rowOf(roomId)) {
        qint64 head = row->lastSeq;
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
    return m_membershipGenerations.value(roomId, 0);
}

qint64 ImStore::mentionRevisionOf(const QString& roomId) const
{
    return m_mentionRevisions.value(roomId, 0);
}

bool ImStore::mentionedMeOf(const QString& roomId) const
{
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
    const auto override = m_hiddenOverrides.constFind(roomId);
    if (override != m_hiddenOverrides.cend())
        return *override;
    const auto* row = rowOf(roomId);
    return row && row->hidden;
}

bool ImStore::isDisbandedChatRoom(const QString& roomId) const
{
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
    return preview == m_previews.cend() ? QString() : previewSenderIn(roomId, *preview);
}

QString ImStore::previewSenderIn(const QString& roomId, const Preview& preview) const
{
    const QString sender = unicodeTrim(preview.senderPrincipal.value_or(QString()));
    if (sender.isEmpty())
        return {};
    if (sender == "agent:system"_L1)
        return u"系统通知"_s;
    const auto names = m_avatarNames.constFind(roomId);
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

ImStore::RowFacts ImStore::rowFactsOf(const QString& roomId, bool withPreviewSender) const
{
    RowFacts facts;
    const ImRoomSummary* row = rowOf(roomId);
    const auto summary = m_summariesV2.constFind(roomId);
    facts.disbanded = (row && row->isDisbandedChatRoom())
        || (summary != m_summariesV2.cend() && summary->terminal && summary->terminal->kind == "disbanded"_L1);
    if (facts.disbanded)
        return facts;
    const auto preview = m_previews.constFind(roomId);
    facts.unread = unreadIn(roomId, summary, preview);
    const qint64 cursor = readCursorOf(roomId);
    facts.mentionMe = cursor < m_mentionMeUnreadSeqs.value(roomId, 0);
    facts.mentionAll = cursor < m_mentionAllUnreadSeqs.value(roomId, 0);
    const auto override = m_hiddenOverrides.constFind(roomId);
    facts.hidden = override != m_hiddenOverrides.cend() ? *override : row && row->hidden;
    if (preview != m_previews.cend()) {
        facts.preview = preview->text;
        facts.noticeStatus = preview->noticeStatus;
        facts.noticeTone = preview->noticeTone;
        facts.noticeSource = preview->noticeSource;
        if (withPreviewSender)
            facts.previewSender = previewSenderIn(roomId, *preview);
    }
    facts.avatarTiles = m_avatarTiles.value(roomId);
    facts.recentOpenedAtMicros = recentOpenedAtMicrosOf(roomId);
    facts.draft = m_composerDrafts.value(roomId);
    return facts;
}

} // namespace pelican
