#pragma once

#include "core/task.h"
#include "protocol/push/agent_notification_intent.h"
#include "state/push/notification_coordinator.h"

#include <QPointer>
#include <QString>

#include <functional>

namespace pelican {

class HubClient;
class TruthStore;
struct DeviceState;
struct SessionSnapshot;

/// What the authority check needs of the agent-hub link.
struct AgentAuthorityHub {
    std::function<bool()> isEnabled;
    std::function<bool()> isConnected;
    std::function<void()> forceReconnect;

    /// Over a live hub client; a client that is gone reads as disabled.
    static AgentAuthorityHub over(HubClient* hub);
};

/// How long the authority check waits for the hub to confirm the device.
inline constexpr qint64 kAgentAuthorityLimitMs = 12000;

/// Makes the hub reconnect and waits, at most 12 s, until the truth store shows the device
/// freshly confirmed by a live snapshot (or a projection went by) while the hub is connected.
/// False when `isCurrent` fails, the hub is disabled, the truth store goes away, or time runs
/// out. The store listener is removed in every case.
Task<bool> refreshAgentNotificationAuthority(
    AgentAuthorityHub hub, QString deviceId, std::function<bool()> isCurrent, QPointer<TruthStore> truth);

/// Refreshes the authority for the intent's device, then opens its live session with `open`:
/// `RetryLater` without fresh authority or when `open` refuses, `NotVisible` when the device or
/// session cannot be seen live.
Task<NotificationOpenResult> openAgentNotificationWithFreshAuthority(AgentAuthorityHub hub,
    AgentNotificationIntent intent, std::function<bool()> isCurrent,
    std::function<bool(const DeviceState& device, const SessionSnapshot& session)> open, QPointer<TruthStore> truth);

} // namespace pelican
