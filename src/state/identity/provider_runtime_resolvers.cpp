/*
 * Reads a provider's stored session under a lease and sorts the answer into authenticated,
 * unauthenticated or stale. The three resolvers take the same path: check the provider, ask
 * `isCurrent`, await the store, ask again, then look at what was loaded. They change no identity
 * state; the caller acts on the returned variant. An exception from a store passes through to the
 * caller.
 */
#include "state/identity/provider_runtime_resolvers.h"

#include "auth/credentials/birch_session_store.h"
#include "auth/credentials/provider_credential_scope.h"
#include "auth/credentials/sable_session_store.h"
#include "core/errors.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Compares the scope's provider as well as the lease's, because the scope is what the credentials
// are read from.
void requireRuntimeProvider(
    const ProviderRuntimeLease& lease, BusinessProviderCode code, const QString& message)
{
    if (lease.providerCode() != code || lease.scope().providerCode() != code)
        throw ArgumentError(u"lease.providerCode"_s, message, toString(lease.providerCode()));
}

} // namespace

// Both parameters are taken by value: the coroutine's frame then owns them, and the lease's shared
// pointer keeps the scope alive across the read.
Task<CrmProviderRuntimeResolution> resolveCrmProviderRuntime(
    std::function<bool()> isCurrent, ProviderRuntimeLease lease)
{
    requireRuntimeProvider(lease, BusinessProviderCode::Crm, u"must be CRM"_s);
    if (!isCurrent())
        co_return CrmProviderRuntimeStale {};
    StoredLoginLoad load = co_await lease.scope().loadStoredLogin();
    // The lease may have been replaced during the await. Stale is decided before the content is
    // looked at, so an empty store under an old lease isn't reported as signed out.
    if (!isCurrent())
        co_return CrmProviderRuntimeStale {};
    if (!load.loginResult)
        co_return CrmProviderRuntimeUnauthenticated {};
    co_return CrmProviderRuntimeAuthenticated { std::move(*load.loginResult), CredSource::Store };
}

Task<SableProviderRuntimeResolution> resolveSableProviderRuntime(
    std::function<bool()> isCurrent, ProviderRuntimeLease lease)
{
    requireRuntimeProvider(lease, BusinessProviderCode::Sable, u"must be sable"_s);
    if (!isCurrent())
        co_return SableProviderRuntimeStale {};
    SableSessionLoadResult load = co_await lease.scope().sableSessionStore().load();
    if (!isCurrent())
        co_return SableProviderRuntimeStale {};
    // Both are required: a status other than Valid counts as signed out even if a session came
    // with it, and the session is dereferenced below.
    if (load.status != SableSessionLoadStatus::Valid || !load.session)
        co_return SableProviderRuntimeUnauthenticated {};
    co_return SableProviderRuntimeAuthenticated { SableBusinessLoginOutcome(std::move(*load.session)) };
}

Task<BirchProviderRuntimeResolution> resolveBirchProviderRuntime(
    std::function<bool()> isCurrent, ProviderRuntimeLease lease)
{
    requireRuntimeProvider(lease, BusinessProviderCode::Birch, u"must be birch"_s);
    if (!isCurrent())
        co_return BirchProviderRuntimeStale {};
    BirchSessionLoadResult load = co_await lease.scope().birchSessionStore().load();
    if (!isCurrent())
        co_return BirchProviderRuntimeStale {};
    if (load.status != BirchSessionLoadStatus::Valid || !load.session)
        co_return BirchProviderRuntimeUnauthenticated {};
    co_return BirchProviderRuntimeAuthenticated { BirchBusinessLoginOutcome(std::move(*load.session)) };
}

} // namespace pelican
