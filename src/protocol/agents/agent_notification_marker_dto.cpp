/*
 * Reads and writes the marker that ties an agent session to a notification, and holds the
 * identifier check that parsing relies on. tryParse() answers none for a value of another shape,
 * while toJson() writes the fields without checking them.
 */
#include "protocol/agents/agent_notification_marker_dto.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"

namespace pelican {

bool validAgentNotificationId(const QString& value, qsizetype maxBytes)
{
    // The limit counts UTF-8 bytes, not characters: 128 leaves room for 128 ASCII letters but only
    // 42 three-byte characters.
    if (value.isEmpty() || utf8ByteLength(value) > maxBytes || unicodeTrim(value) != value)
        return false;
    for (QChar c : value) {
        const auto u = c.unicode();
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F))
            return false;
    }
    return true;
}

std::optional<AgentNotificationMarkerDTO> AgentNotificationMarkerDTO::tryParse(const Json& value)
{
    // Exactly two members, together with both lookups below, means that an extra key rejects the
    // marker.
    if (!value.is_object() || value.size() != 2)
        return std::nullopt;
    const auto id = value.find("occurrence_id");
    const auto type = value.find("event_type");
    if (id == value.end() || type == value.end() || !id->is_string() || !type->is_string())
        return std::nullopt;
    AgentNotificationMarkerDTO marker { json::stringText(*id), json::stringText(*type) };
    // The comparison is case-sensitive, so "Completed" is refused.
    if (marker.eventType != u"completed" && marker.eventType != u"needs_action")
        return std::nullopt;
    if (!validAgentNotificationId(marker.occurrenceId, 128))
        return std::nullopt;
    return marker;
}

Json AgentNotificationMarkerDTO::toJson() const
{
    Json out = Json::object();
    out["occurrence_id"] = json::toStd(occurrenceId);
    out["event_type"] = json::toStd(eventType);
    return out;
}

} // namespace pelican
