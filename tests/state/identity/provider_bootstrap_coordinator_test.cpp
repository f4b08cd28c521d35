/*
 * Tests how the coordinator picks a business provider at start, resolves its session and reports
 * the state. The fixture logs the calls made to its inputs, keeps each resolution open in answers
 * until the test settles it, and collects the reported states in order. That lets a test overlap
 * two resolutions and finish them in either order.
 */
#include "state/identity/provider_bootstrap_coordinator.h"

#include "core/completer.h"
#include "core/errors.h"
#include "support/event_loop.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

#include <deque>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using S = ProviderBootstrapState;

// Keeps its own copy of the future, so the answer can come long after the resolve callback has
// returned.
Task<ProviderSessionResolution> bootstrapAnswer(SharedFuture<ProviderSessionResolution> answer)
{
    co_return co_await answer;
}

Task<std::optional<BusinessProviderCode>> bootstrapRemembered(std::optional<BusinessProviderCode> code)
{
    co_return code;
}

Task<> bootstrapDone()
{
    co_return;
}

class ProviderBootstrapCoordinatorTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture, so coordinators made in one test write to the same calls
    // and states. The default configuration has no fixed provider and allows a choice.
    ProviderBootstrapCoordinator make(
        std::variant<PelicanProviderBuildConfig, PelicanProviderConfigError> config
        = PelicanProviderBuildConfig {})
    {
        ProviderBootstrapCoordinator::Inputs c {
            .resolveProviderSession = [this](BusinessProviderCode code) {
                calls << u"resolve "_s + wireCode(code);
                // Answers are numbered in the order of the resolve calls: answers[0] belongs to
                // the first, answers[1] to the second.
                answers.emplace_back();
                return bootstrapAnswer(answers.back().future());
            },
            .primeDefaultProvider = [this](BusinessProviderCode code) {
                calls << u"prime "_s + wireCode(code);
                return bootstrapDone();
            },
            .loadRememberedProvider = [this] { return bootstrapRemembered(remembered); },
            .rememberProvider = [this](BusinessProviderCode code) {
                calls << u"remember "_s + wireCode(code);
                return bootstrapDone();
            },
            .onBootstrapStateChanged = [this](S state) { states.push_back(state); },
        };
        return ProviderBootstrapCoordinator(std::move(config), std::move(c));
    }

    QStringList calls;
    std::vector<S> states;
    std::deque<Completer<ProviderSessionResolution>> answers;
    std::optional<BusinessProviderCode> remembered;
};

TEST_F(ProviderBootstrapCoordinatorTest, NothingRememberedPrimesCrmAndShowsTheSignInPage)
{
    auto bootstrap = make();
    test::await(bootstrap.start());
    // With nothing remembered there is no session to resolve: CRM is only primed, and the state
    // goes straight on to Unauthenticated.
    EXPECT_EQ(calls, QStringList { u"prime crm"_s });
    EXPECT_EQ(states, (std::vector<S> { S::Resolving, S::Unauthenticated }));
}

TEST_F(ProviderBootstrapCoordinatorTest, OnlyTheNewestResolutionReportsItsOutcome)
{
    remembered = BusinessProviderCode::Crm;
    auto bootstrap = make();
    auto starting = bootstrap.start();
    auto choosing = bootstrap.selectProvider(BusinessProviderCode::Sable);
    // Both resolutions are now open. The choice is remembered before its session is resolved, so
    // it does not depend on the result.
    EXPECT_EQ(calls, (QStringList { u"resolve crm"_s, u"remember sable"_s, u"resolve sable"_s }));
    // The newer one is answered first. The older answer then arrives as authenticated too, yet
    // adds no state: two starts, but a single outcome.
    answers[1].complete(ProviderSessionResolution::authenticatedFor(BusinessProviderCode::Sable));
    answers[0].complete(ProviderSessionResolution::authenticatedFor(BusinessProviderCode::Crm));
    test::await(std::move(starting));
    test::await(std::move(choosing));
    EXPECT_EQ(states, (std::vector<S> { S::Resolving, S::Resolving, S::Authenticated }));
}

TEST_F(ProviderBootstrapCoordinatorTest, FailuresAndForeignAnswersCountAsUnauthenticated)
{
    remembered = BusinessProviderCode::Crm;
    auto bootstrap = make();
    auto starting = bootstrap.start();
    // CRM was asked about but the answer names Birch, so it does not count as a sign-in.
    answers[0].complete(ProviderSessionResolution::authenticatedFor(BusinessProviderCode::Birch));
    test::await(std::move(starting));
    auto choosing = bootstrap.selectProvider(BusinessProviderCode::Birch);
    // The error does not come out of the awaited task; it shows up only as the Unauthenticated
    // state.
    answers[1].fail(std::make_exception_ptr(StateError(u"boom"_s)));
    test::await(std::move(choosing));
    EXPECT_EQ(states,
        (std::vector<S> { S::Resolving, S::Unauthenticated, S::Resolving, S::Unauthenticated }));
}

TEST_F(ProviderBootstrapCoordinatorTest, FixedAndBrokenConfigurations)
{
    auto broken = make(PelicanProviderConfigError::invalidFixedProvider());
    test::await(broken.start());
    // A broken configuration reports its error without going through Resolving first.
    EXPECT_EQ(states, std::vector<S> { S::ConfigError });

    PelicanProviderBuildConfig fixed;
    fixed.fixedProvider = BusinessProviderCode::Birch;
    fixed.allowsSelection = false;
    auto bootstrap = make(fixed);
    // The refusal comes before anything is remembered or resolved. The empty log below also shows
    // that the broken coordinator made no calls.
    EXPECT_EQ(test::messageOf([&] { test::await(bootstrap.selectProvider(BusinessProviderCode::Crm)); }),
        u"固定业务方包不提供业务方选择"_s);
    EXPECT_TRUE(calls.isEmpty());
    auto starting = bootstrap.start();
    // The fixed provider is resolved directly, although nothing is remembered, and CRM is not
    // primed.
    EXPECT_EQ(calls, QStringList { u"resolve birch"_s });
    answers[0].complete(ProviderSessionResolution::authenticatedFor(BusinessProviderCode::Birch));
    test::await(std::move(starting));
    // Only the last state is checked, because the list still holds the ConfigError from the first
    // coordinator.
    EXPECT_EQ(states.back(), S::Authenticated);
}

} // namespace
} // namespace pelican
