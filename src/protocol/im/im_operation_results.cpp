/*
 * Converts the answers of room and message operations between JSON and plain value structs. Each
 * struct pairs a decoder with a `toJson` that writes the same key names back. The structs share no
 * state. The room-read answer also takes what the caller posted, to fill in what the server left
 * out, and the recall answer nests a whole message, so its conversion runs through `ImMessage`.
 */
#include "protocol/im/im_operation_results.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_message.h"

namespace pelican {

using namespace im;

ImForwardResult ImForwardResult::fromJson(const Json& json)
{
    // Values are matched to fields by position, so this list has to follow the declaration order;
    // swapping the two leading integers would still compile.
    return { reqInt(json, "target_message_id"), reqInt(json, "room_seq"), flag(json, "replayed"),
        optInt(json, "bundle_id") };
}

Json ImForwardResult::toJson() const
{
    Json out = Json::object();
    out["target_message_id"] = targetMessageId;
    out["room_seq"] = roomSeq;
    out["replayed"] = replayed;
    // Left out rather than written as null when there is no bundle.
    if (bundleId)
        out["bundle_id"] = *bundleId;
    return out;
}

ImForwardBatchResult ImForwardBatchResult::fromJson(const Json& json)
{
    ImForwardBatchResult r;
    auto it = json.find("target_message_ids");
    if (it != json.end() && it->is_array()) {
        for (const auto& element : *it) {
            // An element that yields no integer is dropped, so the list can be shorter than the
            // array received. A missing key or a non-array leaves it empty.
            if (auto n = json::truncatedInteger(element))
                r.targetMessageIds.push_back(*n);
        }
    }
    r.firstRoomSeq = reqInt(json, "first_room_seq");
    r.replayed = flag(json, "replayed");
    return r;
}

Json ImForwardBatchResult::toJson() const
{
    Json out = Json::object();
    out["target_message_ids"] = targetMessageIds;
    out["first_room_seq"] = firstRoomSeq;
    out["replayed"] = replayed;
    return out;
}

ImMessageRecallResult ImMessageRecallResult::fromJson(const Json& json)
{
    ImMessageRecallResult r;
    r.roomId = text(json, "room_id");
    r.messageId = reqInt(json, "message_id");
    r.roomSeq = reqInt(json, "room_seq");
    r.recalled = flag(json, "recalled");
    r.replayed = flag(json, "replayed");
    r.systemRoomSeq = reqInt(json, "system_room_seq");
    // The header only forward-declares `ImMessage`, which a shared pointer allows; copies of the
    // result then share one immutable message.
    if (const Json* message = objectAt(json, "message"))
        r.message = std::make_shared<const ImMessage>(ImMessage::fromJson(*message));
    return r;
}

Json ImMessageRecallResult::toJson() const
{
    Json out = Json::object();
    // The qualification is needed: inside a member named `toJson`, the plain name finds the member
    // and hides the free function.
    out["room_id"] = im::toJson(roomId);
    out["message_id"] = messageId;
    out["room_seq"] = roomSeq;
    out["recalled"] = recalled;
    out["replayed"] = replayed;
    out["system_room_seq"] = systemRoomSeq;
    out["message"] = message ? message->toJson() : Json(nullptr);
    return out;
}

ImCreatedRoom ImCreatedRoom::fromJson(const Json& json)
{
    return { text(json, "room_id"), text(json, "phase"), text(json, "created_at") };
}

Json ImCreatedRoom::toJson() const
{
    Json out = Json::object();
    out["room_id"] = im::toJson(roomId);
    out["phase"] = im::toJson(phase);
    out["created_at"] = im::toJson(createdAt);
    return out;
}

ImDirectRoom ImDirectRoom::fromJson(const Json& json)
{
    return { text(json, "room_id"), flag(json, "created") };
}

Json ImDirectRoom::toJson() const
{
    Json out = Json::object();
    out["room_id"] = im::toJson(roomId);
    out["created"] = created;
    return out;
}

ImRoomSetting ImRoomSetting::fromJson(const Json& json)
{
    return { text(json, "room_id"), optText(json, "pinned_at"), flag(json, "muted"), flag(json, "hidden") };
}

Json ImRoomSetting::toJson() const
{
    Json out = Json::object();
    out["room_id"] = im::toJson(roomId);
    out["pinned_at"] = im::toJson(pinnedAt);
    out["muted"] = muted;
    out["hidden"] = hidden;
    return out;
}

// Posting room "r1" at 40 and receiving {"unread_message_count":3} gives room "r1", last read 40,
// 3 unread and no mention positions. An answer that is not an object gives the posted values with
// nothing unread.
ImRoomReadResult ImRoomReadResult::fromAnswer(const Json& json, const QString& postedRoomId, qint64 postedSeq)
{
    ImRoomReadResult r;
    r.roomId = postedRoomId;
    if (json.is_object()) {
        auto it = json.find("room_id");
        // A null counts as absent, so the posted room id stays.
        if (it != json.end() && !it->is_null()) {
            if (!it->is_string())
                throw FormatError(QStringLiteral("room_id: expected text"));
            r.roomId = json::stringText(*it);
        }
        // An absent key and a value that gives no integer both come back as none, so one bad
        // counter falls back alone instead of failing the answer.
        auto number = [&](const char* key) -> std::optional<qint64> {
            auto found = json.find(key);
            return found == json.end() ? std::nullopt : json::truncatedInteger(*found);
        };
        r.lastReadSeq = number("last_read_seq").value_or(postedSeq);
        r.unreadMessageCount = number("unread_message_count").value_or(0);
        r.mentionMeUnreadSeq = number("mention_me_unread_seq");
        r.mentionAllUnreadSeq = number("mention_all_unread_seq");
    } else {
        r.lastReadSeq = postedSeq;
    }
    return r;
}

Json ImRoomReadResult::toJson() const
{
    Json out = Json::object();
    out["room_id"] = im::toJson(roomId);
    out["last_read_seq"] = lastReadSeq;
    out["unread_message_count"] = unreadMessageCount;
    out["mention_me_unread_seq"] = im::toJson(mentionMeUnreadSeq);
    out["mention_all_unread_seq"] = im::toJson(mentionAllUnreadSeq);
    return out;
}

} // namespace pelican
