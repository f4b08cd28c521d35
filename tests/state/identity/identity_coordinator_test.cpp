/*
 * Drives a real IdentityCoordinator against in-memory fakes and checks what it does on restore,
 * refresh, login, sign-out, provider change and disposal. The fakes for shell, IM, mode, assistant
 * and identity service write to one shared CallLog, so a test can compare the exact order of side
 * effects across them. Credentials go through real stores onto a MemorySecureStore, and time comes
 * from a FakeClock that the tests advance by hand. Races are staged by holding a named call in the
 * log, starting a second operation, then releasing the call. A test therefore has to set its
 * holds, scripted answers and write failures before it starts the operation they should affect.
 */
#include "core/json_object.h"
#include "state/identity/identity_coordinator.h"

#include "auth/credentials/app_session_store.h"
#include "auth/credentials/compass_legacy_credential_store.h"
#include "auth/credentials/provider_selection_store.h"
#include "auth/credentials/sable_session_store.h"
#include "auth/identity/identity_fixtures.h"
#include "auth/signin/business_provider_registry.h"
#include "core/errors.h"
#include "core/memory_secure_store.h"
#include "core/platform_paths.h"
#include "core/shared_task.h"
#include "identity_fakes.h"
#include "log/log.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

// The principal is staff:43, while the logins built on kStaffMeJson yield staff:42, so a login
// with this JSON counts as a change of principal and takes the purging path.
constexpr auto kOtherStaffMeJson
    = R"({"principal":{"sub":"staff:43","principal_type":"staff","staff_id":43},)"
      R"("roles":["staff"],"capabilities":{"im":true,"compass":false}})";

Me meOf(const char* json)
{
    return Me::fromJsonStrict(Json::parse(json));
}

// The number 7 comes back in the account label that the Sable sign-out test expects, so the two
// have to change together.
SableBusinessSession identitySableSession()
{
    return SableBusinessSession::make(u"s-1"_s, u"42"_s, u"王芳"_s, 7, std::nullopt,
        { u"https://a.example/sable/"_s }, u"https://a.example/sable/"_s);
}

/// Keeps a started task alive and tells whether it ended.
template<typename T>
struct Running {
    // Both values live behind shared pointers because the wrapper coroutine in startTask keeps its
    // own copy of this struct and writes to it after the caller already has the returned one.
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
};

// T cannot be void here, since the result is kept in a std::optional<T>. Tests that start a Task<>
// this way wrap it in a coroutine that returns true.
template<typename T>
Running<T> startTask(Task<T>&& task)
{
    Running<T> running;
    // The lambda captures nothing and takes the task and the state as parameters, which are moved
    // into the coroutine frame. A capture would belong to the closure object, and that is gone at
    // the end of this statement while the coroutine may still be suspended.
    [](Task<T> t, Running<T> r) -> Task<> {
        // The result is stored before done is set, so a test that has seen done may read
        // result->value(). If the task throws, done stays false and the waiting runUntil reports
        // it.
        r.result->emplace(co_await std::move(t));
        *r.done = true;
    }(std::move(task), running);
    return running;
}

class IdentityCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override { make(); }

    // Runs before each test and again inside the dispose test to get a second coordinator. The new
    // one is built before the assignment destroys the old one, and both work on the same stores,
    // fakes and log, so whatever the first left there is visible to the second.
    void make()
    {
        // The coordinator gets plain pointers to fixture members, which therefore have to outlive
        // it. The registry's factory returns null for every provider code, so no real business
        // provider takes part in these tests.
        IdentityCoordinator::Inputs c {
            .assistant = &assistant,
            .buildConfig = PelicanProviderBuildConfig {},
            .im = &im,
            .mode = &mode,
            .registry = std::make_shared<BusinessProviderRegistry>(
                PelicanProviderBuildConfig {}, [](BusinessProviderCode) { return nullptr; }),
            .selectionStore = &selection,
            .shell = &shell,
            .secureStore = &secure,
            .identityApi = api,
            .imConfig = ImConfig { u"https://im.example"_s },
        };
        coordinator = std::make_unique<IdentityCoordinator>(std::move(c));
    }

    // Dereferences the guard's current lease without a check, so a provider has to be current. The
    // tests call it after primeDefaultProvider, a resolution or a transition has been started. A
    // lease can be replaced by later operations, so it is fetched afresh unless a test wants an
    // old one.
    ProviderRuntimeLease lease() const { return *coordinator->providerLeaseGuard().current(); }

    // Writes the session straight to the secure store, past the coordinator, as if an earlier run
    // had left it there. A following resolveProviderSession then finds it and has to restore it.
    void storeSession(const char* meJson)
    {
        AppSessionStore store = AppSessionStore::forProvider(secure);
        ASSERT_TRUE(test::await(store.save(test::v2Login(meJson))));
    }

    // Priming comes first because loginSuccess needs a lease for the CRM provider. The final
    // assertion makes sure that the test starts from an installed identity and not from a login
    // that was dropped halfway.
    void signIn(const char* meJson)
    {
        test::await(coordinator->primeDefaultProvider(BusinessProviderCode::Crm));
        test::await(coordinator->loginSuccess(
            CrmBusinessLoginOutcome(test::v2Login(meJson)), lease()));
        ASSERT_TRUE(coordinator->me().has_value());
    }

    // Compares whole log entries, arguments included: "api.me" alone would not match an entry
    // "api.me staff:42". Checks by prefix have to walk log.calls themselves.
    bool sawCall(const QString& call) const { return log.calls.contains(call); }

    // Members are initialised in the order of declaration, so root has to stand before paths,
    // which reads its path, and log before the fakes that are constructed from it.
    test::TempDir root;
    PlatformPathsOverride paths { root.path() };
    test::FakeClock clock;
    MemorySecureStore secure;
    test::CallLog log;
    test::FakeShell shell { log };
    test::FakeImRuntime im { log };
    test::FakeModeController mode { log };
    test::FakeAssistantBinding assistant { log };
    std::shared_ptr<test::FakeIdentityApi> api = std::make_shared<test::FakeIdentityApi>(log);
    ProviderSelectionStore selection;
    // Declared last so that it is destroyed first, while the stores and fakes it points to still
    // exist.
    std::unique_ptr<IdentityCoordinator> coordinator;
};

TEST_F(IdentityCoordinatorTest, StartRestoresRefreshesAndLaterResumesTheImSession)
{
    storeSession(test::kStaffMeJson);
    // The answer has to be queued before the resolution starts. With an empty script the fake
    // leaves the request open until answer() is called, and the await below would not finish.
    api->script.push_back(meOf(test::kStaffMeJson));

    const auto resolution
        = test::await(coordinator->resolveProviderSession(BusinessProviderCode::Crm));
    EXPECT_TRUE(resolution.authenticated);
    // Comparing the full list pins the order as well as the set of calls. The assistant is bound
    // twice: once for the stored identity, before the service is asked, and once more when the
    // service's answer is applied.
    EXPECT_EQ(log.calls,
        (QStringList { u"shell.retirePrincipalServices"_s, u"shell.disposeAiDataConsent"_s,
            u"shell.invalidatePush epoch=1"_s, u"shell.readerClear"_s, u"shell.popRoutes"_s,
            u"shell.refresh"_s, u"shell.clearModeSnapshot"_s,
            // The stored identity is installed but not trusted yet.
            u"assistant.bind staff:42"_s, u"shell.refresh"_s,
            // Suspend, then ask the identity service.
            u"shell.teardownBeacon"_s, u"im.suspend"_s, u"mode.suspendHub"_s, u"shell.refresh"_s,
            u"api.me staff:42"_s,
            // Apply: no IM session to resume, so IM starts anew.
            u"im.resumablePlan provider:crm:staff:42"_s, u"assistant.bind staff:42"_s,
            u"api.tokenCache"_s, u"mode.resumeHub"_s, u"shell.teardownIm purge=0"_s,
            u"shell.popRoutes"_s, u"mode.applyIdentity staff:42 hub=- provider:crm:staff:42"_s,
            u"shell.teardownIm purge=0"_s, u"shell.setupIm"_s, u"shell.syncModeSnapshot"_s,
            u"shell.refresh"_s, u"shell.refresh"_s }));
    EXPECT_TRUE(coordinator->identityResolved());
    EXPECT_EQ(coordinator->credSource(), CredSource::Store);
    ASSERT_TRUE(coordinator->me());
    EXPECT_EQ(coordinator->me()->principal.sub, u"staff:42"_s);
    EXPECT_TRUE(coordinator->serviceTokens());
    // This is the epoch=1 that the push invalidation logged above. The refresh that followed
    // inside the same resolution did not raise it.
    EXPECT_EQ(coordinator->identityEpoch(), 1u);

    // Back from the background: the user's retry refreshes again and the held IM session
    // resumes instead of being rebuilt.
    im.session = true;
    // Clearing the log lets the next comparison start at the retry instead of repeating the whole
    // start sequence.
    log.clear();
    api->script.push_back(meOf(test::kStaffMeJson));
    test::await(coordinator->retryCurrentSession());
    // Compared with the start there is no shell.teardownIm, shell.popRoutes or shell.setupIm. The
    // held session is picked up by im.resume, so the user keeps the open routes.
    EXPECT_EQ(log.calls,
        (QStringList { u"shell.teardownBeacon"_s, u"im.suspend"_s, u"mode.suspendHub"_s,
            u"shell.refresh"_s, u"api.me staff:42"_s, u"im.resumablePlan provider:crm:staff:42"_s,
            u"assistant.bind staff:42"_s, u"api.tokenCache"_s, u"mode.resumeHub"_s,
            u"mode.applyIdentity staff:42 hub=- provider:crm:staff:42"_s, u"im.resume tokens=1"_s,
            u"shell.syncModeSnapshot"_s, u"shell.refresh"_s }));
    EXPECT_TRUE(coordinator->me());
}

TEST_F(IdentityCoordinatorTest, NetworkDownRetriesAfter2_5_15ThenEvery30SecondsUntilSuccess)
{
    storeSession(test::kStaffMeJson);
    api->script.push_back(IdentityApiErrorKind::Network);
    const auto resolution
        = test::await(coordinator->resolveProviderSession(BusinessProviderCode::Crm));
    // The session stays, suspended, and the shell shows its refresh state.
    EXPECT_TRUE(resolution.authenticated);
    EXPECT_TRUE(coordinator->appSession());
    // The stored session is kept while me() stays empty: an identity that the service has not
    // confirmed is not handed out, even though the resolution counts as authenticated.
    EXPECT_FALSE(coordinator->me());
    EXPECT_EQ(coordinator->refreshAttempts(), 1);

    // The delays run one after another, so the retries fall at 2, 7, 22, 52 and 82 seconds. The
    // second 30000 shows that the delay stays at 30 seconds once it has got there.
    const qint64 delays[] = { 2000, 5000, 15000, 30000, 30000 };
    for (size_t i = 0; i < std::size(delays); ++i) {
        // Four retries fail with Unavailable and the fifth succeeds. Together with the first
        // Network failure this covers two error kinds that lead to a retry.
        const bool last = i + 1 == std::size(delays);
        if (last)
            api->script.push_back(meOf(test::kStaffMeJson));
        else
            api->script.push_back(IdentityApiErrorKind::Unavailable);
        const auto calls = log.calls.count(u"api.me staff:42"_s);
        // Stopping one millisecond short proves that the retry is not early: for the first delay
        // the clock stands at 1999 ms with no new call, and the next millisecond brings exactly
        // one.
        clock.advance(delays[i] - 1);
        EXPECT_EQ(log.calls.count(u"api.me staff:42"_s), calls) << "retry " << i;
        clock.advance(1);
        EXPECT_EQ(log.calls.count(u"api.me staff:42"_s), calls + 1) << "retry " << i;
    }
    // The request is logged before its answer has been applied, so the test lets the event loop
    // run until the identity appears.
    ASSERT_TRUE(test::runUntil([&] { return coordinator->me().has_value(); }));
    // Success sets the counter back to zero, so a later failure would start again from a fresh
    // count, and it leaves no retry timer behind.
    EXPECT_EQ(coordinator->refreshAttempts(), 0);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(IdentityCoordinatorTest, SignOutRacingARefreshDropsTheLateAnswerAndDeletesTheSession)
{
    storeSession(test::kStaffMeJson);
    // No answer is scripted, so the refresh stays open at the identity service until the test
    // answers it by hand after the sign-out.
    auto resolving = startTask(coordinator->resolveProviderSession(BusinessProviderCode::Crm));
    ASSERT_TRUE(test::runUntil([&] { return api->open.size() == 1; }));

    test::await(coordinator->clearIdentity(lease()));
    EXPECT_TRUE(secure.keys().isEmpty());
    EXPECT_EQ(assistant.lastReason, AssistantIdentityLossReason::ExplicitLogout);
    // Marks the end of the log after the sign-out. Entries past this index could only come from
    // the late answer.
    const int afterSignOut = int(log.calls.size());

    api->answer(meOf(test::kStaffMeJson));
    ASSERT_TRUE(test::runUntil([&] { return *resolving.done; }));
    // The overtaken resolution still completes, so its caller is not left waiting, but it reports
    // that nobody is authenticated.
    EXPECT_FALSE(resolving.result->value().authenticated);
    EXPECT_EQ(log.since(afterSignOut), QStringList {});
    EXPECT_FALSE(coordinator->me());
    EXPECT_FALSE(coordinator->appSession());
    // Resolved does not mean signed in: it is true here with no identity at all, because the
    // sign-out settled the question.
    EXPECT_TRUE(coordinator->identityResolved());
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(IdentityCoordinatorTest, RejectedRefreshClearsTheIdentityWithTheServicesReason)
{
    const std::pair<IdentityApiErrorKind, AssistantIdentityLossReason> cases[] = {
        { IdentityApiErrorKind::Unauthorized, AssistantIdentityLossReason::VantorUnauthorized },
        { IdentityApiErrorKind::Forbidden, AssistantIdentityLossReason::VantorForbidden },
    };
    for (const auto& [kind, reason] : cases) {
        // A rejection deletes the stored session, so each round has to store it again. The same
        // coordinator serves both rounds, which also shows that a rejected refresh does not block
        // a later resolution.
        storeSession(test::kStaffMeJson);
        api->script.push_back(kind);
        const auto resolution
            = test::await(coordinator->resolveProviderSession(BusinessProviderCode::Crm));
        EXPECT_FALSE(resolution.authenticated);
        EXPECT_EQ(assistant.lastReason, reason);
        EXPECT_TRUE(secure.keys().isEmpty());
        EXPECT_TRUE(coordinator->identityResolved());
        EXPECT_FALSE(coordinator->appSession());
        // Unlike Network and Unavailable, a refusal by the service is final, so no retry may be
        // waiting.
        EXPECT_EQ(clock.pendingTimers(), 0);
    }
}

TEST_F(IdentityCoordinatorTest, LoginOfTheSamePrincipalKeepsCursorsAndOfAnotherPurges)
{
    signIn(test::kStaffMeJson);
    EXPECT_EQ(selection.load(), BusinessProviderCode::Crm);
    EXPECT_TRUE(secure.peek(u"pelican:session:crm:app_session"_s).has_value()
        || !secure.keys().isEmpty());

    log.clear();
    // Read before the logins, because each of the two below raises the epoch by one: the first
    // logs epoch + 1, the second epoch + 2.
    const quint64 epoch = coordinator->identityEpoch();
    test::await(coordinator->loginSuccess(
        CrmBusinessLoginOutcome(test::v2Login(test::kStaffMeJson, "sess-2")), lease()));
    // For the same principal IM is torn down with purge=0 and there is no mode.purgeAll or
    // shell.readerClear, so local data survives although the session itself is new.
    EXPECT_EQ(log.calls,
        (QStringList { u"shell.invalidatePush epoch="_s + QString::number(epoch + 1),
            u"assistant.switch staff:42"_s, u"mode.suspend"_s, u"shell.teardownBeacon"_s,
            u"shell.teardownIm purge=0"_s, u"shell.popRoutes"_s,
            u"im.retainCursors provider:crm:staff:42"_s, u"api.tokenCache"_s,
            u"mode.applyIdentity staff:42 hub=- provider:crm:staff:42"_s, u"shell.setupIm"_s,
            u"shell.syncModeSnapshot"_s, u"shell.refresh"_s }));
    EXPECT_EQ(coordinator->appSession()->appSession, u"sess-2"_s);

    log.clear();
    test::await(coordinator->loginSuccess(
        CrmBusinessLoginOutcome(test::v2Login(kOtherStaffMeJson)), lease()));
    // For another principal the purge names the old namespace, staff:42, while retainCursors and
    // applyIdentity name the new one, staff:43. Mixing these up would delete the new user's data
    // or keep the old user's.
    EXPECT_EQ(log.calls,
        (QStringList { u"shell.invalidatePush epoch="_s + QString::number(epoch + 2),
            u"shell.readerClear"_s, u"shell.refresh"_s, u"assistant.switch staff:43"_s,
            u"mode.purgeAll provider:crm:staff:42"_s, u"shell.teardownBeacon"_s,
            u"shell.teardownIm purge=1"_s, u"shell.popRoutes"_s,
            u"im.retainCursors provider:crm:staff:43"_s, u"api.tokenCache"_s,
            u"mode.applyIdentity staff:43 hub=- provider:crm:staff:43"_s, u"shell.setupIm"_s,
            u"shell.syncModeSnapshot"_s, u"shell.refresh"_s }));
    EXPECT_EQ(coordinator->me()->principal.sub, u"staff:43"_s);
    EXPECT_EQ(coordinator->credSource(), CredSource::Store);
}

TEST_F(IdentityCoordinatorTest, TwoInterleavedResolutionsLeaveOnlyTheNewerOne)
{
    storeSession(test::kStaffMeJson);
    // Holding this step keeps the first resolution from getting through its teardown before the
    // second one starts. Without the hold they might simply run one after the other.
    log.hold(u"shell.readerClear"_s);
    auto first = startTask(coordinator->resolveProviderSession(BusinessProviderCode::Crm));
    auto second = startTask(coordinator->resolveProviderSession(BusinessProviderCode::Crm));
    // One answer is enough for two resolutions, since the older one must give up before it asks
    // the service.
    api->script.push_back(meOf(test::kStaffMeJson));
    log.release(u"shell.readerClear"_s);
    ASSERT_TRUE(test::runUntil([&] { return *first.done && *second.done; }));

    EXPECT_FALSE(first.result->value().authenticated);
    EXPECT_TRUE(second.result->value().authenticated);
    // Only the newer transition finished its teardown, and only it restored the session.
    EXPECT_EQ(log.calls.count(u"shell.clearModeSnapshot"_s), 1);
    EXPECT_EQ(log.calls.count(u"api.me staff:42"_s), 1);
    EXPECT_TRUE(coordinator->me());
    // Both transitions raised the epoch, including the one that was overtaken. That is how work
    // belonging to the older one can be told apart.
    EXPECT_EQ(coordinator->identityEpoch(), 2u);
}

TEST_F(IdentityCoordinatorTest, ATransitionDuringALoginStopsTheLoginBeforeItStoresAnything)
{
    test::await(coordinator->primeDefaultProvider(BusinessProviderCode::Crm));
    // Taken before the transition below, so the login runs with a lease that becomes outdated
    // while it waits.
    const ProviderRuntimeLease crmLease = lease();
    log.hold(u"mode.suspend"_s);
    auto login = startTask([](IdentityCoordinator* c, ProviderRuntimeLease l) -> Task<bool> {
        co_await c->loginSuccess(CrmBusinessLoginOutcome(test::v2Login(test::kStaffMeJson)), l);
        co_return true;
    }(coordinator.get(), crmLease));
    // The login must have reached the held call before the transition begins, otherwise this would
    // test a login that starts too late instead of one interrupted midway.
    ASSERT_TRUE(sawCall(u"mode.suspend"_s));

    const auto transition = coordinator->beginProviderTransition(BusinessProviderCode::Sable);
    log.release(u"mode.suspend"_s);
    ASSERT_TRUE(test::runUntil([&] { return *login.done; }));
    // The teardown runs on after beginProviderTransition has returned. Waiting for it keeps its
    // late steps from slipping in behind the checks that follow.
    test::await([](SharedFuture<> f) -> Task<> { co_await f.settled(); }(transition.teardown));
    EXPECT_FALSE(sawCall(u"shell.setupIm"_s));
    EXPECT_TRUE(secure.keys().isEmpty());
    EXPECT_FALSE(coordinator->providerRuntimeContext());
    EXPECT_EQ(coordinator->selectedProviderCode(), BusinessProviderCode::Sable);
}

TEST_F(IdentityCoordinatorTest, SignOutOfASableIdentityTouchesNeitherModeNorIm)
{
    {
        SableSessionStore store(secure);
        ASSERT_TRUE(test::await(store.save(identitySableSession())));
    }
    // Nothing is scripted at the identity service, so a Sable session has to be restored without
    // asking it.
    const auto resolution
        = test::await(coordinator->resolveProviderSession(BusinessProviderCode::Sable));
    ASSERT_TRUE(resolution.authenticated);
    EXPECT_EQ(coordinator->providerRuntimeContext()->accountLabel(), u"黑貂 · 账套 7"_s);
    // A CRM session is placed next to the Sable one to show that a sign-out deletes just the
    // records of its own provider.
    AppSessionStore crm = AppSessionStore::forProvider(secure);
    ASSERT_TRUE(test::await(crm.save(test::v2Login(test::kStaffMeJson))));

    log.clear();
    test::await(coordinator->clearIdentity(lease()));
    for (const QString& call : log.calls) {
        EXPECT_FALSE(call.startsWith(u"mode."_s)) << call.toStdString();
        EXPECT_FALSE(call.startsWith(u"shell.teardownIm"_s)) << call.toStdString();
    }
    EXPECT_FALSE(secure.peek(SableSessionStore::key()));
    EXPECT_FALSE(secure.keys().isEmpty()); // the CRM session is not this provider's
    EXPECT_TRUE(coordinator->identityResolved());

    // The lease was renewed: a second sign-out with the old one does nothing.
    const ProviderRuntimeLease stale = lease();
    test::await(coordinator->clearIdentity(lease()));
    log.clear();
    test::await(coordinator->clearIdentity(stale));
    EXPECT_EQ(log.calls, QStringList {});
}

TEST_F(IdentityCoordinatorTest, MemoryOnlyIdentityAppliesItsRefreshWithoutStoring)
{
    // Writes have to fail before the login, so that its attempt to save the session is the one
    // that fails and the coordinator falls back to memory.
    secure.setFailure(QString(), MemorySecureStore::Op::Write);
    Log::resetForTesting();
    signIn(test::kStaffMeJson);
    EXPECT_EQ(coordinator->credSource(), CredSource::Memory);
    const QStringList lines = Log::pendingLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.contains(
            u"[auth] provider=crm secure session persistence unavailable; using memory-only session"_s);
    }));

    // A refresh of a session that only lives in memory must still be applied: the changed
    // identity is taken and IM starts again for it.
    log.clear();
    // The answer has to differ from the installed identity. An unchanged one would not show
    // whether the refresh was really taken over.
    Json changed = Json::parse(test::kStaffMeJson);
    changed["roles"] = Json::array({ "staff", "team_member" });
    api->script.push_back(Me::fromJsonStrict(changed));
    test::await(coordinator->retryCurrentSession());
    ASSERT_TRUE(coordinator->me());
    EXPECT_EQ(coordinator->me()->roles, (QStringList { u"staff"_s, u"team_member"_s }));
    // The session carries its own copy of the identity, which has to follow the refresh together
    // with me().
    EXPECT_EQ(coordinator->appSession()->me.roles, (QStringList { u"staff"_s, u"team_member"_s }));
    EXPECT_TRUE(sawCall(u"shell.setupIm"_s));
    EXPECT_TRUE(secure.keys().isEmpty());
}

TEST_F(IdentityCoordinatorTest, TransitionFromACrmIdentityPurgesItsNamespaceAndImCursors)
{
    signIn(test::kStaffMeJson);
    im.session = true;
    assistant.bound = true;
    log.clear();
    const auto transition = coordinator->beginProviderTransition(BusinessProviderCode::Sable);
    // The teardown may already have finished (it then adds its "shell.clearModeSnapshot").
    EXPECT_EQ(log.calls.mid(0, 10),
        (QStringList { u"shell.retirePrincipalServices"_s, u"shell.disposeAiDataConsent"_s,
            u"shell.invalidatePush epoch="_s + QString::number(transition.identityEpoch),
            u"shell.readerClear"_s, u"assistant.lost AssistantIdentityLossReason.explicitLogout"_s,
            u"mode.purgeAll provider:crm:staff:42"_s, u"shell.teardownBeacon"_s,
            u"shell.teardownIm purge=1"_s, u"shell.popRoutes"_s, u"shell.refresh"_s }));
    test::await([](SharedFuture<> f) -> Task<> { co_await f.settled(); }(transition.teardown));
    // Index 10 is the eleventh entry. Exactly one step is left for the asynchronous part of the
    // teardown.
    EXPECT_EQ(log.since(10), QStringList { u"shell.clearModeSnapshot"_s });
    EXPECT_FALSE(coordinator->me());
    EXPECT_FALSE(coordinator->principalNamespace());
    // A transition leaves the question of identity open until the new provider has been resolved,
    // unlike a sign-out, after which it is settled.
    EXPECT_FALSE(coordinator->identityResolved());
    EXPECT_FALSE(coordinator->serviceTokens());
}

TEST_F(IdentityCoordinatorTest, ALegacyTeamLoginIsRestoredAtOnceWithoutARefresh)
{
    CompassLegacyCredentialStore legacy = CompassLegacyCredentialStore::forProvider(secure);
    ASSERT_TRUE(test::await(legacy.save(test::hubConfig(u"u-9"_s))));
    // No answer is queued, so this await also shows that a legacy login does not wait for the
    // identity service.
    const auto resolution
        = test::await(coordinator->resolveProviderSession(BusinessProviderCode::Crm));
    EXPECT_TRUE(resolution.authenticated);
    EXPECT_FALSE(sawCall(u"api.me u-9"_s));
    // The user id u-9 serves as principal and as hub user, and the namespace has its own
    // legacy-hub part, which keeps it apart from a staff namespace such as provider:crm:staff:42.
    EXPECT_TRUE(sawCall(u"mode.applyIdentity u-9 hub=u-9 provider:crm:legacy-hub:u-9"_s));
    EXPECT_TRUE(sawCall(u"shell.setupIm"_s));
    EXPECT_TRUE(coordinator->me());
    EXPECT_FALSE(coordinator->appSession());
    EXPECT_FALSE(coordinator->hasResumeCoordinator());
}

TEST_F(IdentityCoordinatorTest, AHubSettingThatCannotBeStoredLeavesAMemoryOnlyLogin)
{
    // Only the write of this one key fails, so the login gets partway through storing before it
    // finds out. Half a set of records must not stay behind for the next start to restore.
    secure.setFailure(u"pelican:legacy:crm:hub_url"_s, MemorySecureStore::Op::Write);
    Log::resetForTesting();
    test::await(coordinator->primeDefaultProvider(BusinessProviderCode::Crm));
    const LoginResult login = LoginResult::v2(u"sess-1"_s, QString::fromUtf8(test::kIdentityUrl),
        Json::parse(test::kTeamMeJson), test::hubConfig(u"u-42"_s));
    test::await(coordinator->loginSuccess(CrmBusinessLoginOutcome(login), lease()));
    EXPECT_EQ(coordinator->credSource(), CredSource::Memory);
    EXPECT_TRUE(coordinator->me());
    // The session written a moment before went again with the provider's other records.
    EXPECT_TRUE(secure.keys().isEmpty());
    const QStringList lines = Log::pendingLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.endsWith(u"using memory-only session"_s);
    }));
}

TEST_F(IdentityCoordinatorTest, ABirchLoginStopsWhenTheShopChoiceMovesButASableLoginGoesOn)
{
    // Birch runs first and must leave the store empty, so the keys found in the Sable round can
    // only come from the Sable login.
    for (const auto code : { BusinessProviderCode::Birch, BusinessProviderCode::Sable }) {
        im.session = true;
        const auto transition = coordinator->beginProviderTransition(code);
        test::await([](SharedFuture<> f) -> Task<> { co_await f.settled(); }(transition.teardown));
        const BusinessLoginOutcome outcome = code == BusinessProviderCode::Birch
            ? BusinessLoginOutcome(BirchBusinessLoginOutcome(BirchBusinessSession::make(u"shop01"_s,
                u"https://birch.example"_s, u"https://erp.example/"_s, u"b-1"_s, u"sim-1"_s)))
            : BusinessLoginOutcome(SableBusinessLoginOutcome(identitySableSession()));
        bool shopStillChosen = true;
        // Parks the login at the IM teardown so that the choice can change while it is under way.
        // The predicate reads the flag through a pointer and sees the new value once the call is
        // released.
        log.hold(u"shell.teardownIm"_s);
        auto login = startTask([](IdentityCoordinator* c, BusinessLoginOutcome o,
                                   ProviderRuntimeLease l, bool* chosen) -> Task<bool> {
            co_await c->loginSuccess(std::move(o), std::move(l), [chosen] { return *chosen; });
            co_return true;
        }(coordinator.get(), outcome, transition.lease, &shopStillChosen));
        shopStillChosen = false;
        log.release(u"shell.teardownIm"_s);
        ASSERT_TRUE(test::runUntil([&] { return *login.done; }));
        if (code == BusinessProviderCode::Birch) {
            // The predicate turned false before anything was stored, so a Birch login has to stop
            // without leaving records or a runtime context. Sable gets the same predicate and
            // finishes regardless.
            EXPECT_TRUE(secure.keys().isEmpty());
            EXPECT_FALSE(coordinator->providerRuntimeContext());
        } else {
            EXPECT_FALSE(secure.keys().isEmpty());
            EXPECT_EQ(coordinator->credSource(), CredSource::Store);
            EXPECT_TRUE(coordinator->identityResolved());
        }
    }
}

TEST_F(IdentityCoordinatorTest, RefreshRebuildsTheHubAndDropsLegacyCredentialsOnceCompassIsGone)
{
    const LoginResult login = LoginResult::v2(u"sess-1"_s, QString::fromUtf8(test::kIdentityUrl),
        Json::parse(test::kTeamMeJson), test::hubConfig(u"u-42"_s));
    {
        // Both kinds of record are stored: the session to restore, and the legacy credentials that
        // the second refresh has to remove.
        AppSessionStore sessions = AppSessionStore::forProvider(secure);
        ASSERT_TRUE(test::await(sessions.save(login)));
        CompassLegacyCredentialStore legacy = CompassLegacyCredentialStore::forProvider(secure);
        ASSERT_TRUE(test::await(legacy.save(test::hubConfig(u"u-42"_s))));
    }
    im.session = true;
    mode.activeHubClient = true;
    api->script.push_back(meOf(test::kTeamMeJson));
    ASSERT_TRUE(
        test::await(coordinator->resolveProviderSession(BusinessProviderCode::Crm)).authenticated);
    // Cuts the log at the point where the service's answer is applied. indexOf gives -1 when the
    // call is missing, hence the assertion before the index is used.
    const int applied = int(log.calls.indexOf(u"mode.resumeHub"_s));
    ASSERT_GE(applied, 0);
    // IM is torn down without a purge because the hub is rebuilt, yet the held session is then
    // resumed and not set up anew, so no shell.setupIm appears.
    EXPECT_EQ(log.since(applied),
        (QStringList { u"mode.resumeHub"_s, u"shell.teardownIm purge=0"_s, u"shell.popRoutes"_s,
            u"mode.applyIdentity staff:42 hub=u-42 provider:crm:staff:42"_s,
            u"im.resume tokens=1"_s, u"shell.syncModeSnapshot"_s, u"shell.refresh"_s,
            u"shell.refresh"_s }));

    Json withoutCompass = Json::parse(test::kTeamMeJson);
    // The capability alone is switched off and the principal stays the same, so the deletion of
    // the legacy records can only follow from the lost capability.
    withoutCompass["capabilities"]["compass"] = false;
    api->script.push_back(Me::fromJsonStrict(withoutCompass));
    test::await(coordinator->retryCurrentSession());
    for (const QString& key : secure.keys())
        EXPECT_FALSE(key.startsWith(u"pelican:legacy:"_s)) << key.toStdString();
    EXPECT_FALSE(coordinator->me()->capabilities.compass);
}

TEST_F(IdentityCoordinatorTest, AStoredRefreshThatCannotBeSavedStaysSuspendedWithoutRetry)
{
    storeSession(test::kStaffMeJson);
    // Set after storeSession, whose own save would fail otherwise. The session is thus one that
    // came from the store but can no longer be updated there.
    secure.setFailure(QString(), MemorySecureStore::Op::Write);
    api->script.push_back(meOf(test::kStaffMeJson));
    ASSERT_TRUE(
        test::await(coordinator->resolveProviderSession(BusinessProviderCode::Crm)).authenticated);
    // In contrast to a memory-only login, the confirmed identity is not installed when it cannot
    // be saved. The session remains, and no retry is armed, since the service did answer.
    EXPECT_FALSE(coordinator->me());
    EXPECT_TRUE(coordinator->appSession());
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_FALSE(sawCall(u"shell.setupIm"_s));
}

TEST_F(IdentityCoordinatorTest, DisposeStopsAPendingRefreshRetry)
{
    storeSession(test::kStaffMeJson);
    api->script.push_back(IdentityApiErrorKind::Network);
    test::await(coordinator->resolveProviderSession(BusinessProviderCode::Crm));
    coordinator->dispose();
    EXPECT_FALSE(coordinator->isActive());
    // The shell still counts as mounted, so the silence checked below is due to dispose() and not
    // to a missing shell.
    EXPECT_TRUE(shell.isShellMounted());
    const int calls = int(log.calls.size());
    // One minute is well past the first retry delay of 2 seconds, so a surviving timer would have
    // fired.
    clock.advance(60000);
    EXPECT_EQ(log.since(calls), QStringList {});
    EXPECT_THROW(coordinator->beginProviderTransition(BusinessProviderCode::Crm), StateError);
}

/// A shell whose teardown steps never end: every wait runs into its limit and the operation
/// still finishes, deleting what it must.
TEST_F(IdentityCoordinatorTest, AHostThatNeverAnswersDelaysTeardownsOnlyForTheirLimit)
{
    const QString steps[] = { u"shell.readerClear"_s, u"shell.teardownIm"_s, u"shell.pendingRetirement"_s,
        u"mode.suspend"_s, u"mode.purgeAll"_s, u"assistant.lost"_s };
    const auto hang = [&] {
        for (const QString& step : steps)
            log.hold(step);
    };
    const auto answer = [&] {
        for (const QString& step : steps)
            log.release(step);
    };
    // One limit of 5 s, armed and then run out; false when the operation ended before it.
    const auto passLimit = [&](const std::function<bool()>& done) {
        // Exactly one pending timer means that steps waited for together share one limit. Two
        // timers, or an operation that has already ended, make this return false.
        if (!test::runUntil([&] { return clock.pendingTimers() == 1; }) || done())
            return false;
        // The clock counts in microseconds and the limit in milliseconds: 5 seconds are 5000 ms or
        // 5,000,000 µs. Requiring the full span proves that the timer was armed just now and is
        // not the rest of an earlier wait.
        if (clock.nextDueMicros() - clock.nowMicros() != IdentityCoordinator::kTeardownWaitMs * 1000)
            return false;
        clock.advance(IdentityCoordinator::kTeardownWaitMs);
        return true;
    };
    // Does the work of startTask for a Task<>, which has no value to keep.
    const auto track = [](Task<> task) {
        auto done = std::make_shared<bool>(false);
        [](Task<> t, std::shared_ptr<bool> d) -> Task<> {
            co_await std::move(t);
            *d = true;
        }(std::move(task), done);
        return done;
    };

    // Sign-out: the reader and IM, then the mode and the assistant, then the retirement.
    signIn(test::kStaffMeJson);
    ASSERT_FALSE(secure.keys().isEmpty());
    hang();
    const auto signedOut = track(coordinator->clearIdentity(lease()));
    const auto isSignedOut = [&] { return *signedOut; };
    ASSERT_TRUE(test::runUntil([&] { return clock.pendingTimers() == 1; }));
    // During the first wait the credentials are still there. They are deleted after that limit has
    // run out, while the later waits are still to come.
    EXPECT_FALSE(secure.keys().isEmpty());
    ASSERT_TRUE(passLimit(isSignedOut));
    EXPECT_TRUE(test::runUntil([&] { return secure.keys().isEmpty(); })) << "stored credentials go all the same";
    // With the one above, these make three limits, so a sign-out against a dead host takes 15
    // seconds in all.
    ASSERT_TRUE(passLimit(isSignedOut));
    ASSERT_TRUE(passLimit(isSignedOut));
    ASSERT_TRUE(test::runUntil(isSignedOut));
    EXPECT_TRUE(coordinator->identityResolved());
    EXPECT_FALSE(coordinator->appSession());
    // Releases the held steps, as the signIn that follows runs through some of them and is awaited
    // directly.
    answer();

    // A provider transition.
    signIn(test::kStaffMeJson);
    hang();
    log.clear();
    const auto transition = coordinator->beginProviderTransition(BusinessProviderCode::Sable);
    const auto tornDown = track(awaitSettled(transition.teardown));
    const auto isTornDown = [&] { return *tornDown; };
    // A transition waits for its steps together, so a single limit of 5 seconds covers it.
    ASSERT_TRUE(passLimit(isTornDown));
    ASSERT_TRUE(test::runUntil(isTornDown));
    EXPECT_TRUE(sawCall(u"shell.clearModeSnapshot"_s));
    answer();

    // A login over an earlier identity of another principal: the reader, IM, then the mode.
    test::await(coordinator->primeDefaultProvider(BusinessProviderCode::Crm));
    test::await(
        coordinator->loginSuccess(CrmBusinessLoginOutcome(test::v2Login(test::kStaffMeJson)), lease()));
    hang();
    log.clear();
    const auto loggedIn = track(
        coordinator->loginSuccess(CrmBusinessLoginOutcome(test::v2Login(kOtherStaffMeJson)), lease()));
    const auto isLoggedIn = [&] { return *loggedIn; };
    // The reader, IM and the mode are waited for in turn, which makes three limits or 15 seconds
    // before the login completes.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(passLimit(isLoggedIn)) << i;
    ASSERT_TRUE(test::runUntil(isLoggedIn));
    EXPECT_TRUE(sawCall(u"shell.setupIm"_s));
    EXPECT_EQ(coordinator->me()->principal.sub, u"staff:43"_s);
    EXPECT_EQ(coordinator->credSource(), CredSource::Store);
    answer();
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// The hold string names the call at which the operation is stopped. It is also used as a prefix to
// find that call in the log, where arguments may follow it.
struct DisposeCase {
    const char* name;
    const char* hold;
    enum { Restore, Login, SignOut } operation;
};

class IdentityCoordinatorDisposeTest : public IdentityCoordinatorTest,
                                      public ::testing::WithParamInterface<DisposeCase> { };

TEST_P(IdentityCoordinatorDisposeTest, NothingRunsAfterDisposeOrDestruction)
{
    const DisposeCase c = GetParam();
    const QString hold = QString::fromUtf8(c.hold);
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    const auto track = [done](Task<> t) {
        [](Task<> task, std::shared_ptr<bool> d) -> Task<> {
            // Disposal may end a task with an exception. What matters is that the task ends at
            // all, so done is set either way.
            try {
                co_await std::move(task);
            } catch (...) {
            }
            *d = true;
        }(std::move(t), done);
    };

    // A login needs an earlier identity of another principal, otherwise there would be nothing to
    // purge and the held purge step would not be reached.
    if (c.operation == DisposeCase::SignOut || c.operation == DisposeCase::Login)
        signIn(test::kStaffMeJson);
    else
        storeSession(test::kStaffMeJson);
    const auto keysBefore = secure.keys();
    // Set only after the preparation, since signIn itself passes through some of these calls and
    // would hang on them.
    log.hold(hold);
    log.clear();
    switch (c.operation) {
    case DisposeCase::Restore:
        im.session = true;
        // For the identity fetch the script stays empty, so the request is open when dispose()
        // comes and can be answered afterwards.
        if (hold != u"api.me"_s)
            api->script.push_back(meOf(test::kStaffMeJson));
        track([](IdentityCoordinator* co) -> Task<> {
            co_await co->resolveProviderSession(BusinessProviderCode::Crm);
        }(coordinator.get()));
        break;
    case DisposeCase::Login:
        track(coordinator->loginSuccess(
            CrmBusinessLoginOutcome(test::v2Login(kOtherStaffMeJson)), lease()));
        break;
    case DisposeCase::SignOut:
        track(coordinator->clearIdentity(lease()));
        break;
    }
    // Disposing before the operation has reached its hold would test a different moment, so the
    // test first waits for the call to appear.
    ASSERT_TRUE(test::runUntil([&] {
        return std::any_of(log.calls.begin(), log.calls.end(),
            [&](const QString& call) { return call.startsWith(hold); });
    })) << c.name;

    coordinator->dispose();
    EXPECT_FALSE(coordinator->isActive());
    const int afterDispose = int(log.calls.size());
    if (hold == u"api.me"_s)
        api->answer(meOf(test::kStaffMeJson));
    // Lets the stopped operation continue against a disposed coordinator. It has to run to its
    // end, but without a further call to the fakes.
    log.release(hold);
    test::runUntil([&] { return *done; }, 2000);
    EXPECT_TRUE(*done) << c.name;
    EXPECT_EQ(log.since(afterDispose), QStringList {}) << c.name;
    // A sign-out is left out because it may already have deleted its records before the held step.
    if (c.operation != DisposeCase::SignOut) {
        EXPECT_EQ(secure.keys(), keysBefore) << c.name;
    }

    // Once more with the coordinator gone while the wait is open.
    make();
    // Stored again because the sign-out cases may have emptied the store, and without a session
    // there would be nothing to restore.
    storeSession(test::kStaffMeJson);
    log.hold(u"shell.readerClear"_s);
    track([](IdentityCoordinator* co) -> Task<> {
        co_await co->resolveProviderSession(BusinessProviderCode::Crm);
    }(coordinator.get()));
    // The coroutine is still suspended at the reader clear and holds a raw pointer to the
    // coordinator destroyed here. On release it must notice this without touching the object.
    coordinator.reset();
    log.release(u"shell.readerClear"_s);
    // Gives the released coroutine the chance to run. No expectation follows: an access to the
    // destroyed coordinator would show as a crash or a memory checker report.
    test::drainEvents();
}

INSTANTIATE_TEST_SUITE_P(Waits, IdentityCoordinatorDisposeTest,
    ::testing::Values(DisposeCase { "reader clear of a restore", "shell.readerClear", DisposeCase::Restore },
        DisposeCase { "identity fetch", "api.me", DisposeCase::Restore },
        DisposeCase { "mode identity of a refresh", "mode.applyIdentity", DisposeCase::Restore },
        DisposeCase { "IM teardown of a login", "shell.teardownIm", DisposeCase::Login },
        DisposeCase { "mode purge of a login", "mode.purgeAll", DisposeCase::Login },
        DisposeCase { "mode identity of a login", "mode.applyIdentity", DisposeCase::Login },
        DisposeCase { "assistant release of a sign-out", "assistant.lost", DisposeCase::SignOut },
        DisposeCase { "retirement of a sign-out", "shell.pendingRetirement", DisposeCase::SignOut }),
    [](const ::testing::TestParamInfo<DisposeCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in parameter names, and they
        // must be unique within the suite. "identity fetch" thus becomes "identity_fetch".
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

} // namespace
} // namespace pelican
