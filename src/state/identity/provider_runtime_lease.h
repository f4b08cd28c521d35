#pragma once

#include "auth/identity/business_provider_code.h"

#include <QtGlobal>

#include <memory>

namespace pelican {

class ProviderCredentialScope;

/// The right of one provider runtime to change the identity: provider, credential scope and
/// the epoch of its activation. Immutable. There is deliberately no equality: whether a lease
/// is current is asked of its `ProviderRuntimeLeaseGuard`, which compares the scope by
/// identity.
class ProviderRuntimeLease {
public:
    /// Throws `ArgumentError` on "credentialScope.providerCode" ("must match providerCode") for
    /// a scope of another provider, then on "epoch" ("must be positive").
    ProviderRuntimeLease(BusinessProviderCode providerCode,
        std::shared_ptr<ProviderCredentialScope> credentialScope, quint64 epoch);

    BusinessProviderCode providerCode() const { return m_providerCode; }
    const std::shared_ptr<ProviderCredentialScope>& credentialScope() const { return m_scope; }
    ProviderCredentialScope& scope() const { return *m_scope; }
    quint64 epoch() const { return m_epoch; }

private:
    BusinessProviderCode m_providerCode;
    std::shared_ptr<ProviderCredentialScope> m_scope;
    quint64 m_epoch;
};

} // namespace pelican
