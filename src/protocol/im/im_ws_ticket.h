#pragma once

#include "core/json.h"

#include <QString>

namespace pelican {

/// A short-lived ticket for one room channel connection ("/ws.ticket").
/// {"ticket":"t-9f2c","expires_in_seconds":60}
struct ImWsTicket {
    QString ticket;
    /// Not used by the channel: every connection attempt asks for a new ticket.
    qint64 expiresInSeconds = 0;

    /// "ticket" when a text, else ""; "expires_in_seconds" truncated, 0 when absent or null; any
    /// other type there fails with `FormatError`.
    static ImWsTicket fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImWsTicket&) const = default;
};

} // namespace pelican
