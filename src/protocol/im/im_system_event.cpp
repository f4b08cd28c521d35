/*
 * Recognizes and builds the envelope shared by system events; `systemActorJson` makes an actor
 * that can be passed on to `systemObject`.
 */
#include "protocol/im/im_system_event.h"

#include "core/json_object.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"

namespace pelican::im {

bool isSystemEvent(const Json& value, std::string_view type)
{
    return value.is_object() && isNumberOne(valueAt(value, "v")) && stringEquals(value, "event_type", type);
}

Json systemActorJson(const QString& principal, const QString& display)
{
    Json actor = Json::object();
    actor["principal"] = toJson(principal);
    if (!display.isEmpty())
        actor["display"] = toJson(display);
    return actor;
}

Json systemObject(std::string_view type, Json actor, Json targets)
{
    Json out = Json::object();
    out["v"] = 1;
    // The view is copied into a string that the JSON value owns, so `type` need not outlive the
    // call.
    out["event_type"] = std::string(type);
    out["actor"] = std::move(actor);
    out["targets"] = std::move(targets);
    return out;
}

} // namespace pelican::im
