#pragma once

#include "auth/identity/me.h"
#include "auth/identity/principal_cache_namespace.h"

#include <optional>

namespace pelican {

class AgentModeController;
class TruthStore;
struct DeviceState;
struct SessionDetailInputs;
struct SessionSnapshot;

/// What the agent session page of (device, session) is made of: the hub client of the active
/// compass mode, the truth store, and the transcript cache and sent-image store of the signed-in
/// principal. None while compass mode is not active, for a signed-in user without the compass
/// capability, or when a cache belongs to another principal than the identity's namespace.
std::optional<SessionDetailInputs> homeSessionDetailInputs(AgentModeController* mode, TruthStore* truth,
    const std::optional<Me>& me, const std::optional<PrincipalCacheNamespace>& ns, const DeviceState& device,
    const SessionSnapshot& session);

} // namespace pelican
