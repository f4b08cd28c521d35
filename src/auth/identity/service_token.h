#pragma once

#include <QString>
#include <QStringList>

namespace pelican {

/// A short-lived bearer token of one service audience from the identity service's token
/// exchange. Sample: {"access_token": "…", "audience": "room-service", "expires_in": 900,
/// "scopes": ["im:read", "im:write"]}
struct ServiceToken {
    /// The bearer token (a secret).
    QString accessToken;
    QString audience;
    /// Whole seconds of validity, counted from the request.
    qint64 expiresIn = 0;
    QStringList scopes;

    /// "ServiceToken(audience: a, expiresIn: 900, scopes: 2, accessToken: <redacted>)".
    QString toString() const;

    friend bool operator==(const ServiceToken&, const ServiceToken&) = default;
};

} // namespace pelican
