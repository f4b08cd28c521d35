#include "state/im/im_store.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/spawn.h"
#include "core/text.h"
#include "core/time_format.h"
#include "log/log.h"
#include "net/im/im_api.h"
#include "protocol/im/im_member.h"
#include "protocol/im/im_message.h"
#include "state/im/im_store_detail.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr int kImStoreBackfillWorkers = 4;
constexpr qint64 kImStorePreviewPageSize = 20;
constexpr qsizetype kImStoreMaxAvatarTiles = 9;

bool imStoreIsAgentTile(const ImMember& member)
{
    return member.roleKind() == RoleKind::Agent && member.principal.startsWith("agent:"_L1)
        && member.principal.size() > 6;
}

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

} // namespace

/// Shared cursor of the backfill workers over one candidate list, and what they fetch.
struct ImStore::BackfillQueue {
    QList<ImRoomSummary> candidates;
    qsizetype next = 0;
    bool changed = false;
    QSet<QString> ImStore::*inFlight = nullptr;
    QString label;
    Task<bool> (ImStore::*fetch)(ImRoomSummary) = nullptr;
};

ImStore::Preview ImStore::Preview::syncedTo(qint64 n) const
{
    Preview copy = *this;
    copy.syncedSeq = std::max(syncedSeq, n);
    return copy;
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
    copy.updatedAt = epochSecondsOf(message.createdAt) >= 1 ? message.createdAt
                                                            : formatIsoUtc(clock().nowMicros());
    copy.hidden = false;
    return copy;
}

QString ImStore::recallPreviewText(const ImMessage& message) const
{
    const auto& recall = *message.recall;
    const bool byMe = !m_principal.isEmpty() && m_principal == recall.actorPrincipal;
    return imRecallPlaceholderText(recall.actorDisplay, byMe, recall.byOther(), recall.senderDisplay);
}

ImStore::Preview ImStore::previewOfMessage(const ImMessage& message, qint64 syncedSeq) const
{
    Preview preview;
    preview.syncedSeq = syncedSeq;
    preview.seq = message.roomSeq;
    if (message.recall) {
        preview.text = recallPreviewText(message);
        return preview;
    }
    preview.text = message.previewText();
    preview.senderPrincipal = message.senderPrincipal;
    if (const auto notice = message.systemNotice()) {
        preview.noticeStatus = notice->status;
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
        m_avatarTiles.remove(roomId);
        m_avatarNames.remove(roomId);
        spawn(backfillAvatarNames());
        if (isDisposed())
            return;
    }
    const qint64 seq = message.roomSeq;
    const bool cleared
        = message.recall ? clearMentionsAtExactSeq(roomId, message.recall->targetRoomSeq) : false;
    std::optional<QString> newTitle;
    if (!message.restricted && message.managementEvent
        && message.managementEvent->eventType == "room_renamed"_L1
        && message.managementEvent->roomTitleChange)
        newTitle = message.managementEvent->roomTitleChange->title;

    const auto* row = rowOf(roomId);
    const bool moved = row && row->lastSeq < seq;
    if (moved) {
        ++m_visibilityRevisions[roomId];
        m_hiddenOverrides.remove(roomId);
        fence();
        replaceRoom(withHead(*row, message));
        const auto summary = m_summariesV2.find(roomId);
        if (summary != m_summariesV2.end())
            summary->hidden = false;
    }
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
    im_store_detail::sortNewestFirst(queue->candidates);
    const auto life = token();
    std::vector<Task<>> workers;
    const auto count = std::min<qsizetype>(kImStoreBackfillWorkers, queue->candidates.size());
    for (qsizetype i = 0; i < count; ++i)
        workers.push_back(backfillWorker(queue));
    for (auto& worker : workers)
        co_await std::move(worker);
    if (life && queue->changed)
        publish();
}

Task<> ImStore::backfillWorker(std::shared_ptr<BackfillQueue> queue)
{
    const auto life = token();
    while (life && queue->next < queue->candidates.size()) {
        const ImRoomSummary row = queue->candidates[queue->next++];
        if ((this->*queue->inFlight).contains(row.roomId))
            continue;
        (this->*queue->inFlight).insert(row.roomId);
        try {
            auto step = (this->*queue->fetch)(row);
            const bool changed = co_await std::move(step);
            if (!life)
                co_return;
            (this->*queue->inFlight).remove(row.roomId);
            queue->changed = queue->changed || changed;
        } catch (const ImApiException& e) {
            if (!life)
                co_return;
            (this->*queue->inFlight).remove(row.roomId);
            Log::w(im_store_detail::logTag(),
                queue->label + u" failed room_id="_s + row.roomId + u" kind="_s + toString(e.kind()));
            reportSessionInvalid(e);
        } catch (...) {
            if (!life)
                co_return;
            (this->*queue->inFlight).remove(row.roomId);
            Log::w(im_store_detail::logTag(),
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
    if (!row.membershipEpoch || membershipEpochOf(row.roomId) != row.membershipEpoch)
        return false;
    const auto prevIt = m_previews.constFind(row.roomId);
    const std::optional<Preview> prev
        = prevIt == m_previews.cend() ? std::nullopt : std::optional<Preview>(*prevIt);
    if (!newest || countsAsBusinessUnread(*newest)) {
        const qint64 seq = newest ? newest->roomSeq : row.lastSeq;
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
            return preview.text != (prev ? prev->text : QString());
        }
    } else if (!prev) {
        Preview empty;
        empty.syncedSeq = row.lastSeq;
        m_previews.insert(row.roomId, empty);
        return false;
    }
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
    if (!row.membershipEpoch || membershipEpochOf(row.roomId) != row.membershipEpoch)
        co_return false;
    m_avatarTiles.insert(row.roomId, imStoreAvatarTileList(members));
    QHash<QString, ImAvatarTile> names;
    for (const auto& member : members) {
        if (!member.isActive() || unicodeTrim(member.principal).isEmpty())
            continue;
        names.insert(
            member.principal, ImAvatarTile { member.shortLabel(), member.avatarUrl, imStoreIsAgentTile(member) });
    }
    m_avatarNames.insert(row.roomId, std::move(names));
    co_return true;
}

} // namespace pelican
