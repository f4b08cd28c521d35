#pragma once

#include "core/json.h"
#include "protocol/agents/claude_provider_catalog.h"

#include <QString>

#include <optional>

namespace pelican {

/// What a Beacon assistant can show; each flag true only for the JSON value true.
struct BeaconCapabilities {
    bool text = false;
    bool markdown = false;
    bool thinking = false;
    bool image = false;

    static BeaconCapabilities fromJson(const Json& json);
    Json toJson() const;
};

/// The Beacon assistant a "beacon_host" device hosts.
struct BeaconHostMeta {
    QString staffId;
    std::optional<QString> staffName;
    std::optional<QString> agentId;
    std::optional<BeaconCapabilities> capabilities;

    static BeaconHostMeta fromJson(const Json& json);
    Json toJson() const;
};

/// What a device reports about itself.
struct DeviceMeta {
    QString deviceId;
    QString label;
    std::optional<QString> kind; ///< "beacon_host" marks the Beacon assistant's host
    std::optional<BeaconHostMeta> beacon;
    bool controllable = false;
    bool claudeProviderLaunch = false;
    std::optional<ClaudeProviderCatalogDTO> claudeProviders; ///< absent when it fails its check
    bool sessionFileRead = false;

    static DeviceMeta fromJson(const Json& json);
    Json toJson() const;
};

} // namespace pelican
