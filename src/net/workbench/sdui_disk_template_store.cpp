/*
 * Keeps template roots as JSON files named by their hash. Reading and writing follow the same
 * steps: check the hash, get the directory, then build the file name. A refused hash or a missing
 * directory ends either call quietly, as no template or as nothing written.
 */
#include "net/workbench/sdui_disk_template_store.h"

#include "core/files.h"
#include "core/json_object.h"
#include "core/json_write.h"
#include "core/platform_paths.h"
#include "protocol/workbench/sdui_values.h"

#include <QDir>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kMaxHashLength = 128;

} // namespace

bool SduiDiskTemplateStore::isUsableHash(const QString& hash)
{
    if (hash.isEmpty() || hash.size() > kMaxHashLength)
        return false;
    // Dots may pass because ".json" is always appended: ".." names the file "...json", not the
    // parent directory.
    for (const QChar c : hash) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z')
            || (u >= u'0' && u <= u'9') || u == u'_' || u == u'.' || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<QString> SduiDiskTemplateStore::directory()
{
    if (m_directory)
        return m_directory;
    const QString support = PlatformPaths::applicationSupportDir();
    if (support.isEmpty())
        return std::nullopt;
    const QString path = QDir(support).filePath(u"sdui_templates"_s);
    if (!QDir().mkpath(path))
        return std::nullopt;
    // Remembered only after the directory was made, so a failed attempt is repeated at the next
    // call.
    m_directory = path;
    return m_directory;
}

std::optional<Json> SduiDiskTemplateStore::read(const QString& hash)
{
    if (!isUsableHash(hash))
        return std::nullopt;
    const auto dir = directory();
    if (!dir)
        return std::nullopt;
    const auto bytes = readFileIfPresent(*dir + u'/' + hash + u".json"_s);
    if (!bytes)
        return std::nullopt;
    return sduiDecodeJson(*bytes);
}

void SduiDiskTemplateStore::write(const QString& hash, const Json& root)
{
    if (!isUsableHash(hash))
        return;
    const auto dir = directory();
    if (!dir)
        return;
    writeFileAtomic(*dir + u'/' + hash + u".json"_s, json::writeCompact(root));
}

} // namespace pelican
