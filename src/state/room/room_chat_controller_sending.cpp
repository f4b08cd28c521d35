/*
 * Sends messages and follows each through a local echo until the server's copy arrives.
 * sendInternal saves the echo, writes to the live channel and starts a timer; reclaimEchoFor later
 * pairs an incoming message with its echo and consumeEcho removes it. An echo that could not be
 * written or timed out turns Failed and remains in the list, where retry sends it again under the
 * same client id or dropEcho discards it.
 */
#include "state/room/room_chat_controller.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/text.h"
#include "log/log.h"
#include "net/im/im_room_channel.h"
#include "protocol/im/im_file_presentation_facts.h"
#include "protocol/im/im_message.h"
#include "protocol/im/im_rich_body.h"

#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace pelican {

void RoomChatController::send(
    QString text, std::vector<ImMention> mentions, std::optional<QString> msgType, std::optional<ImReplyDraft> replyTo)
{
    sendInternal(std::move(text), true, std::move(replyTo), std::move(mentions), std::move(msgType));
}

// Milliseconds plus a random number from 0 to 9998: a clock at 5000123456 microseconds with 42
// drawn gives "mobile-5000123-42".
QString RoomChatController::mintClientMsgId()
{
    return u"mobile-"_s + QString::number(clock().nowMicros() / 1000) + u"-"_s
        + QString::number(QRandomGenerator::system()->bounded(9999));
}

// A std::exception from the callback is logged and goes no further, so it cannot stop the message
// from being sent.
void RoomChatController::notifyOutgoingMessageIntent()
{
    if (!m_setup.restoreRoomVisibility)
        return;
    try {
        m_setup.restoreRoomVisibility();
    } catch (const std::exception& e) {
        Log::w(u"im.room"_s, u"outgoing intent callback failed ("_s + exceptionTypeName(e) + u")"_s);
    }
}

// Keeps other mentions as they are, in order, but passes an agent once and only if the loaded list
// shows it active with an epoch above 0. With agent A allowed, the input U, A, A, B becomes U, A.
// While the list is not loaded, no agent passes.
std::vector<ImMention> RoomChatController::authorizedAgentMentions(const std::vector<ImMention>& mentions) const
{
    std::vector<ImMention> out;
    if (mentions.empty())
        return out;
    QSet<QString> allowed;
    if (m_membersLoaded) {
        for (const auto& member : m_memberList) {
            const auto agentId = member.agentId();
            if (member.isActive() && member.membershipEpoch.value_or(0) > 0 && agentId)
                allowed.insert(*agentId);
        }
    }
    QSet<QString> seen;
    for (const auto& mention : mentions) {
        if (!mention.isAgent()) {
            out.push_back(mention);
            continue;
        }
        if (allowed.contains(mention.id) && !seen.contains(mention.id)) {
            seen.insert(mention.id);
            out.push_back(mention);
        }
    }
    return out;
}

// Blank text is dropped without an echo. A missing or empty type counts as "text": the echo stores
// that word so that it can be compared with incoming messages, while the channel gets nullopt.
void RoomChatController::sendInternal(QString rawText, bool intent, std::optional<ImReplyDraft> replyTo,
    std::vector<ImMention> mentions, std::optional<QString> msgType, std::optional<QString> clientMsgId)
{
    if (m_disposed || m_fatalKind)
        return;
    const QString text = unicodeTrim(rawText);
    if (text.isEmpty())
        return;
    auto authorized = authorizedAgentMentions(mentions);
    const bool plain = !msgType || msgType->isEmpty() || *msgType == "text"_L1;
    if (intent)
        notifyOutgoingMessageIntent();
    // Checked again because the callback just called may have disposed the controller.
    if (m_disposed)
        return;

    RoomPendingEcho echo;
    echo.clientMsgId = clientMsgId ? *clientMsgId : mintClientMsgId();
    echo.text = text;
    echo.createdAtMicros = clock().nowMicros();
    // Records what the room held before this send, so that reclaimEchoFor can rule out older
    // messages with the same text.
    echo.heldMaxSeq = echoSeqFloor();
    echo.replyTo = replyTo;
    echo.mentions = authorized;
    echo.msgType = plain ? u"text"_s : *msgType;
    if (echo.msgType == "file"_L1) {
        if (const auto facts = ImFilePresentationFacts::fromContent(text))
            echo.mediaKind = facts->kind;
    }
    const QString id = echo.clientMsgId;
    // On disk before the frame goes: a send that ends with the room or the process comes back.
    keepEcho(echo);
    bool written = false;
    if (m_channel) {
        written = m_channel->send(text, id, std::move(authorized), plain ? std::nullopt : msgType,
            replyTo ? std::optional<qint64>(replyTo->msgId) : std::nullopt);
    }
    // Only a written frame gets a timer. Without a channel, or when it refuses the frame, the echo
    // enters the list as Failed at once and can be retried.
    if (written) {
        echo.timer = std::make_shared<Timer>();
        // The timer captures the id rather than a pointer, since the echo is moved into m_echoes
        // below and may be gone when the timer fires.
        echo.timer->start(kEchoTimeoutMs, [this, id] { onEchoTimeout(id); });
    } else {
        echo.state = RoomRowState::Failed;
        Log::w(u"im.room"_s, u"send dropped room="_s + m_roomId + u" (no live channel)"_s);
    }
    m_echoes.push_back(std::move(echo));
    publish();
}

void RoomChatController::onEchoTimeout(const QString& clientMsgId)
{
    if (m_disposed)
        return;
    RoomPendingEcho* echo = echoWithId(clientMsgId);
    if (!echo || echo->state != RoomRowState::Pending)
        return;
    echo->state = RoomRowState::Failed;
    if (echo->msgType == "file"_L1) {
        echo->phase = ImFileSendPhase::Failed;
        echo->failureText = u"发送失败，可重发"_s;
    }
    Log::w(u"im.room"_s, u"echo timeout room="_s + m_roomId);
    publish();
}

// A message with a corrId is matched by that id alone, whatever the echo's state, so a late copy
// also settles an echo that had already failed. Without a corrId, type, content, age and sequence
// must all fit a pending echo.
void RoomChatController::reclaimEchoFor(const ImMessage& message)
{
    if (m_echoes.empty())
        return;
    std::optional<std::size_t> found;
    if (message.corrId && !message.corrId->isEmpty()) {
        for (std::size_t i = 0; i < m_echoes.size() && !found; ++i) {
            if (m_echoes[i].clientMsgId == *message.corrId)
                found = i;
        }
    } else {
        if (message.restricted || message.recalled || (message.msgId && m_recalls.contains(*message.msgId)))
            return;
        if (m_myPrincipal && message.senderPrincipal && *m_myPrincipal != *message.senderPrincipal)
            return;
        const QString content = unicodeTrim(message.content.value_or(QString()));
        if (content.isEmpty())
            return;
        const qint64 now = clock().nowMicros();
        const bool rich = message.msgType == "rich"_L1;
        if (rich && !message.richBody)
            return;
        const QString richEncoded = rich ? message.richBody->encode() : QString();
        // The first fit wins, so two pending echoes with the same text are settled in list order.
        // With heldMaxSeq 40, a message at 40 is passed over and one at 41 can match.
        for (std::size_t i = 0; i < m_echoes.size() && !found; ++i) {
            const RoomPendingEcho& echo = m_echoes[i];
            // A copy matched by content must be newer than everything held when the echo was
            // made: an older message of the same text is not this send.
            if (echo.state != RoomRowState::Pending || echo.msgType != message.msgType
                || message.roomSeq <= echo.heldMaxSeq || now - echo.createdAtMicros > kEchoTimeoutMs * 1000)
                continue;
            // The echo's text is parsed and encoded anew, so both sides are compared in the same
            // encoding rather than as raw strings.
            if (rich) {
                const auto body = ImRichBody::fromContent(echo.text);
                if (body && body->encode() == richEncoded)
                    found = i;
            } else if (echo.text == content) {
                found = i;
            }
        }
    }
    if (found)
        consumeEcho(*found, message.roomSeq);
}

// Removes the echo, its timer and its saved copy, and records the sequence as one of our own. It
// does not publish, unlike dropEcho.
void RoomChatController::consumeEcho(std::size_t index, qint64 seq)
{
    RoomPendingEcho echo = std::move(m_echoes[index]);
    m_echoes.erase(m_echoes.begin() + qsizetype(index));
    if (echo.timer)
        echo.timer->cancel();
    if (echo.msgType == "file"_L1)
        echo.phase = ImFileSendPhase::Sent;
    if (echo.file)
        retireOwnedSource(*echo.file);
    forgetFailedEcho(echo.clientMsgId);
    m_ownSeqs.insert(seq);
}

void RoomChatController::dropEcho(const QString& clientMsgId)
{
    const auto it = std::find_if(
        m_echoes.begin(), m_echoes.end(), [&](const RoomPendingEcho& e) { return e.clientMsgId == clientMsgId; });
    if (it == m_echoes.end())
        return;
    RoomPendingEcho echo = std::move(*it);
    m_echoes.erase(it);
    echo.phase = ImFileSendPhase::Cancelled;
    releaseEcho(echo);
    forgetFailedEcho(echo.clientMsgId);
    publish();
}

// A file echo stays in the list and is handed on by index. Other echoes are taken out and sent
// anew, so they move to the end, get a new time and sequence floor, and have their agent mentions
// checked against the current member list.
void RoomChatController::retry(const QString& clientMsgId)
{
    if (m_disposed || m_fatalKind)
        return;
    const auto it = std::find_if(
        m_echoes.begin(), m_echoes.end(), [&](const RoomPendingEcho& e) { return e.clientMsgId == clientMsgId; });
    if (it == m_echoes.end())
        return;
    if (it->msgType == "file"_L1) {
        retryFile(std::size_t(it - m_echoes.begin()));
        return;
    }
    RoomPendingEcho echo = std::move(*it);
    m_echoes.erase(it);
    if (echo.timer)
        echo.timer->cancel();
    // The same client id again: a server that stored the first attempt after all answers with
    // that copy, which settles the new echo, and stores nothing twice. The kept entry is replaced.
    sendInternal(echo.text, true, echo.replyTo, echo.mentions, echo.msgType, echo.clientMsgId);
}

} // namespace pelican
