#include "state/im/json_local_message_deletion_store.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/platform_paths.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

FormatError invalidDeletionIndex() { return FormatError(u"Invalid local deletion index"_s); }

QSet<qint64> readDeletionIndex(const QString& path)
{
    const auto read = readFileBounded(path, JsonLocalMessageDeletionStore::kMaxFileBytes);
    switch (read.status) {
    case BoundedFileRead::Status::Missing:
        return {};
    case BoundedFileRead::Status::TooLarge:
        throw invalidDeletionIndex();
    case BoundedFileRead::Status::Unreadable:
        throw StateError(u"local deletion index unreadable"_s);
    case BoundedFileRead::Status::Ok:
        break;
    }
    const Json doc = json::parseJsonOrThrow(read.bytes);
    if (!doc.is_array())
        throw invalidDeletionIndex();
    QSet<qint64> ids;
    ids.reserve(qsizetype(doc.size()));
    for (const auto& element : doc) {
        const auto id = json::integerLiteral(element);
        if (!id || *id <= 0)
            throw invalidDeletionIndex();
        ids.insert(*id);
    }
    return ids;
}

} // namespace

LocalMessageDeletionStore::~LocalMessageDeletionStore() = default;

JsonLocalMessageDeletionStore::JsonLocalMessageDeletionStore(
    const PrincipalCacheNamespace& ns, const QString& roomId, const QString& imBaseUrl)
{
    Json key = Json::array();
    key.push_back(json::toStd(imBaseUrl));
    key.push_back(json::toStd(ns.principal()));
    key.push_back(json::toStd(roomId));
    m_fileKey = QString::fromLatin1(
        QCryptographicHash::hash(json::writeCompact(key), QCryptographicHash::Sha256).toHex());
}

QString JsonLocalMessageDeletionStore::filePath() const
{
    return PlatformPaths::documentsDir() + u"/local_message_deletions/"_s + m_fileKey + u".json"_s;
}

Task<QSet<qint64>> JsonLocalMessageDeletionStore::load()
{
    co_return readDeletionIndex(filePath());
}

Task<bool> JsonLocalMessageDeletionStore::deleteMessage(qint64 messageId)
{
    if (messageId <= 0)
        co_return false;
    try {
        const QString path = filePath();
        QSet<qint64> ids = readDeletionIndex(path);
        if (ids.contains(messageId))
            co_return true; // already stored: the file would come out the same
        ids.insert(messageId);
        QList<qint64> sorted(ids.cbegin(), ids.cend());
        std::sort(sorted.begin(), sorted.end());
        Json body = Json::array();
        for (const qint64 id : sorted)
            body.push_back(id);
        co_return writeFileAtomic(path, json::writeCompact(body));
    } catch (...) {
        co_return false;
    }
}

} // namespace pelican
