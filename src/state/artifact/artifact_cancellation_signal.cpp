/*
 * Keeps a one-shot flag and one hook in state that copies share, so cancelling one copy is seen
 * through the others.
 */
#include "state/artifact/artifact_cancellation_signal.h"

namespace pelican {

ArtifactCancellationSignal::ArtifactCancellationSignal()
    : m_state(std::make_shared<State>())
{
}

void ArtifactCancellationSignal::cancel()
{
    if (m_state->cancelled)
        return;
    // Set before the hook runs, so a hook that calls cancel() again returns at the check above.
    m_state->cancelled = true;
    if (auto hook = std::move(m_state->hook))
        hook();
}

bool ArtifactCancellationSignal::isCancelled() const { return m_state->cancelled; }

void ArtifactCancellationSignal::setOnCancel(std::function<void()> hook)
{
    if (m_state->cancelled) {
        if (hook)
            hook();
        return;
    }
    m_state->hook = std::move(hook);
}

void ArtifactCancellationSignal::clearOnCancel() { m_state->hook = nullptr; }

} // namespace pelican
