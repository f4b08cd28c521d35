/*
 * Lists and changes message reactions through the shared request core, and matches each answer
 * against its request before returning it. Listing checks its arguments first, then indexes the
 * returned snapshots by message id and rebuilds them in the order asked for. Setting sends its
 * arguments as given and relies on the echoed room and message ids. An answer for another room or
 * message throws instead of reaching the caller.
 */
#include "net/im/im_reaction_client.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "net/im/im_client.h"
#include "net/im/im_request_checks.h"
#include "protocol/im/im_decode.h"

#include <algorithm>
#include <map>

namespace pelican {

ImReactionClient::ImReactionClient(std::shared_ptr<ImClient> core)
    : m_core(std::move(core))
{
}

Task<std::vector<ImReactionSnapshot>> ImReactionClient::listReactions(QString roomId, std::vector<qint64> msgIds)
{
    auto core = m_core;
    // Padding is refused rather than trimmed, and this runs before the empty-list return, so a bad
    // room id throws even when no messages are asked for.
    const QString room = im::requireWireId(roomId, QStringLiteral("roomId"));
    if (msgIds.empty())
        co_return {};
    if (msgIds.size() > 100 || std::any_of(msgIds.begin(), msgIds.end(), [](qint64 id) { return id < 1; }))
        throw ArgumentError(QStringLiteral("msgIds"), QStringLiteral("invalid reaction message ids"));
    Json body = Json::object();
    body["room_id"] = json::toStd(room);
    body["msg_ids"] = msgIds;
    const auto answer = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/message.reaction.list"), body);
    const Json& json = ImClient::answerObject(answer);

    auto messages = json.find("messages");
    const auto revision = im::integerLiteralAt(json, "revision");
    // An absent "room_id" reads as an empty optional, which never equals `room`, so it fails too.
    // The order matters: `messages` is compared with `end()` before it is dereferenced, and
    // `revision` is tested before its value is read.
    if (im::optText(json, "room_id") != room || messages == json.end() || !messages->is_array() || !revision
        || *revision < 0)
        throw FormatError(QStringLiteral("invalid reaction response"));

    std::map<qint64, ImReactionSnapshot> byId;
    for (const auto& element : *messages) {
        auto snapshot = ImReactionSnapshot::fromJson(element.is_object() ? element : im::emptyObject());
        if (std::find(msgIds.begin(), msgIds.end(), snapshot.messageId) == msgIds.end())
            throw FormatError(QStringLiteral("unexpected reaction message"));
        // If the answer repeats a message, the later snapshot replaces the earlier one.
        byId[snapshot.messageId] = std::move(snapshot);
    }
    std::vector<ImReactionSnapshot> out;
    out.reserve(msgIds.size());
    for (qint64 id : msgIds) {
        auto it = byId.find(id);
        // Copied, not moved, because a requested id may repeat and then reads the same entry
        // twice. Asking for 5, 9, 9 when only 9 is answered gives an empty snapshot for 5 and two
        // equal ones for 9.
        out.push_back(it != byId.end() ? it->second : ImReactionSnapshot { id, *revision, {} });
    }
    co_return out;
}

Task<ImReactionSnapshot> ImReactionClient::setReaction(QString roomId, qint64 msgId, QString kind, QString content,
    std::optional<QString> color, bool present, std::optional<qint64> expectedMembershipEpoch)
{
    auto core = m_core;
    Json body = Json::object();
    body["room_id"] = json::toStd(roomId);
    body["msg_id"] = msgId;
    body["kind"] = json::toStd(kind);
    body["content"] = json::toStd(content);
    // An absent colour or epoch leaves its key out of the body instead of sending null.
    if (color)
        body["color"] = json::toStd(*color);
    body["present"] = present;
    if (expectedMembershipEpoch)
        body["expected_membership_epoch"] = *expectedMembershipEpoch;
    const auto answer = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/message.reaction.set"), body);
    const Json& json = ImClient::answerObject(answer);
    if (im::optText(json, "room_id") != roomId || im::integerLiteralAt(json, "msg_id") != msgId)
        throw FormatError(QStringLiteral("unexpected reaction response"));
    // Here the answer object is itself the snapshot, unlike the "messages" array of a listing.
    co_return ImReactionSnapshot::fromJson(json);
}

} // namespace pelican
