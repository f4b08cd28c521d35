#pragma once

#include "core/clock.h"
#include "core/completer.h"
#include "core/task.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>
#include <vector>

namespace pelican {

/// Delays on the ambient clock that their owner can end early, so a close does not leave work
/// waiting out a back-off or a poll. UI thread only.
class WakeableDelays {
public:
    /// Ends after `ms`, or once `wakeAll` ran, whichever comes first.
    Task<> delay(qint64 ms)
    {
        Completer<> wake;
        m_waits.push_back(wake);
        Timer limit;
        limit.start(ms, [wake]() mutable { wake.complete(); });
        const SharedFuture<> woken = wake.future();
        co_await woken.settled();
    }

    /// Ends every delay, from the event loop: they resume into code that may be what is
    /// closing now.
    void wakeAll()
    {
        for (Completer<>& wait : std::exchange(m_waits, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [wait]() mutable { wait.complete(); }, Qt::QueuedConnection);
        }
    }

    /// Forgets the delays that have ended.
    void prune()
    {
        std::erase_if(m_waits, [](const Completer<>& wait) { return wait.isCompleted(); });
    }

private:
    std::vector<Completer<>> m_waits;
};

} // namespace pelican
