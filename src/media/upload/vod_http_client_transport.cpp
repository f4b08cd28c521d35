/*
 * Runs each cloud video request on an `HttpClient` of its own and translates how it ended. `get`
 * and `postJson` go through `vodControl`, `putStream` adds file accounting and cancel listening,
 * and all three paths lead to `vodSend`. The caller's abort function, the cancel token and
 * `vodSend` share one `VodRequestAbort`: whoever aborts first stores the failure there, and
 * `vodSend` throws it in place of what the aborted request raised. The abort functions must
 * therefore be handed out before `vodSend` is called.
 */
#include "media/upload/vod_http_client_transport.h"

#include "core/errors.h"
#include "core/file_system_error.h"
#include "core/http_client.h"
#include "core/request_scope.h"
#include "core/task_timeout.h"
#include "core/utf8.h"
#include "media/upload/im_upload_cancel_token.h"
#include "media/upload/vod_upload_exception.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// One request's abort: remembers the failure it ends with and aborts the request's scope.
struct VodRequestAbort {
    RequestScope scope;
    std::optional<VodUploadException> failure;

    void abortWith(VodUploadException error)
    {
        // The first reason wins: a user cancel followed by the caller's abort still ends as the
        // cancel. It is stored before the scope is aborted, so it is there when the send starts to
        // fail.
        if (!failure)
            failure = std::move(error);
        scope.abortAll();
    }
};

HttpRequest vodBaseRequest(QByteArray method, const QUrl& uri, const VodUploadTimeouts& t, qint64 boundMs)
{
    HttpRequest request(std::move(method), uri);
    request.socketConnectTimeoutMs = t.connectMs;
    // The bound covers the whole exchange; the kernel's own head and gap limits stay out of it.
    request.connectTimeoutMs = 0;
    request.idleTimeoutMs = 0;
    request.responseTimeoutMs = boundMs;
    request.followRedirects = false;
    return request;
}

// Sends on a client of its own and maps the kernel's failures to the transport's.
Task<HttpResponse> vodSend(HttpRequest request, std::shared_ptr<VodRequestAbort> abort,
    QString timeoutMessage)
{
    // Aborted before it went out (a token cancelled already).
    if (abort->failure)
        throw *abort->failure;
    HttpClient client;
    try {
        auto sending = client.send(std::move(request), &abort->scope);
        HttpResponse response = co_await std::move(sending);
        co_return response;
    } catch (const HttpException& e) {
        // Asked before the error kind, so an aborted request reports its abort and not, say, a
        // time-out.
        if (abort->failure)
            throw *abort->failure;
        switch (e.kind()) {
        case HttpErrorKind::Connect:
        case HttpErrorKind::Tls:
            // TLS is set up before the HTTP request goes out, so a failure there counts, like a
            // failed connect, as a request that may be repeated.
            throw VodRequestNotEstablished();
        case HttpErrorKind::Timeout:
            throw TimeoutError(timeoutMessage);
        default:
            throw;
        }
    } catch (...) {
        // A stored abort replaces other exceptions too, so `putStream` sees a `FileSystemError`
        // only when nothing aborted the request.
        if (abort->failure)
            throw *abort->failure;
        throw;
    }
}

Task<VodHttpAnswer> vodControl(HttpRequest request, VodAbortHook onOpen)
{
    auto abort = std::make_shared<VodRequestAbort>();
    if (onOpen) {
        // The receiver may keep this function long after the request; the weak pointer makes a
        // late call do nothing and does not keep the request's state alive.
        onOpen([weak = std::weak_ptr<VodRequestAbort>(abort)] {
            if (const auto a = weak.lock())
                a->abortWith(VodUploadException(u"vod_request_aborted"_s, u"control"_s, false));
        });
    }
    auto sending = vodSend(std::move(request), abort, u"vod_control"_s);
    const HttpResponse response = co_await std::move(sending);
    auto text = decodeUtf8Strict(response.body);
    if (!text)
        throw FormatError(u"answer is not UTF-8"_s);
    co_return VodHttpAnswer { response.status, std::move(*text) };
}

} // namespace

VodHttpClientTransport::VodHttpClientTransport(VodUploadTimeouts timeouts)
    : m_timeouts(timeouts)
{
}

Task<VodHttpAnswer> VodHttpClientTransport::get(QUrl uri, VodAbortHook onOpen)
{
    HttpRequest request = vodBaseRequest(QByteArrayLiteral("GET"), uri, m_timeouts, m_timeouts.responseMs);
    request.maxBodyBytes = kMaxAnswerBytes;
    return vodControl(std::move(request), std::move(onOpen));
}

Task<VodHttpAnswer> VodHttpClientTransport::postJson(QUrl uri, QByteArray body, VodAbortHook onOpen)
{
    HttpRequest request = vodBaseRequest(QByteArrayLiteral("POST"), uri, m_timeouts, m_timeouts.responseMs);
    request.maxBodyBytes = kMaxAnswerBytes;
    request.setHeader(QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json; charset=utf-8"));
    request.body = std::move(body);
    return vodControl(std::move(request), std::move(onOpen));
}

Task<int> VodHttpClientTransport::putStream(VodPutRequest put, VodAbortHook onOpen)
{
    HttpRequest request = vodBaseRequest(QByteArrayLiteral("PUT"), put.uri, m_timeouts, m_timeouts.putMs);
    request.maxBodyBytes = kMaxAnswerBytes;
    request.setHeader(QByteArrayLiteral("content-type"), put.contentType.toUtf8());
    request.setHeader(QByteArrayLiteral("authorization"), put.authorization.toUtf8());
    request.setHeader(QByteArrayLiteral("x-cos-security-token"), put.securityToken.toUtf8());
    // The cancel check, the count and the progress of every piece of the file.
    const std::shared_ptr<VodPutBody> counted = put.openBody();
    // The file goes out through this body. `counted` serves only for its bookkeeping: `next` is
    // not called on it, so it opens no file.
    auto file = std::make_shared<HttpFileBody>();
    file->filePath = put.filePath;
    file->fileLength = put.bytes;
    // `sent` is a running total while `account` wants a step: totals of 65536 and 100000 give
    // 65536 and then 34464.
    file->onPiece = [counted](qint64 sent, qint64) { counted->account(sent - counted->sent()); };
    request.fileBody = file;

    auto abort = std::make_shared<VodRequestAbort>();
    const std::weak_ptr<VodRequestAbort> weak = abort;
    if (onOpen) {
        onOpen([weak] {
            // Ambiguous, unlike an aborted control request: part or all of the file may already
            // have reached the server.
            if (const auto a = weak.lock())
                a->abortWith(VodUploadException(u"vod_request_aborted"_s, u"put"_s, true));
        });
    }
    // Lives in the coroutine frame, so the listener is removed on return and on a throw alike; a
    // token shared by many uploads would otherwise pile up dead listeners.
    ImUploadCancelRegistration cancelListening;
    if (put.cancelToken) {
        // A token cancelled earlier runs this at once, which sets the failure before `vodSend`
        // checks it, and nothing is sent.
        cancelListening.remove = put.cancelToken->addListener([weak] {
            if (const auto a = weak.lock())
                a->abortWith(VodUploadException::cancelled());
        });
    }
    try {
        auto sending = vodSend(std::move(request), abort, u"vod_put"_s);
        const HttpResponse response = co_await std::move(sending);
        co_return response.status;
    } catch (const FileSystemError&) {
        // A file that shrank since it was measured, rather than one that cannot be read.
        if (QFileInfo(put.filePath).size() < put.bytes)
            throw VodUploadException(u"vod_put_length_drift"_s, u"put"_s, true);
        throw;
    }
}

std::shared_ptr<VodHttpTransport> makeVodHttpTransport(VodUploadTimeouts timeouts)
{
    return std::make_shared<VodHttpClientTransport>(timeouts);
}

} // namespace pelican
