#pragma once

#include "auth/identity/business_login_outcome.h"
#include "auth/identity/cred_source.h"
#include "auth/identity/login_result.h"
#include "core/task.h"
#include "state/identity/provider_runtime_lease.h"

#include <functional>
#include <variant>

namespace pelican {

struct CrmProviderRuntimeAuthenticated {
    LoginResult loginResult;
    CredSource source = CredSource::Store;
};
struct CrmProviderRuntimeUnauthenticated { };
/// The lease stopped being current while the credentials were read.
struct CrmProviderRuntimeStale { };
using CrmProviderRuntimeResolution = std::variant<CrmProviderRuntimeAuthenticated,
    CrmProviderRuntimeUnauthenticated, CrmProviderRuntimeStale>;

struct SableProviderRuntimeAuthenticated {
    SableBusinessLoginOutcome outcome;
};
struct SableProviderRuntimeUnauthenticated { };
struct SableProviderRuntimeStale { };
using SableProviderRuntimeResolution = std::variant<SableProviderRuntimeAuthenticated,
    SableProviderRuntimeUnauthenticated, SableProviderRuntimeStale>;

struct BirchProviderRuntimeAuthenticated {
    BirchBusinessLoginOutcome outcome;
};
struct BirchProviderRuntimeUnauthenticated { };
struct BirchProviderRuntimeStale { };
using BirchProviderRuntimeResolution = std::variant<BirchProviderRuntimeAuthenticated,
    BirchProviderRuntimeUnauthenticated, BirchProviderRuntimeStale>;

/// The stored session of the lease's credential scope, read only while `isCurrent` holds
/// before and after. A lease (or scope) of another provider throws `ArgumentError` on
/// "lease.providerCode" ("must be CRM", "must be sable", "must be birch") before any read.
Task<CrmProviderRuntimeResolution> resolveCrmProviderRuntime(
    std::function<bool()> isCurrent, ProviderRuntimeLease lease);
Task<SableProviderRuntimeResolution> resolveSableProviderRuntime(
    std::function<bool()> isCurrent, ProviderRuntimeLease lease);
Task<BirchProviderRuntimeResolution> resolveBirchProviderRuntime(
    std::function<bool()> isCurrent, ProviderRuntimeLease lease);

} // namespace pelican
