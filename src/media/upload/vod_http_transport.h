#pragma once

#include "core/task.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <array>
#include <functional>
#include <memory>

class QFile;

namespace pelican {

class ImUploadCancelToken;

/// The time-outs of a cloud video upload, in milliseconds; every caller uses the defaults.
struct VodUploadTimeouts {
    /// Connecting, for every request.
    qint64 connectMs = 10000;
    /// One attempt of the signature, apply and commit requests.
    qint64 responseMs = 15000;
    /// One attempt of the COS PUT.
    qint64 putMs = 180000;
    /// The whole upload.
    qint64 totalMs = 480000;
    /// Waits before the second, third and fourth attempt of a request that never connected.
    std::array<qint64, 3> retryDelaysMs { 2000, 5000, 10000 };
};

/// What a control request answered: any status (redirects are not followed) and the body as
/// strict UTF-8 text.
struct VodHttpAnswer {
    int status = 0;
    QString body;
};

/// Aborts an opened request: its awaiting call then fails with the failure the transport bound
/// to it ("vod_request_aborted"). Calling it again, or after the request ended, does nothing.
using VodAbort = std::function<void()>;
/// Called once, as soon as a request is open, with the function that aborts it.
using VodAbortHook = std::function<void(VodAbort)>;
/// Bytes of the file handed to the request so far, and the file's length.
using VodProgress = std::function<void(qint64 sent, qint64 total)>;

/// The file body of one PUT attempt: streams the file from byte 0 for exactly `length` bytes.
/// Each chunk checks the cancel token ("vod_upload_cancelled"), is counted and reported; a file
/// that ends early fails with "vod_put_length_drift" (stage "put", ambiguous).
class VodPutBody {
public:
    /// The file is opened by the first `next`.
    VodPutBody(QString path, qint64 length, std::shared_ptr<ImUploadCancelToken> cancelToken,
        VodProgress onProgress);
    ~VodPutBody();
    VodPutBody(const VodPutBody&) = delete;
    VodPutBody& operator=(const VodPutBody&) = delete;

    /// The next chunk of at most `maxBytes`; empty once `length` bytes were handed out. Throws
    /// `FileSystemError` when the file cannot be opened or read.
    QByteArray next(qint64 maxBytes = 64 * 1024);
    /// Counts a chunk of `bytes` handed to the request by someone else: the cancel check, the
    /// running count and the progress report of `next`.
    void account(qint64 bytes);
    /// The end of the file came after `sent()` bytes: throws the drift failure when that is not
    /// the whole length.
    void finish() const;
    qint64 sent() const { return m_sent; }
    qint64 length() const { return m_length; }
    const QString& path() const { return m_path; }

private:
    QString m_path;
    qint64 m_length;
    qint64 m_sent = 0;
    std::shared_ptr<ImUploadCancelToken> m_cancelToken;
    VodProgress m_onProgress;
    std::unique_ptr<QFile> m_file;
};

/// One COS PUT.
struct VodPutRequest {
    /// The object's https URI.
    QUrl uri;
    /// The canonical video media type.
    QString contentType;
    /// The content length, the file's length.
    qint64 bytes = 0;
    /// The COS authorization value.
    QString authorization;
    /// The temporary credential's token.
    QString securityToken;
    /// The file sent as the body.
    QString filePath;
    VodProgress onProgress;
    std::shared_ptr<ImUploadCancelToken> cancelToken;

    /// The body of one attempt, counted afresh from byte 0.
    std::unique_ptr<VodPutBody> openBody() const;

    /// "VodPutRequest(bytes=12)": never the URI, the authorization or the token.
    QString toString() const;
};

/// Carries every request of a cloud video upload. Tells a request that never got a connection
/// (`VodRequestNotEstablished`, safe to repeat) from one that may have reached the server, and
/// hands each request's abort function to the caller. Each request uses a connection of its own.
/// Failures: `VodRequestNotEstablished`; `TimeoutError` "vod_control" or "vod_put";
/// `VodUploadException` "vod_request_aborted" or "vod_upload_cancelled" when aborted while
/// awaited; anything else the platform raises.
class VodHttpTransport {
public:
    virtual ~VodHttpTransport();

    virtual Task<VodHttpAnswer> get(QUrl uri, VodAbortHook onOpen) = 0;
    /// Sends `body` as "application/json; charset=utf-8".
    virtual Task<VodHttpAnswer> postJson(QUrl uri, QByteArray body, VodAbortHook onOpen) = 0;
    /// Streams the file and answers the status; the answer's body is read and dropped.
    virtual Task<int> putStream(VodPutRequest request, VodAbortHook onOpen) = 0;
};

} // namespace pelican
