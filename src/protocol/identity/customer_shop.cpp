/*
 * Decodes a page of shop rows strictly and offers a separate step that drops repeated shops. The
 * page frame is checked first, then each row goes through fromJson, so one bad row rejects the
 * whole page. Repeats pass the decoder; a caller removes them afterwards by stableKey.
 */
#include "protocol/identity/customer_shop.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "protocol/identity/customer_record_read.h"

#include <QSet>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace read = customer_record_read;

namespace {

// The id stays text; the number conversion only proves that it fits: 9223372036854775807 passes,
// 9223372036854775808 does not. read::expected must not return, as the code after it relies on the
// key being there.
QString readShopId(const Json& row, const char* key)
{
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string() || isUnicodeBlank(json::stringText(*it)))
        read::expected(key);
    const QString text = json::stringText(*it);
    // The digit test is needed because toLongLong alone would accept a sign or surrounding white
    // space. Barring a first digit of zero refuses both "012" and "0".
    const bool digits = !text.isEmpty() && text.at(0) != u'0'
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    bool inRange = false;
    if (digits)
        text.toLongLong(&inRange);
    if (!inRange)
        read::expected(key);
    return text;
}

} // namespace

// Decoded ids hold digits only, so the colon keeps 1:23 apart from 12:3.
QString CustomerShop::stableKey() const { return bizUnitId + u':' + shopId; }

QString CustomerShop::businessUnitLabel() const
{
    return bizUnitShortName ? *bizUnitShortName : unicodeTrim(bizUnitFullName.value_or(QString()));
}

CustomerShop CustomerShop::fromJson(const Json& value)
{
    const Json& row = read::requireObject(value);
    CustomerShop shop;
    shop.bizUnitId = readShopId(row, "bizUnitId");
    // Checked but not kept: a row without a valid tenant id is refused.
    readShopId(row, "bizTenantId");
    shop.shopId = readShopId(row, "shopId");
    shop.shopName = read::requireText(row, "shopName");
    shop.bizUnitFullName = read::optionalText(row, "bizUnitFullName");
    shop.bizUnitShortName = read::optionalText(row, "bizUnitShortName");
    if (!shop.bizUnitFullName && !shop.bizUnitShortName)
        read::fail(u"business unit name expected"_s);
    return shop;
}

QList<CustomerShop> CustomerShop::decodeList(const Json& value)
{
    const Json& data = read::requireObject(value);
    const auto rows = data.find("rows");
    if (rows == data.end() || !rows->is_array())
        read::fail(u"shop rows expected"_s);
    const qint64 count = read::requireInteger(data, "count", 0);
    const qint64 total = read::requireInteger(data, "total", 0);
    // Two rows with count 2 and total 5 fail here, so a partial page is not taken for the full
    // list.
    if (count != qint64(rows->size()) || total != count)
        read::fail(u"shop page counts inconsistent"_s);
    QList<CustomerShop> shops;
    for (const Json& row : *rows)
        shops.append(fromJson(row));
    return shops;
}

QList<CustomerShop> deduplicateCustomerShops(const QList<CustomerShop>& shops)
{
    QSet<QString> seen;
    QList<CustomerShop> kept;
    for (const CustomerShop& shop : shops) {
        if (!seen.contains(shop.stableKey())) {
            seen.insert(shop.stableKey());
            kept.append(shop);
        }
    }
    return kept;
}

} // namespace pelican
