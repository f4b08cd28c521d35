#pragma once

#include "net/im/im_bootstrap_plan.h"

#include <memory>
#include <optional>

namespace pelican {

class PrincipalCacheNamespace;
class RoomChatController;
class ServiceTokenCache;
struct ImConfig;
struct StoredAppSession;

/// What the identity coordinator needs of the IM runtime of the signed-in identity. UI thread.
class ImRuntime {
public:
    virtual ~ImRuntime();

    /// Whether a session is held (running or suspended).
    virtual bool hasSession() const = 0;
    /// Forgets the read-cursor store kept for reuse unless it belongs to `ns`.
    virtual void retainCursorsOnlyFor(const PrincipalCacheNamespace& ns) = 0;
    /// The plan of `session`, only when a suspended session of `ns` has the same bearer identity.
    virtual std::optional<ImBootstrapPlan> resumablePlan(const StoredAppSession& session,
        const ImConfig& config, const PrincipalCacheNamespace& ns) = 0;
    /// Resumes the suspended session with new tokens; false (nothing changed) when it cannot.
    virtual bool resume(ImBootstrapPlan plan, std::shared_ptr<ServiceTokenCache> tokens,
        RoomChatController* room) = 0;
    /// Stops polling and suspends the IM client of the current session, if any.
    virtual void suspend() = 0;
};

} // namespace pelican
