/*
 * Keeps one principal's dismissed sessions in a versioned JSON file, as a map from a combined key
 * to a non-negative number. Loading and saving apply the same entry rules, so a bad entry is
 * dropped without losing the others. Clearing closes the store before deleting the file, after
 * which loads are empty and saves do nothing.
 */
#include "state/agents/dismissed_session_store.h"

#include "core/json_file.h"
#include "core/json_read.h"
#include "log/log.h"

#include <QFile>

namespace pelican {

namespace {

// Filters before writing so that the file does not receive entries load would refuse.
DismissedSessionStore::Entries validDismissedEntries(const DismissedSessionStore::Entries& in)
{
    DismissedSessionStore::Entries out;
    for (auto it = in.cbegin(); it != in.cend(); ++it)
        if (it.value() >= 0 && DismissedSessionStore::isValidKey(it.key()))
            out.insert(it.key(), it.value());
    return out;
}

} // namespace

DismissedSessionStore::DismissedSessionStore(PrincipalCacheNamespace ns)
    : m_namespace(std::move(ns))
{
}

QString DismissedSessionStore::entryKey(
    const QString& deviceId, const QString& source, const QString& sessionId)
{
    // The null character keeps the parts apart: "a" and "bc" give a different key from "ab" and
    // "c".
    return deviceId + QChar(u'\0') + source + QChar(u'\0') + sessionId;
}

bool DismissedSessionStore::isValidKey(const QString& key)
{
    // Splitting keeps empty parts, so "d", "" and "s" joined give three parts but fail the second
    // test. An id that itself contains a null character gives four parts and fails the first.
    const auto parts = key.split(QChar(u'\0'));
    return parts.size() == 3
        && std::none_of(parts.cbegin(), parts.cend(), [](const QString& p) { return p.isEmpty(); });
}

QString DismissedSessionStore::filePath() const
{
    return m_namespace.documentsDirectoryPath() + QStringLiteral("/dismissed.json");
}

Task<DismissedSessionStore::Entries> DismissedSessionStore::load()
{
    Entries out;
    if (m_closed)
        co_return out;
    try {
        const auto read = readJsonFile(filePath(), kMaxFileBytes, JsonFileType::Object);
        if (read.status == JsonFileRead::Status::TooLarge)
            Log::w(QStringLiteral("store"), QStringLiteral("dismissed.json too large; read as empty"));
        if (!read.ok())
            co_return out;
        const Json& doc = read.document;
        const auto version = doc.find("version");
        const auto entries = doc.find("entries");
        // A version that is missing, not an integer or other than 1 makes the whole file read as
        // empty.
        if (version == doc.end() || json::integerLiteral(*version) != 1 || entries == doc.end()
            || !entries->is_object())
            co_return out;
        for (auto it = entries->begin(); it != entries->end(); ++it) {
            const auto value = json::integerLiteral(it.value());
            const QString key = json::toQString(it.key());
            if (value && *value >= 0 && isValidKey(key))
                out.insert(key, *value);
        }
    } catch (...) {
        // A failure partway discards the entries already collected.
        out.clear();
    }
    co_return out;
}

Task<> DismissedSessionStore::save(Entries entries)
{
    if (m_closed)
        co_return;
    const Entries copy = validDismissedEntries(entries);
    try {
        Json body = Json::object();
        body["version"] = 1;
        Json map = Json::object();
        for (auto it = copy.cbegin(); it != copy.cend(); ++it)
            map[json::toStd(it.key())] = it.value();
        body["entries"] = std::move(map);
        // Replaced whole: an in-place write cut short would bring every dismissed session back.
        writeJsonFileAtomic(filePath(), body);
    } catch (...) {
        // A lost write leaves the entries in memory until the next save.
    }
    co_return;
}

Task<> DismissedSessionStore::clear()
{
    if (m_closed)
        co_return;
    // Closing first means a later save returns early and cannot create the file again.
    m_closed = true;
    QFile::remove(filePath());
    co_return;
}

} // namespace pelican
