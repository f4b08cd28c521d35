/*
 * Turns the rooms of an `ImStore` into conversation list rows and keeps them current between
 * calls. `imConversationRows` takes the store's marks, then either builds the whole list or
 * remakes the marked rooms' rows, writes the differing ones into the cache and records their
 * places in the log. A stamp pairs that log with its version, so a viewer can ask `changedSince`
 * which places to read again. Rows built from data carry precomputed search text, recency and id
 * head. The recent-people functions further down are built on the same rows, so calling them also
 * takes the marks and refreshes the cache.
 */
#include "state/im/conversation_rows.h"

#include "core/text.h"
#include "media/files/room_composer_draft.h"
#include "protocol/im/im_room_summary.h"
#include "protocol/im/notice_status_tone.h"
#include "protocol/im/staff_direct_group_source.h"
#include "state/im/conversation_list.h"
#include "state/im/im_store.h"
#include "state/composer/inline_segments.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr int kConversationRowsMaxRecentPeople = 50;

// Placeholders are replaced before whitespace is collapsed, so a draft holding one picture gives
// "[图片]" and counts as text. The reply label appears when nothing else is left.
QString conversationRowsDraftPreview(const RoomComposerDraft& draft)
{
    QString text = draft.value.text;
    text.replace(QChar(kInlinePlaceholder), u"[图片]"_s);
    text = text.simplified();
    if (text.isEmpty() && draft.reply)
        return u"[回复]"_s;
    return text;
}

// A direct preview is returned untrimmed. For a group the body is trimmed first, and a blank one
// gives an empty string even when a sender is known, so no bare "name：" is shown.
QString conversationRowsMessagePreview(const ImStore::RowFacts& facts, bool isGroup)
{
    if (!facts.preview)
        return QString();
    if (!isGroup)
        return *facts.preview;
    const QString body = unicodeTrim(*facts.preview);
    if (body.isEmpty())
        return QString();
    const QString sender = unicodeTrim(facts.previewSender);
    return sender.isEmpty() ? body : sender + u"："_s + body;
}

} // namespace

namespace {

// The later of server time and local promotion, in microseconds. With an update at 100 s, a
// promotion at 100,500,000 wins, while one at 99,999,999 leaves 100,000,000.
qint64 conversationRowRecency(const ConversationRowData& row)
{
    const qint64 updated = row.updatedAtSeconds * 1'000'000;
    return row.promotedAtMicros && *row.promotedAtMicros > updated ? *row.promotedAtMicros : updated;
}

// Packs the first 16 UTF-16 units of the id, four to a word with the earliest in the highest bits,
// so comparing the arrays orders ids by those units. "im:7" gives 0x0069006D003A0037 and three
// zero words. Longer ids that share their first 16 units get equal heads, so equality here does
// not prove equal ids.
std::array<quint64, 4> conversationRowIdHead(const QString& id)
{
    std::array<quint64, 4> head {};
    const qsizetype units = std::min<qsizetype>(id.size(), 16);
    const QChar* at = id.constData();
    for (qsizetype u = 0; u < units; ++u)
        head[std::size_t(u / 4)] |= quint64(at[u].unicode()) << (16 * (3 - u % 4));
    return head;
}

} // namespace

ConversationRow::ConversationRow(ConversationRowData data)
    : d(new Shared)
{
    d->data = std::move(data);
    const QString title = d->data.title.toLower();
    // Measured after lower-casing, which can change a string's length; this is the split between
    // title and preview in the joined text.
    d->lowerTitleSize = int(title.size());
    const QString text = title + d->data.preview.toLower();
    d->lowerSize = int(text.size());
    if (text.size() <= Shared::kInlineUnits)
        std::copy(text.utf16(), text.utf16() + text.size(), d->lowerInline);
    else
        d->lowerText = text;
    d->pinned = d->data.pinned;
    d->recency = conversationRowRecency(d->data);
    d->head = conversationRowIdHead(d->data.id);
    d->settled = true;
}

// Hands out the data for writing, so the precomputed values can no longer be trusted. Clearing
// `settled` makes `recencyMicros`, `lowerTextContains` and `idHead` work from the data again, at a
// higher cost per call.
ConversationRowData& ConversationRow::edit()
{
    if (!d)
        d = new Shared;
    d->settled = false;
    d->lowerSize = 0;
    d->lowerText.clear();
    return d->data;
}

qint64 ConversationRow::recencyMicros() const
{
    return d && d->settled ? d->recency : conversationRowRecency(**this);
}

// The needle must already be lower case. Title and preview are searched apart although stored
// joined: with title "ab" and preview "cd", "bc" is not found.
bool ConversationRow::lowerTextContains(QStringView lowerNeedle) const
{
    if (d && d->settled) {
        const QStringView text = d->lowerView();
        return text.first(d->lowerTitleSize).contains(lowerNeedle) || text.sliced(d->lowerTitleSize).contains(lowerNeedle);
    }
    const auto& row = **this;
    return row.title.toLower().contains(lowerNeedle) || row.preview.toLower().contains(lowerNeedle);
}

std::array<quint64, 4> ConversationRow::idHead() const
{
    return d && d->settled ? d->head : conversationRowIdHead((**this).id);
}

const ConversationRowData& ConversationRow::empty()
{
    static const ConversationRowData none;
    return none;
}

QList<ImAvatarTile> ConversationRow::avatarTilesForRender() const
{
    const auto& row = **this;
    if (!row.avatarTiles.isEmpty())
        return row.avatarTiles;
    QList<ImAvatarTile> tiles;
    tiles.reserve(row.memberAvatarNames.size());
    for (const auto& name : row.memberAvatarNames)
        tiles.append(ImAvatarTile { name, std::nullopt, false });
    return tiles;
}

QString conversationRowIdOf(const QString& roomId) { return u"im:"_s + roomId; }

namespace {

// Viewers lag a step or two behind; older versions compare every row.
constexpr std::size_t kConversationRowLogSteps = 64;

} // namespace

// Gives the places written after version `since`, or nothing when the log cannot tell and the
// caller must compare or rebuild. An up-to-date `since` gives an empty vector, which is a
// different answer from nothing. Places are joined step by step, so they may repeat and are not
// sorted.
std::optional<std::vector<qsizetype>> ConversationRowLog::changedSince(quint64 since) const
{
    if (since < m_allAt || since > m_version)
        return std::nullopt;
    // The oldest step kept must be the one right after `since`. If the steps start at version 10,
    // a viewer at 9 can still be served, but one at 8 has missed step 9.
    if (!m_steps.empty() && m_steps.front().first > since + 1)
        return std::nullopt;
    std::vector<qsizetype> places;
    for (const auto& [version, changed] : m_steps) {
        if (version > since)
            places.insert(places.end(), changed.begin(), changed.end());
    }
    return places;
}

void ConversationRowLog::noteAll()
{
    // A viewer at exactly this version is still served; earlier ones are turned away by the
    // `m_allAt` check.
    m_allAt = ++m_version;
    m_steps.clear();
}

void ConversationRowLog::noteChanged(std::vector<qsizetype> places)
{
    // The version stays put when nothing changed, so stamps taken before and after are equal.
    if (places.empty())
        return;
    m_steps.emplace_back(++m_version, std::move(places));
    if (m_steps.size() > kConversationRowLogSteps)
        m_steps.pop_front();
}

// Take the stamp after `imConversationRows`, which is what moves the log on; taken before, it
// names the version preceding that refresh.
ConversationRowStamp conversationRowStampOf(const ImStore& store)
{
    const auto& log = store.conversationRowCache().log;
    return { log, log->version() };
}

namespace {

// Gives no row for a disbanded room, which the caller stores as place -1.
std::optional<ConversationRow> conversationRowOf(const ImStore& store, const ImRoomSummary& room)
{
    const QString& roomId = room.roomId;
    const bool isGroup = room.roomTypeKind() != RoomTypeKind::Direct;
    // The sender's name is looked up only for a group's message preview (a draft shows instead).
    const auto facts = store.rowFactsOf(roomId, isGroup);
    if (facts.disbanded)
        return std::nullopt;
    ConversationRowData row;
    row.id = conversationRowIdOf(roomId);
    const QString title = unicodeTrim(room.title);
    row.title = title.isEmpty() ? roomId : title;
    row.isGroup = isGroup;

    const auto& draft = facts.draft;
    row.hasDraft = draft && !draft->isEmpty();
    row.preview = draft ? conversationRowsDraftPreview(*draft) : conversationRowsMessagePreview(facts, row.isGroup);

    row.updatedAtSeconds = room.updatedAtEpochSeconds();
    row.promotedAtMicros = facts.recentOpenedAtMicros;
    row.unreadCount = facts.unread;
    row.mentionMe = facts.mentionMe;
    row.mentionAll = facts.mentionAll;

    row.avatarTiles = facts.avatarTiles;
    row.memberAvatarNames.reserve(row.avatarTiles.size());
    for (const auto& tile : std::as_const(row.avatarTiles))
        row.memberAvatarNames.append(tile.name);
    if (row.isGroup)
        row.isExternalGroup = room.hasExternalMembers;
    else
        row.directPeerAvatarUrl = room.directPeerAvatarUrl;

    row.pinned = room.pinnedAt.has_value();
    row.muted = room.muted;
    row.hidden = facts.hidden;
    row.isSystem = !row.isGroup && room.directPeerPrincipal
        && unicodeTrim(*room.directPeerPrincipal) == u"agent:system"_s;

    if (!row.hasDraft)
        row.noticeStatus = facts.noticeStatus;
    row.noticeTone = resolveNoticeStatusTone(facts.noticeSource, facts.noticeTone);
    return ConversationRow(std::move(row));
}

/// Writes the rows `made` at `places` without copying the list a viewer holds: a copy counts a
/// reference in every row, and thousands of rows lie all over memory. A viewer holds the version
/// it was given last and lets go of the one before, so that one is brought up to date instead.
void conversationRowsWrite(ImStore::ConversationRowCache& cache, const std::vector<qsizetype>& places, std::vector<ConversationRow> made)
{
    constexpr std::size_t kBehindLimit = 256;
    // The spare can be written when nobody else shares it and it has the same number of rows.
    // `spareBehind` lists the places where it differs from `rows`.
    if (cache.spare.size() == cache.rows.size() && cache.spare.isDetached()) {
        // Catching up comes before the new rows, since a place may be in both lists and the new
        // row must win. For example, the spare is behind at 3 and 7 is now written: row 3 is
        // copied over, row 7 is set, and after the swap the old rows are behind at 7 alone.
        for (const qsizetype p : cache.spareBehind)
            cache.spare[p] = cache.rows.at(p);
        for (std::size_t i = 0; i < places.size(); ++i)
            cache.spare[places[i]] = std::move(made[i]);
        std::swap(cache.rows, cache.spare);
        cache.spareBehind = places;
        return;
    }
    if (cache.rows.isDetached()) {
        // Nobody holds the rows: written in place, and the spare falls further behind.
        for (std::size_t i = 0; i < places.size(); ++i)
            cache.rows[places[i]] = std::move(made[i]);
        cache.spareBehind.insert(cache.spareBehind.end(), places.begin(), places.end());
        if (cache.spareBehind.size() > kBehindLimit) {
            // Past the limit the spare is dropped; the next write that finds the rows held then
            // makes a full copy.
            cache.spare.clear();
            cache.spareBehind.clear();
        }
        return;
    }
    // The rows are held and no spare is free: copied once, and the held ones become the spare.
    QList<ConversationRow> next = cache.rows;
    // The first write through `next` detaches it from the held list, which is where the full copy
    // happens.
    for (std::size_t i = 0; i < places.size(); ++i)
        next[places[i]] = std::move(made[i]);
    cache.spare = std::exchange(cache.rows, std::move(next));
    cache.spareBehind = places;
}

} // namespace

// Returns the current rows in room order, not display order. The returned list shares its data
// with the cache, and holding it is what steers `conversationRowsWrite` away from writing in
// place.
QList<ConversationRow> imConversationRows(const ImStore& store)
{
    auto& cache = store.conversationRowCache();
    const RoomMarks marks = store.takeRowMarks();
    const auto& rooms = store.rooms();
    if (marks.all() || cache.rowOfRoom.size() != std::size_t(rooms.size())) {
        // The room order moved (or nothing was built yet): every row is built.
        cache.rows.clear();
        // The spare's places belong to the old numbering, so it cannot be brought up to date and
        // goes too.
        cache.spare.clear();
        cache.spareBehind.clear();
        cache.rows.reserve(rooms.size());
        cache.rowOfRoom.assign(std::size_t(rooms.size()), -1);
        for (qsizetype i = 0; i < rooms.size(); ++i) {
            if (auto row = conversationRowOf(store, rooms[i])) {
                // Maps a room's index to its row's place. Rooms A, B (disbanded) and C give 0, -1
                // and 1.
                cache.rowOfRoom[std::size_t(i)] = cache.rows.size();
                cache.rows.append(std::move(*row));
            }
        }
        cache.log->noteAll();
        return cache.rows;
    }
    // Only the rooms written since: the others keep their rows, shared with earlier results.
    bool placesMoved = false;
    std::vector<qsizetype> changed;
    std::vector<ConversationRow> made;
    for (const QString& roomId : marks.rooms()) {
        const ImRoomSummary* room = store.rowOf(roomId);
        if (!room)
            continue;
        // Relies on `rowOf` returning a pointer into the array behind `store.rooms()`.
        const auto index = std::size_t(room - rooms.constData());
        const qsizetype at = cache.rowOfRoom[index];
        auto row = conversationRowOf(store, *room);
        if (row && at >= 0) {
            // A marked room whose row comes out equal is left out, so viewers are not told of a
            // change they could not see.
            if (!(cache.rows.at(at) == *row)) {
                changed.push_back(at);
                made.push_back(std::move(*row));
            }
        } else if (row || at >= 0) {
            // A room gained or lost its row (disbanded): the places after it move.
            placesMoved = true;
            break;
        }
    }
    if (placesMoved) {
        // Emptying the map makes its size differ from the room count, which is at least one here,
        // so the second call takes the full build and returns. Rows gathered so far are dropped,
        // as that build makes them anew.
        cache.rowOfRoom.clear();
        return imConversationRows(store);
    }
    if (!changed.empty())
        conversationRowsWrite(cache, changed, std::move(made));
    // Must follow the write, which still reads `changed` before it is moved into the log.
    cache.log->noteChanged(std::move(changed));
    return cache.rows;
}

// Muted and hidden rows are left out, unlike the `Unread` filter, which keeps muted ones.
qint64 unreadMessageCount(const QList<ConversationRow>& rows)
{
    qint64 total = 0;
    for (const auto& row : rows) {
        if (!row->muted && !row->hidden)
            total += row->unreadCount;
    }
    return total;
}

std::optional<ImRoomSummary> resolveImRow(const ImStore& store, const QString& rowId)
{
    if (!rowId.startsWith(u"im:"_s))
        return std::nullopt;
    if (const auto* room = store.rowOf(rowId.mid(3)))
        return *room;
    return std::nullopt;
}

// No limit means all direct chats. Hidden rows are dropped before sorting, and groups are skipped
// before counting, so neither uses up the limit.
QList<RecentDirectChatCandidate> recentDirectChatCandidates(const ImStore& store, std::optional<int> limit)
{
    QList<RecentDirectChatCandidate> candidates;
    if (limit && *limit < 1)
        return candidates;
    const QList<ConversationRow> rows = imConversationRows(store);
    QList<ConversationRow> visible;
    for (const auto& row : rows) {
        if (!row->hidden)
            visible.append(row);
    }
    for (const auto& row : recentFirstConversations(visible)) {
        if (row->isGroup)
            continue;
        const auto* room = store.rowOf(row->id.mid(3));
        if (!room)
            continue;
        candidates.append(RecentDirectChatCandidate { room->roomId, row->title, room->directPeerPrincipal, room->directPeerAvatarUrl });
        if (limit && candidates.size() >= *limit)
            break;
    }
    return candidates;
}

// Candidates come most recent first within the pinned and unpinned parts, so when two rooms share
// a principal the first in that order supplies the title and avatar. They are requested without a
// limit because some may be dropped here, and the cap counts accepted people.
QList<RecentChatPerson> recentDirectChatPeople(const ImStore& store, const QHash<QString, QString>& peersByRoomId)
{
    QList<RecentChatPerson> people;
    QSet<QString> taken;
    for (const auto& candidate : recentDirectChatCandidates(store)) {
        // The room's own peer principal wins; `peersByRoomId` fills in when it is absent or empty.
        const QString principal = candidate.peerPrincipal && !candidate.peerPrincipal->isEmpty()
            ? *candidate.peerPrincipal
            : peersByRoomId.value(candidate.roomId);
        if (!isCanonicalStaffPrincipal(principal) || principal == store.principal() || taken.contains(principal))
            continue;
        taken.insert(principal);
        people.append(RecentChatPerson { principal, candidate.title, candidate.avatarUrl });
        if (people.size() >= kConversationRowsMaxRecentPeople)
            break;
    }
    return people;
}

} // namespace pelican
