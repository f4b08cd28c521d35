#pragma once

#include "core/task.h"
#include "state/identity/app_resume_refresh_gate.h"

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ViewingFence;

/// What the lifecycle handlers reach of the home page's session; each hook may be empty.
struct HomeLifecycleInputs {
    /// The current IM session's room-list refresh, or none without a session; an empty hook:
    /// the room list is never refreshed on resume.
    std::function<std::optional<Task<>>()> refreshRoomList {};
    /// Started without waiting: the read coordinator's flush on pause and drain on resume; none:
    /// reads are sent as they come.
    std::function<void()> flushReads {};
    std::function<void()> drainReads {};
    /// The update controller's stale check, after a real return from the background; none: no check.
    std::function<void()> checkUpdatesIfStale {};
    /// None: the log is not flushed on pause.
    std::function<void()> flushLog {};
};

/// The home page's lifecycle and window handlers: they feed the viewing fence, refresh the room
/// list when the window regains focus (at most once a second, one at a time), flush and drain
/// read acknowledgements around pause and resume, and ask for an update check after a real
/// return from the background. UI thread.
class HomeLifecycle {
public:
    static constexpr qint64 kFocusRefreshGapMicros = 1'000'000;

    HomeLifecycle(ViewingFence& fence, AppResumeRefreshGate& gate, HomeLifecycleInputs hooks);
    ~HomeLifecycle();

    void onLifecycleState(AppLifecycleState state);
    void onWindowFocus();
    void onWindowBlur();
    void onWindowMinimize();
    /// Reads the window's state again (`visible`, `focused`), as after a restore.
    void onWindowState(bool visible, bool focused);
    /// The window manager cannot tell: nothing counts as viewed until a focus event.
    void onWindowUnknown();

    bool focusRefreshInFlight() const { return m_state->refreshing; }

private:
    struct State {
        bool refreshing = false;
        std::optional<qint64> lastRefreshMicros;
        bool alive = true;
    };
    void refreshOnFocus();

    ViewingFence& m_fence;
    AppResumeRefreshGate& m_gate;
    HomeLifecycleInputs m_hooks;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace pelican
