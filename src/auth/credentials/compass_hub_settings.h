#pragma once

#include "auth/identity/hub_config.h"
#include "auth/identity/me.h"

#include <QString>

#include <optional>

namespace pelican {

/// The build's agent-hub address.
QString defaultCompassHubUrl();

/// The person's agent-hub user id, trimmed; none when missing, blank or holding white space.
std::optional<QString> normalizedCompassUserId(const Me& me);

/// "mobile-" followed by the hub user id.
QString compassHubClientId(const QString& userId);

/// The agent-hub settings of a person who may use agent sessions, none otherwise (no hub user
/// id or no `compass`). The link authenticates with tickets, so `token` is empty. Speech: the
/// person's own token when not blank, else `stored`'s when it belongs to the same hub user and
/// has one (with its base, derived when empty), else none; the derived base is
/// `HubConfig::deriveAsrBaseUrl(hubUrl)`. `hubUrl` is the built-in agent hub unless given.
std::optional<HubConfig> compassHubConfigFor(const Me& me, const std::optional<HubConfig>& stored,
    const QString& hubUrl = defaultCompassHubUrl());

} // namespace pelican
