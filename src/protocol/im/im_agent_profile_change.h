#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// An agent's room profile changed ("system.agent_profile_changed", payload "agent_profile").
/// {"agent_id":"a1","profile_version":4,"customized":true}
struct ImAgentProfileChange {
    QString agentId;
    qint64 profileVersion = 0;
    /// The room uses a custom profile.
    bool customized = false;
    QString actorPrincipal;
    QString actorDisplay;

    /// The valid change of such a system object, or none; a non-numeric "profile_version" throws
    /// `FormatError`.
    static std::optional<ImAgentProfileChange> tryFromSystem(const Json& value);

    /// Agent id and actor principal not blank, profile version above 0.
    bool valid() const;
    /// The payload: "agent_id", "profile_version", "customized".
    Json toJson() const;
    /// The whole system object.
    Json toSystemJson() const;

    bool operator==(const ImAgentProfileChange&) const = default;
};

} // namespace pelican
