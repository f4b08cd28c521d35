#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// A signed-in Birch person: the Birch API and ERP addresses, the account, the two session ids
/// the servers issued and, after a garment sign-in, the shop.
struct BirchBusinessSession {
    QString apiBaseUrl;
    QString erpBaseUrl;
    QString account;
    QString sessionId;
    QString simSessionId;
    /// The enterprise of the shop; present exactly when `shopName` is.
    std::optional<QString> enterpriseSn;
    std::optional<QString> shopName;

    /// Trims every text and validates in order: both addresses http(s) URLs ("erpBaseUrl must
    /// be an http(s) URL"), account and ids not blank, shop fields absent or not blank and
    /// given together ("enterpriseSn and shopName must be supplied together"). `FormatError`.
    static BirchBusinessSession make(QString account, QString apiBaseUrl, QString erpBaseUrl,
        QString sessionId, QString simSessionId, std::optional<QString> enterpriseSn = std::nullopt,
        std::optional<QString> shopName = std::nullopt);

    /// "erp-account:" + ERP address + ":" + account: the same for every session of the account
    /// on that ERP server.
    QString stableSubject() const;

    friend bool operator==(const BirchBusinessSession&, const BirchBusinessSession&) = default;
};

} // namespace pelican
