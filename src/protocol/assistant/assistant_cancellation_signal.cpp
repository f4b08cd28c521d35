/*
 * Runs the hooks of pending races on the first `cancel()`; copies share the flag and the hooks.
 */
#include "protocol/assistant/assistant_cancellation_signal.h"

namespace pelican {

void AssistantCancellationSignal::cancel()
{
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    // With the flag set and the hooks moved out first, a hook that calls `cancel()` again returns
    // early and leaves this loop undisturbed.
    auto hooks = std::move(m_state->hooks);
    m_state->hooks.clear();
    for (auto& hook : hooks)
        hook();
}

bool AssistantCancellationSignal::isCancelled() const { return m_state->cancelled; }

void AssistantCancellationSignal::throwIfCancelled() const
{
    if (isCancelled())
        throw AssistantException::interrupted();
}

} // namespace pelican
