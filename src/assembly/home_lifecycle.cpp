/*
 * Turns app and window events into viewing-fence updates and hook calls. The window handlers write
 * a focused and visible pair to the fence, and gaining focus through onWindowFocus also tries a
 * room-list refresh. That refresh runs as a spawned task and reports its end through the shared
 * State, so it may finish after this object is gone.
 */
#include "assembly/home_lifecycle.h"

#include "core/clock.h"
#include "core/spawn.h"
#include "state/im/viewing_fence.h"

namespace pelican {

namespace {

Task<> awaitFocusRefresh(Task<> refresh, std::function<void()> done)
{
    try {
        co_await std::move(refresh);
    } catch (...) {
        // A failed refresh only ends the flight; the next focus a second later tries again.
    }
    done();
}

} // namespace

HomeLifecycle::HomeLifecycle(ViewingFence& fence, AppResumeRefreshGate& gate, HomeLifecycleInputs hooks)
    : m_fence(fence)
    , m_gate(gate)
    , m_hooks(std::move(hooks))
{
}

HomeLifecycle::~HomeLifecycle()
{
    m_state->alive = false;
}

void HomeLifecycle::onLifecycleState(AppLifecycleState state)
{
    const bool resumed = state == AppLifecycleState::Resumed;
    m_fence.setAppResumed(resumed);
    const bool refresh = m_gate.onLifecycleState(state);
    if (resumed && refresh && m_hooks.checkUpdatesIfStale)
        m_hooks.checkUpdatesIfStale();
    if (state == AppLifecycleState::Paused) {
        if (m_hooks.flushLog)
            m_hooks.flushLog();
        if (m_hooks.flushReads)
            m_hooks.flushReads();
    } else if (resumed && m_hooks.drainReads) {
        m_hooks.drainReads();
    }
}

void HomeLifecycle::onWindowFocus()
{
    m_fence.setWindowState(true, true);
    refreshOnFocus();
}

void HomeLifecycle::onWindowBlur()
{
    // A window without focus can still be on screen, so visibility is carried over from the fence.
    m_fence.setWindowState(false, m_fence.state().windowVisible);
}

void HomeLifecycle::onWindowMinimize()
{
    m_fence.setWindowState(false, false);
}

void HomeLifecycle::onWindowState(bool visible, bool focused)
{
    m_fence.setWindowState(focused, visible);
}

void HomeLifecycle::onWindowUnknown()
{
    m_fence.setWindowState(false, false);
}

void HomeLifecycle::refreshOnFocus()
{
    if (m_state->refreshing || !m_hooks.refreshRoomList)
        return;
    const qint64 now = clock().nowMicros();
    // With a gap of 1,000,000 µs, a focus 400,000 µs after the last refresh began is ignored.
    if (m_state->lastRefreshMicros && now - *m_state->lastRefreshMicros < kFocusRefreshGapMicros)
        return;
    std::optional<Task<>> refresh = m_hooks.refreshRoomList();
    if (!refresh)
        return; // no IM session
    // Stamped only when a refresh exists, so a focus without a session does not use up the gap.
    m_state->lastRefreshMicros = now;
    // Set before the spawn, because a refresh that ends at once clears it.
    m_state->refreshing = true;
    std::weak_ptr<State> state = m_state;
    spawn(awaitFocusRefresh(std::move(*refresh), [state] {
        if (auto s = state.lock(); s && s->alive)
            s->refreshing = false;
    }));
}

} // namespace pelican
