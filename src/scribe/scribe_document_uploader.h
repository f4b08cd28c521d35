#pragma once

#include "core/task.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace pelican {

class ImUploadCancelToken;

/// How the runtime configures its document uploads.
struct ScribeUploaderSettings {
    /// The environment's document-service bases, tried in turn.
    QList<QUrl> bases;
    QString businessId = QStringLiteral("aobei-scribe");
    qint64 uploadTimeoutMs = 900000;
    qint64 resolveTimeoutMs = 10000;
};

/// The document-service upload the runtime's queue sends recordings through. Recordings hold
/// no transfer lease: the recorder's own lease covers the meeting itself.
class ScribeDocumentUploader {
public:
    virtual ~ScribeDocumentUploader() = default;
    /// Uploads one file and answers its document id; reports (bytes sent, bytes total). A
    /// cancelled token ends it with a failure.
    virtual Task<QString> upload(QString filePath, QString fileName, QString mime,
        std::function<void(qint64, qint64)> onProgress,
        std::shared_ptr<ImUploadCancelToken> cancelToken)
        = 0;
};

using ScribeDocumentUploaderFactory
    = std::function<std::shared_ptr<ScribeDocumentUploader>(ScribeUploaderSettings settings)>;

} // namespace pelican
