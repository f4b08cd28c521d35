/*
 * Reads and writes the system object that reports a changed agent profile. The change is gathered
 * from two places, the payload for agent, version and flag and the actor object for who made it,
 * and valid() then decides whether it is handed out. Writing splits it again into payload and
 * actor.
 */
#include "protocol/im/im_agent_profile_change.h"

#include "core/json_object.h"
#include "core/text.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_system_event.h"

namespace pelican {

using namespace im;

std::optional<ImAgentProfileChange> ImAgentProfileChange::tryFromSystem(const Json& value)
{
    if (!isSystemEvent(value, "system.agent_profile_changed"))
        return std::nullopt;
    const Json* payload = objectAt(value, "agent_profile");
    if (!payload)
        return std::nullopt;
    const Json* actor = objectAt(value, "actor");
    // A missing actor is not refused at this point; its texts are read from an empty object and
    // the decision is left to valid().
    const Json& actorObject = actor ? *actor : emptyObject();
    ImAgentProfileChange change { text(*payload, "agent_id"), reqInt(*payload, "profile_version"),
        flag(*payload, "customized"), text(actorObject, "principal"), text(actorObject, "display") };
    return change.valid() ? std::optional(std::move(change)) : std::nullopt;
}

bool ImAgentProfileChange::valid() const
{
    // The blank test also refuses an id or principal made only of white space.
    return !isUnicodeBlank(agentId) && !isUnicodeBlank(actorPrincipal) && profileVersion > 0;
}

Json ImAgentProfileChange::toJson() const
{
    Json out = Json::object();
    out["agent_id"] = im::toJson(agentId);
    out["profile_version"] = profileVersion;
    out["customized"] = customized;
    return out;
}

Json ImAgentProfileChange::toSystemJson() const
{
    Json out = systemObject(
        "system.agent_profile_changed", systemActorJson(actorPrincipal, actorDisplay), nullptr);
    out["agent_profile"] = toJson();
    return out;
}

} // namespace pelican
