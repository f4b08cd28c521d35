#pragma once

#include "core/json.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// One principal an agent membership event is about.
/// {"principal":"agent:a1","display":"小鹈","principal_type":"agent","before_role":"","after_role":"agent"}
struct ImAgentMembershipTarget {
    QString principal;
    QString display;
    QString principalType;
    QString beforeRole;
    QString afterRole;

    static ImAgentMembershipTarget fromJson(const Json& object);
    /// "display", "before_role" and "after_role" only when not empty; "principal_type" always.
    Json toJson() const;
    bool operator==(const ImAgentMembershipTarget&) const = default;
};

/// An agent added to or removed from the room ("system.agent_added" / "system.agent_removed").
struct ImAgentMembershipChange {
    QString eventType;
    QString actorPrincipal;
    QString actorDisplay;
    std::vector<ImAgentMembershipTarget> targets;

    /// The valid change of such a system object, or none; one target that is not an object
    /// drops the whole event.
    static std::optional<ImAgentMembershipChange> tryFromSystem(const Json& value);

    bool added() const;
    /// An actor principal and at least one target, each with a principal.
    bool valid() const;
    /// The whole system object.
    Json toSystemJson() const;

    bool operator==(const ImAgentMembershipChange&) const = default;
};

} // namespace pelican
