/*
 * Keeps one cancellation signal per message id, which add() hands out and remove() takes back,
 * while cancelling leaves the entries in place.
 */
#include "net/assistant/assistant_cancellation_registry.h"

namespace pelican {

AssistantCancellationRegistry::Entry AssistantCancellationRegistry::add(const QString& clientMessageId)
{
    Entry entry { ++m_nextSerial, {} };
    m_entries.insert(clientMessageId, entry);
    return entry;
}

// The serial tells turns with the same id apart: when serial 2 has replaced serial 1, removing
// entry 1 leaves entry 2 registered.
void AssistantCancellationRegistry::remove(const QString& clientMessageId, const Entry& entry)
{
    const auto found = m_entries.constFind(clientMessageId);
    if (found != m_entries.constEnd() && found->serial == entry.serial)
        m_entries.erase(found);
}

void AssistantCancellationRegistry::cancel(const QString& clientMessageId) const
{
    const auto found = m_entries.constFind(clientMessageId);
    if (found == m_entries.constEnd())
        return;
    // A copy, because a turn resumed by cancel() may remove the entry meanwhile.
    AssistantCancellationSignal signal = found->signal;
    signal.cancel();
}

void AssistantCancellationRegistry::cancelAll() const
{
    // Cancelling resumes turns, which remove their entries: work on a copy.
    const QList<Entry> entries = m_entries.values();
    for (const Entry& entry : entries) {
        AssistantCancellationSignal signal = entry.signal;
        signal.cancel();
    }
}

} // namespace pelican
