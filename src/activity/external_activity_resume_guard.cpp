/*
 * Counts running external activities; going to the background during one arms a single
 * suppression, which the next consumeResumeSuppression() uses up, even if the activity has ended
 * by then.
 */
#include "activity/external_activity_resume_guard.h"

namespace pelican {

ExternalActivityResumeGuard& ExternalActivityResumeGuard::shared()
{
    static ExternalActivityResumeGuard guard;
    return guard;
}

void ExternalActivityResumeGuard::end()
{
    if (m_activeCount > 0)
        --m_activeCount;
    // A picker closed without the app leaving the foreground: nothing to suppress.
    if (m_activeCount == 0 && !m_backgroundedDuringActivity)
        m_suppressNextResume = false;
}

void ExternalActivityResumeGuard::noteBackgrounded()
{
    if (m_activeCount == 0)
        return;
    m_backgroundedDuringActivity = true;
    m_suppressNextResume = true;
}

bool ExternalActivityResumeGuard::consumeResumeSuppression()
{
    if (!m_suppressNextResume)
        return false;
    // The count stays, so another backgrounding within the same activity arms it again.
    m_suppressNextResume = false;
    m_backgroundedDuringActivity = false;
    return true;
}

} // namespace pelican
