#pragma once

#include <QtCore/qnamespace.h>

namespace pelican {

class ExternalActivityResumeGuard;

/// The application lifecycle states the platform reports.
enum class AppLifecycleState { Resumed, Inactive, Hidden, Paused, Detached };

/// The lifecycle state of Qt's application state (suspended is paused).
AppLifecycleState appLifecycleStateOf(Qt::ApplicationState state);

/// Tells the lifecycle handler when a `Resumed` is a real return from the background: not after
/// a mere loss of focus, and not after an activity the app started itself.
class AppResumeRefreshGate {
public:
    explicit AppResumeRefreshGate(ExternalActivityResumeGuard& guard);

    /// True only for a `Resumed` that follows a real background.
    bool onLifecycleState(AppLifecycleState state);

private:
    ExternalActivityResumeGuard& m_guard;
    bool m_armed = false;
};

} // namespace pelican
