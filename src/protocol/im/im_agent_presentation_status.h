#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// The status line of an agent working on a request ("system.agent_status", payload
/// "agent_status"): thinking, then done or failed.
/// {"invocation_id":"inv-1","attempt":1,"agent_id":"a1","trigger_event_id":"ev-9",
///  "trigger_room_seq":12,"state":"thinking"}
struct ImAgentPresentationStatus {
    QString invocationId;
    qint64 attempt = 0;
    QString agentId;
    QString triggerEventId;
    qint64 triggerRoomSeq = 0;
    /// "thinking", "done" or "failed".
    QString state;
    bool dismissed = false;

    /// The payload; non-numeric "attempt" or "trigger_room_seq" throw `FormatError`.
    static ImAgentPresentationStatus fromJson(const Json& object);
    /// The valid status of a "system.agent_status" system object, or none.
    static std::optional<ImAgentPresentationStatus> tryFromSystem(const Json& value);

    /// Ids present, attempt and trigger sequence above 0, a known state, and dismissed only when
    /// done. The agent avatar shows nothing for an invalid status.
    bool valid() const;
    /// The payload; "dismissed" only when true.
    Json toJson() const;
    /// The whole system object, with the agent as actor and no targets.
    Json toSystemJson() const;

    bool operator==(const ImAgentPresentationStatus&) const = default;
};

} // namespace pelican
