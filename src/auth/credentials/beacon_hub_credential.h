#pragma once

#include "core/json.h"

#include <QString>

namespace pelican {

/// What the Beacon hub accepts as the credential of one staff member. Immutable value; `token`
/// is a secret. Stored record:
///   {"hub_url": "wss://beacon.example/ws", "client_id": "pelican-staff-42", "token": "…",
///    "instance_id": "pelican-…", "staff_id": "42"}
struct BeaconHubCredential {
    QString hubUrl;
    QString clientId;
    QString token;
    QString instanceId;
    QString staffId;

    /// Validates, in this order: `hubUrl` (at most 2048 bytes; "wss", or "ws" on a loopback
    /// host; a host; no user info, query or fragment; path "/ws"), `clientId` (128 bytes),
    /// `token` (4096), `instanceId` (128), `staffId` (32 bytes of `^[1-9][0-9]*$`). Each is opaque
    /// text: non-empty, trimmed, no control character. Throws `FormatError` "invalid <field>"
    /// or "invalid Beacon Hub URL".
    static BeaconHubCredential make(
        QString clientId, QString hubUrl, QString instanceId, QString staffId, QString token);

    /// Throws `FormatError` "invalid staffId" unless `staffId` is a positive decimal without a
    /// leading zero, of at most 32 bytes.
    static void checkStaffId(const QString& staffId);
    /// Throws `FormatError` "invalid <name>" unless `value` is opaque text of at most `maxBytes`
    /// UTF-8 bytes.
    static void checkOpaque(const QString& value, const char* name, qsizetype maxBytes);

    /// The stored record, keys in the order above.
    Json toJson() const;
    /// Text form for diagnostics; the token shows as "<redacted>".
    QString toString() const;

    friend bool operator==(const BeaconHubCredential&, const BeaconHubCredential&) = default;
};

} // namespace pelican
