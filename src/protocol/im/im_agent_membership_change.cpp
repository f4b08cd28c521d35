/*
 * Converts agent-added and agent-removed system objects between JSON and typed values. Reading
 * tests the event name first, then the shape of actor and targets, then builds the change and lets
 * valid() decide whether the caller gets it or nothing. Writing goes the other way, through each
 * target's toJson into one system object. The name kept in eventType is used again on writing, so
 * a change that was read goes out under the same event name.
 */
#include "protocol/im/im_agent_membership_change.h"

#include "core/json_object.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"
#include "protocol/im/im_system_event.h"

using namespace Qt::StringLiterals;

namespace pelican {

using namespace im;

ImAgentMembershipTarget ImAgentMembershipTarget::fromJson(const Json& object)
{
    return { text(object, "principal"), text(object, "display"), text(object, "principal_type"),
        text(object, "before_role"), text(object, "after_role") };
}

Json ImAgentMembershipTarget::toJson() const
{
    Json out = Json::object();
    out["principal"] = im::toJson(principal);
    if (!display.isEmpty())
        out["display"] = im::toJson(display);
    out["principal_type"] = im::toJson(principalType);
    if (!beforeRole.isEmpty())
        out["before_role"] = im::toJson(beforeRole);
    if (!afterRole.isEmpty())
        out["after_role"] = im::toJson(afterRole);
    return out;
}

std::optional<ImAgentMembershipChange> ImAgentMembershipChange::tryFromSystem(const Json& value)
{
    const bool added = isSystemEvent(value, "system.agent_added");
    if (!added && !isSystemEvent(value, "system.agent_removed"))
        return std::nullopt;
    const Json* actor = objectAt(value, "actor");
    const Json* targets = valueAt(value, "targets");
    if (!actor || !targets || !targets->is_array())
        return std::nullopt;
    ImAgentMembershipChange change;
    // Only two names pass the test above, so "not added" can only mean removed here.
    change.eventType = added ? u"system.agent_added"_s : u"system.agent_removed"_s;
    change.actorPrincipal = text(*actor, "principal");
    change.actorDisplay = text(*actor, "display");
    change.targets.reserve(targets->size());
    for (const Json& target : *targets) {
        if (!target.is_object())
            return std::nullopt;
        change.targets.push_back(ImAgentMembershipTarget::fromJson(target));
    }
    // An empty "targets" array passes the checks and the loop, and is turned away only here,
    // because valid() asks for at least one target.
    return change.valid() ? std::optional(std::move(change)) : std::nullopt;
}

bool ImAgentMembershipChange::added() const { return eventType == u"system.agent_added"_s; }

bool ImAgentMembershipChange::valid() const
{
    if (actorPrincipal.isEmpty() || targets.empty())
        return false;
    for (const auto& target : targets) {
        // One target without a principal makes the whole change invalid: "agent:a1" followed by ""
        // gives false.
        if (target.principal.isEmpty())
            return false;
    }
    return true;
}

Json ImAgentMembershipChange::toSystemJson() const
{
    // Starting from an explicit array keeps the list an array when there are no targets to push.
    Json list = Json::array();
    for (const auto& target : targets)
        list.push_back(target.toJson());
    return systemObject(eventType.toStdString(), systemActorJson(actorPrincipal, actorDisplay), std::move(list));
}

} // namespace pelican
