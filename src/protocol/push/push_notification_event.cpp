/*
 * Sorts a host payload into an IM or an agent event by one test, the presence of "domain", and
 * hands it to the parser of that kind. A refusal there is final: the other parser is not tried.
 */
#include "protocol/push/push_notification_event.h"

#include "core/codec_value.h"

namespace pelican {

std::optional<PushNotificationEvent> PushNotificationEvent::fromPayload(const CodecValue& payload, bool opened)
{
    if (!payload.isMap())
        return std::nullopt;
    PushNotificationEvent event;
    event.opened = opened;
    if (payload.find(QStringLiteral("domain"))) {
        event.agentIntent = AgentNotificationIntent::tryParse(payload);
        if (!event.agentIntent)
            return std::nullopt;
    } else {
        event.imIntent = NotificationIntent::tryParse(payload);
        if (!event.imIntent)
            return std::nullopt;
    }
    // A missing, non-text or unlisted value leaves Unknown and does not refuse the event here. The
    // text is compared untrimmed.
    const CodecValue* presentation = payload.find(QStringLiteral("presentation"));
    if (presentation && presentation->isString()) {
        if (presentation->toString() == u"system")
            event.presentation = PushNotificationPresentation::System;
        else if (presentation->toString() == u"suppressed_current_room")
            event.presentation = PushNotificationPresentation::SuppressedCurrentRoom;
    }
    return event;
}

} // namespace pelican
