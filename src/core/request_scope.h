#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace pelican {

/// Owns the replies and sockets its owner starts (one per controller or client). `abortAll()`,
/// `dispose()` and destruction abort them: their awaiting coroutines resume later, from the
/// event loop, with kind `Aborted`, so they never run inside the owner's destructor.
class RequestScope : public QObject {
    Q_OBJECT
public:
    explicit RequestScope(QObject* parent = nullptr);
    ~RequestScope() override;

    /// Registers `handle` (a reply or socket); `abort` cancels it. The entry goes away when
    /// `handle` is destroyed or removed. On a disposed scope `abort` runs at once.
    void add(QObject* handle, std::function<void()> abort);
    /// Forgets `handle` without aborting it (its exchange ended).
    void remove(QObject* handle);
    /// Aborts everything registered so far; the scope stays usable.
    void abortAll();
    /// Aborts everything and every later registration.
    void dispose();
    bool isDisposed() const { return m_disposed; }
    /// Number of live registrations.
    int count() const;

private:
    struct Entry {
        QPointer<QObject> handle;
        std::function<void()> abort;
    };
    std::vector<Entry> m_entries;
    bool m_disposed = false;
};

} // namespace pelican
