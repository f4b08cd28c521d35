/*
 * Decodes room members and profiles from JSON, writes them back and answers questions about a
 * member. The questions are worked out from the stored fields on each call, so they follow later
 * changes to role, principal or status. They build on each other: canMentionAgent needs both
 * isActive and agentId to succeed.
 */
#include "protocol/im/im_member.h"

#include "core/json_object.h"
#include "core/text.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/staff_principal.h"

namespace pelican {

using namespace im;

ImMember ImMember::fromJson(const Json& json)
{
    ImMember m;
    m.principal = text(json, "principal");
    m.role = text(json, "role");
    m.presence = text(json, "presence");
    auto it = json.find("status");
    // An absent status and a null one both become JSON null here. The value is const behind a
    // shared pointer, so copies of a member share it instead of copying the JSON.
    m.status = std::make_shared<const Json>(it == json.end() ? Json(nullptr) : *it);
    m.membershipEpoch = optInt(json, "membership_epoch");
    m.joinSeq = optInt(json, "join_seq");
    m.leaveSeq = optInt(json, "leave_seq");
    m.displayNameSnapshot = text(json, "display_name_snapshot");
    m.avatarUrl = optText(json, "avatar_url");
    m.signature = im::signature(json, "signature");
    m.agentAvatarCustomized = optFlag(json, "agent_avatar_customized");
    m.agentProfileVersion = optInt(json, "agent_profile_version");
    return m;
}

std::vector<ImMember> ImMember::listFromJson(const Json& json)
{
    return decodeList<ImMember>(json, &ImMember::fromJson);
}

Json ImMember::toJson() const
{
    Json out = Json::object();
    out["principal"] = im::toJson(principal);
    out["role"] = im::toJson(role);
    out["presence"] = im::toJson(presence);
    // The pointer is null in a member that was not built by fromJson.
    out["status"] = status ? *status : Json(nullptr);
    out["membership_epoch"] = im::toJson(membershipEpoch);
    out["join_seq"] = im::toJson(joinSeq);
    out["leave_seq"] = im::toJson(leaveSeq);
    out["display_name_snapshot"] = im::toJson(displayNameSnapshot);
    out["avatar_url"] = im::toJson(avatarUrl);
    out["signature"] = im::toJson(signature);
    out["agent_avatar_customized"] = im::toJson(agentAvatarCustomized);
    out["agent_profile_version"] = im::toJson(agentProfileVersion);
    return out;
}

std::optional<QString> ImMember::agentId() const
{
    // Role and prefix must agree. "agent:a1" with role "agent" gives "a1", and the same principal
    // with role "team" gives none.
    if (roleKind() != RoleKind::Agent || !principal.startsWith(QLatin1String("agent:")))
        return std::nullopt;
    QString rest = principal.mid(6);
    if (rest.isEmpty())
        return std::nullopt;
    return rest;
}

bool ImMember::isActive() const
{
    // The type test comes before get, which would throw for text or an object. The number 0.0 is a
    // float and therefore not active.
    return status && status->is_number_integer() && status->get<std::int64_t>() == 0;
}

QString ImMember::shortLabel() const
{
    const QString name = unicodeTrim(displayNameSnapshot);
    if (!name.isEmpty())
        return name;
    return principalTextAfterKind(principal);
}

bool ImMember::canMentionAgent() const
{
    // An absent epoch counts as 0, so such a member cannot be mentioned.
    return isActive() && membershipEpoch.value_or(0) > 0 && agentId().has_value();
}

ImProfile ImProfile::fromJson(const Json& json)
{
    return { text(json, "principal"), optText(json, "avatar_url"), im::signature(json, "signature") };
}

Json ImProfile::toJson() const
{
    Json out = Json::object();
    out["principal"] = im::toJson(principal);
    out["avatar_url"] = im::toJson(avatarUrl);
    out["signature"] = im::toJson(signature);
    return out;
}

} // namespace pelican
