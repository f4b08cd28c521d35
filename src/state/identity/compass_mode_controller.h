#pragma once

#include "auth/identity/hub_config.h"
#include "auth/identity/me.h"
#include "auth/identity/principal_cache_namespace.h"
#include "core/task.h"

#include <optional>

namespace pelican {

/// What the identity coordinator needs of the agent mode controller: the per-principal caches
/// and the agent-hub client. Every queued operation re-checks the controller's own generation.
class CompassModeController {
public:
    virtual ~CompassModeController();

    /// Closes the agent-hub client and clears in-memory per-principal state; files stay.
    virtual Task<> suspend() = 0;
    /// Suspends, then deletes every per-principal cache of `ns`.
    virtual Task<> purgeAll(PrincipalCacheNamespace ns) = 0;
    /// Binds the caches of `ns` and, with a hub configuration, makes the agent-hub client.
    virtual Task<> applyIdentity(Me me, std::optional<HubConfig> hub, PrincipalCacheNamespace ns)
        = 0;
    /// Reconnects the suspended hub client when it serves this identity unchanged.
    virtual bool resumeHubAfterIdentityRefresh(
        const Me& me, const std::optional<HubConfig>& hub, const PrincipalCacheNamespace& ns)
        = 0;
    /// Pauses the active hub client while the identity is refreshed.
    virtual void suspendHubForIdentityRefresh() = 0;
    /// The agent-hub flag is on and a hub client is held.
    virtual bool hasActiveHubClient() const = 0;
};

} // namespace pelican
