/*
 * Loads one principal's hidden directories from a JSON file into a map, and deletes that file on
 * clear. Once cleared, the store answers every load with an empty map.
 */
#include "state/agents/directory_history_store.h"

#include "core/json_file.h"
#include "core/json_read.h"

#include <QFile>

namespace pelican {

DirectoryHistoryStore::DirectoryHistoryStore(PrincipalCacheNamespace ns)
    : m_namespace(std::move(ns))
{
}

QString DirectoryHistoryStore::filePath() const
{
    return m_namespace.documentsDirectoryPath() + QStringLiteral("/hidden_directories.json");
}

Task<DirectoryHistoryStore::HiddenAt> DirectoryHistoryStore::load()
{
    HiddenAt out;
    if (m_closed)
        co_return out;
    try {
        const auto read = readJsonFile(filePath(), kMaxFileBytes, JsonFileType::Object);
        if (!read.ok())
            co_return out;
        const auto hiddenAt = read.document.find("hidden_at");
        if (hiddenAt == read.document.end() || !hiddenAt->is_object())
            co_return out;
        for (auto it = hiddenAt->begin(); it != hiddenAt->end(); ++it) {
            // An entry whose value yields no number is skipped and the rest are kept; 12.7 is
            // stored as 12.
            if (const auto value = json::truncatedInteger(it.value()))
                out.insert(json::toQString(it.key()), *value);
        }
    } catch (...) {
        // Drops entries gathered before the exception, so a caller gets the full result or none.
        out.clear();
    }
    co_return out;
}

Task<> DirectoryHistoryStore::clear()
{
    if (m_closed)
        co_return;
    m_closed = true;
    QFile::remove(filePath());
    co_return;
}

} // namespace pelican
