/*
 * Fills a single controller slot from one of two sources and answers later callers from it.
 * Whichever of `ensureWindows` and `ensure` runs first decides the kind of controller. The Windows
 * path also keeps a shared future, so callers arriving during the engine's start wait for the same
 * result.
 */
#include "update/update_wiring.h"

#include "activity/activity_registry.h"
#include "update/update_bridge.h"
#include "update/update_controller.h"
#include "update/windows_update_engine.h"

namespace pelican {

UpdateWiring::UpdateWiring(ActivityRegistry* registry, EngineFactory makeEngine)
    : m_registry(registry)
    , m_makeEngine(std::move(makeEngine))
{
}

UpdateWiring::~UpdateWiring()
{
    // Tokens expire before the controller is destroyed, so a pending `ensureWindows` cannot hand
    // out a dangling pointer.
    m_life.kill();
    m_controller.reset();
}

UpdateWiring& UpdateWiring::process()
{
    // Lives until the process ends, like the controller it holds.
    static auto* wiring = new UpdateWiring(&activityRegistry());
    return *wiring;
}

Task<UpdateController*> UpdateWiring::ensureWindows(ChannelHost* host)
{
    // Asked before the slot, because the slot is already filled while the engine is still
    // starting.
    if (m_windows)
        co_return co_await *m_windows;
    if (m_controller)
        co_return m_controller.get();

    Completer<UpdateController*> done;
    m_windows = done.future();
    std::unique_ptr<WindowsUpdateEngine> engine
        = m_makeEngine ? m_makeEngine(host) : std::make_unique<WindowsUpdateEngine>(host);
    // Taken before the move; the controller owns the engine by the time it is started.
    WindowsUpdateEngine* started = engine.get();
    UpdateControllerInputs options;
    options.requiresInstallConfirmation = true;
    options.installActivities = m_registry;
    options.autoInstallWhenIdle = true;
    m_controller = std::make_unique<UpdateController>(std::move(engine), options);
    UpdateController* controller = m_controller.get();

    const LifeToken life = m_life.token();
    co_await started->start();
    // The wiring may have been destroyed during the wait, and the controller with it.
    if (!life)
        co_return nullptr;
    done.complete(controller);
    co_return controller;
}

UpdateController* UpdateWiring::ensure(ChannelHost* host)
{
    // With a filled slot `host` is ignored, and during a Windows start the answer may be a
    // controller whose engine is not yet active.
    if (m_controller)
        return m_controller.get();
    auto bridge = std::make_unique<UpdateBridge>(host);
    bridge->installAsHandler();
    bridge->attachActivityRegistry(m_registry);
    m_controller = std::make_unique<UpdateController>(std::move(bridge));
    return m_controller.get();
}

Task<UpdateController*> ensureWindowsUpdateWiring(ChannelHost* host)
{
    return UpdateWiring::process().ensureWindows(host);
}

UpdateController* ensureUpdateWiring(ChannelHost* host)
{
    return UpdateWiring::process().ensure(host);
}

} // namespace pelican
