#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

class CodecValue;

/// An agent notification the user opened (a payload with "domain").
/// {"domain":"compass","event_id":"<64 hex>","binding_id":"<32 hex>","device_id":"mac-1",
///  "session_id":"s-1","source":"codex","event_type":"needs_action","presentation":"system"}
struct AgentNotificationIntent {
    QString eventId; ///< 64 lower-case hex digits
    QString bindingId; ///< 32 lower-case hex digits
    QString deviceId; ///< at most 128 UTF-8 bytes
    QString sessionId; ///< at most 255 UTF-8 bytes
    QString source; ///< "claude", "codex", "grok", "kimi" or "pi"
    QString eventType; ///< "completed" or "needs_action"

    /// The intent of a payload map holding only the eight known keys, or none when any rule
    /// fails.
    static std::optional<AgentNotificationIntent> tryParse(const CodecValue& payload);
    /// {"domain":"compass","event_id","device_id","source","session_id","event_type","binding_id"}
    Json toJson() const;

    bool operator==(const AgentNotificationIntent&) const = default;
};

/// True for exactly `length` characters of [0-9a-f].
bool isLowerHex(const QString& text, qsizetype length);

} // namespace pelican
