#pragma once

#include <QString>

#include <optional>

namespace pelican {

class CodecValue;

/// An IM message notification the user opened: the payload has no "domain".
/// {"event_id":"e-1","event_type":"message","room_id":"r-9","message_id":"41","room_seq":12}
struct NotificationIntent {
    QString eventId; ///< trimmed, not blank
    QString roomId; ///< trimmed, not blank
    qint64 messageId = 0; ///< at least 1
    qint64 roomSeq = 0; ///< at least 1

    /// The intent of a payload map, or none when a rule fails or the map has "domain".
    /// "message_id" and "room_seq" are integers, or texts of decimal digits (trimmed), of at
    /// least 1; "event_type" must be a text that is not blank.
    static std::optional<NotificationIntent> tryParse(const CodecValue& payload);

    bool operator==(const NotificationIntent&) const = default;
};

} // namespace pelican
