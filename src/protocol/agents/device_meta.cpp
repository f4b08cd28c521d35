/*
 * Converts a device's description between JSON and three nested structs: `DeviceMeta` passes the
 * "beacon" object to `BeaconHostMeta`, which passes "capabilities" on to `BeaconCapabilities`.
 * Each level first requires its input to be an object. Writing mirrors reading and leaves out
 * absent optional values.
 */
#include "protocol/agents/device_meta.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/agents/hub_json.h"

namespace pelican {

BeaconCapabilities BeaconCapabilities::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "capabilities");
    // The values are assigned by position, so their order must follow the field declarations; two
    // swapped flags would still compile.
    return { hubjson::flag(json, "text"), hubjson::flag(json, "markdown"),
        hubjson::flag(json, "thinking"), hubjson::flag(json, "image") };
}

// A false flag is left out, which reads back as false.
Json BeaconCapabilities::toJson() const
{
    Json out = Json::object();
    if (text)
        out["text"] = true;
    if (markdown)
        out["markdown"] = true;
    if (thinking)
        out["thinking"] = true;
    if (image)
        out["image"] = true;
    return out;
}

BeaconHostMeta BeaconHostMeta::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "beacon");
    BeaconHostMeta b;
    b.staffId = hubjson::reqString(json, "staff_id");
    b.staffName = hubjson::optString(json, "staff_name");
    b.agentId = hubjson::optString(json, "agent_id");
    if (const Json* caps = hubjson::optObject(json, "capabilities"))
        b.capabilities = BeaconCapabilities::fromJson(*caps);
    return b;
}

Json BeaconHostMeta::toJson() const
{
    Json out = Json::object();
    out["staff_id"] = json::toStd(staffId);
    if (staffName)
        out["staff_name"] = json::toStd(*staffName);
    if (agentId)
        out["agent_id"] = json::toStd(*agentId);
    // Capabilities that are all false are still written, as an empty object, which keeps them
    // distinct from absent ones.
    if (capabilities)
        out["capabilities"] = capabilities->toJson();
    return out;
}

DeviceMeta DeviceMeta::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "device");
    DeviceMeta d;
    d.deviceId = hubjson::reqString(json, "device_id");
    d.label = hubjson::reqString(json, "label");
    d.kind = hubjson::optString(json, "kind");
    if (const Json* beacon = hubjson::optObject(json, "beacon"))
        d.beacon = BeaconHostMeta::fromJson(*beacon);
    d.controllable = hubjson::flag(json, "controllable");
    d.claudeProviderLaunch = hubjson::flag(json, "claude_provider_launch");
    // Looked up directly so that a value of any JSON type reaches `tryParse`. A rejected catalog
    // only leaves the field empty, and the rest of the device is still read.
    const auto providers = json.find("claude_providers");
    if (providers != json.end())
        d.claudeProviders = ClaudeProviderCatalogDTO::tryParse(*providers);
    d.sessionFileRead = hubjson::flag(json, "session_file_read");
    return d;
}

Json DeviceMeta::toJson() const
{
    Json out = Json::object();
    out["device_id"] = json::toStd(deviceId);
    out["label"] = json::toStd(label);
    if (kind)
        out["kind"] = json::toStd(*kind);
    if (beacon)
        out["beacon"] = beacon->toJson();
    // Written even when false, unlike the other flags.
    out["controllable"] = controllable;
    if (claudeProviderLaunch)
        out["claude_provider_launch"] = true;
    if (claudeProviders)
        out["claude_providers"] = claudeProviders->toJson();
    if (sessionFileRead)
        out["session_file_read"] = true;
    return out;
}

} // namespace pelican
