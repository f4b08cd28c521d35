/*
 * Checks the guard that wraps an assistant service and the factory that picks a service for each
 * provider. A service failure travels through the guard to the caller, and on the way an
 * authentication failure may start the sign-out callback, provided the session is still current.
 * CleanupLog plays both the session test and that callback, so a test can end the session and see
 * which failures led to a sign-out. The factory tests use fake makers that record their calls, and
 * look at the type of guard around the result to learn what was built.
 */
#include "state/assistant/assistant_session_guard.h"
#include "state/assistant/provider_assistant_service_factory.h"
#include "state/assistant/provider_unavailable_assistant_service.h"
#include "state/artifact/unavailable_artifact_access.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "state/assistant/assistant_fakes.h"

#include <gtest/gtest.h>

#include <typeinfo>
#include <vector>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

AssistantRequest question(const QString& id)
{
    AssistantRequest r;
    r.clientMessageId = id;
    r.conversationId = u"c"_s;
    r.text = u"问"_s;
    return r;
}

// Both callbacks capture this, so a log must outlive the guards and bindings made with it; the
// tests declare it first. The flag current is read on each call, which lets a test end or restore
// the session midway.
struct CleanupLog {
    std::vector<AssistantErrorKind> kinds;
    bool current = true;

    AssistantSessionTest test()
    {
        return [this] { return current; };
    }
    AssistantSessionCleanup cleanup()
    {
        // The kind is recorded as soon as the callback is called, and the returned task then
        // fails. Callers must still see the original assistant error, not this StateError.
        return [this](AssistantErrorKind kind) -> Task<> {
            kinds.push_back(kind);
            // The flag is passed as a parameter because a captureless coroutine keeps its
            // parameters in its own frame, while captures would vanish with the temporary lambda.
            return [](bool fails) -> Task<> {
                if (fails)
                    throw StateError(u"sign-out failed"_s);
                co_return;
            }(true);
        };
    }
};

// Returns the whole exception so that tests can check kind, retriable flag and reason code. A task
// that succeeds marks the test as failed, and an exception of another type escapes.
AssistantException failureOf(Task<AssistantReply> task)
{
    try {
        test::await(std::move(task));
    } catch (const AssistantException& e) {
        return e;
    }
    ADD_FAILURE() << "no AssistantException";
    return AssistantException(AssistantErrorKind::Unknown, false);
}

TEST(AssistantSessionGuardTest, ConcurrentAuthFailuresSignOutOnce)
{
    CleanupLog log;
    auto beacon = std::make_shared<test::FakeBeaconService>();
    auto guard = guardAssistantSession(beacon, log.test(), log.cleanup());
    auto first = guard->respond(question(u"a"_s));
    auto second = guard->respond(question(u"b"_s));
    // The second request fails first, so Forbidden is the kind that starts the sign-out. The
    // Unauthenticated that follows still reaches its own caller but must not start another.
    beacon->failWith(u"b"_s, AssistantErrorKind::Forbidden);
    beacon->failWith(u"a"_s, AssistantErrorKind::Unauthenticated);
    EXPECT_EQ(failureOf(std::move(second)).kind(), AssistantErrorKind::Forbidden);
    EXPECT_EQ(failureOf(std::move(first)).kind(), AssistantErrorKind::Unauthenticated);
    // Runs whatever is still queued, so that a second sign-out would show up in the log before it
    // is compared.
    test::drainEvents();
    EXPECT_EQ(log.kinds, std::vector<AssistantErrorKind> { AssistantErrorKind::Forbidden });
}

TEST(AssistantSessionGuardTest, OtherFailuresAndStaleSessionsNeverSignOut)
{
    CleanupLog log;
    auto birch = std::make_shared<test::FakeBirchService>();
    auto guard = guardAssistantSession(birch, log.test(), log.cleanup());
    // None of these kinds says anything about the login, so they pass through with kind and
    // retriable flag unchanged and leave the log empty.
    for (const auto kind : { AssistantErrorKind::Timeout, AssistantErrorKind::BadResponse,
             AssistantErrorKind::Unavailable, AssistantErrorKind::Interrupted }) {
        auto answer = guard->respond(question(u"r"_s));
        birch->failWith(u"r"_s, kind, true);
        const auto failure = failureOf(std::move(answer));
        EXPECT_EQ(failure.kind(), kind);
        EXPECT_TRUE(failure.retriable());
    }
    // The session is now stale. The caller still gets the authentication error, but signing out
    // would hit whichever session came after it.
    log.current = false;
    birch->listError = std::make_exception_ptr(AssistantException(AssistantErrorKind::Unauthenticated, false));
    // The guard is handed out as a plain service, so its history side has to be reached by a cast,
    // which works because the wrapped Birch fake has a history.
    auto* history = dynamic_cast<AssistantRemoteHistorySource*>(guard.get());
    ASSERT_TRUE(history);
    EXPECT_THROW(test::await(history->listConversations()), AssistantException);
    EXPECT_TRUE(log.kinds.empty());

    // Back with a current session, the same failure on a history call signs out.
    log.current = true;
    EXPECT_THROW(test::await(history->listConversations()), AssistantException);
    test::drainEvents();
    EXPECT_EQ(log.kinds, std::vector<AssistantErrorKind> { AssistantErrorKind::Unauthenticated });
}

TEST(AssistantSessionGuardTest, SimSessionKeepsTheIdentity)
{
    CleanupLog log;
    auto birch = std::make_shared<test::FakeBirchService>();
    // The last argument tells the guard to keep the provider identity, so authentication failures
    // must not sign the user out.
    auto guard = guardAssistantSession(birch, log.test(), log.cleanup(), true);
    auto unauthenticated = guard->respond(question(u"a"_s));
    birch->failWith(u"a"_s, AssistantErrorKind::Unauthenticated);
    const auto softened = failureOf(std::move(unauthenticated));
    // Unauthenticated is softened to a retriable Unavailable with no reason code, so the caller
    // does not take it for a lost login. Forbidden below keeps its kind, yet it does not sign out
    // either.
    EXPECT_EQ(softened.kind(), AssistantErrorKind::Unavailable);
    EXPECT_TRUE(softened.retriable());
    EXPECT_FALSE(softened.reasonCode());
    auto forbidden = guard->respond(question(u"b"_s));
    birch->failWith(u"b"_s, AssistantErrorKind::Forbidden);
    EXPECT_EQ(failureOf(std::move(forbidden)).kind(), AssistantErrorKind::Forbidden);
    test::drainEvents();
    EXPECT_TRUE(log.kinds.empty());
}

TEST(AssistantSessionGuardTest, WrapperPassesOnExactlyTheCapabilities)
{
    CleanupLog log;
    // Compares the exact dynamic type by name. A dynamic_cast would also accept a derived wrapper
    // and so miss a capability that was added by mistake.
    const auto wrapperOf = [&](std::shared_ptr<AssistantService> service) {
        auto guard = guardAssistantSession(std::move(service), log.test(), log.cleanup());
        return std::string(typeid(*guard).name());
    };
    using namespace test;
    // From here on each fake adds or combines capabilities, and each combination must get its own
    // wrapper type. Callers find capabilities by casting, so a wrapper that offers too much would
    // promise calls its service cannot serve.
    EXPECT_EQ(wrapperOf(std::make_shared<FakeAnsweringService>()), typeid(SessionGuardedAssistantService).name());
    EXPECT_EQ(wrapperOf(std::make_shared<FakeTitles<FakeAnsweringService>>()), typeid(SessionGuardedTitleService).name());
    EXPECT_EQ(wrapperOf(std::make_shared<FakeRemoteHistory<FakeAnsweringService>>()),
        typeid(SessionGuardedRemoteHistoryService).name());
    EXPECT_EQ(wrapperOf(std::make_shared<FakeTitles<FakeRemoteHistory<FakeAnsweringService>>>()),
        typeid(SessionGuardedRemoteHistoryTitleService).name());
    EXPECT_EQ(wrapperOf(std::make_shared<FakeArchiveState<FakeRemoteHistory<FakeAnsweringService>>>()),
        typeid(SessionGuardedRemoteHistoryArchiveStateService).name());
    EXPECT_EQ(wrapperOf(std::make_shared<FakeBeaconService>()),
        typeid(SessionGuardedRemoteHistoryArchiveStateTitleService).name());
    EXPECT_EQ(wrapperOf(std::make_shared<FakeBirchService>()), typeid(SessionGuardedRemoteHistoryMutationService).name());
    EXPECT_EQ(wrapperOf(std::make_shared<FakeTitles<FakeBirchService>>()),
        typeid(SessionGuardedRemoteHistoryMutationTitleService).name());
    // Archive state without a remote history is not passed on.
    EXPECT_EQ(wrapperOf(std::make_shared<FakeArchiveState<FakeAnsweringService>>()),
        typeid(SessionGuardedAssistantService).name());

    auto beacon = std::make_shared<FakeBeaconService>();
    auto guard = guardAssistantSession(beacon, log.test(), log.cleanup());
    // The addresses must match: the guard hands on the service's own feed and not a copy of it.
    EXPECT_EQ(dynamic_cast<AssistantTitleUpdateSource&>(*guard).titleUpdates(), &beacon->feed);
    auto unavailable = guardAssistantSession(
        std::make_shared<ProviderUnavailableAssistantService>(), log.test(), log.cleanup());
    // Cancelling on a service that never accepts requests must be harmless.
    EXPECT_NO_THROW(unavailable->cancelRequest(u"x"_s));
    EXPECT_EQ(failureOf(unavailable->respond(question(u"x"_s))).kind(), AssistantErrorKind::Unavailable);
}

// The makers capture this, so the fixture has to outlive the factory. The list made records which
// of them ran, and in what order.
struct FactoryFixture {
    std::vector<QString> made;
    // Every Birch binding gets this same fake, so a test can fail a request it sent through the
    // binding.
    std::shared_ptr<test::FakeBirchService> birch = std::make_shared<test::FakeBirchService>();

    ProviderAssistantServiceFactory factory(PelicanProviderBuildConfig config = {})
    {
        return ProviderAssistantServiceFactory(
            config, [this] { made.push_back(u"beacon"_s); return std::make_shared<test::FakeBeaconService>(); },
            [this](const SableBusinessSession&) {
                made.push_back(u"sable"_s);
                return std::make_shared<test::FakeSableService>();
            },
            [this](const BirchBusinessSession&) {
                made.push_back(u"birch"_s);
                return birch;
            });
    }
};

// The session id is always s1, so passing s1 makes the two ids equal and anything else makes them
// differ.
BirchBusinessSession birchSession(const QString& simId)
{
    BirchBusinessSession s;
    s.apiBaseUrl = u"https://birch.example"_s;
    s.erpBaseUrl = u"https://erp.example"_s;
    s.account = u"a"_s;
    s.sessionId = u"s1"_s;
    s.simSessionId = simId;
    return s;
}

TEST(ProviderAssistantServiceFactoryTest, BindingsByProviderAndSession)
{
    FactoryFixture fx;
    CleanupLog log;
    const auto factory = fx.factory();

    const auto crm = factory.createBinding(log.test(), log.cleanup(), BusinessProviderCode::Crm, {}, {});
    EXPECT_TRUE(dynamic_cast<SessionGuardedRemoteHistoryArchiveStateTitleService*>(crm.service.get()));
    EXPECT_TRUE(crm.reportsEnabled);
    EXPECT_EQ(crm.artifactAccess->inner(), UnavailableArtifactAccess::instance());

    // Both ids are s1 here, which makes the guard keep the provider identity. The next binding
    // uses s2 against s1, and its guard does not.
    const auto sim = factory.createBinding(
        log.test(), log.cleanup(), BusinessProviderCode::Birch, {}, birchSession(u"s1"_s));
    auto* simGuard = dynamic_cast<SessionGuardedRemoteHistoryMutationService*>(sim.service.get());
    ASSERT_TRUE(simGuard);
    EXPECT_TRUE(simGuard->preservesProviderIdentity());
    EXPECT_FALSE(sim.reportsEnabled);
    const auto erp = factory.createBinding(
        log.test(), log.cleanup(), BusinessProviderCode::Birch, {}, birchSession(u"s2"_s));
    EXPECT_FALSE(dynamic_cast<AssistantSessionGuardBase&>(*erp.service).preservesProviderIdentity());

    const auto sable = factory.createBinding(log.test(), log.cleanup(), BusinessProviderCode::Sable,
        SableBusinessSession { u"s"_s, u"u"_s, u"n"_s, 1, {}, { u"https://s.example"_s }, u"https://s.example"_s }, {});
    EXPECT_TRUE(dynamic_cast<SessionGuardedAssistantService*>(sable.service.get()));

    // Without a Birch session there is nothing to connect to, so the binding gets the unavailable
    // service and no maker runs. That is why made ends with four entries for five bindings.
    const auto noSession = factory.createBinding(log.test(), log.cleanup(), BusinessProviderCode::Birch, {}, {});
    EXPECT_TRUE(dynamic_cast<ProviderUnavailableAssistantService*>(noSession.service.get()));
    EXPECT_EQ(fx.made, (std::vector<QString> { u"beacon"_s, u"birch"_s, u"birch"_s, u"sable"_s }));

    // A gateway object exists even when reports cannot be served; callers have to ask isAvailable
    // instead of testing for null.
    EXPECT_TRUE(factory.createReportGateway(BusinessProviderCode::Crm));
    EXPECT_FALSE(factory.createReportGateway(BusinessProviderCode::Crm)->isAvailable());
}

TEST(ProviderAssistantServiceFactoryTest, ProviderNotAllowedGetsAWorkingUnavailableBinding)
{
    FactoryFixture fx;
    CleanupLog log;
    // The build is set to Sable, so a request for Crm is refused before any maker is called.
    const auto factory = fx.factory({ BusinessProviderCode::Sable, false });
    const auto crm = factory.createBinding(log.test(), log.cleanup(), BusinessProviderCode::Crm, {}, {});
    EXPECT_TRUE(dynamic_cast<ProviderUnavailableAssistantService*>(crm.service.get()));
    EXPECT_FALSE(crm.reportsEnabled);
    EXPECT_TRUE(fx.made.empty());
    // The binding still holds a usable service object. It answers with an error that is not
    // retriable, since trying again cannot change the build.
    const auto failure = failureOf(crm.service->respond(question(u"x"_s)));
    EXPECT_EQ(failure.kind(), AssistantErrorKind::Unavailable);
    EXPECT_FALSE(failure.retriable());
}

TEST(ProviderAssistantServiceFactoryTest, StaleLeaseArtifactAccessAndSessionLoss)
{
    FactoryFixture fx;
    CleanupLog log;
    // The factory is a temporary that is gone after this statement, so the binding has to work
    // without it.
    const auto binding = fx.factory().createBinding(
        log.test(), log.cleanup(), BusinessProviderCode::Birch, {}, birchSession(u"s2"_s));
    auto answer = binding.service->respond(question(u"a"_s));
    // The session ends while the request is pending. What counts is whether it is current when the
    // failure arrives, not when the request was sent, so no sign-out follows.
    log.current = false;
    fx.birch->failWith(u"a"_s, AssistantErrorKind::Unauthenticated);
    EXPECT_EQ(failureOf(std::move(answer)).kind(), AssistantErrorKind::Unauthenticated);
    test::drainEvents();
    EXPECT_TRUE(log.kinds.empty());
    EXPECT_THROW(binding.artifactAccess->contract(), std::exception);
}

} // namespace
} // namespace pelican
