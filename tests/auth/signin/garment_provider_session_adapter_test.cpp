/*
 * Checks how a user centre session and the chosen garment tenant become a Sable or a Birch login
 * outcome, depending on the tenant's product type. adapt answers directly and refuses by throwing,
 * so adaptFailure turns the throw into a value whose kind, text and status can be compared. The
 * builders give a usable session and tenant by default, and the failing cases change one input at
 * a time.
 */
#include "auth/signin/business_auth_exception.h"
#include "auth/signin/garment_provider_session_adapter.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

// Carries one parameter that has to survive and an old _cid that has to be replaced.
const QString kGateway = u"https://sable.example/sable/api.do?x=1&_cid=old"_s;

CustomerTenant garmentTenant(qint64 productType, std::optional<qint64> bizUnitId = 12)
{
    return { 7,
        CustomerAccessibleEnterprise::make(
            u"E1"_s, u"一号"_s, u"https://e1.example/sable/"_s, true, std::nullopt),
        productType, bizUnitId, std::nullopt, std::nullopt };
}

// The & in cid would split the query in two if it went into the gateway address unescaped.
// bizUnitId is 0 here and 12 on the tenant, so a result shows which of them was used.
CustomerSession garmentSession(
    std::optional<QString> cid = u"c&1"_s, std::optional<qint64> bizUnitId = 0)
{
    return CustomerSession::make(
        u"uc-1"_s, 42, 29, 7, u"13800000000"_s, std::nullopt, cid, bizUnitId);
}

BusinessAuthException adaptFailure(const GarmentProviderSessionAdapter& adapter,
    const CustomerSession& session, const CustomerTenant& tenant)
{
    try {
        adapter.adapt(session, std::nullopt, tenant);
    } catch (const BusinessAuthException& e) {
        return e;
    }
    // ADD_FAILURE marks the test as failed but does not stop it, so a placeholder exception is
    // returned for the caller's checks to run on.
    ADD_FAILURE() << "did not fail";
    return BusinessAuthException(BusinessAuthErrorKind::InvalidInput, QString());
}

TEST(GarmentProviderSessionAdapterTest, SableTenantsGetTheGatewayOfTheirCompany)
{
    const GarmentProviderSessionAdapter adapter(kGateway, u"https://birch.example"_s);
    const auto ready = adapter.adapt(garmentSession(), std::nullopt, garmentTenant(2));
    const auto& sable = std::get<SableBusinessLoginOutcome>(ready.outcome);
    EXPECT_EQ(sable.stableSubject(), u"sable-user:42"_s);
    // The account set comes from the tenant; the session's own value, 0, is not used.
    EXPECT_EQ(sable.session.bizUnitId, 12);
    EXPECT_EQ(sable.session.displayName, u"一号"_s);
    EXPECT_EQ(sable.session.bizTenantSn, u"E1"_s);
    const QUrl gateway(sable.session.selectedSableBaseUrl);
    const QUrlQuery query(gateway);
    // Comparing the whole list proves that the old value is gone and not merely followed by the
    // new one.
    EXPECT_EQ(query.allQueryItemValues(u"_cid"_s, QUrl::FullyDecoded), QStringList { u"c&1"_s });
    EXPECT_EQ(query.queryItemValue(u"x"_s), u"1"_s);
    EXPECT_EQ(sable.session.sableBaseUrls, QStringList { sable.session.selectedSableBaseUrl });

    // A missing account set and a missing cid both count as an incomplete answer from the service,
    // not as bad input from the user.
    const auto noUnit = adaptFailure(adapter, garmentSession(), garmentTenant(2, std::nullopt));
    EXPECT_EQ(noUnit.message(), u"登录信息不完整，请重新登录"_s);
    EXPECT_EQ(noUnit.statusCode(), 502);
    EXPECT_EQ(adaptFailure(adapter, garmentSession(std::nullopt), garmentTenant(2)).kind(),
        BusinessAuthErrorKind::BadResponse);
    const auto other = adaptFailure(adapter, garmentSession(), garmentTenant(5));
    EXPECT_EQ(other.message(), u"该账号不能登录鹈鹕AI"_s);
    EXPECT_EQ(other.statusCode(), 403);
    // An address without a scheme is treated like one that was not set. The constructor accepts
    // it, and the failure appears when a Sable tenant is adapted.
    const GarmentProviderSessionAdapter unset(
        u"sable.example/api.do"_s, u"https://birch.example"_s);
    const auto unconfigured = adaptFailure(unset, garmentSession(), garmentTenant(2));
    EXPECT_EQ(unconfigured.message(), u"业务方接口未配置"_s);
    EXPECT_EQ(unconfigured.statusCode(), 503);
}

TEST(GarmentProviderSessionAdapterTest, BirchTenantsCarryTheShopOnlyWhenGiven)
{
    const GarmentProviderSessionAdapter adapter(kGateway, u"https://birch.example"_s);
    const auto plain = adapter.adapt(garmentSession(), std::nullopt, garmentTenant(8));
    const auto& birch = std::get<BirchBusinessLoginOutcome>(plain.outcome).session;
    EXPECT_EQ(birch.account, u"13800000000"_s);
    // The address is the enterprise's own, not the Birch address given to the adapter.
    EXPECT_EQ(birch.erpBaseUrl, u"https://e1.example/sable/"_s);
    EXPECT_EQ(birch.simSessionId, u"uc-1"_s);
    EXPECT_FALSE(birch.shopName);

    const CustomerShop shop { u"3"_s, std::nullopt, u"部"_s, u"12"_s, u"一店"_s };
    const auto withShop = adapter.adapt(garmentSession(), shop, garmentTenant(8));
    const auto& shopped = std::get<BirchBusinessLoginOutcome>(withShop.outcome).session;
    EXPECT_EQ(shopped.enterpriseSn, u"E1"_s);
    EXPECT_EQ(shopped.shopName, u"一店"_s);

    // The mobile becomes the Birch account, so a session without one cannot be adapted.
    auto noMobile = garmentSession();
    noMobile.mobile.reset();
    EXPECT_EQ(adaptFailure(adapter, noMobile, garmentTenant(8)).kind(),
        BusinessAuthErrorKind::BadResponse);
}

} // namespace
} // namespace pelican
