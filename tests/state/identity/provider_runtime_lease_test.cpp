/*
 * Checks two small state holders. A lease guard hands out numbered leases over a credential scope.
 * Activating, renewing and invalidating each raise its counter by one, and a lease is current only
 * while its scope object and epoch are the ones the guard holds. A resume gate reports a return
 * from the background, and it consults an activity guard so that a pause made by a running
 * activity is left out.
 */
#include "state/identity/provider_runtime_lease_guard.h"

#include "activity/external_activity_resume_guard.h"
#include "auth/identity/identity_fixtures.h"
#include "auth/credentials/provider_credential_scope.h"
#include "core/memory_secure_store.h"
#include "state/identity/app_resume_refresh_gate.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::messageOf;

TEST(ProviderRuntimeLeaseTest, CurrencyComparesTheScopeObjectNotItsContents)
{
    MemorySecureStore secure;
    auto scope = std::make_shared<ProviderCredentialScope>(secure, BusinessProviderCode::Crm);
    auto twin = std::make_shared<ProviderCredentialScope>(secure, BusinessProviderCode::Crm);
    ProviderRuntimeLeaseGuard guard;
    const ProviderRuntimeLease lease = guard.activate(scope, BusinessProviderCode::Crm);
    EXPECT_EQ(lease.epoch(), 1u);
    EXPECT_TRUE(guard.isCurrent(lease));

    // Same provider and same epoch 1, but another scope object: a lease rebuilt from equal parts
    // is refused by both isCurrent and renewCurrent.
    const ProviderRuntimeLease lookalike(BusinessProviderCode::Crm, twin, lease.epoch());
    EXPECT_FALSE(guard.isCurrent(lookalike));
    EXPECT_EQ(messageOf([&] { guard.renewCurrent(lookalike); }),
        u"cannot renew a stale provider runtime lease"_s);

    const ProviderRuntimeLease renewed = guard.renewCurrent(lease);
    EXPECT_EQ(renewed.epoch(), 2u);
    EXPECT_EQ(renewed.credentialScope(), scope);
    EXPECT_FALSE(guard.isCurrent(lease));

    // An outcome of another provider is not accepted even under the current lease.
    const auto crmOutcome = BusinessLoginOutcome(CrmBusinessLoginOutcome(test::v2Login(test::kStaffMeJson)));
    EXPECT_TRUE(guard.acceptOutcome(renewed, crmOutcome));
    auto sableScope = std::make_shared<ProviderCredentialScope>(secure, BusinessProviderCode::Sable);
    const ProviderRuntimeLease sable = guard.activate(sableScope, BusinessProviderCode::Sable);
    EXPECT_FALSE(guard.acceptOutcome(sable, crmOutcome));

    // The counter so far: activate 1, renew 2, second activate 3. This call makes it 4, which
    // leaves the sable lease of epoch 3 stale.
    guard.invalidate();
    EXPECT_FALSE(guard.isCurrent(sable));
    EXPECT_EQ(guard.counter(), 4u);

    EXPECT_EQ(messageOf([&] { ProviderRuntimeLease(BusinessProviderCode::Birch, scope, 1); }),
        u"must match providerCode"_s);
    EXPECT_EQ(messageOf([&] { ProviderRuntimeLease(BusinessProviderCode::Crm, scope, 0); }),
        u"must be positive"_s);
}

TEST(AppResumeRefreshGateTest, CountsOnlyRealReturnsFromTheBackground)
{
    using S = AppLifecycleState;
    ExternalActivityResumeGuard guard;
    AppResumeRefreshGate gate(guard);
    EXPECT_FALSE(gate.onLifecycleState(S::Resumed));
    // Inactive alone is no background: a resume counts once after Paused, Hidden or Detached. The
    // Inactive between Paused and Resumed does not wipe out the pause.
    const std::pair<S, bool> steps[] = {
        { S::Paused, false }, { S::Inactive, false }, { S::Resumed, true }, { S::Resumed, false },
        { S::Inactive, false }, { S::Resumed, false }, { S::Hidden, false }, { S::Resumed, true },
        { S::Detached, false }, { S::Resumed, true },
    };
    for (const auto& [state, expected] : steps)
        EXPECT_EQ(gate.onLifecycleState(state), expected);
}

Task<> pausedDuringPicker(AppResumeRefreshGate* gate)
{
    // The pause comes from inside the task given to guard.run. The gate is a pointer parameter, so
    // the coroutine frame keeps its own copy of it and does not lean on a lambda's captures.
    gate->onLifecycleState(AppLifecycleState::Paused);
    co_return;
}

TEST(AppResumeRefreshGateTest, AFilePickerBackgroundDoesNotCount)
{
    ExternalActivityResumeGuard guard;
    AppResumeRefreshGate gate(guard);
    std::function<Task<>()> picker = [&gate] { return pausedDuringPicker(&gate); };
    auto running = guard.run<void>(picker);
    EXPECT_FALSE(gate.onLifecycleState(AppLifecycleState::Resumed));
    // The exemption covers that one return; the next pause and resume count again.
    gate.onLifecycleState(AppLifecycleState::Paused);
    EXPECT_TRUE(gate.onLifecycleState(AppLifecycleState::Resumed));
}

} // namespace
} // namespace pelican
