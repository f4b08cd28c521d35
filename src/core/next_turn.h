#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>

namespace pelican {

/// `co_await NextTurn {}` resumes from the event loop. A worker can finish before its caller
/// awaits it, and the coroutine then runs on inside the caller's turn; awaiting this keeps one
/// order for whoever looks: the waiting state first, the answer on a later turn.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }
};

} // namespace pelican
