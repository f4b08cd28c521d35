/*
 * Checks how customer login records are decoded from JSON: the session, pages of enterprises with
 * their tenants, and pages of shops. Failures are compared by exact message, so the cases also fix
 * which rule is reported for an input. Decoded tenants then go to customerEnterpriseOptions and
 * decoded shops to deduplicateCustomerShops, so both helpers work on values the decoders have
 * already accepted.
 */
#include "core/errors.h"
#include "protocol/identity/customer_enterprise_option.h"
#include "protocol/identity/customer_session.h"
#include "protocol/identity/customer_shop.h"
#include "protocol/identity/customer_tenant.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::messageOf;
using test::parse;

QString sessionFailure(const char* text)
{
    return messageOf([text] { CustomerSession::fromJson(parse(text)); });
}

/// A tenant page of one available enterprise "E1" whose tenants are `tenants` (JSON text).
Json tenantPage(const char* tenants, int count = 1, int total = 1)
{
    Json page = parse(
        R"({"rows":[{"sn":"E1","snName":"一号","bizTenantUrl":"https://e1.example/api/sable/x",)"
        R"("bizTenantAvailable":true,"obnTenants":[]}]})");
    page["rows"][0]["obnTenants"] = Json::parse(tenants);
    // The count covers enterprise rows, not tenants: three tenants in the single row still go with
    // a count of 1. The total may be larger than the count.
    page["count"] = count;
    page["total"] = total;
    return page;
}

QString pageFailure(const Json& page)
{
    return messageOf([&page] { CustomerTenant::decodeAccessible(page); });
}

TEST(CustomerSessionTest, FirstPresentKeyWinsAndRulesAreStrict)
{
    // With no guid present, userId supplies it, and code supplies the mobile number. The text "42"
    // and the number 29.0 are both read as whole numbers, and sessionId is trimmed.
    const auto session = CustomerSession::fromJson(
        parse(R"({"sessionId":" uc-1 ","userId":"42","saasId":29.0,"code":"13800000000",)"
              R"("userName":"王芳","bizUnitId":0,"extProps":{"_cid":"c-9","bizTenantSn":"T1"}})"));
    EXPECT_EQ(session.sessionId, u"uc-1"_s);
    EXPECT_EQ(session.guid, 42);
    EXPECT_EQ(session.mobile, u"13800000000"_s);
    EXPECT_EQ(session.displayName, u"王芳"_s);
    EXPECT_EQ(session.cid, u"c-9"_s);
    // Zero is kept as a real business unit and not taken for a missing one, whereas a tenantId of
    // 0 is refused below.
    EXPECT_EQ(session.bizUnitId, 0);
    EXPECT_EQ(session.bizTenantSn, u"T1"_s);
    EXPECT_FALSE(session.tenantId);

    // A guid that is present but unreadable is an error; decoding does not fall through to the
    // usable userId.
    EXPECT_EQ(sessionFailure(R"({"sessionId":"s","guid":"x","userId":4,"saasId":29})"),
        u"guid expected"_s);
    EXPECT_EQ(sessionFailure(R"({"sessionId":"s","guid":4,"saasId":15})"), u"unexpected saasId"_s);
    EXPECT_EQ(sessionFailure(R"({"sessionId":"s","guid":4,"saasId":29,"tenantId":0})"),
        u"tenantId expected"_s);
    EXPECT_EQ(sessionFailure(R"({"guid":4,"saasId":29})"), u"sessionId expected"_s);
    EXPECT_EQ(sessionFailure(R"([1])"), u"object expected"_s);
    // extProps sent as JSON text is not parsed. The session still decodes, just without a cid.
    const auto textExt = CustomerSession::fromJson(
        parse(R"({"sessionId":"s","guid":4,"saasId":29,"extProps":"{\"_cid\":\"c\"}"})"));
    EXPECT_FALSE(textExt.cid);
}

TEST(CustomerTenantTest, AccessiblePagesDecodeStrictly)
{
    const auto tenants = CustomerTenant::decodeAccessible(tenantPage(
        R"([{"saasId":29,"id":7,"bizProductType":2,"bizUnitId":0},{"saasId":"29","id":8,"bizProductType":8,"shortName":"简"},)"
        R"({"saasId":29,"id":9,"bizProductType":5}])",
        1, 5));
    ASSERT_EQ(tenants.size(), 3);
    // The label is the tenant's own short name if it has one, otherwise the enterprise name.
    EXPECT_EQ(tenants[0].label(), u"一号"_s);
    EXPECT_EQ(tenants[1].label(), u"简"_s);
    EXPECT_EQ(tenants[0].bizUnitId, 0);
    EXPECT_FALSE(tenants[2].supportsCustomerLogin());

    const auto options = customerEnterpriseOptions(tenants);
    // The tenant with product type 5 does not support customer login and drops out, leaving two of
    // three. The keys join product type and enterprise sn, so one enterprise can appear once per
    // product.
    ASSERT_EQ(options.size(), 2);
    EXPECT_EQ(options[0].stableKey(), u"2:E1"_s);
    EXPECT_EQ(options[1].stableKey(), u"8:E1"_s);
    EXPECT_EQ(options[0].label(), u"一号"_s);

    const char* one = R"([{"saasId":29,"id":7,"bizProductType":2}])";
    EXPECT_EQ(pageFailure(tenantPage(one, 2, 2)), u"tenant page counts inconsistent"_s);
    // A different product type does not make a repeated tenant id distinct.
    EXPECT_EQ(
        pageFailure(tenantPage(
            R"([{"saasId":29,"id":7,"bizProductType":2},{"saasId":29,"id":7,"bizProductType":8}])")),
        u"duplicate tenant"_s);
    EXPECT_EQ(pageFailure(tenantPage(R"([{"saasId":28,"id":7,"bizProductType":2}])")),
        u"unexpected tenant saasId"_s);

    // Padding in the URL is refused, not trimmed, and /sables/ does not pass for /sable. An
    // unavailable enterprise may have a null URL but not an empty one, and must give a recognised
    // reason; an available one must give none.
    const QList<std::pair<const char*, QString>> enterprises = {
        { R"({"bizTenantUrl":"https://e1.example/sable/ "})",
            u"bizTenantUrl must not be padded"_s },
        { R"({"bizTenantUrl":"https://e1.example/sables/"})",
            u"bizTenantUrl must be an http(s) /sable URL"_s },
        { R"({"bizTenantUrl":"","bizTenantAvailable":false,"bizTenantUnavailableReason":"biz_tenant_url_missing"})",
            u"bizTenantUrl expected"_s },
        { R"({"bizTenantUrl":null,"bizTenantAvailable":false})",
            u"invalid bizTenantUnavailableReason"_s },
        { R"({"bizTenantUrl":null,"bizTenantAvailable":true})", u"bizTenantUrl expected"_s },
        { R"({"bizTenantAvailable":"true"})", u"bizTenantAvailable expected"_s },
        { R"({"bizTenantUnavailableReason":"x"})",
            u"available enterprise must not have an unavailable reason"_s },
    };
    for (const auto& [patch, message] : enterprises) {
        SCOPED_TRACE(patch);
        Json page = tenantPage(one);
        // update replaces just the keys named in the patch, so the rest of the row stays valid and
        // cannot cause the failure.
        page["rows"][0].update(parse(patch));
        EXPECT_EQ(pageFailure(page), message);
    }
    Json unavailable = tenantPage(one);
    unavailable["rows"][0].update(parse(
        R"({"bizTenantUrl":null,"bizTenantAvailable":false,"bizTenantUnavailableReason":"biz_tenant_url_invalid"})"));
    EXPECT_FALSE(CustomerTenant::decodeAccessible(unavailable)[0].enterprise.bizTenantAvailable);
}

TEST(CustomerShopTest, ShopRowsNeedCanonicalIdTextsAndDeduplicateByKey)
{
    const char* row
        = R"({"bizUnitId":"3","bizTenantId":"9","shopId":"12","shopName":" 一店 ","bizUnitFullName":" 一部全称 "})";
    Json page = parse(R"({"rows":[],"count":2,"total":2})");
    page["rows"].push_back(parse(row));
    // The same row is added twice on purpose: decodeList keeps both, and removing repeats is a
    // separate step keyed on unit and shop, here 3:12.
    page["rows"].push_back(parse(row));
    const auto shops = CustomerShop::decodeList(page);
    ASSERT_EQ(shops.size(), 2);
    EXPECT_EQ(shops[0].shopName, u"一店"_s);
    EXPECT_EQ(shops[0].stableKey(), u"3:12"_s);
    EXPECT_EQ(shops[0].businessUnitLabel(), u"一部全称"_s);
    EXPECT_EQ(deduplicateCustomerShops(shops).size(), 1);

    // Unlike a tenant page, a shop page must be complete, so a total of 5 with a count of 2 is
    // refused.
    page["total"] = 5;
    EXPECT_EQ(
        messageOf([&page] { CustomerShop::decodeList(page); }), u"shop page counts inconsistent"_s);

    // Ids must be text without leading zeros and within range; the 20-digit one exceeds 64 bits.
    // update writes the null into the row and does not erase the key.
    const QList<std::pair<const char*, QString>> rows = {
        { R"({"shopId":12})", u"shopId expected"_s },
        { R"({"shopId":"012"})", u"shopId expected"_s },
        { R"({"shopId":"99999999999999999999"})", u"shopId expected"_s },
        { R"({"bizUnitFullName":null})", u"business unit name expected"_s },
    };
    for (const auto& [patch, message] : rows) {
        SCOPED_TRACE(patch);
        Json shop = parse(row);
        shop.update(parse(patch));
        EXPECT_EQ(messageOf([&shop] { CustomerShop::fromJson(shop); }), message);
    }
}

} // namespace
} // namespace pelican
