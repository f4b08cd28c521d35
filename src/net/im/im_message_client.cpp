/*
 * Turns recall, forwarding and voice calls into JSON POST requests on a shared core and decodes
 * the answers into typed results. Each operation is a coroutine that copies the core pointer,
 * checks its arguments, builds a body, awaits the request and then reads the answer object. A
 * rejected argument therefore throws before anything is sent. The batch and bundle forwards share
 * one checking step, and all three forwards end in the same body builder. The core pointer is the
 * only state, so the operations need no order among themselves.
 */
#include "net/im/im_message_client.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "net/im/im_client.h"
#include "net/im/im_request_checks.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_json_access.h"

namespace pelican {

ImMessageClient::ImMessageClient(std::shared_ptr<ImClient> core)
    : m_core(std::move(core))
{
}

// Does no checking: callers pass values already trimmed. `sourceIds` is a number or an array, and
// `idsKey` must match it: message 7 goes under "source_msg_id" as 7, messages 7 and 9 under
// "source_msg_ids" as [7,9].
Json ImMessageClient::forwardBody(const QString& sourceRoomId, const Json& sourceIds,
    const char* idsKey, const QString& targetRoomId, const QString& requestId)
{
    Json body = Json::object();
    body["source_room_id"] = json::toStd(sourceRoomId);
    body[idsKey] = sourceIds;
    body["target_room_id"] = json::toStd(targetRoomId);
    body["request_id"] = json::toStd(requestId);
    return body;
}

Task<ImMessageRecallResult> ImMessageClient::recallMessage(
    QString roomId, qint64 messageId, QString requestId)
{
    // The copy lives in the coroutine frame and keeps the core alive while the request is
    // suspended, even if this client is destroyed meanwhile. Nothing after this line reads a
    // member.
    auto core = m_core;
    im::requirePositive(messageId, QStringLiteral("messageId"));
    const QString room = im::requireNonEmpty(roomId, QStringLiteral("roomId"));
    const QString request = im::requireNonEmpty(requestId, QStringLiteral("requestId"));
    Json body = Json::object();
    body["room_id"] = json::toStd(room);
    // This route's key is "message_id", whereas the voice routes below use "msg_id".
    body["message_id"] = messageId;
    body["request_id"] = json::toStd(request);
    const auto answer = co_await core->request(
        QByteArrayLiteral("POST"), QStringLiteral("/message.recall"), body);
    co_return ImMessageRecallResult::fromJson(ImClient::answerObject(answer));
}

Task<ImForwardResult> ImMessageClient::forwardMessage(
    QString sourceRoomId, qint64 sourceMsgId, QString targetRoomId, QString requestId)
{
    auto core = m_core;
    const QString source = im::requireNonEmpty(sourceRoomId, QStringLiteral("sourceRoomId"));
    const QString target = im::requireNonEmpty(targetRoomId, QStringLiteral("targetRoomId"));
    const QString request = im::requireNonEmpty(requestId, QStringLiteral("requestId"));
    const auto answer
        = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/message.forward"),
            forwardBody(source, Json(sourceMsgId), "source_msg_id", target, request));
    co_return ImForwardResult::fromJson(ImClient::answerObject(answer));
}

Json ImMessageClient::checkedBatchBody(const QString& sourceRoomId,
    const std::vector<qint64>& sourceMsgIds, int minIds, const QString& targetRoomId,
    const QString& requestId)
{
    // The order decides which error a caller sees: with an empty source room and too few ids, only
    // the room is reported.
    const QString source = im::requireNonEmpty(sourceRoomId, QStringLiteral("sourceRoomId"));
    im::requireMsgIds(sourceMsgIds, minIds);
    const QString target = im::requireNonEmpty(targetRoomId, QStringLiteral("targetRoomId"));
    const QString request = im::requireNonEmpty(requestId, QStringLiteral("requestId"));
    return forwardBody(source, Json(sourceMsgIds), "source_msg_ids", target, request);
}

Task<ImForwardBatchResult> ImMessageClient::forwardBatch(
    QString sourceRoomId, std::vector<qint64> sourceMsgIds, QString targetRoomId, QString requestId)
{
    auto core = m_core;
    // The body is complete before the coroutine suspends, so the references passed here are needed
    // only during this call.
    const Json body = checkedBatchBody(sourceRoomId, sourceMsgIds, 1, targetRoomId, requestId);
    const auto answer = co_await core->request(
        QByteArrayLiteral("POST"), QStringLiteral("/message.forward.batch"), body);
    co_return ImForwardBatchResult::fromJson(ImClient::answerObject(answer));
}

Task<ImForwardResult> ImMessageClient::forwardBundle(
    QString sourceRoomId, std::vector<qint64> sourceMsgIds, QString targetRoomId, QString requestId)
{
    auto core = m_core;
    // A bundle starts at two messages: a single id throws "must contain 2..100 ids", while the
    // batch forward accepts it.
    const Json body = checkedBatchBody(sourceRoomId, sourceMsgIds, 2, targetRoomId, requestId);
    const auto answer = co_await core->request(
        QByteArrayLiteral("POST"), QStringLiteral("/message.forward.bundle"), body);
    co_return ImForwardResult::fromJson(ImClient::answerObject(answer));
}

Task<ImVoiceTranscript> ImMessageClient::voiceTranscript(qint64 messageId)
{
    auto core = m_core;
    im::requirePositive(messageId, QStringLiteral("messageId"));
    Json body = Json::object();
    body["msg_id"] = messageId;
    const auto answer = co_await core->request(
        QByteArrayLiteral("POST"), QStringLiteral("/message.transcript"), body);
    auto transcript = ImVoiceTranscript::tryFromProjection(ImClient::answerObject(answer));
    if (!transcript)
        throw ImApiException(ImErrorKind::Unknown, std::nullopt,
            QStringLiteral("invalid voice transcript response"));
    co_return std::move(*transcript);
}

Task<bool> ImMessageClient::markVoiceListened(qint64 messageId)
{
    auto core = m_core;
    im::requirePositive(messageId, QStringLiteral("messageId"));
    Json body = Json::object();
    body["msg_id"] = messageId;
    const auto answer = co_await core->request(
        QByteArrayLiteral("POST"), QStringLiteral("/message.listen"), body);
    const Json* listened = im::valueAt(ImClient::answerObject(answer), "listened");
    // The type test must precede `get<bool>()`, which throws on a non-boolean. A missing field, 1
    // or "true" thus gives false instead of an exception.
    co_return listened && listened->is_boolean() && listened->get<bool>();
}

} // namespace pelican
