/*
 * Checks which sign-in client the registry hands out for a provider, when it refuses to switch,
 * and how failures of AuthApi are turned into BusinessAuthException. The registry either builds
 * its clients from an AuthApi or calls a factory passed in, which lets a test count how many are
 * made. No login is run here; the mapping is called directly with constructed exceptions.
 */
#include "auth/signin/auth_api.h"
#include "auth/signin/auth_exception.h"
#include "auth/signin/birch_business_auth_client.h"
#include "auth/signin/business_auth_exception.h"
#include "auth/signin/business_provider_registry.h"
#include "auth/signin/crm_business_auth_client.h"
#include "auth/signin/sable_business_auth_client.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using AuthKind = BusinessAuthErrorKind;

TEST(BusinessProviderRegistryTest, OneClientPerProviderAndOnlyAllowedProviders)
{
    // The default configuration allows each of the three providers requested below.
    BusinessProviderRegistry open(PelicanProviderBuildConfig {},
        std::shared_ptr<AuthApi>(new AuthApi(u"https://hub.example"_s, u"19999999999"_s)));
    const auto birch = open.authClientFor(BusinessProviderCode::Birch);
    // Asking twice must give the same object, so state kept in a client survives between calls.
    EXPECT_EQ(open.authClientFor(BusinessProviderCode::Birch), birch);
    EXPECT_TRUE(dynamic_cast<BirchBusinessAuthClient*>(birch.get()));
    EXPECT_TRUE(dynamic_cast<SableBusinessAuthClient*>(
        open.authClientFor(BusinessProviderCode::Sable).get()));
    EXPECT_TRUE(
        dynamic_cast<CrmBusinessAuthClient*>(open.authClientFor(BusinessProviderCode::Crm).get()));

    int made = 0;
    // Pinned to Crm with switching turned off. The factory counts its calls, and the client it
    // would return is just a placeholder.
    BusinessProviderRegistry fixed(PelicanProviderBuildConfig { BusinessProviderCode::Crm, false },
        [&made](BusinessProviderCode) -> std::shared_ptr<BusinessAuthClient> {
            ++made;
            return std::make_shared<BirchBusinessAuthClient>(nullptr);
        });
    EXPECT_EQ(fixed.selectProvider(BusinessProviderCode::Crm), BusinessProviderCode::Crm);
    // Caught by hand because kind and text are both checked; ADD_FAILURE reports the case where
    // nothing is thrown.
    try {
        fixed.authClientFor(BusinessProviderCode::Sable);
        ADD_FAILURE();
    } catch (const BusinessProviderRegistryException& e) {
        EXPECT_EQ(e.kind(), BusinessProviderRegistryErrorKind::ProviderSwitchForbidden);
        EXPECT_EQ(e.toString(),
            u"BusinessProviderRegistryException(BusinessProviderRegistryErrorKind."
            u"providerSwitchForbidden): 正式包不允许切换业务方"_s);
    }
    EXPECT_THROW(
        fixed.selectProvider(BusinessProviderCode::Birch), BusinessProviderRegistryException);
    // Neither selecting a provider nor a refused request builds a client: the check comes before
    // the factory.
    EXPECT_EQ(made, 0);
}

TEST(CrmBusinessAuthClientTest, AuthFailuresMapByStatusKeepingTextAndStatus)
{
    // Status 0 is how AuthApi reports network failures, so it maps to Unavailable. 502 occurs
    // twice and is decided by its text: the contract failure text means BadResponse, another one
    // Unavailable. Rewording that text in AuthApi would therefore change the kind here.
    const QList<std::tuple<int, QString, AuthKind>> cases = {
        { 0, u"网络异常"_s, AuthKind::Unavailable },
        { 400, u"手机号格式错误"_s, AuthKind::InvalidInput },
        { 401, u"验证码不正确或已过期"_s, AuthKind::Unauthorized },
        { 403, u"无权"_s, AuthKind::Unauthorized },
        { 429, u"频繁"_s, AuthKind::RateLimited },
        { 404, u"找不到"_s, AuthKind::BadResponse },
        { 502, u"服务返回数据异常，请稍后再试"_s, AuthKind::BadResponse },
        { 502, u"服务暂不可用，请稍后再试"_s, AuthKind::Unavailable },
        { 503, u"x"_s, AuthKind::Unavailable },
    };
    for (const auto& [status, text, kind] : cases) {
        SCOPED_TRACE(status);
        const auto mapped = CrmBusinessAuthClient::mapFailure(AuthException(status, text));
        EXPECT_EQ(mapped.kind(), kind);
        EXPECT_EQ(mapped.message(), text);
        EXPECT_EQ(mapped.statusCode(), status);
        EXPECT_FALSE(mapped.sessionConflict());
    }
    EXPECT_EQ(BusinessAuthException(AuthKind::Unavailable, u"t"_s, 503).toString(),
        u"BusinessAuthException(kind: BusinessAuthErrorKind.unavailable, statusCode: 503): t"_s);
    // Without a status the statusCode part is left out entirely.
    EXPECT_EQ(BusinessAuthException(AuthKind::BadResponse, u"t"_s).toString(),
        u"BusinessAuthException(kind: BusinessAuthErrorKind.badResponse): t"_s);
}

} // namespace
} // namespace pelican
