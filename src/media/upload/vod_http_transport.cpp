/*
 * Keeps the count for one PUT of a video file and turns a wrong length into an upload failure.
 * `next` reads a chunk and passes it to `account`; a caller that moves the bytes by other means
 * calls `account` directly. Both rely on `m_sent`, which also decides how much `next` still wants
 * and what `finish` compares with the measured length.
 */
#include "media/upload/vod_http_transport.h"

#include "core/file_system_error.h"
#include "media/upload/im_upload_cancel_token.h"
#include "media/upload/vod_upload_exception.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace pelican {

VodHttpTransport::~VodHttpTransport() = default;

QString VodPutRequest::toString() const
{
    return u"VodPutRequest(bytes="_s + QString::number(bytes) + u')';
}

std::unique_ptr<VodPutBody> VodPutRequest::openBody() const
{
    return std::make_unique<VodPutBody>(filePath, bytes, cancelToken, onProgress);
}

VodPutBody::VodPutBody(QString path, qint64 length,
    std::shared_ptr<ImUploadCancelToken> cancelToken, VodProgress onProgress)
    : m_path(std::move(path))
    , m_length(length)
    , m_cancelToken(std::move(cancelToken))
    , m_onProgress(std::move(onProgress))
{
}

// Defined here because destroying `m_file` needs the full `QFile` type, which the header only
// declares.
VodPutBody::~VodPutBody() = default;

void VodPutBody::account(qint64 bytes)
{
    // Checked before counting, so a chunk refused by a cancel is neither added nor reported.
    if (m_cancelToken && m_cancelToken->isCancelled())
        throw VodUploadException::cancelled();
    m_sent += bytes;
    if (m_onProgress)
        m_onProgress(m_sent, m_length);
}

QByteArray VodPutBody::next(qint64 maxBytes)
{
    // A file that grew since it was measured is still sent with its measured length.
    const qint64 want = std::min(maxBytes, m_length - m_sent);
    if (want <= 0)
        return {};
    if (!m_file) {
        m_file = std::make_unique<QFile>(m_path);
        if (!m_file->open(QIODevice::ReadOnly))
            throw FileSystemError(u"video file cannot be opened"_s);
    }
    QByteArray chunk = m_file->read(want);
    if (chunk.isEmpty()) {
        if (m_file->error() != QFileDevice::NoError)
            throw FileSystemError(u"video file cannot be read"_s);
        // `want` was above 0, so `m_sent` is below `m_length` and this throws the drift failure.
        finish();
        return {};
    }
    account(chunk.size());
    return chunk;
}

void VodPutBody::finish() const
{
    if (m_sent != m_length)
        throw VodUploadException(u"vod_put_length_drift"_s, u"put"_s, true);
}

} // namespace pelican
