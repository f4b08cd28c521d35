/*
 * Maps Qt application states to lifecycle states and tells whether a resume should trigger a
 * refresh: only after the app was hidden, paused or detached, and only if the guard does not
 * suppress it.
 */
#include "state/identity/app_resume_refresh_gate.h"

#include "activity/external_activity_resume_guard.h"

namespace pelican {

AppLifecycleState appLifecycleStateOf(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::Resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::Inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::Hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::Paused;
    }
    return AppLifecycleState::Inactive;
}

AppResumeRefreshGate::AppResumeRefreshGate(ExternalActivityResumeGuard& guard)
    : m_guard(guard)
{
}

bool AppResumeRefreshGate::onLifecycleState(AppLifecycleState state)
{
    switch (state) {
    case AppLifecycleState::Resumed: {
        const bool wasArmed = m_armed;
        m_armed = false;
        // Inactive does not arm the gate, so Inactive followed by Resumed answers false here,
        // before the guard's suppression is consumed; it stays available for a real return.
        if (!wasArmed)
            return false;
        return !m_guard.consumeResumeSuppression();
    }
    case AppLifecycleState::Inactive:
        return false;
    case AppLifecycleState::Hidden:
    case AppLifecycleState::Paused:
    case AppLifecycleState::Detached:
        m_armed = true;
        m_guard.noteBackgrounded();
        return false;
    }
    return false;
}

} // namespace pelican
