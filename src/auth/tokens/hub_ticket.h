#pragma once

#include "core/task.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ServiceTokenCache;

/// A short-lived credential of the agent-session hub ("compass-hub"); the token is a secret.
struct HubTicket {
    QString token;
    qint64 expiresAtMicros = 0; ///< epoch microseconds
};

/// The same for the Beacon hub ("beacon-hub").
struct BeaconHubTicket {
    QString token;
    qint64 expiresAtMicros = 0;
};

using HubTicketProvider = std::function<Task<std::optional<HubTicket>>()>;
/// `forceRefresh` drops the cached token first, so the call exchanges anew.
using BeaconHubTicketProvider = std::function<Task<std::optional<BeaconHubTicket>>(bool forceRefresh)>;

/// Tickets of the agent-session hub from `cache` while `isCurrent` holds. None when the identity
/// stopped being current, the cache was cleared or no exchange is permitted; other failures of
/// the exchange propagate.
HubTicketProvider compassHubTicketProvider(
    std::function<bool()> isCurrent, std::shared_ptr<ServiceTokenCache> cache);
BeaconHubTicketProvider beaconHubTicketProvider(
    std::function<bool()> isCurrent, std::shared_ptr<ServiceTokenCache> cache);

} // namespace pelican
