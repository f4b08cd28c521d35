#pragma once

#include "protocol/push/agent_notification_intent.h"
#include "protocol/push/notification_intent.h"

#include <optional>

namespace pelican {

class CodecValue;

/// How the host presented a notification ("presentation" of the payload).
enum class PushNotificationPresentation { System, SuppressedCurrentRoom, Unknown };

/// A notification the host delivered or the user opened: exactly one of the two intents.
struct PushNotificationEvent {
    std::optional<NotificationIntent> imIntent;
    std::optional<AgentNotificationIntent> agentIntent;
    bool opened = false; ///< false: delivered while the app runs
    PushNotificationPresentation presentation = PushNotificationPresentation::Unknown;

    /// A payload with "domain" is read as an agent payload only, one without as an IM payload;
    /// none when it is not a map or its parser refuses it.
    static std::optional<PushNotificationEvent> fromPayload(const CodecValue& payload, bool opened);

    bool operator==(const PushNotificationEvent&) const = default;
};

} // namespace pelican
