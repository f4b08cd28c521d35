#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// One enterprise a person may enter. An available one has a Sable business URL; an
/// unavailable one has none and names the reason.
struct CustomerAccessibleEnterprise {
    QString sn;
    std::optional<QString> snName;
    std::optional<QString> bizTenantUrl;
    bool bizTenantAvailable = false;
    std::optional<QString> bizTenantUnavailableReason;

    /// Enforces the invariants (`FormatError`: "enterpriseSn must not be blank",
    /// "bizTenantUrl must not be padded", "bizTenantUrl must be an http(s) /sable URL",
    /// "invalid bizTenantUnavailableReason", ...).
    static CustomerAccessibleEnterprise make(QString sn, std::optional<QString> snName,
        std::optional<QString> bizTenantUrl, bool bizTenantAvailable,
        std::optional<QString> bizTenantUnavailableReason);

    friend bool operator==(const CustomerAccessibleEnterprise&, const CustomerAccessibleEnterprise&)
        = default;
};

} // namespace pelican
