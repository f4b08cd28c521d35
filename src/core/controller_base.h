#pragma once

#include "core/change_notifier.h"
#include "core/life_guard.h"
#include "core/request_scope.h"

namespace pelican {

/// Base of controllers and stores that run asynchronous work. Owns the life guard every member
/// coroutine takes its token from, and the request scope its replies and sockets register in.
/// `dispose()` kills the guard, aborts the scope and ends change notification; it is idempotent
/// and destruction implies it.
class ControllerBase : public ChangeNotifier {
    Q_OBJECT
public:
    explicit ControllerBase(QObject* parent = nullptr);
    ~ControllerBase() override;

    /// The one entry for coroutines: dead after dispose, not current after `bumpGeneration()`.
    LifeToken token() const { return m_life.token(); }
    /// Aborts in-flight requests of this owner; their coroutines resume later with kind `Aborted`.
    RequestScope& requests() { return m_requests; }

    void dispose() override;

protected:
    /// "Latest wins": tokens taken before stop being current.
    quint64 bumpGeneration() { return m_life.bump(); }
    quint64 generation() const { return m_life.generation(); }

private:
    LifeGuard m_life;
    RequestScope m_requests;
};

} // namespace pelican
