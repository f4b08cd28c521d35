/*
 * Decodes the room list and its rows, writes them back as JSON, and projects a row into the form
 * that screens read. `ImRoomListV2::fromJson` decodes each room through
 * `ImRoomSummaryV2::fromJson`, which in turn decodes the nested terminal summary and its actor.
 * `ImRoomSummary::fromV2` then copies a decoded row into a flatter record. That step goes one way:
 * the projection leaves out the mention positions and the terminal summary, so the row cannot be
 * rebuilt from it.
 */
#include "protocol/im/im_room_summary.h"

#include "core/json_object.h"
#include "protocol/im/im_decode.h"

namespace pelican {

using namespace im;

ImPrincipalSnapshot ImPrincipalSnapshot::fromJson(const Json& json)
{
    return { text(json, "principal"), text(json, "display_name_snapshot") };
}

Json ImPrincipalSnapshot::toJson() const
{
    Json out = Json::object();
    out["principal"] = im::toJson(principal);
    out["display_name_snapshot"] = im::toJson(displayNameSnapshot);
    return out;
}

ImTerminalSummary ImTerminalSummary::fromJson(const Json& json)
{
    // An absent actor is decoded from an empty object, so it takes the same path as an actor
    // object without keys.
    const Json* actor = objectAt(json, "actor");
    return { text(json, "terminal_event_id"), text(json, "kind"),
        ImPrincipalSnapshot::fromJson(actor ? *actor : emptyObject()), text(json, "occurred_at") };
}

std::optional<ImTerminalSummary> ImTerminalSummary::tryFromJson(const Json& json)
{
    // Only the JSON type is tested. Nothing is caught here, so an exception from `fromJson` would
    // reach the caller.
    if (!json.is_object())
        return std::nullopt;
    return fromJson(json);
}

Json ImTerminalSummary::toJson() const
{
    Json out = Json::object();
    out["terminal_event_id"] = im::toJson(terminalEventId);
    out["kind"] = im::toJson(kind);
    out["actor"] = actor.toJson();
    out["occurred_at"] = im::toJson(occurredAt);
    return out;
}


ImRoomSummaryV2 ImRoomSummaryV2::fromJson(const Json& json)
{
    ImRoomSummaryV2 s;
    // Optional so that an unknown value stays apart from false; `toJson` leaves the key out when
    // it is unset.
    s.hasExternalMembers = optFlag(json, "has_external_members");
    s.roomId = text(json, "room_id");
    s.title = text(json, "title");
    s.directPeerPrincipal = optText(json, "direct_peer_principal");
    s.directPeerAvatarUrl = optText(json, "direct_peer_avatar_url");
    s.directPeerSignature = signature(json, "direct_peer_signature");
    s.roomType = text(json, "room_type");
    s.scene = text(json, "scene");
    s.phase = text(json, "phase");
    s.groupRole = optText(json, "group_role");
    // Read by the same strict reader as the ids of a reply reference: a non-numeric value throws
    // `FormatError` and no row is returned.
    s.lastSeq = reqInt(json, "last_seq");
    s.unreadMessageCount = reqInt(json, "unread_message_count");
    s.mentionMeUnreadSeq = optInt(json, "mention_me_unread_seq");
    s.mentionAllUnreadSeq = optInt(json, "mention_all_unread_seq");
    s.updatedAt = text(json, "updated_at");
    s.pinnedAt = optText(json, "pinned_at");
    s.muted = flag(json, "muted");
    s.hidden = flag(json, "hidden");
    // An epoch of 3 is kept; 0 or -1 leaves the field unset, so code that finds a value may rely
    // on it being positive.
    if (auto epoch = integerLiteralAt(json, "membership_epoch"); epoch && *epoch > 0)
        s.membershipEpoch = epoch;
    if (const Json* terminal = objectAt(json, "terminal"))
        s.terminal = ImTerminalSummary::fromJson(*terminal);
    return s;
}

Json ImRoomSummaryV2::toJson() const
{
    Json out = Json::object();
    out["room_id"] = im::toJson(roomId);
    out["title"] = im::toJson(title);
    out["direct_peer_principal"] = im::toJson(directPeerPrincipal);
    out["direct_peer_avatar_url"] = im::toJson(directPeerAvatarUrl);
    out["direct_peer_signature"] = im::toJson(directPeerSignature);
    out["room_type"] = im::toJson(roomType);
    out["scene"] = im::toJson(scene);
    out["phase"] = im::toJson(phase);
    out["group_role"] = im::toJson(groupRole);
    out["last_seq"] = lastSeq;
    out["unread_message_count"] = unreadMessageCount;
    out["mention_me_unread_seq"] = im::toJson(mentionMeUnreadSeq);
    out["mention_all_unread_seq"] = im::toJson(mentionAllUnreadSeq);
    out["updated_at"] = im::toJson(updatedAt);
    out["pinned_at"] = im::toJson(pinnedAt);
    out["muted"] = muted;
    out["hidden"] = hidden;
    out["membership_epoch"] = im::toJson(membershipEpoch);
    // An unset terminal is written as an explicit null, whereas an unset external-members flag
    // drops its key. Both read back as unset.
    out["terminal"] = terminal ? terminal->toJson() : Json(nullptr);
    if (hasExternalMembers)
        out["has_external_members"] = *hasExternalMembers;
    return out;
}

ImRoomListV2 ImRoomListV2::fromJson(const Json& json)
{
    ImRoomListV2 list;
    list.schemaVersion = reqInt(json, "schema_version");
    list.serverTime = text(json, "server_time");
    // The key is tested first because indexing a const JSON object does not insert a missing key
    // and requires that it exists. Without "rooms" the list stays empty.
    if (json.is_object() && json.contains("rooms"))
        list.rooms = decodeList<ImRoomSummaryV2>(json["rooms"], &ImRoomSummaryV2::fromJson);
    return list;
}

Json ImRoomListV2::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = schemaVersion;
    out["server_time"] = im::toJson(serverTime);
    // The trailing underscore keeps this array from hiding the member `rooms`, which the loop
    // reads.
    Json rooms_ = Json::array();
    for (const auto& room : rooms)
        rooms_.push_back(room.toJson());
    out["rooms"] = std::move(rooms_);
    return out;
}

// Fields are assigned one by one, so a field added to both records must be added here as well or
// it silently keeps its default.
ImRoomSummary ImRoomSummary::fromV2(const ImRoomSummaryV2& v2)
{
    ImRoomSummary s;
    s.hasExternalMembers = v2.hasExternalMembers;
    s.roomId = v2.roomId;
    s.title = v2.title;
    s.directPeerPrincipal = v2.directPeerPrincipal;
    s.directPeerAvatarUrl = v2.directPeerAvatarUrl;
    s.directPeerSignature = v2.directPeerSignature;
    s.roomType = v2.roomType;
    s.scene = v2.scene;
    s.phase = v2.phase;
    // The role is a plain text here, so the default is filled in now and the difference between no
    // group role and "team" is lost.
    s.role = v2.groupRole.value_or(QStringLiteral("team"));
    s.unread = v2.unreadMessageCount;
    s.lastSeq = v2.lastSeq;
    s.updatedAt = v2.updatedAt;
    s.pinnedAt = v2.pinnedAt;
    s.muted = v2.muted;
    s.hidden = v2.hidden;
    s.membershipEpoch = v2.membershipEpoch;
    return s;
}

// Both parts must match exactly, including case: a "disbanded" room of another scene gives false,
// and so does a "chat" room in phase "active".
bool ImRoomSummary::isDisbandedChatRoom() const
{
    return scene == QLatin1String("chat")
        && (phase == QLatin1String("disbanded") || phase == QLatin1String("archived"));
}

// Uses the projected names "role" and "unread" rather than "group_role" and
// "unread_message_count", so `ImRoomSummaryV2::fromJson` is not its inverse.
Json ImRoomSummary::toJson() const
{
    Json out = Json::object();
    out["room_id"] = im::toJson(roomId);
    out["title"] = im::toJson(title);
    out["direct_peer_principal"] = im::toJson(directPeerPrincipal);
    out["direct_peer_avatar_url"] = im::toJson(directPeerAvatarUrl);
    out["direct_peer_signature"] = im::toJson(directPeerSignature);
    if (hasExternalMembers)
        out["has_external_members"] = *hasExternalMembers;
    out["room_type"] = im::toJson(roomType);
    out["scene"] = im::toJson(scene);
    out["phase"] = im::toJson(phase);
    out["role"] = im::toJson(role);
    out["unread"] = unread;
    out["last_seq"] = lastSeq;
    // Matches `lastReadSeq`, which is constant; no read position is held in this record.
    out["last_read_seq"] = 0;
    out["updated_at"] = im::toJson(updatedAt);
    out["pinned_at"] = im::toJson(pinnedAt);
    out["muted"] = muted;
    out["hidden"] = hidden;
    // An unset epoch drops the key here, while `ImRoomSummaryV2::toJson` writes the key in every
    // case.
    if (membershipEpoch)
        out["membership_epoch"] = *membershipEpoch;
    return out;
}

} // namespace pelican
