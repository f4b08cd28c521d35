#pragma once

#include "auth/identity/capabilities.h"
#include "auth/identity/principal.h"
#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace pelican {

/// The signed-in identity as the identity service returns it. Sample:
///   {"principal": {"sub": "staff:42", "principal_type": "staff", "staff_id": 42},
///    "roles": ["staff"], "capabilities": {"im": true, "compass": false}, "asr_token": "…"}
struct Me {
    Principal principal;
    /// In the received order ("staff", "team_member", "app_review").
    QStringList roles;
    Capabilities capabilities;
    /// The speech-recognition token issued with the identity (a secret).
    std::optional<QString> asrToken;

    /// Strict decoding of a staff, team or app-review identity. Throws `FormatError` with a
    /// fixed message ("me shape is invalid", "app review identity is invalid", ...) that never
    /// carries a field value.
    static Me fromJsonStrict(const Json& json);
    /// {"principal", "roles", "capabilities"} and "asr_token" only when present.
    Json toJson() const;
    /// Text form for diagnostics; the speech token shows as "<redacted>".
    QString toString() const;

    /// Equality by encoding.
    friend bool operator==(const Me& a, const Me& b);
};

} // namespace pelican
