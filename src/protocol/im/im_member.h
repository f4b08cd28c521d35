#pragma once

#include "core/json.h"
#include "protocol/im/im_kinds.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

/// One member of a room ("/member.list" answers an array of these).
/// {"principal":"agent:a1","role":"agent","status":0,"membership_epoch":3,"display_name_snapshot":"小鹈",…}
struct ImMember {
    QString principal;
    QString role;
    QString presence;
    /// "status" exactly as received (any JSON type); the integer 0 means active.
    std::shared_ptr<const Json> status;
    std::optional<qint64> membershipEpoch;
    std::optional<qint64> joinSeq;
    std::optional<qint64> leaveSeq;
    QString displayNameSnapshot;
    std::optional<QString> avatarUrl;
    std::optional<QString> signature;
    std::optional<bool> agentAvatarCustomized;
    std::optional<qint64> agentProfileVersion;

    static ImMember fromJson(const Json& json);
    static std::vector<ImMember> listFromJson(const Json& json);
    Json toJson() const;

    RoleKind roleKind() const { return roleKindOf(role); }
    /// For an agent member with an "agent:" principal: the rest of it, when not empty.
    std::optional<QString> agentId() const;
    /// Only a JSON integer status equal to 0.
    bool isActive() const;
    /// Trimmed display name; else the text after the first ":" of the principal; else the principal.
    QString shortLabel() const;
    bool canMentionAgent() const;
};

/// A principal's IM profile. {"principal":"staff:7","avatar_url":null,"signature":"在忙"}
struct ImProfile {
    QString principal;
    std::optional<QString> avatarUrl;
    std::optional<QString> signature;

    static ImProfile fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImProfile&) const = default;
};

} // namespace pelican
