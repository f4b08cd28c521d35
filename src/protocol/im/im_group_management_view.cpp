/*
 * Converts the management view of a room between JSON and structs: the room itself, its owner, the
 * caller, the caller's permissions and the member rows. The view decoder hands each nested object
 * to the decoder of its own type, with an empty object standing in for a missing one. Newer or
 * optional fields are written back only under certain conditions, so that a view which came
 * without them is not given them on the way out. The owner version and the epochs read here are
 * what group commands send as their expected values.
 */
#include "protocol/im/im_group_management_view.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"

namespace pelican {

namespace {

// Spares the nested decoders a null check. A found object is returned by reference into `json`, so
// the result must not outlive it.
const Json& managementObjectAt(const Json& json, const char* key)
{
    const Json* value = im::objectAt(json, key);
    return value ? *value : im::emptyObject();
}

} // namespace

ImGroupOwnership ImGroupOwnership::fromJson(const Json& json)
{
    // Filled by position, in the order of the struct's fields; so are the caller and the member
    // actions below.
    return { im::text(json, "owner_principal"), im::reqInt(json, "owner_version") };
}

Json ImGroupOwnership::toJson() const
{
    Json out = Json::object();
    out["owner_principal"] = im::toJson(ownerPrincipal);
    out["owner_version"] = ownerVersion;
    return out;
}

ImGroupCaller ImGroupCaller::fromJson(const Json& json)
{
    // Principal and role are both texts, so exchanging them would compile and mix up identity and
    // role.
    return { im::text(json, "principal"), im::text(json, "group_role"), im::reqInt(json, "membership_epoch") };
}

Json ImGroupCaller::toJson() const
{
    Json out = Json::object();
    out["principal"] = im::toJson(principal);
    out["group_role"] = im::toJson(groupRole);
    out["membership_epoch"] = membershipEpoch;
    return out;
}

ImGroupCapabilities ImGroupCapabilities::fromJson(const Json& json)
{
    ImGroupCapabilities c;
    c.canViewMembers = im::flag(json, "can_view_members");
    c.canAddMembers = im::flag(json, "can_add_members");
    c.canRemoveMembers = im::flag(json, "can_remove_members");
    c.canPromoteAdmin = im::flag(json, "can_promote_admin");
    c.canDemoteAdmin = im::flag(json, "can_demote_admin");
    c.canTransferOwner = im::flag(json, "can_transfer_owner");
    c.canLeave = im::flag(json, "can_leave");
    c.canDisband = im::flag(json, "can_disband");
    // The value alone cannot tell "false" from "not sent", so presence is recorded next to it.
    // This also counts in equality: a view with "can_rename":false differs from one without the
    // key. The two permissions after it work the same way.
    c.canRename = im::flag(json, "can_rename");
    c.hasCanRename = im::hasKey(json, "can_rename");
    c.canManageAgentAvatar = im::flag(json, "can_manage_agent_avatar");
    c.hasCanManageAgentAvatar = im::hasKey(json, "can_manage_agent_avatar");
    c.canRecallOthers = im::flag(json, "can_recall_others");
    c.hasCanRecallOthers = im::hasKey(json, "can_recall_others");
    return c;
}

Json ImGroupCapabilities::toJson() const
{
    Json out = Json::object();
    out["can_view_members"] = canViewMembers;
    out["can_add_members"] = canAddMembers;
    out["can_remove_members"] = canRemoveMembers;
    out["can_promote_admin"] = canPromoteAdmin;
    out["can_demote_admin"] = canDemoteAdmin;
    out["can_transfer_owner"] = canTransferOwner;
    out["can_leave"] = canLeave;
    out["can_disband"] = canDisband;
    // A sent false is written as false, and a permission that was never sent stays out. The second
    // half covers a struct built in code: with `canRename` true and `hasCanRename` false the key
    // is still written, so a granted permission is not lost.
    if (hasCanRename || canRename)
        out["can_rename"] = canRename;
    if (hasCanManageAgentAvatar || canManageAgentAvatar)
        out["can_manage_agent_avatar"] = canManageAgentAvatar;
    if (hasCanRecallOthers || canRecallOthers)
        out["can_recall_others"] = canRecallOthers;
    return out;
}

ImGroupMemberActions ImGroupMemberActions::fromJson(const Json& json)
{
    // Three flags in a row: the compiler would not notice a changed order, and a wrong action
    // would be offered for the member.
    return { im::flag(json, "can_promote"), im::flag(json, "can_demote"), im::flag(json, "can_remove") };
}

Json ImGroupMemberActions::toJson() const
{
    Json out = Json::object();
    out["can_promote"] = canPromote;
    out["can_demote"] = canDemote;
    out["can_remove"] = canRemove;
    return out;
}

ImGroupManagementMember ImGroupManagementMember::fromJson(const Json& json)
{
    ImGroupManagementMember m;
    m.principal = im::text(json, "principal");
    m.displayNameSnapshot = im::text(json, "display_name_snapshot");
    m.avatarSnapshot = im::text(json, "avatar_snapshot");
    m.groupRole = im::text(json, "group_role");
    m.membershipEpoch = im::reqInt(json, "membership_epoch");
    m.joinSeq = im::reqInt(json, "join_seq");
    // Optional, so a row without a leave position is distinct from one that holds 0.
    m.leaveSeq = im::optInt(json, "leave_seq");
    // Without an "actions" object the flags are read from an empty one.
    m.actions = ImGroupMemberActions::fromJson(managementObjectAt(json, "actions"));
    return m;
}

Json ImGroupManagementMember::toJson() const
{
    Json out = Json::object();
    out["principal"] = im::toJson(principal);
    out["display_name_snapshot"] = im::toJson(displayNameSnapshot);
    out["avatar_snapshot"] = im::toJson(avatarSnapshot);
    out["group_role"] = im::toJson(groupRole);
    out["membership_epoch"] = membershipEpoch;
    out["join_seq"] = joinSeq;
    // Unlike the optional texts of the view, this key is written even when there is no value.
    out["leave_seq"] = im::toJson(leaveSeq);
    out["actions"] = actions.toJson();
    return out;
}

ImGroupManagementView ImGroupManagementView::fromJson(const Json& json)
{
    ImGroupManagementView v;
    // Read leniently, unlike the `reqInt` fields: a string such as "4" gives 0 here, while the
    // same string in "schema_version" throws.
    v.externalEnterpriseVersion = im::integerLiteralAt(json, "external_enterprise_version").value_or(0);
    v.canClearExternalEnterprise = im::flag(json, "can_clear_external_enterprise");
    v.schemaVersion = im::reqInt(json, "schema_version");
    v.externalEnterpriseSn = im::optText(json, "external_enterprise_sn");
    v.externalEnterpriseName = im::optText(json, "external_enterprise_name");
    v.roomId = im::text(json, "room_id");
    v.roomType = im::text(json, "room_type");
    v.phase = im::text(json, "phase");
    v.ownership = ImGroupOwnership::fromJson(managementObjectAt(json, "ownership"));
    v.caller = ImGroupCaller::fromJson(managementObjectAt(json, "caller"));
    v.capabilities = ImGroupCapabilities::fromJson(managementObjectAt(json, "capabilities"));
    // Without "members" the list stays empty and the view still decodes.
    if (const Json* members = im::valueAt(json, "members"))
        v.members = im::decodeList<ImGroupManagementMember>(*members, &ImGroupManagementMember::fromJson);
    return v;
}

Json ImGroupManagementView::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = schemaVersion;
    // 0 stands for no bound enterprise and is left out; reading the result again gives 0, so
    // nothing is lost.
    if (externalEnterpriseVersion > 0)
        out["external_enterprise_version"] = externalEnterpriseVersion;
    // Only true is written, as a missing flag already stands for false.
    if (canClearExternalEnterprise)
        out["can_clear_external_enterprise"] = true;
    // Left out when there is none. A text that is present but empty is still written, because the
    // test is on the optional and not on its content.
    if (externalEnterpriseSn)
        out["external_enterprise_sn"] = json::toStd(*externalEnterpriseSn);
    if (externalEnterpriseName)
        out["external_enterprise_name"] = json::toStd(*externalEnterpriseName);
    out["room_id"] = im::toJson(roomId);
    out["room_type"] = im::toJson(roomType);
    out["phase"] = im::toJson(phase);
    out["ownership"] = ownership.toJson();
    out["caller"] = caller.toJson();
    out["capabilities"] = capabilities.toJson();
    // Starts as an array so that a view without members writes [] and not null. The rows keep the
    // order of `members`.
    Json list = Json::array();
    for (const auto& member : members)
        list.push_back(member.toJson());
    out["members"] = std::move(list);
    return out;
}

} // namespace pelican
