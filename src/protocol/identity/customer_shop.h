#pragma once

#include "core/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelican {

/// One shop of a Birch enterprise.
///   {"bizUnitId": "3", "bizTenantId": "9", "shopId": "12", "shopName": "一店",
///    "bizUnitShortName": "一部"}
struct CustomerShop {
    QString bizUnitId;
    std::optional<QString> bizUnitFullName;
    std::optional<QString> bizUnitShortName;
    QString shopId;
    QString shopName;

    /// bizUnitId + ":" + shopId.
    QString stableKey() const;
    /// The short name, else the full name.
    QString businessUnitLabel() const;

    /// Strict row: ids are decimal texts without leading zeros in the signed 64-bit range
    /// (numbers refused), a shop name, and at least one business unit name.
    static CustomerShop fromJson(const Json& row);
    /// A page whose "count" equals its rows and its "total" ("shop page counts inconsistent").
    static QList<CustomerShop> decodeList(const Json& data);

    friend bool operator==(const CustomerShop&, const CustomerShop&) = default;
};

/// The shops without repeated `stableKey`, first kept, in order.
QList<CustomerShop> deduplicateCustomerShops(const QList<CustomerShop>& shops);

} // namespace pelican
