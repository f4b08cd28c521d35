#pragma once

#include "core/json.h"
#include "core/json_object.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelican {

/// A signed-in Sable person: the user-centre session and the Sable business servers.
///   {"sessionId": "s-1", "userId": "42", "displayName": "王芳", "bizUnitId": 7,
///    "bizTenantSn": null, "sableBaseUrls": ["https://a.example/sable/"], ...}
struct SableBusinessSession {
    QString sessionId;
    QString userId;
    QString displayName;
    qint64 bizUnitId = 0;
    /// Kept as given (not validated).
    std::optional<QString> bizTenantSn;
    /// At least one; trimmed http(s) URLs, duplicates dropped, first kept.
    QStringList sableBaseUrls;
    /// One entry of `sableBaseUrls`.
    QString selectedSableBaseUrl;

    /// Trims and validates in field order: `FormatError` ("sessionId must not be blank",
    /// "bizUnitId must be positive", "sableBaseUrl must be an http(s) URL", "sableBaseUrls is
    /// empty", ...), `ArgumentError` "selectedSableBaseUrl" when the selection is not listed.
    static SableBusinessSession make(QString sessionId, QString userId, QString displayName,
        qint64 bizUnitId, std::optional<QString> bizTenantSn, QStringList sableBaseUrls,
        QString selectedSableBaseUrl);

    friend bool operator==(const SableBusinessSession&, const SableBusinessSession&) = default;
};

/// One account set offered after a Sable login; `raw` is the row as the user centre sent it
/// and goes back when the set is chosen.
struct SableAccessibleTenant {
    qint64 bizUnitId = 0;
    QString label;
    Json raw;

    /// Throws `FormatError` for a non-positive id or a blank label ("label must not be blank").
    static SableAccessibleTenant make(qint64 bizUnitId, QString label, Json raw);
};

/// What a Sable code login gives: the session and, when the person has several account sets,
/// the sets to choose from (empty otherwise).
struct SableLoginExchange {
    SableBusinessSession session;
    QList<SableAccessibleTenant> accessibleTenants;
};

} // namespace pelican
