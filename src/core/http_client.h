#pragma once

#include "core/errors.h"
#include "core/json.h"
#include "core/task.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace pelican {

class HttpEngine;
class RequestScope;

/// Header lines in the order they are sent or were received.
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

/// Why an exchange failed. A non-2xx status is not a failure: it is an `HttpResponse`.
enum class HttpErrorKind {
    Timeout, ///< connect, response, idle or body time-out ran out; the request was aborted
    /// Never connected: refused, unknown host, the socket connect time-out, or dropped before
    /// any of the request went out. Nothing reached the server, so a retry is safe.
    Connect,
    /// Connected and the request began to go out, then the connection broke before the answer's
    /// head: the server may have acted on it.
    Lost,
    Tls, ///< TLS handshake or certificate failure
    Aborted, ///< aborted by its `RequestScope`, or its client went away
    Redirect, ///< too many redirects, or a redirect to a less safe or unknown scheme
    Protocol, ///< malformed or truncated response (body shorter than its Content-Length, ...)
    Other,
};

/// Log name of a kind ("timeout", "connect", ...).
QString httpErrorKindName(HttpErrorKind kind);

/// A failed HTTP exchange. The message names the method, host and path only: never the query
/// or a header value.
class HttpException : public DomainException {
public:
    HttpException(HttpErrorKind kind, QString message);
    HttpErrorKind kind() const { return m_kind; }
    QString toString() const override;

private:
    HttpErrorKind m_kind;
};

/// An answer whose body ran past `HttpRequest::maxBodyBytes` (kind `Protocol`): the request was
/// aborted once the limit was passed, whatever the status.
class HttpBodyTooLargeException : public HttpException {
public:
    explicit HttpBodyTooLargeException(QString message);
};

/// True when `error` is an `HttpException` of kind `Aborted`: the owner cancelled the request
/// and the awaiting code should leave quietly.
bool isAbortedHttp(const std::exception& error);

/// A byte range `start..end` (both inclusive; no end means "to the end of the resource").
struct HttpByteRange {
    qint64 start = 0;
    std::optional<qint64> end;
};

/// One part of a multipart/form-data body.
struct HttpFormPart {
    QByteArray name;
    QByteArray data;
    /// Set for file parts (sent as `filename`, UTF-8).
    QString fileName;
    /// Empty: none for plain fields, "application/octet-stream" for file parts.
    QByteArray contentType;
};

/// A body read from a file while it is sent: `head`, exactly `fileLength` bytes of the file from
/// its first byte, then `tail`. It goes out with an exact Content-Length, never chunked, on a
/// connection of its own (no reuse, no HTTP/2), so it is never resent unseen.
struct HttpFileBody {
    QByteArray head;
    QString filePath;
    qint64 fileLength = 0;
    QByteArray tail;
    /// Largest piece of the file handed to the request at once.
    qint64 chunkBytes = 64 * 1024;
    /// Called on the request's thread before each piece (the head, each chunk of the file, the
    /// tail) is handed to the request, with the bytes handed so far, that piece included, and
    /// the total. An exception thrown here aborts the request and is what the caller gets.
    std::function<void(qint64 sent, qint64 total)> onPiece;

    qint64 length() const { return head.size() + fileLength + tail.size(); }
};

/// A request value. Time-outs are milliseconds on the ambient clock; 0 turns one off.
struct HttpRequest {
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    /// Until the response headers have arrived.
    qint64 connectTimeoutMs = 15000;
    /// The whole exchange, redirects included. Streams that run long set it to 0.
    qint64 responseTimeoutMs = 60000;
    /// Longest gap between two pieces of the body once the headers have arrived.
    qint64 idleTimeoutMs = 30000;
    /// The whole body, counted from the moment the headers arrived (chunks do not restart it).
    qint64 bodyTimeoutMs = 0;
    /// Off: a 3xx answer is returned as it is. On: at most 5 redirects are followed.
    bool followRedirects = false;
    /// Sent as "Range: bytes=start-end"; the body then arrives as sent (no decompression).
    std::optional<HttpByteRange> range;
    /// Until the connection is up and the request begins to go out; running out is a `Connect`
    /// failure (nothing was sent). 0: only the other time-outs apply.
    qint64 socketConnectTimeoutMs = 0;
    /// Until the response headers have arrived, counted from the moment the whole request was
    /// written (a slow connect does not eat into it). 0: off.
    qint64 sentHeadTimeoutMs = 0;
    /// The most bytes of an answer's body kept, whatever the status; a longer one fails with
    /// `HttpBodyTooLargeException` as soon as it passes the bound. 0: no bound. Streamed 2xx
    /// bodies are the callback's to bound.
    qint64 maxBodyBytes = 0;
    /// Streamed in place of `body` (which must then be empty). A file that ends early or cannot
    /// be read fails the request with `FileSystemError`.
    std::shared_ptr<const HttpFileBody> fileBody;

    HttpRequest() = default;
    HttpRequest(QByteArray method, QUrl url);

    static HttpRequest get(QUrl url)
    {
        return HttpRequest(QByteArrayLiteral("GET"), std::move(url));
    }
    static HttpRequest post(QUrl url)
    {
        return HttpRequest(QByteArrayLiteral("POST"), std::move(url));
    }

    /// Sets a header, replacing any of the same name (names compare case-insensitively).
    HttpRequest& setHeader(QByteArray name, QByteArray value);
    /// Adds a header line, keeping others of the same name.
    HttpRequest& addHeader(QByteArray name, QByteArray value);
    /// The first value of a header, or an empty array.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    HttpRequest& removeHeader(QByteArrayView name);
    /// "Authorization: Bearer <token>".
    HttpRequest& setBearer(QByteArrayView token);

    /// Body as compact JSON text (UTF-8, non-ASCII as is). Throws `ArgumentError` when a
    /// string of `body` is not valid UTF-8.
    HttpRequest& setJsonBody(const Json& body,
        QByteArray contentType = QByteArrayLiteral("application/json; charset=utf-8"));
    /// Body as an application/x-www-form-urlencoded text of the fields in order.
    HttpRequest& setFormBody(const QList<QPair<QString, QString>>& fields,
        QByteArray contentType
        = QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"));
    /// Body as multipart/form-data with a random boundary.
    HttpRequest& setMultipartBody(const QList<HttpFormPart>& parts);
    HttpRequest& setRange(qint64 start, std::optional<qint64> end = std::nullopt);
};

/// Form encoding of one key or value: UTF-8, "-._~" and alphanumerics kept, space as "+",
/// every other byte as "%XX" (upper-case hex).
QByteArray formEncode(const QString& text);
/// "k1=v1&k2=v2" from fields in order.
QByteArray formEncode(const QList<QPair<QString, QString>>& fields);
/// A complete multipart/form-data body with the given boundary.
QByteArray multipartBody(const QList<HttpFormPart>& parts, const QByteArray& boundary);

/// What the server answered, whatever the status.
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    /// Empty for streamed 2xx answers (the chunks went to the callback).
    QByteArray body;
    /// The address that answered (differs from the request's after redirects).
    QUrl url;

    bool isSuccess() const { return status >= 200 && status < 300; }
    /// First value of a header (case-insensitive name), or an empty array.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

/// Whether the client follows `head` as a redirect hop of a request with `followRedirects`
/// instead of answering it. `streamWithHead` shows these heads too; a caller that judges only
/// the final answer skips them.
bool isFollowedRedirect(bool followRedirects, const HttpResponse& head);

/// HTTP over one `QNetworkAccessManager`, given (shared with others) or owned, made at the first
/// exchange with the network module (core/network_module). Main thread only.
/// Requests started by an owner that may go away pass the owner's `RequestScope`; a request
/// whose client is destroyed ends with `Aborted`.
class HttpClient {
public:
    /// Uses `manager` when given (not owned; it must outlive the client), else an own one.
    explicit HttpClient(QNetworkAccessManager* manager = nullptr);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// Sends the request and reads the whole body. Throws `HttpException` on failure.
    Task<HttpResponse> send(HttpRequest request, RequestScope* scope = nullptr);
    /// Sends the request and hands each piece of a 2xx body to `onChunk` as it arrives (the
    /// response's body stays empty); any other status keeps its body in the response. An
    /// exception thrown by `onChunk` aborts the request and is rethrown here.
    Task<HttpResponse> stream(HttpRequest request, std::function<void(QByteArray)> onChunk,
        RequestScope* scope = nullptr);
    /// Like `stream`, and hands each answer's head (status, headers, empty body) to `onHead`
    /// before any of its chunks, whatever the status: the head of every followed redirect hop
    /// too (`isFollowedRedirect` tells them), then the final one. An exception thrown by
    /// `onHead` refuses the answer: the request is aborted and the exception rethrown here.
    Task<HttpResponse> streamWithHead(HttpRequest request,
        std::function<void(const HttpResponse&)> onHead, std::function<void(QByteArray)> onChunk,
        RequestScope* scope = nullptr);

private:
    Task<HttpResponse> run(HttpRequest request, std::function<void(const HttpResponse&)> onHead,
        std::function<void(QByteArray)> onChunk, QPointer<RequestScope> scope);

    QNetworkAccessManager* m_shared = nullptr;
    /// Aborts every reply in flight when the client goes away.
    std::unique_ptr<HttpEngine> m_engine;
};

} // namespace pelican
