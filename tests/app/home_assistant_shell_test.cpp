/*
 * Signs identities in to a real home page over loopback servers and follows what its screen shows.
 * The fixture joins page, view and window and waits for the sign-in screen. From there one test
 * hands finished login outcomes to the page and inspects the inputs of the resulting shell, while
 * the other walks the garment login through its enterprise, shop and account-set screens. The view
 * follows the page asynchronously, so tests wait with runUntil() before reading a new screen.
 * Shell pointers serve as identity: an unchanged pointer means the shell was kept, a new one that
 * another principal took over.
 */
#include "app/home_page_view.h"
#include "assembly/garment_user_centre.h"
#include "assembly/home_im_runtime.h"
#include "assembly/home_page.h"
#include "auth/tokens/service_token_cache.h"
#include "core/memory_secure_store.h"
#include "core/platform_paths.h"
#include "state/assistant/assistant_controller.h"
#include "state/assistant/assistant_fakes.h"
#include "state/identity/garment_sign_in_controller.h"
#include "state/identity/identity_api_access.h"
#include "state/identity/identity_coordinator.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/gallery.h"
#include "ui/assistant/assistant_conversation_view.h"
#include "ui/desktop/desktop_account_menu.h"
#include "ui/desktop/desktop_assistant_panel.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/file_location_dialog.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/starfish/pet_settings_dialog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// Answers identity requests locally: me() returns what the session already holds, and the token
// cache makes a token for whatever audience is asked, so no identity server is needed.
class AssistantShellIdentityApi final : public IdentityApiAccess {
public:
    Task<Me> me(StoredAppSession session) override { co_return session.me; }
    std::shared_ptr<ServiceTokenCache> tokenCacheFor(const StoredAppSession&) override
    {
        return std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
            co_return ServiceToken { u"tok"_s, audience, 3600, {} };
        });
    }
};

/// The home page and its screen in a window, over loopback IM and Sable AI servers.
class HomeAssistantShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the page is initialised, so start-up requests find an answer. The empty room
        // list is also why the forward targets are expected to be empty later.
        http.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(200, R"({"rooms":[]})"));
        http.route("POST", u"/im/sticker.favorite.list"_s, FakeHttpReply::json(200, R"({"items":[]})"));
        HomePageInputs p;
        p.channels = &channels;
        p.secureStore = std::make_shared<MemorySecureStore>();
        p.imConfig = ImConfig { http.url(u"/im"_s).toString() };
        p.identityApi = std::make_shared<AssistantShellIdentityApi>();
        p.agentHubUrl = u"ws://127.0.0.1:9/ws"_s;
        p.sableAiUrl = http.url(u"/sable-ai"_s).toString();
        p.userCenterUrl = http.url(u"/confc/"_s).toString();
        // Hands out the fixture's one fake service whatever the session is; the member is read
        // when the factory is called, not when it is set.
        p.sableAssistant = [this](const SableBusinessSession&) { return sable; };
        page = std::make_unique<HomePage>(RoomClientMetadata::fallback(), std::move(p));
        page->initialise();
        window.resize(1280, 800);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new HomePageView(page.get());
        layout->addWidget(view);
        new OverlayLayer(&window);
        window.show();
        // Both tests rely on starting from the sign-in screen, so set-up does not end before it is
        // shown.
        EXPECT_TRUE(test::runUntil([&] { return view->shownScreen() == HomeScreen::SignIn; }));
    }

    void TearDown() override
    {
        // The view was built on a raw pointer to the page and has to go first. The page is then
        // disposed before it is released, and the last drain runs what both left queued while the
        // servers still exist.
        delete view.data();
        page->dispose();
        page.reset();
        test::drainEvents();
    }

    // Delivers a finished login outcome under a lease that matches its provider. A current lease
    // with the same provider code is reused; with none, or with another code, a transition is
    // begun and its teardown is awaited before the new lease is used.
    void signIn(BusinessLoginOutcome outcome)
    {
        const auto code = std::visit([](const auto& o) { return o.providerCode(); }, outcome);
        std::optional<ProviderRuntimeLease> lease = page->identity()->providerLeaseGuard().current();
        if (!lease || lease->providerCode() != code) {
            auto transition = page->identity()->beginProviderTransition(code);
            test::runUntil([&] { return transition.teardown.isFinished(); });
            lease = transition.lease;
        }
        test::await(page->onLoginSuccess(std::move(outcome), *lease));
    }

    DesktopAssistantShell* shell() const { return qobject_cast<DesktopAssistantShell*>(view->currentScreen()); }
    // Null while another screen is shown or the shell has no such panel, so a wait can test for
    // panel() directly.
    DesktopAssistantPanel* panel() const
    {
        return shell() ? dynamic_cast<DesktopAssistantPanel*>(shell()->inputs().assistant) : nullptr;
    }

    test::TempDir root;
    PlatformPathsOverride paths { root.path() };
    test::FakeClock clock;
    test::FakeChannelHost channels;
    test::FakeHttpServer http;
    // Built on the HTTP server above it, so it has to stay below it in this list.
    test::FakeUserCentre centre { http };
    std::shared_ptr<test::FakeSableService> sable = std::make_shared<test::FakeSableService>();
    std::unique_ptr<HomePage> page;
    QWidget window;
    ReducedMotionScope motion { true, &window };
    QPointer<HomePageView> view;
};

TEST_F(HomeAssistantShellTest, ASignedInIdentityReachesTheShellWithItsAssistantAndAnotherPrincipalGetsANewShell)
{
    const Json me = Json::parse(R"({"principal":{"sub":"staff:42","principal_type":"staff","staff_id":42,"name":"王芳"},)"
                                R"("roles":["staff"],"capabilities":{"im":true,"compass":false}})");
    signIn(CrmBusinessLoginOutcome(LoginResult::v2(u"app-1"_s, u"https://id.example/api.do"_s, me)));
    // Waits for the panel as well as the screen, because the checks below read the panel's inputs.
    ASSERT_TRUE(test::runUntil([&] { return view->shownScreen() == HomeScreen::Shell && panel(); }));
    QPointer<DesktopAssistantShell> crmShell = shell();
    // A reference into the panel, not a copy: use it only before the second sign-in, which
    // replaces the shell and its panel.
    const DesktopAssistantPanelInputs& crm = panel()->inputs();
    EXPECT_EQ(crm.controller, page->assistantController().get());
    EXPECT_EQ(crm.subtitle, u"AI 助手"_s);
    EXPECT_FALSE(crm.quickStartEnabled);
    EXPECT_FALSE(crm.analysisEnabled);
    EXPECT_EQ(crm.prompts.size(), 7);
    EXPECT_EQ(crm.ports.reportGateway, page->reportGateway());
    EXPECT_NE(crm.ports.pickers, nullptr);
    EXPECT_NE(crm.ports.clipboard, nullptr);
    EXPECT_NE(crm.ports.fileActions, nullptr);
    EXPECT_NE(crm.ports.activityRegistry, nullptr);
    EXPECT_EQ(crm.ports.forwardTargets().size(), 0) << "the IM list is empty";
    // Comes from staff_id 42 in the principal above, turned into text.
    EXPECT_EQ(crmShell->inputs().staffId, u"42"_s);
    EXPECT_FALSE(crmShell->inputs().identityPending);
    EXPECT_FALSE(crmShell->inputs().analysisEnabled);
    EXPECT_EQ(panel()->shell(), crmShell) << "the panel filled the shell's slots";
    // The desktop's conversation: grey user bubbles, the fade at the bottom, workbench links.
    EXPECT_TRUE(crm.openWorkbenchLink);
    ASSERT_NE(panel()->conversationView(), nullptr);
    const AssistantConversationViewInputs& conversation = panel()->conversationView()->options();
    EXPECT_EQ(conversation.userBubbleColor, QColor::fromRgba(0xFFF1F1F2));
    EXPECT_EQ(conversation.bottomFadeColor, QColor::fromRgba(0xFFFCFCFC));
    EXPECT_TRUE(conversation.openWorkbenchLink);
    crmShell->frame().selectMode(DesktopWorkspaceMode::Assistant);
    test::drainEvents(); // the CRM history stays loading: the hub is not there
    test::renderToGallery(window, u"home_shell_crm_assistant"_s);

    // A rebuild for the same controller keeps the shell and its panel; once IM runs, the
    // account menu opens the own profile card.
    ASSERT_TRUE(test::runUntil([&] { return page->imRuntime()->hasSession(); }));
    page->refreshShell();
    test::drainEvents();
    EXPECT_EQ(shell(), crmShell);
    ASSERT_TRUE(crmShell->inputs().onOpenProfile);
    crmShell->inputs().onOpenProfile();
    ASSERT_TRUE(test::runUntil([&] { return window.findChild<DesktopProfileCard*>() != nullptr; }));
    test::renderToGallery(window, u"home_profile_card"_s);
    auto* route = ModalRoute::of(window.findChild<DesktopProfileCard*>());
    ASSERT_TRUE(route);
    // Closed without a result. Each dialog is closed before the next one is opened, so the
    // searches below meet one dialog at a time.
    route->close(std::nullopt);
    test::drainEvents();

    // The account menu's "文件保存位置" opens the download-folder dialog over the default folder.
    ASSERT_TRUE(crmShell->inputs().onOpenDownloadFolder);
    crmShell->inputs().onOpenDownloadFolder();
    // The path is optional and can be missing when the dialog first exists, so the wait covers
    // both before the folder state is checked.
    ASSERT_TRUE(test::runUntil([&] {
        auto* dialog = window.findChild<FileLocationDialog*>();
        return dialog && dialog->shownPath().has_value();
    }));
    auto* folderDialog = window.findChild<FileLocationDialog*>();
    EXPECT_FALSE(folderDialog->isCustom());
    route = ModalRoute::of(folderDialog);
    ASSERT_TRUE(route);
    route->close(std::nullopt);
    test::drainEvents();

    // "宠物设置" opens the pet showcase.
    ASSERT_TRUE(crmShell->inputs().onOpenPetShowcase);
    crmShell->inputs().onOpenPetShowcase();
    ASSERT_TRUE(test::runUntil([&] { return window.findChild<PetSettingsDialog*>() != nullptr; }));
    route = ModalRoute::of(window.findChild<PetSettingsDialog*>());
    ASSERT_TRUE(route);
    route->close(std::nullopt);
    test::drainEvents();

    // Another principal: a new controller, a new shell and panel over it.
    signIn(SableBusinessLoginOutcome(SableBusinessSession::make(u"s-1"_s, u"7"_s, u"李雷"_s, 7, std::nullopt,
                                         { u"https://a.example/sable/"_s }, u"https://a.example/sable/"_s),
        {}));
    // The old shell satisfies the first two conditions by itself. Comparing the controller with
    // the page's current one, and the shell with the old pointer, keeps the wait from ending
    // before the switch is complete.
    ASSERT_TRUE(test::runUntil([&] {
        return view->shownScreen() == HomeScreen::Shell && panel()
            && panel()->inputs().controller == page->assistantController().get() && shell() != crmShell;
    }));
    EXPECT_EQ(panel()->inputs().subtitle, u"你的服装经营智能助手"_s);
    EXPECT_TRUE(panel()->inputs().quickStartEnabled);
    EXPECT_TRUE(shell()->inputs().analysisEnabled);
    EXPECT_FALSE(shell()->inputs().staffId);
    // Delivers pending deleteLater() requests now; ordinary event processing may leave them
    // waiting, and the QPointer check below would then still see the old shell.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(crmShell.isNull()) << "the old shell goes";
    // The picture is taken after the controller has finished its initialisation, unlike the CRM
    // one above, whose history cannot load.
    test::await(page->assistantController()->initialization());
    shell()->frame().selectMode(DesktopWorkspaceMode::Assistant);
    test::drainEvents();
    test::renderToGallery(window, u"home_shell_sable_assistant"_s);
}

TEST_F(HomeAssistantShellTest, GalleryOfTheGarmentSelectionPages)
{
    using namespace test;
    centre.answer(kLoginAction, ok(R"({"sessionId":"uc-1","guid":42,"saasId":29,"mobile":"13800000000"})"));
    // The first enterprise has two units, ids 7 and 8, and so leads to a choice of account set.
    // The second has the single unit 9, which leaves nothing to choose there and leads on to its
    // shops.
    centre.answer(kTenantsAction,
        ok(R"({"rows":[{"sn":"E1","snName":"杭州四季青","bizTenantUrl":"https://e1.example/sable/","bizTenantAvailable":true,)"
           R"("obnTenants":[{"saasId":29,"id":7,"bizProductType":2,"bizUnitId":3,"fullName":"批发一部"},)"
           R"({"saasId":29,"id":8,"bizProductType":2,"bizUnitId":4,"fullName":"批发二部"}]},)"
           R"({"sn":"E2","snName":"广州十三行","bizTenantUrl":"https://e2.example/sable/","bizTenantAvailable":true,)"
           R"("obnTenants":[{"saasId":29,"id":9,"bizProductType":8,"bizUnitId":5,"fullName":"门店总部"}]}],"count":2,"total":2})"));
    // Tenant 9 is the unit of the second enterprise; the two shops in the next answer carry the
    // same tenant and business unit 5, so the replies fit together.
    centre.answer(kSelectAction, ok(R"({"sessionId":"uc-2","guid":42,"saasId":29,"tenantId":9,"mobile":"13800000000"})"));
    centre.answer(kShopsAction,
        ok(R"({"rows":[{"bizUnitId":"5","bizTenantId":"9","shopId":"12","shopName":"天河店","bizUnitShortName":"华南"},)"
           R"({"bizUnitId":"5","bizTenantId":"9","shopId":"13","shopName":"越秀店","bizUnitShortName":"华南"}],"count":2,"total":2})"));
    GarmentSignInController* garment = page->garmentSignIn();
    // Hides the fixture's signIn(): this one goes through the callback of the login form, as the
    // garment flow needs, and is used twice.
    const auto signIn = [&] { test::await(page->loginInputs()->onGarmentLogin(u"13800000000"_s, u"1234"_s)); };

    signIn();
    ASSERT_TRUE(test::runUntil([&] { return view->shownScreen() == HomeScreen::EnterpriseSelection; }));
    test::renderToGallery(window, u"home_garment_enterprises"_s);

    // The Birch enterprise: its two shops wait for a choice.
    const auto options = page->garmentLogin()->enterpriseOptions();
    // Searches a local copy, so both iterators belong to one container and the chosen option stays
    // valid while selectEnterprise() is awaited.
    const auto birch = std::find_if(options.begin(), options.end(),
        [](const CustomerEnterpriseOption& o) { return o.product == CustomerBusinessProduct::BirchDiary; });
    ASSERT_NE(birch, options.end());
    test::await(garment->selectEnterprise(*birch));
    // The screen alone is not enough: the picture needs both shops, so the wait also asks for the
    // loaded list.
    ASSERT_TRUE(test::runUntil([&] { return view->shownScreen() == HomeScreen::ShopSelection && garment->state().shops.size() == 2; }));
    test::drainEvents();
    test::renderToGallery(window, u"home_garment_shops"_s);

    // Back to the start, then the Sable enterprise with two account sets.
    test::await(garment->cancel());
    // The flow has to be back at the start before the second sign-in; the canned answers above
    // serve that one too.
    ASSERT_TRUE(test::runUntil([&] { return view->shownScreen() == HomeScreen::SignIn; }));
    signIn();
    ASSERT_TRUE(test::runUntil([&] { return view->shownScreen() == HomeScreen::EnterpriseSelection; }));
    const auto again = page->garmentLogin()->enterpriseOptions();
    // This local name hides the fixture's fake service `sable`; here it is the enterprise option
    // with the two account sets.
    const auto sable = std::find_if(again.begin(), again.end(),
        [](const CustomerEnterpriseOption& o) { return o.product == CustomerBusinessProduct::SableWholesale; });
    ASSERT_NE(sable, again.end());
    test::await(garment->selectEnterprise(*sable));
    ASSERT_TRUE(test::runUntil([&] { return view->shownScreen() == HomeScreen::TenantSelection; }));
    test::drainEvents();
    test::renderToGallery(window, u"home_garment_account_sets"_s);
}

} // namespace
} // namespace pelican
