/*
 * Stores outgoing messages so that unfinished ones can be offered again after a restart. Records
 * are written and removed under the room id and the client message id, and loading turns them back
 * into failed echoes ahead of the live ones. Without a failed-send store, all of this does
 * nothing.
 */
#include "core/spawn.h"
#include "protocol/im/im_file_presentation_facts.h"
#include "state/im/im_failed_send_store.h"
#include "state/room/room_chat_controller.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// Texts, rich messages and file sends come back after a restart: a file send by its local file
/// (uploaded again) or, once uploaded, by its metadata (sent again under its id).
bool echoIsKept(const RoomPendingEcho& echo)
{
    // Permanent and ambiguous file sends are left out because retryFile refuses both. A file send
    // also needs something to resume from, either the local file or its metadata in text.
    if (echo.msgType == "file"_L1)
        return !echo.permanent && echo.phase != ImFileSendPhase::Ambiguous && (echo.file || !echo.text.isEmpty());
    return (echo.msgType == "text"_L1 || echo.msgType == "rich"_L1) && !echo.file;
}

} // namespace

void RoomChatController::keepEcho(const RoomPendingEcho& echo)
{
    if (!m_setup.failedSends || !echoIsKept(echo))
        return;
    // The record copies the fields, so a caller such as enqueueFile can move the echo away
    // straight after this call.
    ImFailedSend send;
    send.roomId = m_roomId;
    send.clientMsgId = echo.clientMsgId;
    send.text = echo.text;
    send.msgType = echo.msgType;
    send.mentions = echo.mentions;
    send.replyTo = echo.replyTo;
    send.createdAtMicros = echo.createdAtMicros;
    send.file = echo.msgType == "file"_L1 ? echo.file : std::nullopt;
    spawn(m_setup.failedSends->keep(std::move(send)));
}

void RoomChatController::forgetFailedEcho(const QString& clientMsgId)
{
    if (m_setup.failedSends)
        spawn(m_setup.failedSends->forget(m_roomId, clientMsgId));
}

Task<> RoomChatController::restoreFailedSends()
{
    // A local shared pointer keeps the store alive through the wait, even if the controller goes
    // away meanwhile.
    const std::shared_ptr<ImFailedSendStore> store = m_setup.failedSends;
    if (!store)
        co_return;
    const auto life = token();
    const QString roomId = m_roomId;
    auto loading = store->load(roomId);
    const std::vector<ImFailedSend> kept = co_await std::move(loading);
    if (!life || m_disposed || m_fatalKind || m_terminal)
        co_return;
    // A held message that names a kept send's id is that send, stored after all.
    QSet<QString> stored;
    for (const auto& [seq, held] : m_messages) {
        if (held.message.corrId && !held.message.corrId->isEmpty())
            stored.insert(*held.message.corrId);
    }
    // Collected aside and inserted as one block to keep the stored order: kept A and B with live C
    // give A, B, C, whereas inserting each at the front would give B, A, C.
    std::vector<RoomPendingEcho> restored;
    for (const ImFailedSend& send : kept) {
        // An echo already listed under this id is the live one, so the stored copy must not add a
        // second row.
        if (echoWithId(send.clientMsgId))
            continue;
        if (stored.contains(send.clientMsgId)) {
            spawn(store->forget(roomId, send.clientMsgId));
            continue;
        }
        RoomPendingEcho echo;
        echo.clientMsgId = send.clientMsgId;
        echo.text = send.text;
        echo.createdAtMicros = send.createdAtMicros;
        echo.heldMaxSeq = echoSeqFloor();
        echo.replyTo = send.replyTo;
        echo.mentions = send.mentions;
        echo.msgType = send.msgType;
        // Restored as failed, so nothing goes out until a retry is asked for.
        echo.state = RoomRowState::Failed;
        if (send.msgType == "file"_L1) {
            echo.file = send.file;
            echo.phase = ImFileSendPhase::Failed;
            echo.failureText = u"发送失败，可重发"_s;
            // With a local file, kind and preview come from it. An uploaded send may have only its
            // metadata, which gives the kind but no preview path.
            if (echo.file) {
                echo.mediaKind = echo.file->presentationKind();
                echo.localPreviewPath = echo.file->path;
            } else if (const auto facts = ImFilePresentationFacts::fromContent(echo.text)) {
                echo.mediaKind = facts->kind;
            }
        }
        restored.push_back(std::move(echo));
    }
    if (restored.empty())
        co_return;
    // Older than anything sent since the room opened.
    m_echoes.insert(m_echoes.begin(), std::make_move_iterator(restored.begin()),
        std::make_move_iterator(restored.end()));
    publish();
}

} // namespace pelican
