/*
 * Reads and writes the agent status carried inside a system object. tryFromSystem checks the event
 * name, hands the payload to fromJson, which fills fallbacks without judging them, and lets
 * valid() turn an unusable status into no result. toSystemJson puts toJson's payload into a system
 * object whose actor is built from the agent id, so no actor is stored or read.
 */
#include "protocol/im/im_agent_presentation_status.h"

#include "core/json_object.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_system_event.h"

using namespace Qt::StringLiterals;

namespace pelican {

using namespace im;

ImAgentPresentationStatus ImAgentPresentationStatus::fromJson(const Json& object)
{
    ImAgentPresentationStatus s;
    s.invocationId = text(object, "invocation_id");
    // The fallback 0 is a value valid() refuses, so an absent attempt cannot pass for a real one;
    // the trigger sequence below works the same way.
    s.attempt = optInt(object, "attempt").value_or(0);
    s.agentId = text(object, "agent_id");
    s.triggerEventId = text(object, "trigger_event_id");
    s.triggerRoomSeq = optInt(object, "trigger_room_seq").value_or(0);
    s.state = text(object, "state");
    s.dismissed = flag(object, "dismissed");
    return s;
}

std::optional<ImAgentPresentationStatus> ImAgentPresentationStatus::tryFromSystem(const Json& value)
{
    if (!isSystemEvent(value, "system.agent_status"))
        return std::nullopt;
    const Json* payload = objectAt(value, "agent_status");
    if (!payload)
        return std::nullopt;
    auto status = fromJson(*payload);
    return status.valid() ? std::optional(std::move(status)) : std::nullopt;
}

bool ImAgentPresentationStatus::valid() const
{
    const bool known = state == u"thinking"_s || state == u"done"_s || state == u"failed"_s;
    // A dismissed status must be done: "failed" with dismissed set is a known state, yet the last
    // term is false and the status is invalid.
    return !invocationId.isEmpty() && !agentId.isEmpty() && !triggerEventId.isEmpty() && attempt > 0
        && triggerRoomSeq > 0 && known && (!dismissed || state == u"done"_s);
}

Json ImAgentPresentationStatus::toJson() const
{
    Json out = Json::object();
    out["invocation_id"] = im::toJson(invocationId);
    out["attempt"] = attempt;
    out["agent_id"] = im::toJson(agentId);
    out["trigger_event_id"] = im::toJson(triggerEventId);
    out["trigger_room_seq"] = triggerRoomSeq;
    out["state"] = im::toJson(state);
    if (dismissed)
        out["dismissed"] = true;
    return out;
}

Json ImAgentPresentationStatus::toSystemJson() const
{
    // Agent id "a1" gives the actor principal "agent:a1"; the display stays empty because the
    // status holds no name.
    Json out = systemObject("system.agent_status", systemActorJson(u"agent:"_s + agentId, QString()),
        Json::array());
    out["agent_status"] = toJson();
    return out;
}

} // namespace pelican
