/*
 * Builds the one result type that both storages share and refuses incomplete values at
 * construction. The two factories only choose the storage and pass their arguments on to the
 * private constructor, which holds all the checks. The short storage name made here is reused in
 * the error messages and in the printed forms.
 */
#include "media/upload/im_file_upload_result.h"

#include "core/errors.h"

namespace pelican {

QString imFileStorageName(ImFileStorage storage)
{
    // Anything but `Doc` reads as "vod", so a third storage would need a case of its own here.
    return storage == ImFileStorage::Doc ? QStringLiteral("doc") : QStringLiteral("vod");
}

QString toString(ImFileStorage storage)
{
    return QStringLiteral("ImFileStorage.") + imFileStorageName(storage);
}

ImFileUploadResult::ImFileUploadResult(
    ImFileStorage storage, QString resourceId, std::int64_t bytes, QString url)
    : m_storage(storage)
    , m_resourceId(std::move(resourceId))
    , m_url(std::move(url))
    , m_uploadedBytes(bytes)
{
    // The checks read the members because the string parameters have already been moved from. The
    // bracket stays open here and each message closes it, as in "im_upload_result[doc]: url must
    // be non-empty".
    const QString prefix = QStringLiteral("im_upload_result[") + imFileStorageName(storage);
    if (m_resourceId.isEmpty())
        throw ArgumentError(QStringLiteral("resourceId"),
            prefix + QStringLiteral("]: resourceId must be non-empty"));
    if (m_url.isEmpty())
        throw ArgumentError(
            QStringLiteral("url"), prefix + QStringLiteral("]: url must be non-empty"));
    // Zero is refused like a negative count, and the offending number goes into the error.
    if (m_uploadedBytes <= 0)
        throw ArgumentError(QStringLiteral("uploadedBytes"),
            prefix + QStringLiteral("]: uploadedBytes must be a positive integer"),
            QString::number(m_uploadedBytes));
}

ImFileUploadResult ImFileUploadResult::doc(QString docId, std::int64_t uploadedBytes, QString url)
{
    return ImFileUploadResult(ImFileStorage::Doc, std::move(docId), uploadedBytes, std::move(url));
}

ImFileUploadResult ImFileUploadResult::vod(QString fileId, std::int64_t uploadedBytes, QString url)
{
    return ImFileUploadResult(ImFileStorage::Vod, std::move(fileId), uploadedBytes, std::move(url));
}

QString ImFileUploadResult::toString() const
{
    return QStringLiteral("ImFileUploadResult(storage=") + imFileStorageName(m_storage)
        + QStringLiteral(" bytes=") + QString::number(m_uploadedBytes) + u')';
}

} // namespace pelican
