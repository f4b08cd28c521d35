/*
 * Runs the registered callbacks once on cancellation, from state that the signal's copies share.
 */
#include "scribe/scribe_cancel_signal.h"

namespace pelican {

ScribeCancelSignal::ScribeCancelSignal()
    : m_state(std::make_shared<State>())
{
}

void ScribeCancelSignal::cancel()
{
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    // Moved out first, so listeners may call `listen` or `unlisten` without changing the map being
    // walked.
    auto listeners = std::move(m_state->listeners);
    m_state->listeners.clear();
    for (auto& [id, listener] : listeners)
        listener();
}

bool ScribeCancelSignal::isCancelled() const { return m_state->cancelled; }

quint64 ScribeCancelSignal::listen(std::function<void()> listener)
{
    if (m_state->cancelled) {
        listener();
        // Ids start at 1, so `unlisten(0)` removes nothing.
        return 0;
    }
    const quint64 id = m_state->nextId++;
    m_state->listeners.emplace(id, std::move(listener));
    return id;
}

void ScribeCancelSignal::unlisten(quint64 id) { m_state->listeners.erase(id); }

} // namespace pelican
