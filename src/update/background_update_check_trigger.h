#pragma once

#include "core/task.h"
#include "update/update_snapshot.h"

#include <functional>

namespace pelican {

/// Receives every snapshot an engine publishes, synchronously and in publication order.
using UpdateStateChangedHandler = std::function<void(const UpdateSnapshot&)>;

/// An update engine as the controller drives it: checks and installs on request.
class BackgroundUpdateCheckTrigger {
public:
    virtual ~BackgroundUpdateCheckTrigger();

    /// Installs the one handler (replacing an earlier one).
    virtual void setStateChangedHandler(UpdateStateChangedHandler handler) = 0;
    /// True when a check cycle was started (without waiting for it).
    virtual Task<bool> checkForUpdatesInBackground() = 0;
    /// Installs a ready update or starts a check cycle.
    virtual Task<UpdateNowResult> updateNow() = 0;
};

} // namespace pelican
