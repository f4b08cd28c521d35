/*
 * Recalls messages on the server, keeps the recalled text for editing again, and deletes messages
 * for this user's own view. A recall waits for the server, then saves the draft, records the
 * recall and publishes the rows. A local deletion is written to its store first and hides the row
 * after that. Both test after their waits that the controller still exists before touching its
 * state.
 */
#include "state/room/room_chat_controller.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/text.h"
#include "log/log.h"
#include "net/im/im_message_recall_api.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_message.h"
#include "protocol/im/im_operation_results.h"
#include "state/im/local_message_deletion_store.h"

using namespace Qt::StringLiterals;

namespace pelican {

// The first three kinds share the room's general wording, the others have words of their own for
// recalls, and a kind not listed gets the generic retry text.
QString roomRecallErrorText(ImErrorKind kind)
{
    switch (kind) {
    case ImErrorKind::SessionInvalid:
    case ImErrorKind::NotMember:
    case ImErrorKind::MessageNotRecallable:
        return roomErrorText(kind);
    case ImErrorKind::CapabilityDenied:
        return u"你没有撤回这条消息的权限"_s;
    case ImErrorKind::NotFound:
        return u"消息不存在或已不可见"_s;
    case ImErrorKind::RoomUnavailable:
        return u"会话不可用，无法撤回"_s;
    case ImErrorKind::Conflict:
        return u"这次撤回的目标已变化，请重新操作"_s;
    case ImErrorKind::RateLimited:
        return u"操作过于频繁，请稍后再试"_s;
    case ImErrorKind::Network:
        return u"网络不可用，请重试"_s;
    default:
        return u"撤回失败，请重试"_s;
    }
}

namespace {

bool roomRecallableMsgType(const QString& type)
{
    return type != "system"_L1 && type != "management_event"_L1 && type != "restricted"_L1;
}

} // namespace

// Until governance has loaded, the answer is no.
bool RoomChatController::canRecallOthers() const
{
    return m_governanceLoaded && m_governance && m_governance->capabilities.canRecallOthers;
}

bool RoomChatController::canRecallRow(const RoomChatRow& row) const
{
    if (m_disposed || m_fatalKind)
        return false;
    // m_recalls is consulted besides the row, as a recall may be recorded before the rows are
    // rebuilt.
    if (row.state != RoomRowState::Sent || !row.msgId || *row.msgId <= 0 || row.recall
        || m_recalls.contains(*row.msgId))
        return false;
    if (row.isManagementEvent() || row.isOpaqueManagementFrame() || !roomRecallableMsgType(row.msgType))
        return false;
    // One's own message needs no capability; someone else's needs the governance right.
    return row.mine || canRecallOthers();
}

QString RoomChatController::mintRecallRequestId()
{
    return mintRoomRequestId(u"mobile-recall-"_s);
}

// Messages are stored by room sequence, so finding one by id walks them all. The pointer leads
// into that store, so copy the message before anything can replace or remove it, as recallMessage
// does.
const ImMessage* RoomChatController::messageByMsgId(qint64 msgId) const
{
    for (const auto& [seq, stored] : m_messages) {
        if (stored.message.msgId == msgId)
            return &stored.message;
    }
    return nullptr;
}

void RoomChatController::captureReEditDraft(const ImMessage* message)
{
    // Just one's own unrestricted plain text without a reply can be edited again, because the
    // draft holds nothing but text and mentions.
    if (!message || !message->msgId || *message->msgId <= 0 || !RoomTimelineProjection::isMine(*message, projectionInputs()) || message->restricted
        || message->msgType != "text"_L1 || message->reply)
        return;
    const QString content = message->content.value_or(QString());
    // Trimming serves this test alone; the draft keeps the text with its spaces.
    if (unicodeTrim(content).isEmpty())
        return;
    // Drafts dropped by a reset stay in the map until overwritten; drop them on the way.
    for (auto it = m_reEditDrafts.begin(); it != m_reEditDrafts.end();)
        it = m_reEditDraftIds.contains(it.key()) ? std::next(it) : m_reEditDrafts.erase(it);
    m_reEditDrafts.insert(*message->msgId, RoomReEditDraft { content, message->mentions });
    m_reEditDraftIds.insert(*message->msgId);
}

// The server's values win when they are at least 1, otherwise those of the held message fill in: a
// result id of 0 with a held id of 88 gives 88. The actor is the own principal, and it also stands
// in for an unknown sender.
ImRecallInfo RoomChatController::recallInfoFromResult(
    const ImMessageRecallResult& result, const ImMessage* message) const
{
    ImRecallInfo info;
    if (result.messageId >= 1)
        info.targetMessageId = result.messageId;
    else if (message && message->msgId)
        info.targetMessageId = *message->msgId;
    if (result.roomSeq >= 1)
        info.targetRoomSeq = result.roomSeq;
    else if (message)
        info.targetRoomSeq = message->roomSeq;
    info.actorPrincipal = m_myPrincipal.value_or(QString());
    info.senderPrincipal
        = message && message->senderPrincipal ? *message->senderPrincipal : info.actorPrincipal;
    return info;
}

void RoomChatController::resetRecallRequests()
{
    m_recallsInFlight.clear();
    m_recallRequestIds.clear();
}

// Returns true without a request when the message is already recalled, and false while another
// request for it is running.
Task<bool> RoomChatController::recallMessage(qint64 msgId)
{
    if (m_disposed || msgId <= 0 || m_recallsInFlight.contains(msgId))
        co_return false;
    if (m_recalls.contains(msgId))
        co_return true;
    const auto life = token();
    // A copy: the stored one may be replaced (by the recalled copy) while the request runs.
    std::optional<ImMessage> message;
    if (const ImMessage* held = messageByMsgId(msgId))
        message = *held;
    const quint64 generation = m_membershipScopeGeneration;
    // An id left by an earlier failed attempt is used again, so the retry goes out as the same
    // request.
    QString requestId = m_recallRequestIds.value(msgId);
    if (requestId.isEmpty()) {
        requestId = mintRecallRequestId();
        m_recallRequestIds.insert(msgId, requestId);
    }
    m_recallsInFlight.insert(msgId);
    m_recallError.reset();
    notifyChanged();

    // The token is tested first, because the other two are members. When this fails, the coroutine
    // returns without changing the controller.
    const auto still = [&] { return life && !m_disposed && m_membershipScopeGeneration == generation; };
    const auto fail = [&](QString text, const QString& logTail) {
        m_recallError = std::move(text);
        Log::w(u"im.room"_s, u"recall failed room="_s + m_roomId + logTail);
        m_recallsInFlight.remove(msgId);
        notifyChanged();
    };
    try {
        const auto api = m_setup.recallApi;
        if (!api)
            throw ImApiException(ImErrorKind::Unknown);
        auto request = api->recallMessage(m_roomId, msgId, requestId);
        const ImMessageRecallResult result = co_await std::move(request);
        if (!still())
            co_return false;
        const ImMessage* target = message ? &*message : nullptr;
        // Draft and recall are both recorded before publish, so the rebuilt rows can show them
        // together.
        captureReEditDraft(target);
        applyRecall(recallInfoFromResult(result, target), true);
        m_recallRequestIds.remove(msgId);
        publish();
        // Removed after publishing, so the message is already recorded as recalled when it stops
        // counting as in flight.
        m_recallsInFlight.remove(msgId);
        notifyChanged();
        co_return true;
    } catch (const ImApiException& e) {
        if (!still())
            co_return false;
        // A final refusal drops the id, so the next attempt mints a new one. Retriable errors keep
        // it, and so do exceptions of other types.
        if (!e.isRetriable())
            m_recallRequestIds.remove(msgId);
        fail(roomRecallErrorText(e.kind()), u" kind="_s + toString(e.kind()));
    } catch (const std::exception& e) {
        if (!still())
            co_return false;
        fail(roomRecallErrorText(ImErrorKind::Unknown), u" err="_s + exceptionTypeName(e));
    }
    co_return false;
}

void RoomChatController::clearRecallError()
{
    if (m_disposed || !m_recallError)
        return;
    m_recallError.reset();
    notifyChanged();
}

// The id set decides whether a draft counts; the map may still hold text whose id was removed,
// until captureReEditDraft clears it out.
std::optional<RoomReEditDraft> RoomChatController::reEditDraftOf(qint64 msgId) const
{
    if (!m_reEditDraftIds.contains(msgId))
        return std::nullopt;
    const auto it = m_reEditDrafts.constFind(msgId);
    if (it == m_reEditDrafts.constEnd())
        return std::nullopt;
    return *it;
}

void RoomChatController::clearReEditDraft(qint64 msgId)
{
    if (m_disposed)
        return;
    m_reEditDrafts.remove(msgId);
    // Rows are rebuilt just when the draft still counted; otherwise nothing visible changed.
    if (m_reEditDraftIds.remove(msgId))
        publish();
}

bool RoomChatController::canDeleteLocally(const RoomChatRow& row) const
{
    if (m_disposed || !m_setup.localDeletions || row.state != RoomRowState::Sent || !row.msgId || *row.msgId <= 0)
        return false;
    if (row.managementEvent || row.isOpaqueManagementFrame())
        return false;
    // The row must be among those shown now, so a copy kept by the caller is refused once its
    // message has left the list.
    for (const auto& shown : *m_rows) {
        if (shown->msgId == row.msgId)
            return true;
    }
    return false;
}

Task<bool> RoomChatController::deleteMessageLocally(RoomChatRow row)
{
    if (!canDeleteLocally(row))
        co_return false;
    const auto life = token();
    const auto load = loadLocalDeletions();
    // Waits for the stored deletions to finish loading before adding to them. The row may have
    // gone in the meantime, hence the second test below.
    co_await load.settled();
    if (!life || m_disposed || !canDeleteLocally(row))
        co_return false;
    const auto store = m_setup.localDeletions;
    bool written = false;
    try {
        auto write = store->deleteMessage(*row.msgId);
        // A false result and an exception end alike, as not written.
        written = co_await std::move(write);
    } catch (const std::exception& e) {
        Log::w(u"im.room"_s, u"local deletion failed room="_s + m_roomId + u" err="_s + exceptionTypeName(e));
    }
    if (!written || !life || m_disposed)
        co_return false;
    // Done after the write succeeded, so a message whose deletion could not be stored stays
    // visible.
    m_locallyDeletedIds.insert(*row.msgId);
    publish();
    co_return true;
}

} // namespace pelican
