/*
 * Converts a channel ticket between JSON and its struct.
 */
#include "protocol/im/im_ws_ticket.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/im/im_decode.h"

namespace pelican {

ImWsTicket ImWsTicket::fromJson(const Json& json)
{
    // A value that is not an object reads like {}, which gives an empty ticket and expiry 0
    // instead of a failure.
    const Json& object = json.is_object() ? json : im::emptyObject();
    return { im::text(object, "ticket"), im::reqInt(object, "expires_in_seconds") };
}

Json ImWsTicket::toJson() const
{
    Json out = Json::object();
    out["ticket"] = json::toStd(ticket);
    out["expires_in_seconds"] = expiresInSeconds;
    return out;
}

} // namespace pelican
