/*
 * Turns the JSON answers of the group commands into value structs and back again. Decoders look
 * fields up by key through the `im::` readers, so keys they do not ask for are ignored. Nested
 * objects pass through one local helper and then the nested type's own decoder, while encoders
 * build a fresh object under the same key names. Schema version, role, phase and kind are not
 * compared with known values here; the caller receives them as sent and decides what they mean.
 */
#include "protocol/im/im_governance_results.h"

#include "core/json_object.h"
#include "protocol/im/im_decode.h"

namespace pelican {

namespace {

// Lets a nested decoder run without a null check: when there is no object under `key` it gets an
// empty one. The result is a reference, and a found object lives inside `json`, so use it only
// while `json` is alive.
const Json& governanceResultObjectAt(const Json& json, const char* key)
{
    const Json* value = im::objectAt(json, key);
    return value ? *value : im::emptyObject();
}

} // namespace

ImRoleSetMember ImRoleSetMember::fromJson(const Json& json)
{
    // The values are positional and must follow the field order of the struct. The first three are
    // all texts, so swapping two would still compile and would put, for example, the role into the
    // display name.
    return { im::text(json, "principal"), im::text(json, "display_name_snapshot"), im::text(json, "group_role"),
        im::reqInt(json, "membership_epoch") };
}

Json ImRoleSetMember::toJson() const
{
    Json out = Json::object();
    out["principal"] = im::toJson(principal);
    out["display_name_snapshot"] = im::toJson(displayNameSnapshot);
    out["group_role"] = im::toJson(groupRole);
    // Assigned directly as a number, not as text, because `fromJson` refuses a string here.
    out["membership_epoch"] = membershipEpoch;
    return out;
}

ImMemberRoleSetResult ImMemberRoleSetResult::fromJson(const Json& json)
{
    ImMemberRoleSetResult r;
    r.schemaVersion = im::reqInt(json, "schema_version");
    r.clientRequestId = im::text(json, "client_request_id");
    // An answer without a "member" object is not rejected at this point. The member decoder then
    // runs on an empty object, and its field readers decide the outcome.
    r.member = ImRoleSetMember::fromJson(governanceResultObjectAt(json, "member"));
    r.managementEventId = im::text(json, "management_event_id");
    return r;
}

Json ImMemberRoleSetResult::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = schemaVersion;
    out["client_request_id"] = im::toJson(clientRequestId);
    out["member"] = member.toJson();
    out["management_event_id"] = im::toJson(managementEventId);
    return out;
}

ImOwnerTransferResult ImOwnerTransferResult::fromJson(const Json& json)
{
    ImOwnerTransferResult r;
    r.schemaVersion = im::reqInt(json, "schema_version");
    r.clientRequestId = im::text(json, "client_request_id");
    r.roomId = im::text(json, "room_id");
    r.ownerPrincipal = im::text(json, "owner_principal");
    r.ownerDisplayNameSnapshot = im::text(json, "owner_display_name_snapshot");
    r.ownerVersion = im::reqInt(json, "owner_version");
    r.managementEventId = im::text(json, "management_event_id");
    return r;
}

Json ImOwnerTransferResult::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = schemaVersion;
    out["client_request_id"] = im::toJson(clientRequestId);
    out["room_id"] = im::toJson(roomId);
    out["owner_principal"] = im::toJson(ownerPrincipal);
    out["owner_display_name_snapshot"] = im::toJson(ownerDisplayNameSnapshot);
    out["owner_version"] = ownerVersion;
    out["management_event_id"] = im::toJson(managementEventId);
    return out;
}

ImMemberLeaveResult ImMemberLeaveResult::fromJson(const Json& json)
{
    ImMemberLeaveResult r;
    r.schemaVersion = im::reqInt(json, "schema_version");
    r.clientRequestId = im::text(json, "client_request_id");
    r.roomId = im::text(json, "room_id");
    r.leaveSeq = im::reqInt(json, "leave_seq");
    r.managementEventId = im::text(json, "management_event_id");
    r.hiddenFromRoomList = im::flag(json, "hidden_from_room_list");
    return r;
}

Json ImMemberLeaveResult::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = schemaVersion;
    out["client_request_id"] = im::toJson(clientRequestId);
    out["room_id"] = im::toJson(roomId);
    out["leave_seq"] = leaveSeq;
    out["management_event_id"] = im::toJson(managementEventId);
    out["hidden_from_room_list"] = hiddenFromRoomList;
    return out;
}

ImRoomDisbandResult ImRoomDisbandResult::fromJson(const Json& json)
{
    ImRoomDisbandResult r;
    r.schemaVersion = im::reqInt(json, "schema_version");
    r.clientRequestId = im::text(json, "client_request_id");
    r.roomId = im::text(json, "room_id");
    // Kept as text and not mapped to an enum, so an unfamiliar phase does not fail decoding and is
    // still there for `toJson`.
    r.phase = im::text(json, "phase");
    r.ownerVersion = im::reqInt(json, "owner_version");
    r.terminalEventId = im::text(json, "terminal_event_id");
    return r;
}

Json ImRoomDisbandResult::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = schemaVersion;
    out["client_request_id"] = im::toJson(clientRequestId);
    out["room_id"] = im::toJson(roomId);
    out["phase"] = im::toJson(phase);
    out["owner_version"] = ownerVersion;
    out["terminal_event_id"] = im::toJson(terminalEventId);
    return out;
}

ImTerminalAckResult ImTerminalAckResult::fromJson(const Json& json)
{
    // Positional as well: the order must match the declaration, and the two neighbouring texts
    // could be swapped without a compile error.
    return { im::reqInt(json, "schema_version"), im::text(json, "terminal_event_id"), im::text(json, "acked_at"),
        im::flag(json, "hidden_from_room_list") };
}

Json ImTerminalAckResult::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = schemaVersion;
    out["terminal_event_id"] = im::toJson(terminalEventId);
    out["acked_at"] = im::toJson(ackedAt);
    out["hidden_from_room_list"] = hiddenFromRoomList;
    return out;
}

ImTerminalReceipt ImTerminalReceipt::fromJson(const Json& json)
{
    ImTerminalReceipt r;
    r.schemaVersion = im::reqInt(json, "schema_version");
    r.terminalEventId = im::text(json, "terminal_event_id");
    r.roomId = im::text(json, "room_id");
    r.kind = im::text(json, "kind");
    r.membershipEpoch = im::reqInt(json, "membership_epoch");
    // Same fallback as for "member": without an actor object, the snapshot decoder reads an empty
    // one.
    r.actor = ImPrincipalSnapshot::fromJson(governanceResultObjectAt(json, "actor"));
    r.occurredAt = im::text(json, "occurred_at");
    r.leaveSeq = im::reqInt(json, "leave_seq");
    // Read as optional so that a receipt not yet acknowledged stays distinct from one with a time.
    // `ImTerminalAckResult` reads the same key as a plain text, since it answers the
    // acknowledgement itself.
    r.ackedAt = im::optText(json, "acked_at");
    return r;
}

Json ImTerminalReceipt::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = schemaVersion;
    out["terminal_event_id"] = im::toJson(terminalEventId);
    out["room_id"] = im::toJson(roomId);
    out["kind"] = im::toJson(kind);
    out["membership_epoch"] = membershipEpoch;
    out["actor"] = actor.toJson();
    out["occurred_at"] = im::toJson(occurredAt);
    out["leave_seq"] = leaveSeq;
    // Set without a condition, so the key is in the output even when there is no time.
    out["acked_at"] = im::toJson(ackedAt);
    return out;
}

} // namespace pelican
