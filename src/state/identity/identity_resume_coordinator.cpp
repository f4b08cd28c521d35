/*
 * Runs refresh attempts one at a time and arms a timer after those with an Unknown outcome. resume
 * starts runAttempt and waits on a shared future that later callers join. The generation number
 * marks which attempt may still act: cancel raises it, and an attempt compares it after its waits
 * before going on. The retry count selects the delay and falls back to zero on success, rejection
 * or cancel.
 */
#include "state/identity/identity_resume_coordinator.h"

#include "core/spawn.h"

#include <algorithm>
#include <exception>

namespace pelican {

IdentityResumeCoordinator::IdentityResumeCoordinator(IdentityResumeRefresher refresher, Steps steps)
    : m_refresher(std::move(refresher))
    , m_steps(std::move(steps))
{
    // scheduleRetry calls retryDelayMs without a check, so an unset one is filled here;
    // retryScheduled may stay empty.
    if (!m_steps.retryDelayMs)
        m_steps.retryDelayMs = &IdentityResumeCoordinator::defaultRetryDelayMs;
}

IdentityResumeCoordinator::~IdentityResumeCoordinator() = default;

qint64 IdentityResumeCoordinator::defaultRetryDelayMs(int attempt)
{
    switch (attempt) {
    case 1:
        return 2000;
    case 2:
        return 5000;
    case 3:
        return 15000;
    default:
        return 30000;
    }
}

Task<> IdentityResumeCoordinator::resume(StoredAppSession session)
{
    // A joining caller's session is not used; it shares the result of the attempt already running.
    if (m_running) {
        const SharedFuture<> running = *m_running;
        co_await running;
        co_return;
    }
    Completer<> done;
    const SharedFuture<> future = done.future();
    m_running = future;
    runAttempt(std::move(session), m_generation, std::move(done));
    co_await future;
}

Task<> IdentityResumeCoordinator::retryNow(StoredAppSession session)
{
    // The kept count still drives the delay: after two scheduled retries, another Unknown outcome
    // makes the count 3 and waits 15000 ms.
    m_retryTimer.cancel();
    return resume(std::move(session));
}

void IdentityResumeCoordinator::cancel()
{
    // The attempt in flight is not interrupted, but it finds another generation at its next check
    // and still completes its own future.
    ++m_generation;
    clearRetryState();
    m_running.reset();
}

Task<> IdentityResumeCoordinator::runAttempt(
    StoredAppSession session, quint64 generation, Completer<> done)
{
    const LifeToken life = m_life.token();
    // Copied into the coroutine because this object may be destroyed during a wait.
    const Steps steps = m_steps;
    const IdentityResumeRefresher refresher = m_refresher;
    bool retryWanted = false;
    std::exception_ptr error;
    const auto stillOurs = [&] { return life && m_generation == generation; };
    try {
        co_await steps.suspendForRefresh(session);
        if (stillOurs()) {
            const IdentityResumeResult result = co_await refresher.refresh(session);
            if (stillOurs()) {
                switch (result.outcome) {
                case IdentityResumeOutcome::Invalidated:
                    clearRetryState();
                    co_await steps.invalidate();
                    break;
                case IdentityResumeOutcome::Unknown:
                    retryWanted = true;
                    break;
                case IdentityResumeOutcome::Refreshed:
                    clearRetryState();
                    co_await steps.applyRefreshed(*result.session);
                    break;
                }
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (life && m_running && m_running->isValid() && !m_running->isFinished()
        && m_generation == generation) {
        // Released before the future completes, so a caller woken by it can start a new attempt
        // instead of joining this finished one.
        m_running.reset();
        if (retryWanted)
            scheduleRetry(session, generation);
    }
    // Outside the life check, so waiting callers are released even when the coordinator is gone.
    if (error)
        done.fail(error);
    else
        done.complete();
}

void IdentityResumeCoordinator::clearRetryState()
{
    m_retryTimer.cancel();
    m_attempts = 0;
}

void IdentityResumeCoordinator::scheduleRetry(StoredAppSession session, quint64 generation)
{
    const int attempt = ++m_attempts;
    const qint64 delay = std::max<qint64>(0, m_steps.retryDelayMs(attempt));
    m_retryTimer.cancel();
    m_retryTimer.start(delay, [this, session, generation, life = m_life.token()] {
        if (!life || m_generation != generation)
            return;
        spawn(resume(session));
    });
    if (m_steps.retryScheduled)
        m_steps.retryScheduled();
}

} // namespace pelican
