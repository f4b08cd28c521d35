/*
 * Loads and saves a list of recent emoji as JSON. A failed read or an unexpected shape gives an
 * empty list, and saving replaces the whole file without merging in what it held.
 */
#include "state/composer/emoji_recents_store.h"

#include "core/json_file.h"
#include "core/json_read.h"
#include "core/platform_paths.h"

namespace pelican {

EmojiRecentsStore::EmojiRecentsStore(QString fileName)
    : m_path(PlatformPaths::documentsDir() + QLatin1Char('/') + fileName)
{
}

QStringList EmojiRecentsStore::load() const
{
    const auto read = readJsonFile(m_path, kMaxFileBytes, JsonFileType::Object);
    if (!read.ok())
        return {};
    const auto it = read.document.find("recents");
    if (it == read.document.end() || !it->is_array())
        return {};
    QStringList out;
    for (const auto& entry : *it) {
        // A bad entry is dropped alone, so the others survive in their order.
        if (!entry.is_string())
            continue;
        auto text = QString::fromStdString(entry.get<std::string>());
        if (!text.isEmpty())
            out.append(std::move(text));
    }
    return out;
}

void EmojiRecentsStore::save(const QStringList& recents) const
{
    // Built as an array up front, so an empty list is still written as [] and not as null.
    Json list = Json::array();
    for (const auto& entry : recents)
        list.push_back(json::toStd(entry));
    Json doc = Json::object();
    doc["recents"] = std::move(list);
    writeJsonFileAtomic(m_path, doc);
}

} // namespace pelican
