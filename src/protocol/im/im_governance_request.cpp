/*
 * Builds the JSON bodies of the group management requests. Most start from one shared body with
 * the schema version, room id and client request id, then add their own keys. Rename and terminal
 * acknowledgement write those three keys themselves. Nothing is validated here: the values go out
 * as the structs hold them.
 */
#include "protocol/im/im_governance_request.h"

#include "core/json_object.h"
#include "protocol/im/im_decode.h"

namespace pelican {

namespace {

// A change to these keys reaches the six requests built on this body, but must be repeated by hand
// in the rename and acknowledgement requests.
Json governanceBody(const QString& roomId, const QString& clientRequestId)
{
    Json out = Json::object();
    out["schema_version"] = 1;
    out["room_id"] = im::toJson(roomId);
    out["client_request_id"] = im::toJson(clientRequestId);
    return out;
}

} // namespace

Json ImBatchAddRequest::toJson() const
{
    Json out = governanceBody(roomId, clientRequestId);
    Json list = Json::array();
    // Rows keep the order of `targets`, duplicates included; with no targets the key is still
    // written, as an empty array.
    for (const auto& target : targets) {
        Json row = Json::object();
        row["principal"] = im::toJson(target.principal);
        list.push_back(std::move(row));
    }
    out["targets"] = std::move(list);
    // The key appears only when the flag is set; false is expressed by leaving it out.
    if (shareRecentHistory)
        out["share_recent_history"] = true;
    return out;
}

Json ImBatchRemoveRequest::toJson() const
{
    Json out = governanceBody(roomId, clientRequestId);
    Json list = Json::array();
    for (const auto& target : targets) {
        Json row = Json::object();
        row["principal"] = im::toJson(target.principal);
        // Each row carries its own epoch, unlike the single-member requests, which put it at the
        // top level.
        row["expected_membership_epoch"] = target.expectedMembershipEpoch;
        list.push_back(std::move(row));
    }
    out["targets"] = std::move(list);
    return out;
}

Json ImMemberRoleSetRequest::toJson() const
{
    Json out = governanceBody(roomId, clientRequestId);
    out["target_principal"] = im::toJson(targetPrincipal);
    out["expected_membership_epoch"] = expectedMembershipEpoch;
    out["new_group_role"] = im::toJson(newGroupRole);
    return out;
}

Json ImOwnerTransferRequest::toJson() const
{
    Json out = governanceBody(roomId, clientRequestId);
    out["target_principal"] = im::toJson(targetPrincipal);
    // This key has "target" in its name, unlike the epoch key of the role and leave requests, so
    // the two are not interchangeable.
    out["expected_target_membership_epoch"] = expectedTargetMembershipEpoch;
    out["expected_owner_version"] = expectedOwnerVersion;
    return out;
}

Json ImMemberLeaveRequest::toJson() const
{
    Json out = governanceBody(roomId, clientRequestId);
    out["expected_membership_epoch"] = expectedMembershipEpoch;
    return out;
}

Json ImRoomDisbandRequest::toJson() const
{
    Json out = governanceBody(roomId, clientRequestId);
    out["expected_owner_version"] = expectedOwnerVersion;
    return out;
}

Json ImRoomRenameRequest::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = 1;
    // Of these requests, only this one names its operation in the body.
    out["operation"] = "rename";
    out["room_id"] = im::toJson(roomId);
    out["new_title"] = im::toJson(newTitle);
    out["client_request_id"] = im::toJson(clientRequestId);
    return out;
}

Json ImTerminalAckRequest::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = 1;
    out["room_id"] = im::toJson(roomId);
    out["terminal_event_id"] = im::toJson(terminalEventId);
    out["client_request_id"] = im::toJson(clientRequestId);
    return out;
}

} // namespace pelican
