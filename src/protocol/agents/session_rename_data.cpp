/*
 * Converts the rename record to and from Json; both strings must be present when read, though they
 * may be empty, and both are written.
 */
#include "protocol/agents/session_rename_data.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/agents/hub_json.h"

namespace pelican {

SessionRenameData SessionRenameData::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "data");
    return { hubjson::reqString(json, "source"), hubjson::reqString(json, "title") };
}

Json SessionRenameData::toJson() const
{
    Json out = Json::object();
    out["source"] = json::toStd(source);
    out["title"] = json::toStd(title);
    return out;
}

} // namespace pelican
