/*
 * Drives the garment sign-in end to end: a HomePage runs against a loopback user centre, a phone
 * login goes in through the page's own login inputs, and the resulting screens, controller state
 * and error texts are checked. After the login the flow goes on by itself to the tenant list, the
 * tenant switch and, for Birch, the shop list, so a test sets the answers for those steps before
 * it calls login(). The fake centre holds one answer per action, and setting an action again
 * replaces the earlier answer. Work proceeds on the event loop, so tests wait with runUntil before
 * reading state.
 */
#include "state/identity/garment_sign_in_controller.h"

#include "assembly/garment_user_centre.h"
#include "assembly/home_page.h"
#include "auth/signin/business_auth_exception.h"
#include "core/memory_secure_store.h"
#include "core/platform_paths.h"
#include "core/shared_task.h"
#include "state/assistant/assistant_fakes.h"
#include "state/identity/identity_coordinator.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeUserCentre;
using test::kLoginAction;
using test::kSelectAction;
using test::kShopsAction;
using test::kTenantsAction;
using test::ok;

/// A home page whose garment sign-in talks to a loopback user centre.
class GarmentSignInControllerTest : public ::testing::Test {
protected:
    // Takes the page past its first frame, so a test body starts on the sign-in screen with the
    // garment tab chosen. Both closing assertions are fatal: if one fails, GoogleTest skips the
    // body but still runs TearDown.
    void SetUp() override
    {
        centre.answer(kLoginAction, ok(R"({"sessionId":"uc-1","guid":42,"saasId":29,"mobile":"13800000000"})"));
        HomePageInputs p;
        p.channels = &channels;
        p.secureStore = std::make_shared<MemorySecureStore>();
        p.imConfig = ImConfig { http.url(u"/im"_s).toString() };
        p.userCenterUrl = http.url(u"/confc/"_s).toString();
        p.sableAiUrl = http.url(u"/sable-ai"_s).toString();
        p.sableAssistant = [](const SableBusinessSession&) { return std::make_shared<test::FakeSableService>(); };
        p.birchAssistant = [](const BirchBusinessSession&) { return std::make_shared<test::FakeBirchService>(); };
        page = std::make_unique<HomePage>(RoomClientMetadata::fallback(), std::move(p));
        page->initialise();
        // Collects the screen at each change notification. A selection page that came up briefly
        // and closed again would escape a check of the current screen alone.
        QObject::connect(page.get(), &ChangeNotifier::changed, [this] { screens.insert(page->screen()); });
        page->onFirstFrame();
        ASSERT_TRUE(test::runUntil([&] { return page->screen() == HomeScreen::SignIn; }));
        ASSERT_EQ(page->loginBusinessTab(), LoginBusinessTab::Garment);
    }

    void TearDown() override
    {
        // The changed handler writes into screens, which is declared after page and would
        // therefore be destroyed before it. Resetting the page here ends that connection while the
        // set still exists.
        page->dispose();
        page.reset();
        test::drainEvents();
    }

    GarmentSignInController& garment() { return *page->garmentSignIn(); }

    void login()
    {
        // A fatal assertion in this helper returns from login() only, and the calling test carries
        // on. An exception from the sign-in leaves through test::await, which the user-centre
        // failure test depends on.
        const std::optional<LoginPageInputs> in = page->loginInputs();
        ASSERT_TRUE(in && in->onGarmentLogin);
        test::await(in->onGarmentLogin(u"13800000000"_s, u"1234"_s));
    }

    // One enterprise with one tenant, so there is nothing to choose between. productType replaces
    // the single %1: 2 leads to Sable and 8 to Birch in the tests below. The pointer from
    // constData() belongs to a temporary that lives until the end of the full expression, and ok()
    // has copied the text by then.
    static QByteArray oneEnterprise(int productType)
    {
        return ok(QStringLiteral(R"({"rows":[{"sn":"E1","snName":"一号","bizTenantUrl":"https://e1.example/sable/",)"
                                 R"("bizTenantAvailable":true,"obnTenants":[{"saasId":29,"id":7,"bizProductType":%1,)"
                                 R"("bizUnitId":3,"fullName":"一号批发"}]}],"count":1,"total":1})")
                .arg(productType)
                .toUtf8()
                .constData());
    }

    test::TempDir root;
    PlatformPathsOverride paths { root.path() };
    test::FakeClock clock;
    test::FakeChannelHost channels;
    test::FakeHttpServer http;
    FakeUserCentre centre { http };
    std::unique_ptr<HomePage> page;
    std::set<HomeScreen> screens;
};

TEST_F(GarmentSignInControllerTest, ASingleSableAccountSetSignsInWithoutAnySelectionPage)
{
    centre.answer(kTenantsAction, oneEnterprise(2));
    // tenantId 7, bizUnitId 3 and bizTenantSn E1 repeat the tenant that oneEnterprise offers;
    // change them together.
    centre.answer(kSelectAction, ok(R"({"sessionId":"uc-2","guid":42,"saasId":29,"tenantId":7,"mobile":"13800000000",)"
                                    R"("displayName":"王芳","extProps":{"_cid":"c-9","bizUnitId":3,"bizTenantSn":"E1"}})"));
    login();
    ASSERT_TRUE(test::runUntil([&] { return page->screen() == HomeScreen::Shell; }));
    EXPECT_EQ(page->identity()->providerRuntimeContext()->providerCode(), BusinessProviderCode::Sable);
    for (const HomeScreen choice : { HomeScreen::EnterpriseSelection, HomeScreen::TenantSelection, HomeScreen::ShopSelection })
        EXPECT_FALSE(screens.count(choice)) << int(choice);
    EXPECT_FALSE(garment().state().shopSelection);
}

TEST_F(GarmentSignInControllerTest, TheOnlyBirchShopIsActivatedAtOnceAndAFailedActivationLeavesItChoosable)
{
    centre.answer(kTenantsAction, oneEnterprise(8));
    // A switched session without the phone number cannot become a Birch sign-in.
    centre.answer(kSelectAction, ok(R"({"sessionId":"uc-2","guid":42,"saasId":29,"tenantId":7})"));
    centre.answer(kShopsAction, ok(R"({"rows":[{"bizUnitId":"3","bizTenantId":"9","shopId":"12","shopName":"一店","bizUnitShortName":"一部"}],"count":1,"total":1})"));
    login();
    // Waits for the error rather than for the shop list. The list must be there before its one
    // shop can be activated, so a filled list would not show that the activation has ended.
    ASSERT_TRUE(test::runUntil([&] { return garment().state().shopError.has_value(); }));
    const GarmentPageState& state = garment().state();
    EXPECT_EQ(page->screen(), HomeScreen::ShopSelection);
    // Fatal because shops.front() is read further down and needs an entry.
    ASSERT_EQ(state.shops.size(), 1) << state.shopError.value_or(QString()).toStdString();
    EXPECT_EQ(*state.shopError, u"登录信息不完整，请重新登录"_s);
    EXPECT_FALSE(state.activatingShopKey);
    EXPECT_FALSE(state.selectedShop);
    EXPECT_FALSE(page->identity()->providerRuntimeContext()) << "nobody signed in";

    // The shop can be chosen again (and fails the same way).
    try {
        // The catch accepts a BusinessAuthException without requiring one; an exception of another
        // type would still fail the test. What counts is the state left behind, checked next.
        test::await(garment().selectShop(state.shops.front()));
    } catch (const BusinessAuthException&) {
    }
    EXPECT_EQ(garment().state().shopError, u"登录信息不完整，请重新登录"_s);
    EXPECT_FALSE(garment().state().activatingShopKey);

    // Cancelling goes back to the sign-in page with nothing held.
    test::await(garment().cancel());
    EXPECT_FALSE(garment().state().shopSelection);
    EXPECT_EQ(page->screen(), HomeScreen::SignIn);
}

TEST_F(GarmentSignInControllerTest, AReloadOvertakesARunningShopLoadAndAnEmptyListSaysSo)
{
    centre.answer(kTenantsAction, oneEnterprise(8));
    centre.answer(kSelectAction, ok(R"({"sessionId":"uc-2","guid":42,"saasId":29,"tenantId":7,"mobile":"13800000000"})"));
    centre.answer(kShopsAction, ok(R"({"rows":[],"count":0,"total":0})"));
    login();
    ASSERT_TRUE(test::runUntil([&] { return garment().state().shopError.has_value(); }));
    EXPECT_EQ(garment().state().shopError, u"当前手机号未被授权任何门店"_s);
    // Read once the first load has settled, so the difference below counts the two reloads and
    // nothing else.
    const quint64 epoch = garment().shopEpoch();

    // Two shops now: a reload while an earlier reload still runs; only the later one counts.
    centre.answer(kShopsAction, ok(R"({"rows":[{"bizUnitId":"3","bizTenantId":"9","shopId":"12","shopName":"一店","bizUnitShortName":"一部"},)"
                                   R"({"bizUnitId":"3","bizTenantId":"9","shopId":"13","shopName":"二店","bizUnitShortName":"一部"}],"count":2,"total":2})"));
    const auto first = shareTask(garment().reloadShops());
    const auto second = shareTask(garment().reloadShops());
    // Checked before the event loop is run again: each reload raises the epoch as it is called,
    // not when its answer arrives.
    EXPECT_EQ(garment().shopEpoch(), epoch + 2);
    ASSERT_TRUE(test::runUntil([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(garment().state().shops.size(), 2);
    EXPECT_FALSE(garment().state().shopError);
    EXPECT_FALSE(garment().state().activatingShopKey) << "two shops: the person chooses";
}

TEST_F(GarmentSignInControllerTest, UserCentreFailuresOfTheSignInStepReachTheSignInPageMapped)
{
    centre.answer(kLoginAction, R"({"code":5,"msgId":"pelican_no_available_enterprise"})");
    try {
        login();
        ADD_FAILURE() << "the sign-in must fail";
    } catch (const BusinessAuthException& e) {
        EXPECT_EQ(e.message(), u"当前手机号关联的企业均暂不可用，请确认账套和员工授权后重试"_s);
        // The 503 comes from the mapping of the error, not from the transport, because the fake
        // centre sends this body with HTTP status 200.
        EXPECT_EQ(e.statusCode(), 503);
    }
    EXPECT_EQ(page->screen(), HomeScreen::SignIn);
}

} // namespace
} // namespace pelican
