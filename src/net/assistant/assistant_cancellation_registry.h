#pragma once

#include "protocol/assistant/assistant_cancellation_signal.h"

#include <QHash>
#include <QString>

namespace pelican {

/// The cancellation signals of a back end's running turns by client message id. A later turn
/// with the same id replaces the entry; a turn removes only its own. UI thread only.
class AssistantCancellationRegistry {
public:
    struct Entry {
        quint64 serial = 0;
        AssistantCancellationSignal signal;
    };

    /// A new signal registered under `clientMessageId`.
    Entry add(const QString& clientMessageId);
    /// Removes the entry of `clientMessageId` when it is still `entry`'s.
    void remove(const QString& clientMessageId, const Entry& entry);
    /// Cancels the signal of `clientMessageId`, if any.
    void cancel(const QString& clientMessageId) const;
    /// Cancels every registered signal.
    void cancelAll() const;

private:
    QHash<QString, Entry> m_entries;
    quint64 m_nextSerial = 0;
};

} // namespace pelican
