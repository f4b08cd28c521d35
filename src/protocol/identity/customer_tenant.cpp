/*
 * Flattens a page of enterprises with nested tenants into one list of tenants. Each row is read
 * into one enterprise, which is copied into the tenants listed under it. A single bad row or entry
 * rejects the page, while a product type without a matching business product is kept and only
 * shows up later through businessProduct.
 */
#include "protocol/identity/customer_tenant.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/identity/customer_record_read.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace read = customer_record_read;

namespace {

CustomerAccessibleEnterprise readTenantEnterprise(const Json& row)
{
    const QString sn = read::requireText(row, "sn");
    const auto snName = read::optionalText(row, "snName");
    std::optional<QString> url;
    // optionalText serves here only as a check that refuses a present but unusable URL; the value
    // stored is the string as it stands in the JSON.
    if (read::isPresent(row, "bizTenantUrl")) {
        if (!read::optionalText(row, "bizTenantUrl"))
            read::expected("bizTenantUrl");
        url = json::stringText(row["bizTenantUrl"]);
    }
    // A missing flag is an error; it is not read as unavailable.
    const auto available = row.find("bizTenantAvailable");
    if (available == row.end() || !available->is_boolean())
        read::expected("bizTenantAvailable");
    return CustomerAccessibleEnterprise::make(sn, snName, url, available->get<bool>(),
        read::optionalText(row, "bizTenantUnavailableReason"));
}

} // namespace

// Each step tests whether a name is set, not whether it is empty.
QString CustomerTenant::label() const
{
    if (fullName)
        return *fullName;
    if (shortName)
        return *shortName;
    if (enterprise.snName)
        return *enterprise.snName;
    return u"企业 "_s + enterprise.sn;
}

std::optional<CustomerBusinessProduct> CustomerTenant::businessProduct() const
{
    return customerBusinessProductFromType(bizProductType);
}

QList<CustomerTenant> CustomerTenant::decodeAccessible(const Json& value)
{
    const Json& data = read::requireObject(value);
    const auto rows = data.find("rows");
    if (rows == data.end() || !rows->is_array())
        read::fail(u"tenant rows expected"_s);
    const qint64 count = read::requireInteger(data, "count", 0);
    const qint64 total = read::requireInteger(data, "total", 0);
    // Unlike on a shop page, total may exceed count: 2 rows with count 2 and total 5 pass, total 1
    // fails.
    if (count != qint64(rows->size()) || total < count)
        read::fail(u"tenant page counts inconsistent"_s);

    QList<CustomerTenant> tenants;
    // Declared outside the row loop, so the same tenant id under two enterprises is refused too.
    QSet<qint64> seen;
    for (const Json& rowValue : *rows) {
        const Json& row = read::requireObject(rowValue);
        const CustomerAccessibleEnterprise enterprise = readTenantEnterprise(row);
        const auto entries = row.find("obnTenants");
        if (entries == row.end() || !entries->is_array())
            read::expected("obnTenants");
        for (const Json& entryValue : *entries) {
            const Json& entry = read::requireObject(entryValue);
            if (read::requireInteger(entry, "saasId", 1) != 29)
                read::fail(u"unexpected tenant saasId"_s);
            const qint64 id = read::requireInteger(entry, "id", 1);
            if (seen.contains(id))
                read::fail(u"duplicate tenant"_s);
            seen.insert(id);
            const qint64 productType = read::requireInteger(entry, "bizProductType", 1);
            // Read only to refuse a bad value; the result is dropped.
            read::optionalInteger(entry, "bizTenantId", 0);
            const auto bizUnitId = read::optionalInteger(entry, "bizUnitId", 0);
            // The values follow the member order of CustomerTenant; id and product type are both
            // qint64, so swapping them would still compile.
            tenants.append({ id, enterprise, productType, bizUnitId,
                read::optionalText(entry, "fullName"), read::optionalText(entry, "shortName") });
        }
    }
    return tenants;
}

} // namespace pelican
