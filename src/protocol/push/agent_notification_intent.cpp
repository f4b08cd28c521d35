/*
 * Validates a notification payload and turns it into an intent, or into none at the first fault.
 * The set of keys is checked before any value, then each required text is read and tested by its
 * own rule, so an intent that comes out of parsing has passed every check. Writing gives back the
 * domain and the six fields.
 */
#include "protocol/push/agent_notification_intent.h"

#include "core/codec_value.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/agents/agent_notification_marker_dto.h"

#include <array>

namespace pelican {

namespace {

// "presentation" is allowed but its value is not read, so it is neither required nor written back
// by `toJson`.
const std::array<QStringView, 8> kAgentPayloadKeys { u"domain", u"event_id", u"device_id", u"source",
    u"session_id", u"event_type", u"binding_id", u"presentation" };

bool agentPayloadKeysKnown(const CodecMap& map)
{
    for (const auto& [key, value] : map) {
        Q_UNUSED(value);
        // One unknown key, such as "title", rejects the whole payload even when all required ones
        // are valid.
        if (!key.isString())
            return false;
        bool known = false;
        for (QStringView name : kAgentPayloadKeys)
            known = known || key.toString() == name;
        if (!known)
            return false;
    }
    return true;
}

std::optional<QString> agentPayloadText(const CodecValue& payload, const QString& key)
{
    const CodecValue* value = payload.find(key);
    // A value of another type counts as missing; nothing is converted, so the number 5 does not
    // become "5".
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

bool agentPayloadOneOf(const QString& text, std::initializer_list<QStringView> allowed)
{
    for (QStringView a : allowed) {
        if (text == a)
            return true;
    }
    return false;
}

} // namespace

bool isLowerHex(const QString& text, qsizetype length)
{
    // The length must match exactly and upper-case digits fail, so an id has one spelling.
    if (text.size() != length)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

std::optional<AgentNotificationIntent> AgentNotificationIntent::tryParse(const CodecValue& payload)
{
    if (!payload.isMap() || !agentPayloadKeysKnown(payload.toMap()))
        return std::nullopt;
    const auto domain = agentPayloadText(payload, QStringLiteral("domain"));
    if (!domain || *domain != u"compass")
        return std::nullopt;
    AgentNotificationIntent intent;
    const auto eventId = agentPayloadText(payload, QStringLiteral("event_id"));
    if (!eventId || !isLowerHex(*eventId, 64))
        return std::nullopt;
    const auto bindingId = agentPayloadText(payload, QStringLiteral("binding_id"));
    if (!bindingId || !isLowerHex(*bindingId, 32))
        return std::nullopt;
    const auto deviceId = agentPayloadText(payload, QStringLiteral("device_id"));
    if (!deviceId || !validAgentNotificationId(*deviceId, 128))
        return std::nullopt;
    const auto sessionId = agentPayloadText(payload, QStringLiteral("session_id"));
    if (!sessionId || !validAgentNotificationId(*sessionId, 255))
        return std::nullopt;
    const auto source = agentPayloadText(payload, QStringLiteral("source"));
    // Compares whole words in exact case, so "Codex" is refused.
    if (!source || !agentPayloadOneOf(*source, { u"claude", u"codex", u"grok", u"kimi", u"pi" }))
        return std::nullopt;
    const auto eventType = agentPayloadText(payload, QStringLiteral("event_type"));
    if (!eventType || !agentPayloadOneOf(*eventType, { u"completed", u"needs_action" }))
        return std::nullopt;
    // All six are strings filled by position, so the order must match the struct's fields; a
    // swapped pair would still compile.
    return AgentNotificationIntent { *eventId, *bindingId, *deviceId, *sessionId, *source, *eventType };
}

Json AgentNotificationIntent::toJson() const
{
    Json out = Json::object();
    // The domain is not kept in the intent: parsing accepts only this one value, so it is written
    // as a constant.
    out["domain"] = "compass";
    out["event_id"] = json::toStd(eventId);
    out["device_id"] = json::toStd(deviceId);
    out["source"] = json::toStd(source);
    out["session_id"] = json::toStd(sessionId);
    out["event_type"] = json::toStd(eventType);
    out["binding_id"] = json::toStd(bindingId);
    return out;
}

} // namespace pelican
