/*
 * Groups a person's tenants into the choices of the enterprise page. Each supported tenant is
 * filed under a key of product type and enterprise sn, and every group then goes through `make`,
 * which checks again that its tenants belong together. The same key text serves as the option's
 * stable key, so grouping and identity follow one rule.
 */
#include "protocol/identity/customer_enterprise_option.h"

#include "protocol/identity/customer_record_read.h"

#include <QHash>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

QString customerOptionKey(CustomerBusinessProduct product, const QString& sn)
{
    // The number contains no colon, so the first colon always ends the type, and different pairs
    // cannot give the same key.
    return QString::number(bizProductType(product)) + u':' + sn;
}

} // namespace

CustomerEnterpriseOption CustomerEnterpriseOption::make(CustomerAccessibleEnterprise enterprise,
    CustomerBusinessProduct product, QList<CustomerTenant> tenants)
{
    bool consistent = !tenants.isEmpty();
    // `businessProduct()` may be none, which never equals `product`, so a tenant of an unsupported
    // product makes the option inconsistent.
    for (const CustomerTenant& tenant : tenants)
        consistent = consistent && tenant.enterprise.sn == enterprise.sn
            && tenant.businessProduct() == product;
    if (!consistent)
        customer_record_read::fail(u"enterprise option tenants inconsistent"_s);
    return { std::move(enterprise), product, std::move(tenants) };
}

QString CustomerEnterpriseOption::label() const
{
    // Only a missing name falls back to the sn; a present one is used as it is.
    return enterprise.snName ? *enterprise.snName : u"企业 "_s + enterprise.sn;
}

QString CustomerEnterpriseOption::stableKey() const
{
    return customerOptionKey(product, enterprise.sn);
}

QList<CustomerEnterpriseOption> customerEnterpriseOptions(const QList<CustomerTenant>& tenants)
{
    // The hash holds positions in `groups`, because its own order is unspecified. Tenants with
    // keys "2:A", "8:B", "2:A" give positions 0, 1, 0, hence two options with "2:A" first.
    QHash<QString, qsizetype> groupOf;
    QList<QList<CustomerTenant>> groups;
    for (const CustomerTenant& tenant : tenants) {
        const auto product = tenant.businessProduct();
        if (!product)
            continue;
        const QString key = customerOptionKey(*product, tenant.enterprise.sn);
        const auto at = groupOf.constFind(key);
        if (at == groupOf.cend()) {
            groupOf.insert(key, groups.size());
            groups.append({ tenant });
        } else {
            groups[*at].append(tenant);
        }
    }
    QList<CustomerEnterpriseOption> options;
    // The first tenant supplies the enterprise data for the whole group. Its product is known to
    // exist, as tenants without one were skipped above.
    for (const auto& group : groups)
        options.append(CustomerEnterpriseOption::make(
            group.first().enterprise, *group.first().businessProduct(), group));
    return options;
}

} // namespace pelican
