#include "core/request_scope.h"

#include "core/spawn.h"

namespace pelican {

RequestScope::RequestScope(QObject* parent)
    : QObject(parent)
{
}

RequestScope::~RequestScope() { dispose(); }

void RequestScope::add(QObject* handle, std::function<void()> abort)
{
    if (!handle || !abort)
        return;
    if (m_disposed) {
        guarded(abort);
        return;
    }
    // Drop entries whose handle is gone, so a long-lived scope does not grow.
    std::erase_if(m_entries, [](const Entry& e) { return e.handle.isNull(); });
    m_entries.push_back(Entry { handle, std::move(abort) });
}

void RequestScope::remove(QObject* handle)
{
    std::erase_if(
        m_entries, [handle](const Entry& e) { return e.handle.isNull() || e.handle == handle; });
}

void RequestScope::abortAll()
{
    // An abort may register or remove entries: work on what is there now.
    auto entries = std::move(m_entries);
    m_entries.clear();
    for (auto& entry : entries) {
        if (!entry.handle.isNull())
            guarded(entry.abort);
    }
}

void RequestScope::dispose()
{
    m_disposed = true;
    abortAll();
}

int RequestScope::count() const
{
    return int(std::count_if(
        m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.handle.isNull(); }));
}

} // namespace pelican
