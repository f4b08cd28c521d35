/*
 * Hands out leases numbered by a growing counter and keeps the latest, so that work started under
 * an earlier lease can be recognised and refused.
 */
#include "state/identity/provider_runtime_lease_guard.h"

#include "core/errors.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

bool ProviderRuntimeLeaseGuard::isCurrent(const ProviderRuntimeLease& lease) const
{
    return m_current && m_current->epoch() == lease.epoch()
        && m_current->providerCode() == lease.providerCode()
        && m_current->credentialScope().get() == lease.credentialScope().get();
}

ProviderRuntimeLease ProviderRuntimeLeaseGuard::activate(
    std::shared_ptr<ProviderCredentialScope> scope, BusinessProviderCode code)
{
    // Counting up first makes the first epoch 1, since a lease refuses 0. If the lease constructor
    // throws, no lease is current afterwards.
    ++m_counter;
    m_current.emplace(code, std::move(scope), m_counter);
    return *m_current;
}

ProviderRuntimeLease ProviderRuntimeLeaseGuard::renewCurrent(const ProviderRuntimeLease& lease)
{
    if (!isCurrent(lease))
        throw StateError(u"cannot renew a stale provider runtime lease"_s);
    // Scope and provider are copied into the arguments before the held lease is replaced, so
    // `lease` may refer to the held one.
    return activate(lease.credentialScope(), lease.providerCode());
}

void ProviderRuntimeLeaseGuard::invalidate()
{
    // Activating, invalidating and activating again gives epochs 1 and 3.
    ++m_counter;
    m_current.reset();
}

std::optional<ProviderRuntimeContext> ProviderRuntimeLeaseGuard::acceptOutcome(
    const ProviderRuntimeLease& lease, const BusinessLoginOutcome& outcome) const
{
    if (!isCurrent(lease) || lease.providerCode() != providerCodeOf(outcome))
        return std::nullopt;
    return ProviderRuntimeContext::fromOutcome(outcome);
}

} // namespace pelican
