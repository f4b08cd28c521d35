/*
 * Serves reads, writes and removals from a map, each finishing after a trip through the event
 * loop. An operation counts itself, takes a life token and suspends on NextTurn; only then does it
 * check that the store still exists, look up the failures set for it and touch the map. Failure
 * and drop settings changed while an operation waits therefore decide its result. peek() and put()
 * reach the map directly.
 */
#include "core/memory_secure_store.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>

namespace pelican {

namespace {

// Resumes the awaiting coroutine on the next turn of the event loop. A frame destroyed while
// suspended is not resumed.
struct NextTurn {
    // Shared with the queued call, which can outlive the coroutine frame and must still be able to
    // read the flag.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    NextTurn() = default;
    NextTurn(NextTurn&&) = default;
    NextTurn& operator=(NextTurn&&) = delete;
    ~NextTurn()
    {
        // A moved-from NextTurn holds no flag, so destroying it does not cancel the resume.
        if (alive)
            *alive = false;
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h)
    {
        auto* app = QCoreApplication::instance();
        // Returning false resumes the coroutine at once, as without an application there is no
        // object to queue the call on.
        if (!app)
            return false;
        QMetaObject::invokeMethod(
            app,
            [h, a = alive] {
                if (*a)
                    h.resume();
            },
            Qt::QueuedConnection);
        return true;
    }
    void await_resume() const noexcept { }
};

const char* opName(MemorySecureStore::Op op)
{
    switch (op) {
    case MemorySecureStore::Op::Read:
        return "read";
    case MemorySecureStore::Op::Write:
        return "write";
    case MemorySecureStore::Op::Remove:
        return "delete";
    }
    return "operation";
}

SecureStoreError injected(MemorySecureStore::Op op)
{
    return SecureStoreError(
        QStringLiteral("secure storage %1 failed").arg(QLatin1String(opName(op))));
}

SecureStoreError gone() { return SecureStoreError(QStringLiteral("secure storage closed")); }

} // namespace

MemorySecureStore::MemorySecureStore() = default;
MemorySecureStore::~MemorySecureStore() = default;

Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    ++m_operations;
    const auto life = m_life.token();
    co_await NextTurn();
    // The store may have been destroyed during the suspension, so the token, held in the frame, is
    // tested before any member is used.
    if (!life)
        throw gone();
    if (fails(key, Op::Read))
        throw injected(Op::Read);
    co_return peek(key);
}

Task<> MemorySecureStore::write(QString key, QString value)
{
    ++m_operations;
    const auto life = m_life.token();
    co_await NextTurn();
    if (!life)
        throw gone();
    if (fails(key, Op::Write))
        throw injected(Op::Write);
    // A dropped write ends like a successful one, and an older value under the key stays.
    if (!drops(key))
        m_values.insert(key, value);
}

Task<> MemorySecureStore::remove(QString key)
{
    ++m_operations;
    const auto life = m_life.token();
    co_await NextTurn();
    if (!life)
        throw gone();
    if (fails(key, Op::Remove))
        throw injected(Op::Remove);
    m_values.remove(key);
}

void MemorySecureStore::setFailure(QString key, Op op, bool fail)
{
    const auto entry = std::pair<QString, int>(std::move(key), int(op));
    if (fail)
        m_failures.insert(entry);
    else
        m_failures.remove(entry);
}

void MemorySecureStore::setDropWrites(QString key, bool drop)
{
    if (drop)
        m_dropWrites.insert(std::move(key));
    else
        m_dropWrites.remove(key);
}

std::optional<QString> MemorySecureStore::peek(QString key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

void MemorySecureStore::put(QString key, QString value)
{
    m_values.insert(std::move(key), std::move(value));
}

QStringList MemorySecureStore::keys() const { return m_values.keys(); }

bool MemorySecureStore::fails(const QString& key, Op op) const
{
    // Clearing the failure of one key has no effect while the entry for every key is still set for
    // that operation.
    return m_failures.contains({ key, int(op) }) || m_failures.contains({ QString(), int(op) });
}

bool MemorySecureStore::drops(const QString& key) const
{
    return m_dropWrites.contains(key) || m_dropWrites.contains(QString());
}

} // namespace pelican
