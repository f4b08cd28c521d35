/*
 * Keeps display names in one map for the whole process, so a name learned on one page is known on
 * the others. nameFor() only reads the map; resolve() falls back to a directory search and stores
 * an exact match for later calls. The map has no lock, so all calls belong on one thread.
 */
#include "state/workbench/sdui_directory_cache.h"

#include "net/workbench/sdui_client.h"

#include <QHash>

namespace pelican {

namespace {

QHash<QString, QString>& names()
{
    static QHash<QString, QString> map;
    return map;
}

} // namespace

QString SduiDirectoryCache::keyOf(const QString& kind, const QString& id)
{
    return kind + u':' + id;
}

std::optional<QString> SduiDirectoryCache::nameFor(const QString& kind, const QString& id)
{
    const auto it = names().constFind(keyOf(kind, id));
    if (it == names().constEnd())
        return std::nullopt;
    return it.value();
}

void SduiDirectoryCache::remember(const QString& kind, const SduiDirectoryEntry& entry)
{
    rememberName(kind, entry.id, entry.name);
}

void SduiDirectoryCache::rememberName(const QString& kind, const QString& id, const QString& name)
{
    names().insert(keyOf(kind, id), name);
}

Task<std::optional<QString>> SduiDirectoryCache::resolve(
    std::shared_ptr<SduiClient> client, QString kind, QString id)
{
    if (auto known = nameFor(kind, id))
        co_return known;
    if (!client)
        co_return std::nullopt;
    // Any failure answers none: no retry, nothing remembered, nothing logged.
    std::vector<SduiDirectoryEntry> hits;
    try {
        hits = co_await client->searchDirectory(kind, id);
    } catch (...) {
        hits.clear();
    }
    for (const auto& hit : hits) {
        // A search for "u1" may also return "u12"; only the exact id is accepted, so no one gets
        // another entry's name.
        if (hit.id == id) {
            remember(kind, hit);
            co_return hit.name;
        }
    }
    co_return std::nullopt;
}

void SduiDirectoryCache::clear() { names().clear(); }

} // namespace pelican
