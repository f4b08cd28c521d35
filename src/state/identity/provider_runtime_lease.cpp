/*
 * Checks a lease once, at construction, so that holders can rely on a non-null scope of the same
 * provider and a non-zero epoch.
 */
#include "state/identity/provider_runtime_lease.h"

#include "auth/credentials/provider_credential_scope.h"
#include "core/errors.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

ProviderRuntimeLease::ProviderRuntimeLease(BusinessProviderCode providerCode,
    std::shared_ptr<ProviderCredentialScope> credentialScope, quint64 epoch)
    : m_providerCode(providerCode)
    , m_scope(std::move(credentialScope))
    , m_epoch(epoch)
{
    // Must come first, as the next check dereferences the scope. `m_scope` is read because the
    // parameter has been moved from.
    if (!m_scope)
        throw ArgumentError(u"credentialScope"_s, u"must not be null"_s);
    if (m_scope->providerCode() != providerCode)
        throw ArgumentError(u"credentialScope.providerCode"_s, u"must match providerCode"_s,
            toString(m_scope->providerCode()));
    if (epoch == 0)
        throw ArgumentError(u"epoch"_s, u"must be positive"_s, QString::number(epoch));
}

} // namespace pelican
