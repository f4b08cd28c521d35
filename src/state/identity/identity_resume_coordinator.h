#pragma once

#include "auth/identity/stored_app_session.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "state/identity/identity_resume_refresher.h"

#include <functional>
#include <optional>

namespace pelican {

/// Refreshes a stored CRM session before it is trusted: one attempt at a time, and after an
/// attempt that could not reach the identity service a retry on the ambient clock, without
/// limit. UI thread only; dropping the object ends every attempt at its next wait.
class IdentityResumeCoordinator {
public:
    struct Steps {
        /// Run before every attempt.
        std::function<Task<>(StoredAppSession)> suspendForRefresh;
        /// Run with the refreshed session.
        std::function<Task<>(StoredAppSession)> applyRefreshed;
        /// Run when the session was refused.
        std::function<Task<>()> invalidate;
        /// Milliseconds before retry number `attempt` (1-based).
        std::function<qint64(int attempt)> retryDelayMs;
        /// Told after an attempt that could not reach the service armed its retry; none: nobody
        /// is told (the waiting screen then cannot offer its own retry).
        std::function<void()> retryScheduled {};
    };

    IdentityResumeCoordinator(IdentityResumeRefresher refresher, Steps steps);
    ~IdentityResumeCoordinator();
    IdentityResumeCoordinator(const IdentityResumeCoordinator&) = delete;
    IdentityResumeCoordinator& operator=(const IdentityResumeCoordinator&) = delete;

    /// 2 s, 5 s, 15 s, then 30 s for every later attempt.
    static qint64 defaultRetryDelayMs(int attempt);

    /// Runs an attempt, or joins the one in flight; a failure of a step reaches the caller.
    Task<> resume(StoredAppSession session);
    /// As `resume`, after dropping a pending retry (the attempt count is kept).
    Task<> retryNow(StoredAppSession session);
    /// No attempt of before acts or reschedules any more.
    void cancel();

    /// Retries scheduled since the last success, rejection or cancel.
    int attempts() const { return m_attempts; }
    bool hasPendingRetry() const { return m_retryTimer.isActive(); }

private:
    Task<> runAttempt(StoredAppSession session, quint64 generation, Completer<> done);
    void clearRetryState();
    void scheduleRetry(StoredAppSession session, quint64 generation);

    IdentityResumeRefresher m_refresher;
    Steps m_steps;
    quint64 m_generation = 0;
    std::optional<SharedFuture<>> m_running;
    Timer m_retryTimer;
    int m_attempts = 0;
    LifeGuard m_life;
};

} // namespace pelican
