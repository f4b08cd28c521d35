#pragma once

#include "core/task.h"
#include "update/update_state.h"

#include <functional>
#include <optional>

namespace pelican {

/// An engine that can install a ready update on its own while the user is idle.
class IdleUpdateInstallTrigger {
public:
    virtual ~IdleUpdateInstallTrigger();

    /// Whether the host agrees that an automatic install may start now; never throws.
    virtual Task<bool> canInstallAutomatically() = 0;
    /// Installs the ready update as an automatic install, re-checking `idleGuard` on the way.
    /// None when the install was put off (by the guard or the host): no failure to show.
    virtual Task<std::optional<UpdateNowResult>> installAutomatically(
        std::function<bool()> idleGuard)
        = 0;
};

} // namespace pelican
