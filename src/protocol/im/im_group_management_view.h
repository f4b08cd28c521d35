#pragma once

#include "core/json.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// Who owns a group and the version an owner change must echo back.
/// {"owner_principal":"staff:1","owner_version":3}
struct ImGroupOwnership {
    QString ownerPrincipal;
    qint64 ownerVersion = 0;

    static ImGroupOwnership fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImGroupOwnership&) const = default;
};

/// The caller's own membership. {"principal":"staff:7","group_role":"admin","membership_epoch":4}
struct ImGroupCaller {
    QString principal;
    QString groupRole;
    qint64 membershipEpoch = 0;

    static ImGroupCaller fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImGroupCaller&) const = default;
};

/// What the caller may do in the room. The last three permissions also remember whether the
/// server sent them at all, so a view from an older server writes back without them.
/// {"can_view_members":true,"can_add_members":true,…,"can_rename":false}
struct ImGroupCapabilities {
    bool canViewMembers = false;
    bool canAddMembers = false;
    bool canRemoveMembers = false;
    bool canPromoteAdmin = false;
    bool canDemoteAdmin = false;
    bool canTransferOwner = false;
    bool canLeave = false;
    bool canDisband = false;
    bool canRename = false;
    bool hasCanRename = false;
    bool canManageAgentAvatar = false;
    bool hasCanManageAgentAvatar = false;
    bool canRecallOthers = false;
    bool hasCanRecallOthers = false;

    static ImGroupCapabilities fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImGroupCapabilities&) const = default;
};

/// What the caller may do to one member. {"can_promote":true,"can_demote":false,"can_remove":true}
struct ImGroupMemberActions {
    bool canPromote = false;
    bool canDemote = false;
    bool canRemove = false;

    static ImGroupMemberActions fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImGroupMemberActions&) const = default;
};

/// One member row of the management view.
/// {"principal":"staff:9","display_name_snapshot":"李雷","avatar_snapshot":"","group_role":"member",
///  "membership_epoch":2,"join_seq":15,"leave_seq":null,"actions":{…}}
struct ImGroupManagementMember {
    QString principal;
    QString displayNameSnapshot;
    QString avatarSnapshot;
    QString groupRole;
    qint64 membershipEpoch = 0;
    qint64 joinSeq = 0;
    std::optional<qint64> leaveSeq;
    ImGroupMemberActions actions;

    static ImGroupManagementMember fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImGroupManagementMember&) const = default;
};

/// The caller's management view of a room ("/group.management.get").
/// {"schema_version":1,"room_id":"r1","room_type":"group","phase":"active","ownership":{…},
///  "caller":{…},"capabilities":{…},"members":[…]}
struct ImGroupManagementView {
    /// 0 when the room is bound to no customer enterprise; anything but a JSON integer reads as 0.
    qint64 externalEnterpriseVersion = 0;
    bool canClearExternalEnterprise = false;
    qint64 schemaVersion = 0;
    std::optional<QString> externalEnterpriseSn;
    std::optional<QString> externalEnterpriseName;
    QString roomId;
    QString roomType;
    QString phase;
    ImGroupOwnership ownership;
    ImGroupCaller caller;
    ImGroupCapabilities capabilities;
    std::vector<ImGroupManagementMember> members;

    /// Fails with `FormatError` where an integer field holds a string.
    static ImGroupManagementView fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImGroupManagementView&) const = default;
};

} // namespace pelican
