#pragma once

#include <QString>

#include <cstdint>

namespace pelican {

/// Where an uploaded IM file lives: the document service or cloud video on demand.
enum class ImFileStorage { Doc, Vod };

/// "ImFileStorage.doc" / "ImFileStorage.vod".
QString toString(ImFileStorage storage);
/// "doc" / "vod".
QString imFileStorageName(ImFileStorage storage);

/// The validated result of an IM file upload (router and cloud video uploader).
class ImFileUploadResult {
public:
    /// Throws `ArgumentError` "im_upload_result[doc]: ..." for an empty id or URL or a byte count
    /// that is not positive, checked in that order.
    static ImFileUploadResult doc(QString docId, std::int64_t uploadedBytes, QString url);
    static ImFileUploadResult vod(QString fileId, std::int64_t uploadedBytes, QString url);

    ImFileStorage storage() const { return m_storage; }
    /// The document id for `Doc`, the cloud video file id for `Vod`; never empty.
    const QString& resourceId() const { return m_resourceId; }
    /// Download or play URL; never empty.
    const QString& url() const { return m_url; }
    /// Always positive.
    std::int64_t uploadedBytes() const { return m_uploadedBytes; }

    /// "ImFileUploadResult(storage=doc bytes=12)": never the id or the URL.
    QString toString() const;
    bool operator==(const ImFileUploadResult&) const = default;

private:
    ImFileUploadResult(ImFileStorage storage, QString resourceId, std::int64_t bytes, QString url);

    ImFileStorage m_storage;
    QString m_resourceId;
    QString m_url;
    std::int64_t m_uploadedBytes;
};

} // namespace pelican
