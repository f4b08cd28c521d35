// The stand-in's garment user centre driven by the client's own user-centre client over real
// sockets: it must refuse what the real one refuses, or the garment road proves nothing.

#include "auth/signin/customer_api_exception.h"
#include "auth/signin/customer_user_center_client.h"
#include "protocol/identity/customer_shop.h"
#include "stand_in/stand_in_garment.h"
#include "stand_in/stand_in_server.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::StandInServer;

CustomerApiFailureKind failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CustomerApiException& e) {
        return e.kind();
    }
    ADD_FAILURE() << "the call must be refused";
    return CustomerApiFailureKind::BadResponse;
}

TEST(StandInGarmentTest, SessionsComeFromACodeLoginAndEveryLaterCallChecksThem)
{
    StandInServer server;
    CustomerUserCenterClient centre(server.origin() + u"/confc/"_s);
    const QString mobile = server.signInPerson().mobile;
    const QString code = QString::fromLatin1(StandInServer::kSignInCode);

    // No code sent yet, a wrong code, an unknown phone.
    EXPECT_EQ(failureOf([&] { test::await(centre.login(mobile, code)); }), CustomerApiFailureKind::Unauthorized);
    test::await(centre.sendCaptcha(mobile));
    EXPECT_EQ(failureOf([&] { test::await(centre.login(mobile, u"135790"_s)); }), CustomerApiFailureKind::Unauthorized);
    EXPECT_EQ(failureOf([&] { test::await(centre.sendCaptcha(u"13900000000"_s)); }),
        CustomerApiFailureKind::UnsupportedBusinessProduct);

    const CustomerSession session = test::await(centre.login(mobile, code));
    EXPECT_EQ(session.mobile, mobile);
    const QList<CustomerTenant> tenants = test::await(centre.accessibleTenants(session));
    ASSERT_EQ(tenants.size(), 4);
    EXPECT_EQ(failureOf([&] { test::await(centre.currentUserShops(session)); }), CustomerApiFailureKind::Forbidden)
        << "no shops before the switch into a Birch account set";

    // The Birch account set: its shops as listed, a failure once when asked for.
    const CustomerSession birch = test::await(centre.selectTenant(session, 81));
    EXPECT_EQ(birch.tenantId, 81);
    EXPECT_EQ(birch.bizTenantSn, u"E3001"_s);
    server.garment().failNextShopList();
    EXPECT_EQ(failureOf([&] { test::await(centre.currentUserShops(birch)); }), CustomerApiFailureKind::Unavailable);
    const QList<CustomerShop> shops = test::await(centre.currentUserShops(birch));
    EXPECT_EQ(shops.size(), 3);
    EXPECT_EQ(deduplicateCustomerShops(shops).size(), 2);
    EXPECT_EQ(failureOf([&] { test::await(centre.selectTenant(session, 91)); }), CustomerApiFailureKind::Unavailable)
        << "the closed enterprise's account set cannot be entered";

    // After logout the session opens nothing.
    test::await(centre.logout(birch));
    EXPECT_EQ(server.garment().liveSessions(), 0);
    EXPECT_EQ(failureOf([&] { test::await(centre.accessibleTenants(session)); }), CustomerApiFailureKind::Unauthorized);
    EXPECT_TRUE(server.issuedSecrets().contains(session.sessionId));
}

} // namespace
} // namespace pelican
