#pragma once

#include "protocol/identity/customer_tenant.h"

#include <QList>

namespace pelican {

/// One choice on the enterprise page: an enterprise and product with their tenants.
struct CustomerEnterpriseOption {
    CustomerAccessibleEnterprise enterprise;
    CustomerBusinessProduct product = CustomerBusinessProduct::SableWholesale;
    /// At least one, all of this enterprise and product.
    QList<CustomerTenant> tenants;

    /// Throws `FormatError` "enterprise option tenants inconsistent".
    static CustomerEnterpriseOption make(CustomerAccessibleEnterprise enterprise,
        CustomerBusinessProduct product, QList<CustomerTenant> tenants);

    /// The enterprise's name, else "企业 " + its sn.
    QString label() const;
    /// bizProductType + ":" + enterprise sn.
    QString stableKey() const;
};

/// Options from tenants in order: unsupported products skipped, one option per product and
/// enterprise, in order of first appearance.
QList<CustomerEnterpriseOption> customerEnterpriseOptions(const QList<CustomerTenant>& tenants);

} // namespace pelican
