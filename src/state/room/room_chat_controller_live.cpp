/*
 * Keeps the room's live channel and folds what arrives on it into the controller's state. A
 * channel is opened from the highest known sequence and gets its own generation number; events
 * carrying an older number are dropped, so a closed channel can no longer change anything. A
 * message goes from onLiveMessage through ingest into the stored messages, recalls, title and
 * announcement, and is then acknowledged and published. The reactions controller is given the ids
 * of the rows that can carry reactions.
 */
#include "state/room/room_chat_controller.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/spawn.h"
#include "core/text.h"
#include "log/log.h"
#include "net/im/im_room_channel.h"
#include "protocol/im/im_agent_profile_change.h"
#include "protocol/im/im_message.h"
#include "state/room/room_reactions_controller.h"

#include <QPointer>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace pelican {

// Owns the channel and a copy of the room id and touches no controller state, so closing does not
// depend on the controller's members. A failure is logged and goes no further.
Task<> closeRoomChannel(std::shared_ptr<ImRoomChannel> channel, QString roomId)
{
    if (!channel)
        co_return;
    try {
        auto closing = channel->close();
        co_await std::move(closing);
    } catch (const std::exception& e) {
        Log::w(u"im.room"_s, u"close failed room="_s + roomId + u" err="_s + exceptionTypeName(e));
    }
}

void RoomChatController::openLiveChannel()
{
    if (m_disposed || m_channel || m_fatalKind || !m_setup.openRoom)
        return;
    // Raised before opening, so the callbacks below capture the new number and those of an earlier
    // channel no longer match.
    const quint64 generation = ++m_channelGeneration;
    // With messages stored up to 42 the channel resumes at 42; with none stored it starts from
    // m_initialLastSeq.
    const qint64 resume = maxSeq() >= 1 ? maxSeq() : m_initialLastSeq;
    // Becomes null when the controller is destroyed, so callbacks still held by the channel turn
    // into no-ops.
    QPointer<RoomChatController> self(this);
    m_channel = m_setup.openRoom(
        m_roomId, resume,
        [self, generation](const ImMessage& message) {
            if (self)
                self->onLiveMessage(message, generation);
        },
        [self, generation](ImErrorKind kind) {
            if (self)
                self->onLiveFatal(kind, generation);
        });
    if (!m_channel)
        return;
    m_revisionConnection = connect(
        m_channel.get(), &ImRoomChannel::reactionRevisionAnnounced, this, [this, generation](qint64 revision) {
            if (!m_disposed && generation == m_channelGeneration && !m_fatalKind)
                m_reactions->invalidate(revision);
        });
    syncReactionMessages();
    m_reactions->invalidate();
    // While this is set, arrivals are not marked as unreacted. onLiveMessage clears it once the
    // reactions controller is idle.
    m_reactionsCatchingUp = true;
    // The signal connected below reports changes, so the starting value has to be read here.
    m_connected = m_channel->connected();
    m_connectionConnection = connect(m_channel.get(), &ImRoomChannel::connectedChanged, this,
        [this, generation](bool value) { onConnectedChanged(value, generation); });
    // Forced, so the interval does not hold it back; it still sends nothing when the highest
    // sequence was already acknowledged.
    maybeAck(true);
    Log::d(u"im.room"_s, u"open room="_s + m_roomId + u" resume="_s + QString::number(resume));
    notifyChanged();
}

// The generation is raised first, so anything the old channel reports while closing is ignored.
// m_channel is emptied before the wait, which lets openLiveChannel open a new one in the meantime.
Task<> RoomChatController::closeChannel()
{
    ++m_channelGeneration;
    disconnect(m_revisionConnection);
    auto channel = std::exchange(m_channel, nullptr);
    disconnect(m_connectionConnection);
    auto closing = closeRoomChannel(std::move(channel), m_roomId);
    co_await std::move(closing);
}

void RoomChatController::onConnectedChanged(bool value, quint64 generation)
{
    if (m_disposed || generation != m_channelGeneration || m_fatalKind || value == m_connected)
        return;
    m_connected = value;
    // Changes may have been missed while the link was down, so reactions and announcement are
    // fetched afresh. Losing the link drops the drafts kept for editing again.
    if (value) {
        m_reactions->invalidate();
        m_reactionsCatchingUp = true;
        refreshAnnouncement();
    } else
        clearReEditDrafts();
    notifyChanged();
}

void RoomChatController::onLiveFatal(ImErrorKind kind, quint64 generation)
{
    if (!m_disposed && generation == m_channelGeneration)
        onFatal(kind);
}

void RoomChatController::onLiveMessage(const ImMessage& message, quint64 generation)
{
    if (m_disposed || generation != m_channelGeneration || m_fatalKind)
        return;
    // publish may run listeners that destroy this controller, so members are read after it just
    // when this pointer still holds.
    const QPointer<RoomChatController> self(this);
    if (m_reactionsCatchingUp && m_reactions->idle())
        m_reactionsCatchingUp = false;
    // Must run before ingest, which raises maxSeq. With 10 as the highest, an arrival at 11 is
    // marked and a repeated 9 is not. The mark is read while rows are handed to the reactions
    // controller and is cleared after publishing.
    if (!m_reactionsCatchingUp && message.roomSeq > maxSeq())
        m_unreactedArrival = message.msgId;
    ingest(message);
    maybeAck();
    publish();
    if (!self)
        return;
    m_unreactedArrival.reset();
    if (m_disposed)
        return;
    if (message.msgId && std::any_of(message.mentions.begin(), message.mentions.end(), [](const ImMention& m) {
            return m.isAgent();
        }))
        spawn(refreshAgentState());
    // An exception from the sink is logged here, so it does not travel back into the channel that
    // delivered the message.
    if (m_setup.onLiveMessage) {
        try {
            m_setup.onLiveMessage(message);
        } catch (const std::exception& e) {
            Log::w(u"im.room"_s, u"live sink failed room="_s + m_roomId + u" err="_s + exceptionTypeName(e));
        } catch (...) {
            Log::w(u"im.room"_s, u"live sink failed room="_s + m_roomId + u" err=unknown"_s);
        }
    }
}

void RoomChatController::maybeAck(bool force)
{
    if (!m_channel)
        return;
    const qint64 m = maxSeq();
    if (m_lastAckedSeq >= m)
        return;
    const qint64 now = clock().nowMicros();
    // The interval is in milliseconds and the clock in microseconds. If 11 and 12 arrive within
    // the interval after acknowledging 10, nothing is sent; a call after it at 13 acknowledges 13
    // directly.
    if (!force && m_lastAckAtMicros && now - *m_lastAckAtMicros < kAckIntervalMs * 1000)
        return;
    m_lastAckedSeq = m;
    m_lastAckAtMicros = now;
    m_channel->ack(m);
}

void RoomChatController::ingest(const ImMessage& message)
{
    if (message.roomSeq <= 0)
        return;
    // With a leave sequence of 50, message 50 is still stored and 51 is dropped.
    if (m_terminal && m_terminal->leaveSeq && *m_terminal->leaveSeq < message.roomSeq)
        return;
    // A message with a known sequence replaces the stored copy and gets a fresh revision.
    auto& stored = m_messages[message.roomSeq];
    stored.message = message;
    stored.revision = ++m_messageRevision;
    // Holds the lowest sequence stored: after 12 and then 9 it is 9, so a late older message is
    // not overlooked.
    m_storedSinceProjection = std::min(m_storedSinceProjection.value_or(message.roomSeq), message.roomSeq);
    reclaimEchoFor(message);
    if (message.recall)
        applyRecall(*message.recall);
    if (message.recalled)
        applyRecall(*message.recalled);
    // An agent missing from the roster counts as version 0, so a positive version triggers the
    // refresh.
    if (message.agentProfile
        && message.agentProfile->profileVersion > knownAgentProfileVersion(message.agentProfile->agentId))
        spawn(refreshRoster());
    if (message.restricted || !message.managementEvent)
        return;
    const ImManagementEvent& event = *message.managementEvent;
    static constexpr std::array<QLatin1StringView, 5> kAnnouncementEvents { "room_announcement_updated"_L1,
        "room_announcement_deleted"_L1, "member_promoted"_L1, "member_demoted"_L1, "owner_transferred"_L1 };
    // Role changes move who may maintain the announcement.
    if (std::find(kAnnouncementEvents.begin(), kAnnouncementEvents.end(), event.eventType) != kAnnouncementEvents.end())
        refreshAnnouncement();
    if (event.eventType == "room_renamed"_L1 && event.roomTitleChange && !event.roomTitleChange->title.isEmpty())
        applyAuthoritativeTitle(event.roomTitleChange->title, message.roomSeq, false);
    applyTerminalEvent(message, event);
}

// Recalls of the same message are merged. One made from here is remembered in m_recalledByMe, so
// when its live copy arrives later the draft for editing again survives; a recall from elsewhere
// removes the draft.
void RoomChatController::applyRecall(const ImRecallInfo& recall, bool byMe)
{
    if (recall.targetMessageId <= 0)
        return;
    const auto held = m_recalls.constFind(recall.targetMessageId);
    m_recalls.insert(recall.targetMessageId, held == m_recalls.constEnd() ? recall : held->mergedWith(recall));
    if (byMe)
        m_recalledByMe.insert(recall.targetMessageId);
    else if (!m_recalledByMe.contains(recall.targetMessageId))
        m_reEditDraftIds.remove(recall.targetMessageId);
}

qint64 RoomChatController::knownAgentProfileVersion(const QString& agentId) const
{
    for (const auto& member : m_memberList) {
        if (member.agentId() == agentId)
            return member.agentProfileVersion.value_or(0);
    }
    return 0;
}

// The sequence acts as the title's version. Holding "A" at 7, a title at 6 is ignored, "B" at 7 is
// logged and refused, and "B" at 8 is taken. The same title at a higher sequence also returns
// true, since the version moves. Length is counted in code points after trimming.
bool RoomChatController::applyAuthoritativeTitle(const QString& rawTitle, qint64 seq, bool publishToStore)
{
    if (m_disposed || seq < 0)
        return false;
    const QString title = unicodeTrim(rawTitle);
    if (title.isEmpty() || codePointCount(title) > 80 || seq < m_titleSeq)
        return false;
    if (seq == m_titleSeq) {
        if (title == m_title)
            return false;
        if (!m_title.isEmpty()) {
            Log::w(u"im.room"_s, u"ignored conflicting title at room_seq="_s + QString::number(seq));
            return false;
        }
    }
    m_title = title;
    m_titleSeq = seq;
    if (publishToStore && m_setup.applyRoomTitle) {
        try {
            m_setup.applyRoomTitle(m_roomId, title, seq);
        } catch (const std::exception& e) {
            Log::w(u"im.room"_s, u"title sink failed room="_s + m_roomId + u" err="_s + exceptionTypeName(e));
        }
    }
    return true;
}

void RoomChatController::syncReactionMessages()
{
    if (!m_attached || m_fatalKind)
        return;
    m_reactions->setMembershipEpoch(m_membershipEpoch);
    const auto reactable = [](const RoomChatRow& row) {
        return row.state == RoomRowState::Sent && !row.restricted && !row.recall && !row.isManagementEvent()
            && row.msgType != "system"_L1 && row.msgId;
    };
    // When the rows handed last time are all kept, only the rows after them are new.
    const qsizetype kept = m_projection.keptPrefix();
    // The short path needs the rows handed before to lie within the kept prefix and the tracked
    // count to be unchanged. With 20 handed, 20 kept and 22 rows, just rows 20 and 21 are looked
    // at; with 18 kept, the full list is set again.
    if (m_reactionRowsHanded && *m_reactionRowsHanded <= kept && m_reactions->trackedCount() == m_reactionIdsHanded) {
        std::vector<qint64> added;
        for (std::size_t i = std::size_t(*m_reactionRowsHanded); i < m_rows->size(); ++i) {
            if (reactable(*(*m_rows)[i]))
                added.push_back(*(*m_rows)[i]->msgId);
        }
        m_reactions->addMessages(added, m_unreactedArrival);
    } else {
        std::vector<qint64> ids;
        ids.reserve(m_rows->size());
        for (const auto& row : *m_rows) {
            if (reactable(*row))
                ids.push_back(*row->msgId);
        }
        m_reactions->setMessages(ids, m_unreactedArrival);
    }
    // Counts all rows, not just the reactable ones, because the kept prefix is measured in rows.
    m_reactionRowsHanded = qsizetype(m_rows->size());
    m_reactionIdsHanded = m_reactions->trackedCount();
}

} // namespace pelican
