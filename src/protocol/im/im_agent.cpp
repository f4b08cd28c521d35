/*
 * Maps the JSON answers of the agent calls to plain structs through the im helpers. The decoders
 * stand alone except where one answer nests another: a page decodes its agents with
 * ImAgent::fromJson, and a direct result its room with ImAgentRoom::fromJson. Only ImAgent can
 * also be written back.
 */
#include "protocol/im/im_agent.h"

#include "core/json_object.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"

namespace pelican {

ImAgent ImAgent::fromJson(const Json& json)
{
    // Values are matched to members by position, so a new or moved member in ImAgent must be
    // mirrored here.
    return { im::text(json, "agent_id"), im::text(json, "display_name"), im::optText(json, "avatar_url"),
        im::text(json, "runtime_kind"), im::flag(json, "shared"), im::reqInt(json, "visibility_version") };
}

// Writes the keys that fromJson reads; a key renamed in one must be renamed in the other.
Json ImAgent::toJson() const
{
    Json out = Json::object();
    out["agent_id"] = im::toJson(agentId);
    out["display_name"] = im::toJson(displayName);
    if (avatarUrl)
        out["avatar_url"] = im::toJson(*avatarUrl);
    out["runtime_kind"] = im::toJson(runtimeKind);
    out["shared"] = shared;
    out["visibility_version"] = visibilityVersion;
    return out;
}

ImAgentPage ImAgentPage::fromJson(const Json& json)
{
    ImAgentPage page;
    // When no agents value is found, the list stays empty and the cursor is still read.
    if (const Json* agents = im::valueAt(json, "agents"))
        page.agents = im::decodeList<ImAgent>(*agents, &ImAgent::fromJson);
    page.nextCursor = im::optText(json, "next_cursor");
    return page;
}

ImAgentRoom ImAgentRoom::fromJson(const Json& json)
{
    return { im::text(json, "room_id"), im::text(json, "title"), im::text(json, "room_type"), im::text(json, "scene"),
        im::text(json, "phase") };
}

ImAgentDirectResult ImAgentDirectResult::fromJson(const Json& json)
{
    // A missing room is decoded from an empty object, so the epoch is still read and the room
    // takes whatever the helpers give for absent keys.
    const Json* room = im::objectAt(json, "room");
    return { ImAgentRoom::fromJson(room ? *room : im::emptyObject()), im::reqInt(json, "agent_membership_epoch") };
}

ImAgentRoomAddResult ImAgentRoomAddResult::fromJson(const Json& json)
{
    // Both members are qint64, so swapped values would compile unnoticed; the epoch comes first,
    // as in the struct.
    return { im::reqInt(json, "agent_membership_epoch"), im::reqInt(json, "join_seq") };
}

ImAgentRoomRemoveResult ImAgentRoomRemoveResult::fromJson(const Json& json)
{
    return { im::flag(json, "removed"), im::reqInt(json, "leave_seq") };
}

ImAgentRoomAvatarResult ImAgentRoomAvatarResult::fromJson(const Json& json)
{
    // Filled by name, so the order of the members does not matter here.
    ImAgentRoomAvatarResult r;
    r.roomId = im::text(json, "room_id");
    r.agentId = im::text(json, "agent_id");
    r.effectiveAvatarUrl = im::text(json, "effective_avatar_url");
    r.customized = im::flag(json, "customized");
    r.profileVersion = im::reqInt(json, "profile_version");
    r.systemRoomSeq = im::reqInt(json, "system_room_seq");
    r.replayed = im::flag(json, "replayed");
    return r;
}

} // namespace pelican
