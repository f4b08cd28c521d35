/*
 * Caches a name for each principal in memory and in a JSON file. `m_order` holds the entries with
 * the oldest first and `m_index` maps each principal to its list position, so every change must
 * keep the two in step. `remember` updates memory first and then queues a write of a snapshot on
 * `m_writes`. `clear` closes the store, empties memory and queues the file's deletion on that same
 * queue, behind earlier writes.
 */
#include "state/im/im_directory_store.h"

#include "core/json_file.h"
#include "core/json_read.h"
#include "core/shared_task.h"
#include "core/spawn.h"
#include "core/text.h"
#include "core/worker_pool.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

using DirectoryClosedFlag = std::shared_ptr<bool>;

// Works on copies and the shared flag alone, so it needs nothing of the store once queued.
Task<> persistDirectory(DirectoryClosedFlag closed, QString path, ImDirectoryStore::Entries names)
{
    if (*closed)
        co_return; // cleared while the write was queued
    Json map = Json::object();
    for (const auto& [principal, name] : names)
        map[json::toStd(principal)] = json::toStd(name);
    Json doc = Json::object();
    doc["names"] = std::move(map);
    auto writing = QtConcurrent::run(
        workerPool(), [path, doc = std::move(doc)] { return writeJsonFileAtomic(path, doc); });
    co_await writing; // a lost write leaves the names in memory until the next change
}

Task<> deleteDirectoryFile(QString path)
{
    auto removing = QtConcurrent::run(workerPool(), [path] { QFile::remove(path); });
    co_await removing; // a failed deletion is dropped: the cache is advisory
}

} // namespace

ImDirectoryStore::ImDirectoryStore(PrincipalCacheNamespace ns)
    : m_namespace(std::move(ns))
{
}

QString ImDirectoryStore::filePath() const
{
    return m_namespace.documentsDirectoryPath() + u"/im_directory.json"_s;
}

// Moves the principal to the newest end. Stored positions must survive changes to other entries,
// as `std::list` iterators do, and neither argument may refer into the entry erased here.
void ImDirectoryStore::put(const QString& principal, const QString& name)
{
    if (const auto it = m_index.constFind(principal); it != m_index.cend())
        m_order.erase(*it);
    m_order.emplace_back(principal, name);
    m_index.insert(principal, std::prev(m_order.end()));
}

Task<> ImDirectoryStore::load()
{
    if (isClosed())
        co_return;
    try {
        const auto read = readJsonFile(filePath(), kMaxFileBytes, JsonFileType::Object);
        if (!read.ok())
            co_return;
        const auto names = read.document.find("names");
        if (names == read.document.end() || !names->is_object())
            co_return;
        for (auto it = names->begin(); it != names->end(); ++it) {
            // A bad entry is skipped alone and the rest still load.
            if (!it.value().is_string() || it.key().empty())
                continue;
            const QString name = json::stringText(it.value());
            if (isUnicodeBlank(name))
                continue;
            const QString principal = json::toQString(it.key());
            // No size cap is applied while loading; the next `remember` with entries trims the
            // list.
            if (auto existing = m_index.find(principal); existing != m_index.end())
                (*existing)->second = name; // overwritten in place: a load orders nothing
            else
                put(principal, name);
        }
    } catch (...) {
        // Advisory cache: what was read before the failure stays.
    }
}

Task<> ImDirectoryStore::remember(Entries entries)
{
    if (isClosed() || entries.isEmpty())
        co_return;
    bool changed = false;
    for (const auto& [principal, raw] : entries) {
        const QString name = unicodeTrim(raw);
        if (principal.isEmpty() || name.isEmpty())
            continue;
        // Compared before `put` overwrites the old name. Repeating a known name only makes it
        // newest in memory and causes no write by itself.
        const auto it = m_index.constFind(principal);
        if (it == m_index.cend() || (*it)->second != name)
            changed = true;
        put(principal, name);
    }
    // Drops the oldest entries, so a batch larger than `kMaxNames` loses its own first ones.
    while (m_order.size() > size_t(kMaxNames)) {
        // The index goes first, since its key is read from the entry that `pop_front` destroys.
        m_index.remove(m_order.front().first);
        m_order.pop_front();
        changed = true;
    }
    if (!changed)
        co_return;
    // The snapshot is taken now, so changes made while this write waits are left to their own
    // writes.
    auto running
        = m_writes.run<void>([closed = m_closedFlag, path = filePath(), snapshot = names()] {
              return persistDirectory(closed, path, snapshot);
          });
    co_await std::move(running);
}

std::optional<QString> ImDirectoryStore::nameOf(const QString& principal) const
{
    if (principal.isEmpty())
        return std::nullopt;
    const auto it = m_index.constFind(principal);
    if (it == m_index.cend() || isUnicodeBlank((*it)->second))
        return std::nullopt;
    return (*it)->second;
}

ImDirectoryStore::Entries ImDirectoryStore::names() const
{
    Entries out;
    out.reserve(qsizetype(m_order.size()));
    for (const auto& entry : m_order)
        out.append(entry);
    return out;
}

// A plain function rather than a coroutine, so the store is closed and emptied during the call
// itself, even if the returned task is never awaited.
Task<> ImDirectoryStore::clear()
{
    if (!isClosed()) {
        *m_closedFlag = true;
        m_order.clear();
        m_index.clear();
        // Queued after the flag is set: writes still waiting end without touching the file, and
        // one already running finishes before the deletion, so it cannot bring the file back.
        auto deleting
            = m_writes.run<void>([path = filePath()] { return deleteDirectoryFile(path); });
        spawn(std::move(deleting));
        // Kept so that a repeated `clear` waits for the same end instead of deleting again.
        m_cleared = m_writes.idle();
    }
    return awaitSettled(m_cleared);
}

} // namespace pelican
