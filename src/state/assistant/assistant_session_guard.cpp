/*
 * Passes calls through to an assistant back end and, when one fails because the session was
 * refused, starts the sign-out once. guardAssistantSession chooses the guard class that matches
 * what the back end can do and gives it a shared State. A guarded call that fails ends in
 * onFailure, which decides what the caller sees, and the flag in that State keeps the sign-out to
 * a single start.
 */
#include "state/assistant/assistant_session_guard.h"

#include "core/spawn.h"

namespace pelican {

namespace {

// Takes the callable by value because the task is spawned, not awaited: the coroutine frame keeps
// its own copy until the clean-up ends.
Task<> runSessionCleanupQuietly(AssistantSessionCleanup cleanup, AssistantErrorKind kind)
{
    try {
        co_await cleanup(kind);
    } catch (...) {
        // The sign-out has its own reporting; the failing request has already been answered.
    }
}

template<typename Guard>
std::shared_ptr<AssistantSessionGuardBase> makeSessionGuard(
    std::shared_ptr<AssistantSessionGuardBase::State> state)
{
    return std::make_shared<Guard>(std::move(state));
}

} // namespace

AssistantSessionGuardBase::AssistantSessionGuardBase(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

Task<AssistantReply> AssistantSessionGuardBase::respond(AssistantRequest request)
{
    // The guarded task holds its own reference to the state, so the back end stays alive while an
    // answer is pending even if the guard itself goes away.
    return guarded(m_state, m_state->inner->respond(std::move(request)));
}

void AssistantSessionGuardBase::cancelRequest(QString clientMessageId)
{
    if (auto* cancellable = dynamic_cast<CancellableAssistantService*>(m_state->inner.get()))
        cancellable->cancelRequest(std::move(clientMessageId));
}

// Goes straight to the back end, so a refused session reported while closing starts no clean-up.
Task<> AssistantSessionGuardBase::close() { return m_state->inner->close(); }

void AssistantSessionGuardBase::onFailure(const std::shared_ptr<State>& state, std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AssistantException& failure) {
        const AssistantErrorKind kind = failure.kind();
        if (kind != AssistantErrorKind::Unauthenticated && kind != AssistantErrorKind::Forbidden)
            throw;
        if (state->preserveProviderIdentityOnAuthFailure) {
            if (kind == AssistantErrorKind::Unauthenticated)
                throw AssistantException(AssistantErrorKind::Unavailable, true);
            throw;
        }
        // The flag goes up before the clean-up starts, so failures arriving together start it once.
        if (!state->cleanupDone && state->sessionTest && state->sessionTest()) {
            state->cleanupDone = true;
            if (state->cleanup)
                spawn(runSessionCleanupQuietly(state->cleanup, kind));
        }
        // The caller gets the original failure whether or not a clean-up was started; a session
        // that is no longer current leaves the flag down.
        throw;
    }
}

std::shared_ptr<AssistantSessionGuardBase> guardAssistantSession(
    std::shared_ptr<AssistantService> service, AssistantSessionTest sessionTest,
    AssistantSessionCleanup cleanup, bool preserveProviderIdentityOnAuthFailure)
{
    AssistantService* raw = service.get();
    const bool history = dynamic_cast<AssistantRemoteHistorySource*>(raw) != nullptr;
    const bool mutation = dynamic_cast<AssistantRemoteConversationMutationSource*>(raw) != nullptr;
    const bool archive
        = dynamic_cast<AssistantRemoteConversationArchiveStateSource*>(raw) != nullptr;
    const bool titles = dynamic_cast<AssistantTitleUpdateSource*>(raw) != nullptr;
    auto state = std::make_shared<AssistantSessionGuardBase::State>(
        AssistantSessionGuardBase::State { std::move(service), std::move(sessionTest),
            std::move(cleanup), preserveProviderIdentityOnAuthFailure, false });
    // The order decides when a back end has several capabilities: with history, mutation and
    // archive state it gets a mutation guard, which does not offer setConversationArchived.
    // Mutation or archive state without history is not passed on.
    if (history && mutation)
        return titles ? makeSessionGuard<SessionGuardedRemoteHistoryMutationTitleService>(state)
                      : makeSessionGuard<SessionGuardedRemoteHistoryMutationService>(state);
    if (history && archive)
        return titles
            ? makeSessionGuard<SessionGuardedRemoteHistoryArchiveStateTitleService>(state)
            : makeSessionGuard<SessionGuardedRemoteHistoryArchiveStateService>(state);
    if (history)
        return titles ? makeSessionGuard<SessionGuardedRemoteHistoryTitleService>(state)
                      : makeSessionGuard<SessionGuardedRemoteHistoryService>(state);
    if (titles)
        return makeSessionGuard<SessionGuardedTitleService>(state);
    return makeSessionGuard<SessionGuardedAssistantService>(state);
}

} // namespace pelican
