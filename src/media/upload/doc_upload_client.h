#pragma once

#include "core/task.h"
#include "media/upload/im_upload_request.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

namespace pelican {

class ActivityRegistry;

/// What a document service upload answers.
struct DocUploadResult {
    QString docId;
    /// The canonical file URL.
    QString url;
    bool operator==(const DocUploadResult&) const = default;
};

/// The upload body's head, tail and the file between them: exactly what one POST sends.
struct DocUploadForm {
    QByteArray boundary;
    QByteArray head;
    QByteArray tail;
};

/// The build's document service hosts, in the order they are tried.
QList<QUrl> docUploadDefaultBaseUrls();

/// What one `DocUploadClient` is made with.
struct DocUploadOptions {
    /// Tried in order; each an https URL that ends in "/doc/".
    QList<QUrl> baseUrls = docUploadDefaultBaseUrls();
    QString bizId = QStringLiteral("pelican-im");
    /// One POST, from opening the connection to reading the whole answer.
    qint64 uploadTimeoutMs = 180000;
    /// One resolution GET.
    qint64 resolveTimeoutMs = 10000;
    /// When set, each upload holds a `docUpload` lease from start to end.
    QPointer<ActivityRegistry> activityRegistry;
};

/// Sends one local file to the document service as a multipart POST (the file, its MD5 and a
/// few form fields), tried on each base URL in turn until one takes it, then resolves the
/// document id to its URL. Immutable and connection-free: every POST has a client of its own.
/// The file is streamed twice (MD5, then the body) and never held in memory. UI thread only.
class DocUploadClient {
public:
    using Options = DocUploadOptions;

    static constexpr qint64 kMaxFileBytes = 104857600;
    static constexpr qint64 kConnectTimeoutMs = 10000;

    DocUploadClient();
    explicit DocUploadClient(Options options);

    /// The build's document service hosts, in the order they are tried.
    static QList<QUrl> defaultBaseUrls();
    const Options& options() const { return *m_options; }

    /// Uploads `request.filePath` under `request.fileName`; `expectedSize` is not read.
    /// Failures: `DocUploadException`, or a `FileSystemError` of the file left untranslated.
    Task<DocUploadResult> upload(ImUploadRequest request) const;
    /// The canonical URL of a stored document. Failure: `DocUploadException`
    /// "doc_resolve_failed".
    Task<QString> resolveUrl(QString docId) const;

    /// The multipart head and tail of a file part named `safeFileName` with the given fields.
    static DocUploadForm buildForm(const QByteArray& boundary, const QString& md5Hex,
        const QString& bizId, const QString& cliReqId, const QString& fileName,
        const QString& mime);
    /// The caller's name without quotation marks, CR and LF, trimmed; "file" when nothing is left.
    static QString safeFileName(const QString& name);
    /// `mime` when it is one "type/subtype" of token characters, else
    /// "application/octet-stream".
    static QString safeMime(const QString& mime);

private:
    std::shared_ptr<const Options> m_options;
};

} // namespace pelican
