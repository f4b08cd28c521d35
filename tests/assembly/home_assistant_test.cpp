/*
 * Checks how the home page builds, binds and drops an assistant controller as the signed-in
 * provider changes between CRM, Sable and Birch. signIn() obtains a lease for the outcome's
 * provider, completes the login under it and hands back the controller. The Sable and Birch
 * services are fakes that hold a request as pending until the test fails it or lets it time out on
 * the fake clock. Provider leases tie the tests together: a controller needs one to be built, and
 * a refusal under an old one must not touch the next identity.
 */
#include "assembly/home_assistant.h"

#include "assembly/home_page.h"
#include "auth/credentials/beacon_hub_credential_store.h"
#include "auth/tokens/service_token_cache.h"
#include "core/memory_secure_store.h"
#include "core/platform_paths.h"
#include "core/shared_task.h"
#include "state/assistant/assistant_capability_assembly.h"
#include "state/assistant/assistant_controller.h"
#include "state/assistant/assistant_fakes.h"
#include "state/assistant/assistant_repository.h"
#include "state/assistant/provider_assistant_binding_coordinator.h"
#include "state/identity/identity_api_access.h"
#include "state/identity/identity_coordinator.h"
#include "state/report/report_workspace_gateway.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;

// A fixed Sable session, with the one enterprise address also given as the selected one. Tests may
// sign in with it repeatedly; each call returns an equal value.
SableBusinessSession sableSession()
{
    return SableBusinessSession::make(u"s-1"_s, u"42"_s, u"王芳"_s, 7, std::nullopt,
        { u"https://a.example/sable/"_s }, u"https://a.example/sable/"_s);
}

BirchBusinessSession birchSession()
{
    return BirchBusinessSession::make(u"shop01"_s, u"https://birch.example"_s,
        u"https://erp.example:8443/sable/"_s, u"b-1"_s, u"sim-1"_s, std::nullopt, std::nullopt);
}

// Hands out the same token for any audience, since no test here looks at which exchange a token
// came from.
class AssistantTokenIdentityApi final : public IdentityApiAccess {
public:
    Task<Me> me(StoredAppSession session) override { co_return session.me; }
    std::shared_ptr<ServiceTokenCache> tokenCacheFor(const StoredAppSession&) override
    {
        return std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
            co_return ServiceToken { u"tok"_s, audience, 3600, {} };
        });
    }
};

/// A home page whose Sable and Birch assistants are fakes that answer on cue, over loopback
/// IM and Sable AI servers that know nothing.
class HomeAssistantTest : public ::testing::Test {
protected:
    // Stops before the first frame, so no provider lease exists yet. The first test needs exactly
    // that state; the others call reachSignIn() to move on.
    void SetUp() override
    {
        http.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(200, R"({"rooms":[]})"));
        http.route("POST", u"/im/sticker.favorite.list"_s, FakeHttpReply::json(200, R"({"items":[]})"));
        HomePageInputs p;
        p.channels = &channels;
        p.secureStore = std::make_shared<MemorySecureStore>();
        p.imConfig = ImConfig { http.url(u"/im"_s).toString() };
        p.identityApi = std::make_shared<AssistantTokenIdentityApi>();
        p.sableAiUrl = http.url(u"/sable-ai"_s).toString();
        // Both factories ignore the session and return the fixture's own fake, so a test can reach
        // the very service the page's controller talks to. The same fake also serves a later
        // sign-in, which is why message ids should differ within a test.
        p.sableAssistant = [this](const SableBusinessSession&) { return sable; };
        p.birchAssistant = [this](const BirchBusinessSession&) { return birch; };
        page = std::make_unique<HomePage>(RoomClientMetadata::fallback(), std::move(p));
        page->initialise();
    }

    void TearDown() override
    {
        page->dispose();
        page.reset();
        test::drainEvents();
    }

    void reachSignIn()
    {
        page->onFirstFrame();
        ASSERT_TRUE(test::runUntil([&] { return page->screen() == HomeScreen::SignIn; }));
    }

    /// Signs in with `outcome` under a fresh lease of its provider; answers the controller.
    AssistantController* signIn(BusinessLoginOutcome outcome)
    {
        // Read before outcome is moved into onLoginSuccess below. Each alternative of the variant
        // reports its own provider code.
        const auto code = std::visit([](const auto& o) { return o.providerCode(); }, outcome);
        std::optional<ProviderRuntimeLease> lease = page->identity()->providerLeaseGuard().current();
        // A lease already held for the same provider is reused. Otherwise a transition starts, and
        // its teardown is waited for so that the old provider's parts are gone before the new
        // login runs. After a CRM sign-in, for example, a Sable outcome takes this branch.
        if (!lease || lease->providerCode() != code) {
            auto transition = page->identity()->beginProviderTransition(code);
            test::runUntil([&] { return transition.teardown.isFinished(); });
            lease = transition.lease;
        }
        test::await(page->onLoginSuccess(std::move(outcome), *lease));
        EXPECT_TRUE(test::runUntil([&] { return page->screen() == HomeScreen::Shell; }));
        // A raw pointer that keeps nothing alive: use it only until the next sign-in or sign-out
        // replaces the controller.
        return page->assistantController().get();
    }

    // Names staff member 42, which the Beacon transport test needs, and has compass switched off
    // with no hub settings.
    static CrmBusinessLoginOutcome crmOutcome()
    {
        const Json me = Json::parse(R"({"principal":{"sub":"staff:42","principal_type":"staff","staff_id":42},)"
                                    R"("roles":["staff"],"capabilities":{"im":true,"compass":false}})");
        return CrmBusinessLoginOutcome(LoginResult::v2(u"app-1"_s, u"https://id.example/api.do"_s, me));
    }

    test::TempDir root;
    PlatformPathsOverride paths { root.path() };
    test::FakeClock clock;
    // Handed to the page as a raw pointer. It is declared before page, as are the server and the
    // clock, so it outlives the page even without TearDown.
    test::FakeChannelHost channels;
    FakeHttpServer http;
    std::shared_ptr<test::FakeSableService> sable = std::make_shared<test::FakeSableService>();
    std::shared_ptr<test::FakeBirchService> birch = std::make_shared<test::FakeBirchService>();
    std::unique_ptr<HomePage> page;
};

TEST_F(HomeAssistantTest, WithoutAProviderLeaseNoControllerIsBuilt)
{
    const AssistantPrincipalIdentity identity(u"staff:1"_s, u"王芳"_s, u"wf"_s);
    const auto ns = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"staff:1"_s);
    try {
        // Fails with an exception rather than a null controller, so callers must have obtained a
        // lease first.
        page->makeAssistantController(identity, ns);
        ADD_FAILURE() << "no lease yet";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), u"Assistant cannot bind without a provider lease"_s);
    }
}

TEST_F(HomeAssistantTest, EachProviderWaitsItsOwnTimeForAReply)
{
    reachSignIn();
    // The limits are two minutes for Birch, three for Sable and five for CRM. A null service marks
    // the case where only the configured limit can be checked, because the fixture has no fake to
    // hold the request.
    const struct {
        BusinessLoginOutcome outcome;
        test::FakeAnsweringService* service;
        qint64 limitMs;
    } cases[] = {
        { BirchBusinessLoginOutcome(birchSession()), birch.get(), 120000 },
        { SableBusinessLoginOutcome(sableSession(), {}), sable.get(), 180000 },
        { crmOutcome(), nullptr, 300000 },
    };
    for (const auto& c : cases) {
        AssistantController* controller = signIn(c.outcome);
        ASSERT_TRUE(controller);
        const auto& repository = controller->repository();
        EXPECT_EQ(repository->responseTimeoutMs(), c.limitMs);
        if (!c.service)
            continue; // The CRM back end is the Beacon hub's.
        test::await(controller->initialization());
        AssistantRequest request;
        // The limit doubles as a unique id, m-120000 for Birch and m-180000 for Sable, so each
        // wait finds its own request.
        request.clientMessageId = u"m-%1"_s.arg(c.limitMs);
        request.conversationId = u"c"_s;
        request.text = u"本月销售额是多少？"_s;
        const auto reply = shareTask(repository->respond(request));
        // The clock may move only once the service holds the request; advanced earlier, the time
        // could pass before the reply starts counting it.
        ASSERT_TRUE(test::runUntil([&] { return c.service->pending.contains(request.clientMessageId); }));
        // Tests the exact edge. For Birch the clock stands at 119999 ms after the request with the
        // reply still open, and the one further millisecond ends it.
        clock.advance(c.limitMs - 1);
        test::drainEvents();
        EXPECT_FALSE(reply.isFinished()) << c.limitMs;
        clock.advance(1);
        ASSERT_TRUE(test::runUntil([&] { return reply.isFinished(); }));
        try {
            // Wraps the shared future in a task so that test::await can rethrow its exception. The
            // future is a parameter, not a capture: a coroutine copies its parameters into its own
            // frame, while captures would die with the temporary lambda.
            test::await([](SharedFuture<AssistantReply> r) -> Task<AssistantReply> { co_return co_await r; }(reply));
            ADD_FAILURE() << "the reply must time out";
        } catch (const AssistantException& e) {
            EXPECT_EQ(e.kind(), AssistantErrorKind::Timeout);
        }
    }
}

TEST_F(HomeAssistantTest, EachBindingReplacesAndClosesTheReportGateway)
{
    reachSignIn();
    signIn(crmOutcome());
    const auto first = page->reportGateway();
    ASSERT_TRUE(first);
    EXPECT_TRUE(page->assistantBinding() && page->providerBootstrap());
    // Another provider: another controller, another gateway; the CRM one is closed.
    signIn(SableBusinessLoginOutcome(sableSession(), {}));
    // Sable still gets a gateway object, only one that reports itself unavailable. Callers must
    // therefore ask isAvailable() and not merely test for null.
    const auto second = page->reportGateway();
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_FALSE(second->isAvailable()) << "reports are for CRM only";
}

TEST_F(HomeAssistantTest, ACrmPrincipalWithoutAStaffIdGetsNoBeaconTransport)
{
    reachSignIn();
    AssistantCapabilityAssembly capabilities;
    MemorySecureStore secrets;
    BeaconHubCredentialStore credentials(secrets);
    // A separate wiring that shares only the identity coordinator with the page. It is given plain
    // pointers, so capabilities and credentials, and the secrets beneath them, are declared first
    // and outlive it.
    HomeAssistantWiring wiring(HomeAssistantInputs {
        .identity = page->identity(), .capabilities = &capabilities, .beaconCredentials = &credentials });
    Me team; // a legacy team login names no staff member
    team.principal.sub = u"u-7"_s;
    team.roles = { u"team_member"_s };
    EXPECT_FALSE(wiring.makeCrmBeaconTransportFactory(AssistantPrincipalIdentity(u"u-7"_s, u"王芳"_s, u"wf"_s, team)))
        << "no staff id, no transport";

    signIn(crmOutcome());
    // The page's own binding supplies an identity that carries staff id 42, in contrast to the
    // team member above.
    const auto withStaff = page->assistantBinding()->binding()->identity;
    auto loader = wiring.makeCrmBeaconTransportFactory(withStaff);
    ASSERT_TRUE(loader);
    // The identity moves on: the factory answers none from then on.
    test::await(page->identity()->clearIdentity(*page->identity()->providerLeaseGuard().current()));
    // The identity is checked when the loader is called, not only when it was made. A loader kept
    // past a sign-out gives null instead of throwing, so its caller has to handle null.
    EXPECT_EQ(test::await(loader(false)), nullptr);
}

TEST_F(HomeAssistantTest, ARefusedSessionSignsOutOnlyForTheCurrentLease)
{
    reachSignIn();
    AssistantController* controller = signIn(SableBusinessLoginOutcome(sableSession(), {}));
    ASSERT_TRUE(controller);
    test::await(controller->initialization());
    // Copied while still current, because it serves below as the outdated lease.
    const ProviderRuntimeLease lease = *page->identity()->providerLeaseGuard().current();

    // A refusal the back end reports: the guard signs the principal out.
    AssistantRequest request;
    request.clientMessageId = u"m-1"_s;
    request.conversationId = u"c"_s;
    request.text = u"你好"_s;
    const auto reply = shareTask(controller->repository()->respond(request));
    // failWith needs a request to fail, so the test first waits until m-1 has reached the service.
    ASSERT_TRUE(test::runUntil([&] { return sable->pending.contains(u"m-1"_s); }));
    sable->failWith(u"m-1"_s, AssistantErrorKind::Forbidden);
    // Nobody calls the sign-out here. The refusal of one reply is enough to clear the runtime
    // context, and the lease stops being current with it.
    ASSERT_TRUE(test::runUntil([&] { return !page->identity()->providerRuntimeContext(); }));
    EXPECT_FALSE(page->identity()->providerLeaseGuard().isCurrent(lease));

    // A late refusal of that old lease changes nothing for the next identity.
    signIn(SableBusinessLoginOutcome(sableSession(), {}));
    // Taken after the second sign-in. An unchanged epoch shows that the late refusal started no
    // identity change at all, not even one that ended with the same account.
    const quint64 epoch = page->identity()->identityEpoch();
    test::await(page->onAssistantSessionExpired(lease, AssistantErrorKind::Unauthenticated));
    EXPECT_EQ(page->identity()->identityEpoch(), epoch);
    EXPECT_TRUE(page->identity()->providerRuntimeContext());
}

TEST_F(HomeAssistantTest, QuickPromptsFollowTheProvider)
{
    // Registered before the sign-in, since the page fetches the templates by itself once Sable is
    // bound.
    http.route("GET", u"/sable-ai/api/analysis/templates"_s,
        FakeHttpReply::json(200, R"({"templates":[{"id":"t1","name":"库存","questions":["库存怎么样？"]}]})"));
    reachSignIn();
    signIn(crmOutcome());
    const auto builtIn = page->assistantPromptsFor(*page->identity()->providerRuntimeContext());
    ASSERT_EQ(builtIn.size(), 7);
    EXPECT_EQ(builtIn.front().id, u"weekly_assortment_adjustment"_s);
    EXPECT_EQ(builtIn.front().name, u"货盘调整"_s);
    // The order is part of what is checked: the fourth prompt belongs to the More tier, so moving
    // entries in the built-in list breaks this test.
    EXPECT_EQ(builtIn[3].tier, AssistantPromptTier::More);
    EXPECT_EQ(builtIn, builtInAssistantPrompts());

    signIn(SableBusinessLoginOutcome(sableSession(), {}));
    const auto& context = *page->identity()->providerRuntimeContext();
    EXPECT_TRUE(page->assistantPromptsFor(context).isEmpty()) << "nothing until the templates arrive";
    // The templates come in after the shell is already showing, so an empty list is a normal state
    // for Sable and callers must cope with it.
    ASSERT_TRUE(test::runUntil([&] { return !page->sablePrompts().isEmpty(); }));
    EXPECT_EQ(page->assistantPromptsFor(context).front().question, u"库存怎么样？"_s);
}

} // namespace
} // namespace pelican
