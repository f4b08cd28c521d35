#pragma once

#include "core/completer.h"
#include "core/life_guard.h"
#include "core/task.h"

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ActivityRegistry;
class ChannelHost;
class UpdateController;
class WindowsUpdateEngine;

/// The one slot that holds the update controller of a process, and the two ways to fill it:
/// the Windows engine (`ensureWindows`), or the bridge to a native engine (`ensure`). The
/// process uses `process()`; tests make their own. UI thread only.
class UpdateWiring {
public:
    using EngineFactory = std::function<std::unique_ptr<WindowsUpdateEngine>(ChannelHost*)>;

    /// `registry` is the open work installs wait for; `makeEngine` builds the Windows engine
    /// (empty: the production engine).
    explicit UpdateWiring(ActivityRegistry* registry, EngineFactory makeEngine = {});
    ~UpdateWiring();
    UpdateWiring(const UpdateWiring&) = delete;
    UpdateWiring& operator=(const UpdateWiring&) = delete;

    /// The process-wide slot over the process-wide activity registry; never destroyed.
    static UpdateWiring& process();

    /// The first call makes the Windows engine and its controller (confirmed installs,
    /// automatic installs when idle), fills the slot before anything waits, and answers once the
    /// engine has started; later calls share that answer. A slot filled by `ensure` is answered
    /// as it is.
    Task<UpdateController*> ensureWindows(ChannelHost* host);
    /// The controller in the slot; an empty slot gets a bridge controller with default options.
    UpdateController* ensure(ChannelHost* host);
    UpdateController* controller() const { return m_controller.get(); }

private:
    ActivityRegistry* m_registry;
    EngineFactory m_makeEngine;
    std::unique_ptr<UpdateController> m_controller;
    std::optional<SharedFuture<UpdateController*>> m_windows;
    LifeGuard m_life;
};

/// `UpdateWiring::process().ensureWindows(host)`: the entry point calls it before the UI starts.
Task<UpdateController*> ensureWindowsUpdateWiring(ChannelHost* host);
/// `UpdateWiring::process().ensure(host)`, for hosts whose engine is native. The desktop entry
/// wires the Windows controller before the UI and hands it to the home page as
/// `HomePageInputs::updates`, which is the controller this would answer there.
UpdateController* ensureUpdateWiring(ChannelHost* host);

} // namespace pelican
