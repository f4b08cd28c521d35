/*
 * Runs the garment sign-in coordinator against a scripted user centre and checks the result of a
 * task, the phase the coordinator reports and the calls that reached the centre. The fixture binds
 * five fake coroutines to one shared FakeCentre, so a test scripts the next answer by changing
 * that object between steps. A Completer can hold a login or a selection open, which lets a test
 * start a second sign-in or dispose of the coordinator while the first is suspended. Phases are
 * collected through the changed signal, and a test clears the list before the step it wants to
 * observe.
 */
#include "auth/signin/customer_api_exception.h"
#include "auth/signin/garment_login_coordinator.h"
#include "core/completer.h"
#include "support/event_loop.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

#include "auth/auth_test_helpers.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using Phase = GarmentLoginPhase;
using GarmentKind = CustomerApiFailureKind;

// The id is what the tests tell sessions apart by; both numbers are the same throughout. A login
// leaves tenantId empty, and fakeSelect fills it with the chosen tenant.
CustomerSession ucSession(const QString& id, std::optional<qint64> tenantId = std::nullopt)
{
    return CustomerSession::make(id, 42, 29, tenantId);
}

// An available enterprise has a URL and no reason, an unavailable one a reason and no URL.
CustomerAccessibleEnterprise enterprise(const QString& sn, bool available = true)
{
    return available ? CustomerAccessibleEnterprise::make(
               sn, std::nullopt, u"https://e.example/sable/"_s, true, std::nullopt)
                     : CustomerAccessibleEnterprise::make(
                         sn, std::nullopt, std::nullopt, false, u"biz_tenant_url_missing"_s);
}

// Tenants with the same sn end up under one enterprise in the coordinator, while different ones
// give separate options. The tests use product type 8 for Birch, 2 for Sable and 5 for one that is
// not offered.
CustomerTenant tenant(qint64 id, const QString& sn, qint64 productType, bool available = true)
{
    return { id, enterprise(sn, available), productType, std::nullopt, std::nullopt, std::nullopt };
}

/// The user centre as the coordinator sees it: answers are scripted, a login or a selection can
/// be held until the test releases it, and every call is recorded.
struct FakeCentre {
    QStringList calls;
    // Used up by the first login that finds it, so one Completer holds one login and the next
    // passes straight through. The failures below differ: they stay in force until the test resets
    // them.
    std::optional<Completer<CustomerSession>> heldLogin;
    QList<CustomerTenant> tenants;
    std::optional<CustomerApiException> tenantsFailure;
    std::optional<CustomerApiException> selectFailure;
    std::optional<Completer<CustomerSession>> heldSelect;
    bool logoutFails = false;
    int loginCount = 0;
};

Task<> fakeSend(std::shared_ptr<FakeCentre> f, QString mobile)
{
    f->calls << u"send:"_s + mobile;
    co_return;
}

Task<CustomerSession> fakeLogin(std::shared_ptr<FakeCentre> f)
{
    // The id is fixed before the wait, so a login that is held and released after a newer one
    // still comes back as uc-1.
    const QString id = u"uc-"_s + QString::number(++f->loginCount);
    f->calls << u"login:"_s + id;
    if (f->heldLogin) {
        // The future is taken and the slot emptied before suspending. Otherwise a second login
        // arriving during the wait would find the same Completer and hang on it too.
        const auto held = f->heldLogin->future();
        f->heldLogin.reset();
        // The delivered value is dropped and the session is built from id, which is why the tests
        // can complete with a session named ignored.
        co_await held;
    }
    co_return ucSession(id);
}

Task<QList<CustomerTenant>> fakeTenants(std::shared_ptr<FakeCentre> f, CustomerSession session)
{
    f->calls << u"tenants:"_s + session.sessionId;
    if (f->tenantsFailure)
        throw *f->tenantsFailure;
    co_return f->tenants;
}

Task<CustomerSession> fakeSelect(std::shared_ptr<FakeCentre> f, CustomerSession session, qint64 id)
{
    f->calls << u"select:"_s + session.sessionId + u':' + QString::number(id);
    if (f->selectFailure)
        throw *f->selectFailure;
    if (f->heldSelect) {
        const auto held = f->heldSelect->future();
        f->heldSelect.reset();
        co_await held;
    }
    // The suffix tells the session after a selection from the one before it, so a recorded logout
    // shows which of the two was ended: uc-1 or uc-1-t.
    co_return ucSession(session.sessionId + u"-t"_s, id);
}

Task<> fakeLogout(std::shared_ptr<FakeCentre> f, CustomerSession session)
{
    // Recorded before the throw, so a logout that fails still shows up as attempted.
    f->calls << u"logout:"_s + session.sessionId;
    if (f->logoutFails)
        throw CustomerApiException(GarmentKind::Unavailable);
    co_return;
}

class GarmentLoginCoordinatorTest : public ::testing::Test {
protected:
    GarmentLoginCoordinatorTest()
    {
        // Default member initialisers run before this body, so coordinator already exists here.
        // One entry is added per signal, whether or not the phase differs from the last one.
        QObject::connect(coordinator.get(), &ChangeNotifier::changed, coordinator.get(),
            [this] { phases.append(coordinator->phase()); });
    }
    // The lambdas are plain functions that hand a copy of f to a coroutine. The coroutine frame
    // then owns a share of the centre and can be suspended without depending on the lambda's
    // captures.
    static GarmentLoginOperations operationsOf(std::shared_ptr<FakeCentre> f)
    {
        return {
            [f](QString mobile) { return fakeSend(f, std::move(mobile)); },
            [f](QString, QString) { return fakeLogin(f); },
            [f](CustomerSession s) { return fakeTenants(f, std::move(s)); },
            [f](CustomerSession s, qint64 id) { return fakeSelect(f, std::move(s), id); },
            [f](CustomerSession s) { return fakeLogout(f, std::move(s)); },
        };
    }
    // An empty result is not an error: it means the sign-in was overtaken by a newer one or the
    // coordinator was disposed of.
    std::optional<GarmentLoginResult> login()
    {
        return test::await(coordinator->login(u"13800000000"_s, u"1234"_s));
    }

    // Must stay above coordinator, whose initialiser reads it; members are initialised in order of
    // declaration.
    std::shared_ptr<FakeCentre> centre = std::make_shared<FakeCentre>();
    std::unique_ptr<GarmentLoginCoordinator> coordinator
        = GarmentLoginCoordinator::withOperations(operationsOf(centre));
    QList<Phase> phases;
};

// Tenant 5 has a product type that is not offered and is dropped, which leaves 7 and 8 in one
// enterprise. Birch does not ask which to use: the first one left, 7, is selected at once.
TEST_F(GarmentLoginCoordinatorTest, SingleBirchEnterpriseIsSelectedWithItsFirstTenant)
{
    centre->tenants = { tenant(5, u"E1"_s, 5), tenant(7, u"E1"_s, 8), tenant(8, u"E1"_s, 8) };
    const auto result = login();
    ASSERT_TRUE(result);
    const auto& selected = std::get<GarmentLoginSelected>(*result);
    EXPECT_EQ(selected.tenant.id, 7);
    EXPECT_EQ(selected.session.sessionId, u"uc-1-t"_s);
    EXPECT_EQ(coordinator->session()->sessionId, u"uc-1-t"_s);
    EXPECT_EQ(coordinator->tenants().size(), 2);
    EXPECT_EQ(
        centre->calls, (QStringList { u"login:uc-1"_s, u"tenants:uc-1"_s, u"select:uc-1:7"_s }));
    EXPECT_EQ(
        phases, (QList<Phase> { Phase::Authenticating, Phase::SelectingTenant, Phase::Selected }));

    // A new sign-in logs the finished one out first.
    phases.clear();
    login();
    // The first three calls belong to the sign-in above, so mid(3, 2) starts at the fourth. The
    // logout names the session that came out of the selection, not the one from the login.
    EXPECT_EQ(centre->calls.mid(3, 2), (QStringList { u"logout:uc-1-t"_s, u"login:uc-2"_s }));
}

// The same shape as the Birch case, two tenants in one enterprise, but Sable stops and waits for a
// choice.
TEST_F(GarmentLoginCoordinatorTest, SableEnterpriseWithTwoAccountSetsAsksForOne)
{
    centre->tenants = { tenant(7, u"E1"_s, 2), tenant(8, u"E1"_s, 2) };
    EXPECT_TRUE(std::holds_alternative<GarmentTenantSelectionRequired>(*login()));
    EXPECT_EQ(coordinator->phase(), Phase::AwaitingTenant);
    EXPECT_EQ(coordinator->selectedEnterprise()->tenants.size(), 2);

    // A tenant the enterprise does not offer is refused without a request.
    const auto refused
        = test::failureOf<CustomerApiException>(coordinator->selectTenant(tenant(99, u"E1"_s, 2)));
    EXPECT_EQ(refused->kind(), GarmentKind::UnsupportedBusinessProduct);
    // Still just the login and the tenant list.
    EXPECT_EQ(centre->calls.size(), 2);

    centre->selectFailure = CustomerApiException(GarmentKind::Unauthorized);
    // A selection the centre refuses keeps the user on the tenant page with the error set, so the
    // same tenant can be tried again below. The successful attempt then clears the error.
    test::failureOf<CustomerApiException>(coordinator->selectTenant(tenant(8, u"E1"_s, 2)));
    EXPECT_EQ(coordinator->phase(), Phase::AwaitingTenant);
    ASSERT_TRUE(coordinator->error());
    EXPECT_EQ(coordinator->error()->kind(), GarmentKind::Unauthorized);

    centre->selectFailure.reset();
    const auto chosen = test::await(coordinator->selectTenant(tenant(8, u"E1"_s, 2)));
    EXPECT_EQ(chosen->tenant.id, 8);
    EXPECT_FALSE(coordinator->error());
    EXPECT_EQ(coordinator->phase(), Phase::Selected);
}

// The steps build on each other: each starts from the phase, session and error the one before left
// behind, so their order matters.
TEST_F(GarmentLoginCoordinatorTest, EnterprisePageCasesAndRetry)
{
    // One unavailable enterprise: the page is shown and choosing it is refused.
    centre->tenants = { tenant(7, u"E1"_s, 8, false) };
    EXPECT_TRUE(std::holds_alternative<GarmentEnterpriseSelectionRequired>(*login()));
    EXPECT_EQ(coordinator->phase(), Phase::AwaitingEnterprise);
    EXPECT_EQ(test::failureOf<CustomerApiException>(
                  coordinator->selectEnterprise(coordinator->enterpriseOptions().first()))
                  ->kind(),
        GarmentKind::UnsupportedBusinessProduct);
    // Going straight to a tenant does not get round the refusal, since no enterprise has been
    // accepted yet.
    EXPECT_EQ(
        test::failureOf<CustomerApiException>(coordinator->selectTenant(tenant(7, u"E1"_s, 8)))
            ->kind(),
        GarmentKind::UnsupportedBusinessProduct);

    // A failed load is a page with an error, not a failure; a retry clears it.
    centre->tenantsFailure = CustomerApiException(GarmentKind::Unavailable);
    EXPECT_TRUE(std::holds_alternative<GarmentEnterpriseSelectionRequired>(*login()));
    EXPECT_TRUE(coordinator->error());
    EXPECT_TRUE(coordinator->enterpriseOptions().isEmpty());
    // The login itself succeeded, so its session is kept. retryAccessibleTenants takes neither
    // mobile nor code and has to go on from it.
    EXPECT_TRUE(coordinator->session());

    centre->tenantsFailure.reset();
    centre->tenants = { tenant(7, u"E1"_s, 8), tenant(9, u"E2"_s, 2) };
    EXPECT_TRUE(std::holds_alternative<GarmentEnterpriseSelectionRequired>(
        *test::await(coordinator->retryAccessibleTenants())));
    EXPECT_FALSE(coordinator->error());
    ASSERT_EQ(coordinator->enterpriseOptions().size(), 2);

    // A failed selection after choosing goes back to the enterprise page.
    centre->selectFailure = CustomerApiException(GarmentKind::Forbidden);
    // Both options hold a single tenant, so choosing one moves directly to the selection request.
    // With no tenant page in between, the failure leads back to the enterprises.
    test::failureOf<CustomerApiException>(
        coordinator->selectEnterprise(coordinator->enterpriseOptions().at(1)));
    EXPECT_EQ(coordinator->phase(), Phase::AwaitingEnterprise);
    EXPECT_EQ(coordinator->error()->kind(), GarmentKind::Forbidden);
}

TEST_F(GarmentLoginCoordinatorTest, SecondSignInWinsAndTheLateSessionIsLoggedOut)
{
    centre->tenants = { tenant(7, u"E1"_s, 8), tenant(9, u"E2"_s, 2) };
    Completer<CustomerSession> release;
    centre->heldLogin = release;
    // Runs up to the held wait before returning, so it already owns uc-1 and has emptied
    // heldLogin; the second login gets uc-2.
    auto first = coordinator->login(u"13800000000"_s, u"1"_s);
    const auto second = login();
    EXPECT_TRUE(std::holds_alternative<GarmentEnterpriseSelectionRequired>(*second));

    phases.clear();
    release.complete(ucSession(u"ignored"_s));
    // The overtaken sign-in ends empty, logs out the session it received too late and raises no
    // change, leaving uc-2 in place.
    EXPECT_FALSE(test::await(std::move(first)));
    EXPECT_EQ(centre->calls.last(), u"logout:uc-1"_s);
    EXPECT_TRUE(phases.isEmpty());
    EXPECT_EQ(coordinator->session()->sessionId, u"uc-2"_s);
}

TEST_F(GarmentLoginCoordinatorTest, DisposeDuringAWaitSilencesEverything)
{
    centre->tenants = { tenant(7, u"E1"_s, 8) };
    Completer<CustomerSession> release;
    centre->heldSelect = release;
    // A single Birch enterprise goes straight on to the selection, which is where heldSelect stops
    // it.
    auto running = coordinator->login(u"13800000000"_s, u"1"_s);
    EXPECT_EQ(coordinator->phase(), Phase::SelectingTenant);

    phases.clear();
    coordinator->dispose();
    // A second dispose must be harmless.
    coordinator->dispose();
    release.complete(ucSession(u"ignored"_s));
    EXPECT_FALSE(test::await(std::move(running)));
    EXPECT_TRUE(phases.isEmpty());
    // The selection still completes after the dispose and yields a new session that nobody will
    // use, so that one is logged out.
    EXPECT_EQ(centre->calls.last(), u"logout:uc-1-t"_s);
}

TEST_F(GarmentLoginCoordinatorTest, ResetAndCodeRequestsNeverSurfaceALogoutFailure)
{
    centre->tenants = { tenant(7, u"E1"_s, 8) };
    login();
    centre->logoutFails = true;
    phases.clear();
    // The centre's logout throws here, yet reset still ends in Idle without a session and with a
    // single change.
    test::await(coordinator->reset());
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
    EXPECT_FALSE(coordinator->session());
    EXPECT_EQ(centre->calls.last(), u"logout:uc-1-t"_s);
    EXPECT_EQ(phases, (QList<Phase> { Phase::Idle }));

    phases.clear();
    test::await(coordinator->sendCaptcha(u"13800000000"_s));
    EXPECT_EQ(phases.size(), 2);
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
}

} // namespace
} // namespace pelican
