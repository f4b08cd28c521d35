#pragma once

#include "core/json.h"

#include <QString>

#include <memory>
#include <optional>

namespace pelican {

/// The hub's answer to one command: the operation echoed, whether it succeeded, its error code
/// and its data (any JSON value; none when the hub sent none).
struct BeaconHubCommandResult {
    QString op;
    bool ok = false;
    std::optional<QString> errorCode;
    std::shared_ptr<const Json> data;
};

/// One event of the hub's event stream. Besides the hub's chat events the client itself emits
/// "connection_error" {"reason":"auth_rejected"} and "reconcile" {"reason":"connection_restored"}.
struct BeaconHubEvent {
    std::optional<QString> conversationId;
    QString event;
    std::optional<QString> turnId;
    /// A JSON object, or none.
    std::shared_ptr<const Json> data;
};

} // namespace pelican
