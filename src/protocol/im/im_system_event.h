#pragma once

#include "core/json.h"

#include <QString>

#include <string_view>

/// The common form of a message's "system" object:
/// {"v":1,"event_type":"system.agent_added","actor":{"principal":"staff:1","display":"王芳"},
///  "targets":[…], and the payload of the event type}
namespace pelican::im {

/// True when `value` is an object whose "v" equals 1 and whose "event_type" is `type`.
bool isSystemEvent(const Json& value, std::string_view type);
/// {"principal":…} with "display" only when it is not empty.
Json systemActorJson(const QString& principal, const QString& display);
/// {"v":1,"event_type":…,"actor":…,"targets":…}; the caller adds the payload.
Json systemObject(std::string_view type, Json actor, Json targets);

} // namespace pelican::im
