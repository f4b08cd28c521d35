#pragma once

#include "auth/identity/provider_runtime_context.h"
#include "state/identity/provider_runtime_lease.h"

#include <optional>

namespace pelican {

/// Holds the current provider runtime lease. Its counter only grows, so no two leases of one
/// guard share an epoch. UI thread only.
class ProviderRuntimeLeaseGuard {
public:
    const std::optional<ProviderRuntimeLease>& current() const { return m_current; }
    quint64 counter() const { return m_counter; }

    /// Same epoch, same provider and the very same scope object as the held lease.
    bool isCurrent(const ProviderRuntimeLease& lease) const;
    /// A new lease for `scope` becomes current.
    ProviderRuntimeLease activate(
        std::shared_ptr<ProviderCredentialScope> scope, BusinessProviderCode code);
    /// The same provider and scope with the next epoch; `StateError` "cannot renew a stale
    /// provider runtime lease" unless `lease` is current.
    ProviderRuntimeLease renewCurrent(const ProviderRuntimeLease& lease);
    /// No lease is current any more.
    void invalidate();
    /// The context of `outcome` when `lease` is current and of the outcome's provider; else none.
    std::optional<ProviderRuntimeContext> acceptOutcome(
        const ProviderRuntimeLease& lease, const BusinessLoginOutcome& outcome) const;

private:
    std::optional<ProviderRuntimeLease> m_current;
    quint64 m_counter = 0;
};

} // namespace pelican
