/*
 * Builds the file keys and meta records of cached IM files, and reads stored records back. Reading
 * is stricter than writing: toJson copies its fields as they are, while tryParse yields an
 * identity only when id, size, storage kind and URL all pass their checks. The URL policy ties a
 * record's kind to its address, both for records that state a kind and for those that leave it
 * out.
 */
#include "media/file_cache/im_file_cache_entry.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/safe_segment.h"
#include "core/text.h"
#include "protocol/im/im_file_url_policy.h"

#include <QCryptographicHash>

namespace pelican {

namespace {

std::optional<QString> imFileTextField(const Json& record, const char* key)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return std::nullopt;
    return json::stringText(*it);
}

} // namespace

bool isImFileSizeInRange(qint64 size)
{
    return size >= 1 && size <= kImFileMaxBytes;
}

QString imFileKeyOf(const QString& resourceId)
{
    // The digest covers the whole id, so two ids whose cleaned or cut segments are equal still get
    // different keys in practice. A key has at most 64 + 1 + 8 = 73 units.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(resourceId.toUtf8(), QCryptographicHash::Md5).toHex().left(8));
    const QString segment = safeSegment(resourceId).left(64);
    if (segment.isEmpty())
        return QStringLiteral("doc-") + digest;
    return segment + u'-' + digest;
}

Json ImFileCacheEntry::toJson() const
{
    Json json = Json::object();
    json["storage_kind"] = isVod ? "vod" : "doc";
    json["resource_id"] = json::toStd(resourceId);
    json["name"] = json::toStd(name);
    json["mime"] = json::toStd(mime);
    json["size"] = size;
    json["url"] = json::toStd(url);
    json["saved_at"] = savedAtSeconds;
    return json;
}

std::optional<ImStoredFileIdentity> ImStoredFileIdentity::tryParse(const Json& record)
{
    if (!record.is_object())
        return std::nullopt;
    ImStoredFileIdentity identity;
    // A resource_id that is present decides alone: if it is not a string the record fails, even
    // when it also has a usable doc_id.
    const bool hasResourceKey = record.contains("resource_id");
    const auto resourceId = imFileTextField(record, hasResourceKey ? "resource_id" : "doc_id");
    const auto url = imFileTextField(record, "url");
    if (!resourceId || resourceId->isEmpty() || !url || url->isEmpty())
        return std::nullopt;
    const auto size = record.find("size");
    const auto sizeValue = size == record.end() ? std::nullopt : json::integerLiteral(*size);
    if (!sizeValue || !isImFileSizeInRange(*sizeValue))
        return std::nullopt;
    identity.size = *sizeValue;
    identity.resourceId = *resourceId;
    identity.url = *url;

    const auto kind = record.find("storage_kind");
    if (kind != record.end()) {
        if (*kind == "doc")
            identity.isVod = false;
        else if (*kind == "vod")
            identity.isVod = true;
        else
            return std::nullopt;
    } else {
        const auto legacyDocId = imFileTextField(record, "doc_id");
        if (legacyDocId && !legacyDocId->isEmpty()) {
            identity.isVod = false;
        } else {
            // Without a kind or a doc_id the URL must settle it, so exactly one policy has to
            // accept it; both or neither gives no identity.
            const bool doc = isImFileUrlAllowed(identity.url);
            const bool vod = isImVodUrlAllowed(identity.url);
            if (doc == vod)
                return std::nullopt;
            identity.isVod = vod;
        }
    }
    // This also tests a kind the record states itself: "vod" with a URL that only the doc policy
    // accepts is rejected.
    if (identity.isVod ? !isImVodUrlAllowed(identity.url) : !isImFileUrlAllowed(identity.url))
        return std::nullopt;
    identity.name = imFileTextField(record, "name").value_or(QString());
    identity.mime = imFileTextField(record, "mime").value_or(QString());
    return identity;
}

} // namespace pelican
