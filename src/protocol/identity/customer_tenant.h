#pragma once

#include "core/json.h"
#include "protocol/identity/customer_accessible_enterprise.h"
#include "protocol/identity/customer_business_product.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelican {

/// One tenant (for Sable: an account set) of an accessible enterprise.
///   rows[i]: {"sn": "E1", "snName": "一号", "bizTenantUrl": "https://e1.example/sable/",
///             "bizTenantAvailable": true, "obnTenants": [{"saasId": 29, "id": 7,
///             "bizProductType": 2, "bizUnitId": 3, "fullName": "一号批发"}]}
struct CustomerTenant {
    qint64 id = 0;
    CustomerAccessibleEnterprise enterprise;
    qint64 bizProductType = 0;
    std::optional<qint64> bizUnitId;
    std::optional<QString> fullName;
    std::optional<QString> shortName;

    /// Full name, else short name, else the enterprise's name, else "企业 " + its sn.
    QString label() const;
    std::optional<CustomerBusinessProduct> businessProduct() const;
    bool supportsCustomerLogin() const { return businessProduct().has_value(); }

    /// The tenants of an accessible-tenant page in answer order, every product type included.
    /// Strict: throws `FormatError` ("tenant rows expected", "tenant page counts inconsistent",
    /// "duplicate tenant", "unexpected tenant saasId", ...).
    static QList<CustomerTenant> decodeAccessible(const Json& data);

    friend bool operator==(const CustomerTenant&, const CustomerTenant&) = default;
};

} // namespace pelican
