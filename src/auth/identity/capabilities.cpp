/*
 * Reads and writes the two capability flags.
 */
#include "auth/identity/capabilities.h"

#include "core/json_object.h"

namespace pelican {

namespace {

bool exactlyTrue(const Json& json, const char* key)
{
    if (!json.is_object())
        return false;
    const auto it = json.find(key);
    // The type is tested before get, which would throw on a mismatch; a value such as 1 or the
    // text "true" therefore reads as false.
    return it != json.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

Capabilities Capabilities::fromJson(const Json& json)
{
    return Capabilities { exactlyTrue(json, "im"), exactlyTrue(json, "compass") };
}

Json Capabilities::toJson() const
{
    Json json = Json::object();
    json["im"] = im;
    json["compass"] = compass;
    return json;
}

} // namespace pelican
