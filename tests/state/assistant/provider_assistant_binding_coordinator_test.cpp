/*
 * Checks how the coordinator follows a signed-in principal to one assistant controller, and how
 * the capability assembly shares one beacon connection among the things that borrow it. In the
 * first half, a bind or switch calls the fixture's factory, which records each controller and its
 * back end in a list; tests then read close counts there to see when a replaced or dropped
 * controller has drained. The second half binds an assembly to a base factory and a loader that
 * logs its calls, so the number of loads tells how many connections were opened. Both halves hold
 * a close open through a gate, then step the event loop to prove what waits for it.
 */
#include "state/assistant/provider_assistant_binding_coordinator.h"

#include "activity/activity_registry.h"
#include "core/platform_paths.h"
#include "net/assistant/hub_beacon_assistant_service.h"
#include "net/beacon/beacon_hub_test_support.h"
#include "state/artifact/unavailable_artifact_access.h"
#include "state/assistant/assistant_capability_assembly.h"
#include "state/assistant/assistant_controller.h"
#include "state/assistant/assistant_fakes.h"
#include "state/assistant/json_assistant_history_store.h"
#include "state/assistant/provider_unavailable_assistant_service.h"
#include "state/report/hub_report_workspace_gateway.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace provider_assistant_binding_coordinator_test {

/// A back end whose close waits for the test, so that its controller's drain stays pending.
class HeldCloseService : public test::FakeBeaconService {
public:
    // The count rises before the wait, so a test can see that a close has begun while it is still
    // held.
    Task<> close() override
    {
        ++closeCount;
        if (closeGate) {
            // Keeping the future in a local puts it in the coroutine frame, where it lives for the
            // whole suspension.
            const SharedFuture<> gate = closeGate->future();
            co_await gate;
        }
    }
    // Empty means that close finishes without waiting. The gate is read when close starts, so it
    // has to be set before then.
    std::optional<Completer<>> closeGate;
};

// One entry per factory call. The service is shared, so its close count stays readable after the
// controller is gone; the controller pointer owns nothing and serves only for comparing addresses.
struct Built {
    QString subject;
    QString principal;
    std::shared_ptr<HeldCloseService> service;
    AssistantController* controller = nullptr;
};

class ProviderAssistantBindingCoordinatorTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    ActivityRegistry registry;
    QList<Built> built;
    // Both flags are read inside make, so a test sets them before the bind that should feel them;
    // a service already built keeps the gate it got.
    bool ignoreNamespace = false;
    bool holdCloses = false;

    // Declared last because its factory uses the members above: they are built before it and
    // destroyed after it.
    ProviderAssistantBindingCoordinator coordinator {
        [this](const AssistantPrincipalIdentity& identity, const PrincipalCacheNamespace& ns) {
            return make(identity, ns);
        }
    };

    // Builds a real controller over a real repository and a history store for the given namespace;
    // only the back end is a fake. The registry is shared by the repository and the controller.
    std::shared_ptr<AssistantController> make(
        const AssistantPrincipalIdentity& identity, const PrincipalCacheNamespace& ns)
    {
        auto service = std::make_shared<HeldCloseService>();
        if (holdCloses)
            service->closeGate.emplace();
        auto access = std::make_shared<SessionGuardedArtifactAccess>(
            UnavailableArtifactAccess::instance(), [] { return true; });
        auto repository = std::make_shared<AssistantRepository>(service, true, &registry,
            std::make_shared<JsonAssistantHistoryStore>(ns), 300000, std::move(access));
        // With ignoreNamespace set, the controller reports a principal that differs from the one
        // in ns, which is the mismatch the coordinator has to catch.
        auto controller = std::make_shared<AssistantController>(std::move(repository),
            ignoreNamespace ? u"provider:crm:someone-else"_s : ns.principal(),
            BusinessProviderCode::Crm, &registry);
        // Recorded before the coordinator sees the controller, so that even one it refuses can be
        // followed to its close.
        built.append(Built { identity.stableSubject(), ns.principal(), service, controller.get() });
        return controller;
    }

    // Only the subject is given by every test; the name varies where a test needs the same person
    // with changed details.
    static AssistantPrincipalIdentity identity(const QString& subject, const QString& name = u"甲"_s)
    {
        return AssistantPrincipalIdentity(subject, name, u"账号"_s);
    }
    static PrincipalCacheNamespace ns(const QString& subject)
    {
        return PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, subject);
    }
};

// A second bind and a switch for subject s1 must not call the factory again. The name goes from 甲
// through 乙 to 丙, and the binding has to show the last one while the controller address stays the
// same.
TEST_F(ProviderAssistantBindingCoordinatorTest, RefreshKeepsTheControllerAndTakesTheNewIdentity)
{
    EXPECT_FALSE(coordinator.holdsPrincipal());
    test::await(coordinator.bindPrincipalOrReconcile(identity(u"s1"_s), ns(u"s1"_s)));
    ASSERT_EQ(built.size(), 1);
    AssistantController* first = coordinator.controller();
    EXPECT_EQ(first, built[0].controller);
    // By the time the bind task has finished, the controller must no longer be loading its
    // history.
    EXPECT_FALSE(first->historyLoading());

    test::await(coordinator.bindPrincipalOrReconcile(identity(u"s1"_s, u"乙"_s), ns(u"s1"_s)));
    test::await(coordinator.switchPrincipalIdentity(identity(u"s1"_s, u"丙"_s), ns(u"s1"_s)));
    EXPECT_EQ(built.size(), 1);
    EXPECT_EQ(coordinator.controller(), first);
    EXPECT_EQ(coordinator.binding()->identity.displayName(), u"丙"_s);
    EXPECT_EQ(built[0].service->closeCount, 0);
}

// The switch from s1 to s2 may finish before the old back end is closed, so the test runs the loop
// until that close is counted and then checks that the new one was left alone.
TEST_F(ProviderAssistantBindingCoordinatorTest, AnotherPrincipalReplacesTheController)
{
    test::await(coordinator.bindPrincipalOrReconcile(identity(u"s1"_s), ns(u"s1"_s)));
    test::await(coordinator.switchPrincipalIdentity(identity(u"s2"_s), ns(u"s2"_s)));
    ASSERT_EQ(built.size(), 2);
    EXPECT_EQ(built[1].principal, u"provider:crm:s2"_s);
    EXPECT_EQ(coordinator.controller(), built[1].controller);
    EXPECT_EQ(coordinator.binding()->principalNamespace, ns(u"s2"_s));
    // The old one was let go: its back end is closed once it drained.
    ASSERT_TRUE(test::runUntil([&] { return built[0].service->closeCount == 1; }));
    EXPECT_EQ(built[1].service->closeCount, 0);
}

TEST_F(ProviderAssistantBindingCoordinatorTest, LosingTheIdentityTwice)
{
    test::await(coordinator.bindPrincipalOrReconcile(identity(u"s1"_s), ns(u"s1"_s)));
    test::await(coordinator.confirmedIdentityLost(AssistantIdentityLossReason::VantorUnauthorized));
    EXPECT_FALSE(coordinator.holdsPrincipal());
    EXPECT_EQ(built[0].service->closeCount, 1);
    // Nothing is bound any more, so the second loss must be complete as soon as it is watched and
    // must not close the back end again.
    auto second = test::watch(coordinator.confirmedIdentityLost(AssistantIdentityLossReason::ExplicitLogout));
    EXPECT_TRUE(second->done);
    EXPECT_EQ(built[0].service->closeCount, 1);
}

// Two drains are held at once: s1 through the lost identity, s2 through dispose. Their gates are
// opened in reverse order, which shows that dispose waits for the older drain as well as for the
// controller it retires itself.
TEST_F(ProviderAssistantBindingCoordinatorTest, DisposeWaitsForEveryDrain)
{
    holdCloses = true;
    test::await(coordinator.bindPrincipalOrReconcile(identity(u"s1"_s), ns(u"s1"_s)));
    auto lost = test::watch(coordinator.confirmedIdentityLost(AssistantIdentityLossReason::ExplicitLogout));
    // This await returns while the s1 gate is still shut, so a new principal does not have to wait
    // for the old one's drain.
    test::await(coordinator.switchPrincipalIdentity(identity(u"s2"_s), ns(u"s2"_s)));
    test::drainEvents();
    EXPECT_FALSE(lost->done);
    // Only s1 counts here; s2 is still the bound controller.
    EXPECT_EQ(coordinator.pendingRetirements(), 1);

    auto disposing = test::watch(coordinator.dispose());
    // A second dispose during the first must wait for the same drains and complete too, rather
    // than fail or return early.
    auto again = test::watch(coordinator.dispose());
    ASSERT_TRUE(test::runUntil([&] { return built[1].service->closeCount == 1; }));
    built[1].service->closeGate->complete();
    test::drainEvents();
    // The s2 gate is open but s1 is still held, so dispose may not be done yet.
    EXPECT_FALSE(disposing->done);
    built[0].service->closeGate->complete();
    ASSERT_TRUE(test::runUntil([&] { return disposing->done && again->done && lost->done; }));
    EXPECT_EQ(coordinator.pendingRetirements(), 0);

    // After dispose a bind fails at once with a stored error. The list stays at two entries, so
    // the refusal comes before the factory is called.
    auto refused = test::watch(coordinator.bindPrincipalOrReconcile(identity(u"s3"_s), ns(u"s3"_s)));
    ASSERT_TRUE(refused->done);
    EXPECT_EQ(test::messageOf([&] { std::rethrow_exception(refused->error); }),
        u"AssistantBindingCoordinator is disposed"_s);
    EXPECT_EQ(built.size(), 2);
    // Unlike a bind, a lost identity reported after dispose is accepted and completes immediately.
    EXPECT_TRUE(test::watch(coordinator.confirmedIdentityLost(AssistantIdentityLossReason::ExplicitLogout))->done);
}

TEST_F(ProviderAssistantBindingCoordinatorTest, AFactoryIgnoringTheNamespaceIsRefused)
{
    ignoreNamespace = true;
    auto binding = test::watch(coordinator.switchPrincipalIdentity(identity(u"s1"_s), ns(u"s1"_s)));
    ASSERT_TRUE(binding->done);
    EXPECT_EQ(test::messageOf([&] { std::rethrow_exception(binding->error); }),
        u"AssistantController factory ignored the supplied principal namespace"_s);
    EXPECT_FALSE(coordinator.holdsPrincipal());
    // Refusing the controller is not enough: its back end must still be closed, or it would be
    // left open with no owner.
    ASSERT_TRUE(test::runUntil([&] { return built[0].service->closeCount == 1; }));
}

class AssistantCapabilityAssemblyTest : public ::testing::Test {
protected:
    // The bound predicate reads this member through the fixture at each call, so a test can end
    // the session just by changing it.
    bool sessionCurrent = true;
    // Holds the force flag of each loader call; its size is the number of connections opened.
    QList<bool> loads;
    // Keeps each transport in load order, so a test can gate the close of a particular one.
    std::vector<std::shared_ptr<test::ScriptedBeaconTransport>> clients;
    AssistantCapabilityAssembly assembly;
    ProviderAssistantServiceFactory base { PelicanProviderBuildConfig { std::nullopt, true },
        [] { return std::make_shared<ProviderUnavailableAssistantService>(); },
        [](const SableBusinessSession&) { return std::make_shared<test::FakeSableService>(); },
        [](const BirchBusinessSession&) { return std::make_shared<test::FakeBirchService>(); } };

    AssistantCapabilityAssembly::BeaconTransportLoader loader()
    {
        return [this](bool force) -> Task<std::shared_ptr<BeaconHubTransport>> {
            loads.append(force);
            clients.push_back(std::make_shared<test::ScriptedBeaconTransport>());
            co_return std::shared_ptr<BeaconHubTransport>(clients.back());
        };
    }
    ProviderAssistantServiceFactory bindCrm()
    {
        return assembly.bind(base, loader(), [this] { return sessionCurrent; }, BusinessProviderCode::Crm);
    }
    // Creates a Crm binding with a session check that always passes and no Sable or Birch session,
    // so the result depends on the factory alone.
    static AssistantProviderBinding bindingOf(const ProviderAssistantServiceFactory& factory)
    {
        return factory.createBinding([] { return true; }, [](AssistantErrorKind) -> Task<> { co_return; },
            BusinessProviderCode::Crm, std::nullopt, std::nullopt);
    }
};

TEST_F(AssistantCapabilityAssemblyTest, CrmMakersBorrowOneConnection)
{
    const ProviderAssistantServiceFactory factory = bindCrm();
    const AssistantProviderBinding binding = bindingOf(factory);
    // The service arrives wrapped in a session guard, so the test has to look at the inner one to
    // learn which back end was chosen.
    auto guarded = std::dynamic_pointer_cast<AssistantSessionGuardBase>(binding.service);
    ASSERT_TRUE(guarded);
    EXPECT_TRUE(std::dynamic_pointer_cast<HubBeaconAssistantService>(guarded->inner()));
    EXPECT_TRUE(binding.reportsEnabled);
    EXPECT_TRUE(std::dynamic_pointer_cast<HubReportWorkspaceGateway>(
        factory.createReportGateway(BusinessProviderCode::Crm)));
    // Both results stay in locals so that they are still held when the borrowers are counted: two
    // borrowers, one load.
    auto borrower = test::await(assembly.connection()->acquireFunction()(false));
    auto other = test::await(assembly.connection()->acquireFunction()(false));
    EXPECT_EQ(loads.size(), 1);
    EXPECT_EQ(assembly.connection()->borrowerCount(), 2);
    Q_UNUSED(borrower);
    Q_UNUSED(other);
}

TEST_F(AssistantCapabilityAssemblyTest, ANewConnectionOpensOnlyAfterTheOldOneClosed)
{
    bindCrm();
    const auto first = assembly.connection();
    test::await(first->acquire());
    // The gate must be in place before the next bind, because that bind starts closing the first
    // connection.
    clients[0]->closeGate.emplace();
    bindCrm();
    // The old connection counts as closed at once, although its transport is still held. The new
    // acquire therefore waits on the transport's close, and loads stays at one until the gate
    // opens.
    EXPECT_TRUE(first->isClosed());
    auto acquiring = test::watch(assembly.connection()->acquire());
    test::drainEvents();
    EXPECT_FALSE(acquiring->done);
    EXPECT_EQ(loads.size(), 1);
    clients[0]->closeGate->complete();
    ASSERT_TRUE(test::runUntil([&] { return acquiring->done; }));
    EXPECT_TRUE(acquiring->value && *acquiring->value);
    EXPECT_EQ(loads.size(), 2);

    // A session that is no longer current loads nothing.
    sessionCurrent = false;
    // The rebind gives a fresh connection, but its acquire ends with Closed and the load count
    // stays at two.
    bindCrm();
    auto stale = test::watch(assembly.connection()->acquire());
    ASSERT_TRUE(test::runUntil([&] { return stale->done; }));
    EXPECT_EQ(stale->failure(), BeaconHubClientFailure::Closed);
    EXPECT_EQ(loads.size(), 2);
}

// Binding another provider, or Crm with an empty loader, leaves the assembly without a connection.
// The first case also has to close the Crm connection that was there.
TEST_F(AssistantCapabilityAssemblyTest, OtherProvidersAndMissingStaffIds)
{
    bindCrm();
    const auto crm = assembly.connection();
    const ProviderAssistantServiceFactory birch
        = assembly.bind(base, loader(), [] { return true; }, BusinessProviderCode::Birch);
    EXPECT_TRUE(crm->isClosed());
    EXPECT_FALSE(assembly.connection());
    EXPECT_FALSE(birch.createReportGateway(BusinessProviderCode::Crm)->isAvailable());

    const ProviderAssistantServiceFactory noStaff
        = assembly.bind(base, {}, [] { return true; }, BusinessProviderCode::Crm);
    EXPECT_FALSE(assembly.connection());
    // Without a loader the binding still has a service, but one that answers a request with an
    // Unavailable error.
    const AssistantProviderBinding binding = bindingOf(noStaff);
    AssistantRequest request;
    request.clientMessageId = u"m"_s;
    try {
        test::await(binding.service->respond(request));
        // Reached only if respond did not throw, which would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const AssistantException& e) {
        EXPECT_EQ(e.kind(), AssistantErrorKind::Unavailable);
    }
    EXPECT_FALSE(binding.artifactAccess->contract().revision);
    EXPECT_FALSE(noStaff.createReportGateway(BusinessProviderCode::Crm)->isAvailable());
}

} // namespace provider_assistant_binding_coordinator_test
} // namespace pelican
