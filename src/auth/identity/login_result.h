#pragma once

#include "auth/identity/me.h"
#include "core/json.h"
#include "auth/identity/hub_config.h"

#include <QString>

#include <optional>

namespace pelican {

/// The outcome of a CRM sign-in or of loading stored CRM credentials. A result with an app
/// session is a v2 login; one without is a legacy team login (agent-hub credentials only).
struct LoginResult {
    /// The opaque app session (a secret); none for a legacy team login.
    std::optional<QString> appSession;
    /// The identity service address that accepts the session (a secret); none for a legacy
    /// team login.
    std::optional<QString> identityApiUrl;
    Me me;
    std::optional<HubConfig> hubConfig;

    bool isV2() const { return appSession.has_value(); }

    /// Trims and checks the session and the address (http or https, a host, a path ending in
    /// "/api.do", no user info, query or fragment) and decodes the identity strictly. Hub
    /// settings are kept only for an identity with the compass capability. Throws
    /// `FormatError` ("app_session is missing", "identity_api_url is invalid" or the identity's).
    static LoginResult v2(QString appSession, QString identityApiUrl, const Json& meJson,
        std::optional<HubConfig> hubConfig = std::nullopt);
    /// A sign-in that produced only agent-hub credentials: a team identity named by the hub
    /// user id.
    static LoginResult legacyTeam(HubConfig hubConfig);

    /// Text form for diagnostics; secrets show as "<redacted>".
    QString toString() const;
};

} // namespace pelican
