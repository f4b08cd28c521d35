#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// An identifier of agent notifications: a non-empty text equal to its Unicode trim, at most
/// `maxBytes` in UTF-8 and free of control characters (U+0000..U+001F, U+007F..U+009F).
bool validAgentNotificationId(const QString& value, qsizetype maxBytes);

/// The notification marker an agent session may carry: which occurrence it is and why.
struct AgentNotificationMarkerDTO {
    QString occurrenceId;
    QString eventType; ///< "completed" or "needs_action"

    /// A marker only for an object of exactly {"occurrence_id", "event_type"} with a non-empty,
    /// trimmed occurrence id free of control characters and at most 128 UTF-8 bytes.
    static std::optional<AgentNotificationMarkerDTO> tryParse(const Json& value);
    Json toJson() const;

    bool operator==(const AgentNotificationMarkerDTO&) const = default;
};

} // namespace pelican
