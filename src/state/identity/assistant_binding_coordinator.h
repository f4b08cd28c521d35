#pragma once

#include "auth/identity/assistant_identity_loss_reason.h"
#include "auth/identity/assistant_principal_identity.h"
#include "auth/identity/principal_cache_namespace.h"
#include "core/task.h"

namespace pelican {

/// What the identity coordinator needs of the assistant's binding to one principal.
class AssistantBindingCoordinator {
public:
    virtual ~AssistantBindingCoordinator();

    /// Whether a principal is bound now.
    virtual bool holdsPrincipal() const = 0;
    /// Releases the binding; completes when its controller has drained its work.
    virtual Task<> confirmedIdentityLost(AssistantIdentityLossReason reason) = 0;
    /// Keeps a binding of the same subject and namespace, else binds anew.
    virtual Task<> switchPrincipalIdentity(
        AssistantPrincipalIdentity identity, PrincipalCacheNamespace ns) = 0;
    /// As `switchPrincipalIdentity`.
    virtual Task<> bindPrincipalOrReconcile(
        AssistantPrincipalIdentity identity, PrincipalCacheNamespace ns) = 0;
};

} // namespace pelican
