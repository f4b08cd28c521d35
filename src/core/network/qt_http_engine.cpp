/*
 * Sends HTTP requests through Qt Network and answers each with a response or an exception. The
 * coroutine `run` issues one Qt reply per redirect hop, then waits on an `Exchange`, the state
 * that the reply's signals, the timers and the abort hooks share. Whichever ends the exchange
 * first settles it, and the coroutine resumes later from the event loop to read what was recorded.
 * A file body is pulled by Qt through a device that reports its start and its failures back to the
 * same exchange. Nothing here is locked: the code counts on a single thread running an event loop.
 */
#include "core/clock.h"
#include "core/completer.h"
#include "core/file_system_error.h"
#include "core/life_guard.h"
#include "core/network/qt_network.h"
#include "core/network_module.h"
#include "core/request_scope.h"

#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <exception>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// `run` counts hops from 0 and checks the limit after an answer came, so five redirects are
// followed with six requests in all, and a sixth redirect throws.
constexpr int kMaxRedirects = 5;

// What an error message may say about a request: no query, fragment or user info.
QString describe(const QByteArray& method, const QUrl& url)
{
    return QString::fromLatin1(method) + u' '
        + url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

// `started`: some of the request went out, so a broken connection may have left the server
// acting on it.
HttpErrorKind kindOf(QNetworkReply::NetworkError error, bool headersSeen, bool started)
{
    switch (error) {
    case QNetworkReply::TimeoutError:
        return HttpErrorKind::Timeout;
    case QNetworkReply::OperationCanceledError:
        return HttpErrorKind::Aborted;
    case QNetworkReply::SslHandshakeFailedError:
        return HttpErrorKind::Tls;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::UnknownNetworkError:
        // With a head already received, the answer was cut short. Before that, what matters is
        // whether anything was sent: if nothing was, the server cannot have acted on the request.
        if (headersSeen)
            return HttpErrorKind::Protocol;
        return started ? HttpErrorKind::Lost : HttpErrorKind::Connect;
    case QNetworkReply::ContentReSendError:
        // Qt wanted to send a body again after the connection broke under it.
        return HttpErrorKind::Lost;
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return HttpErrorKind::Redirect;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
        return HttpErrorKind::Protocol;
    default:
        break;
    }
    // Qt numbers its errors in blocks: 1 to 99 for the network layer, 101 to 199 for the proxy.
    // For example, a refused connection is 1, and with nothing sent it becomes Connect.
    const int code = int(error);
    if ((code >= 1 && code < 100) || (code >= 101 && code <= 199))
        return started && !headersSeen ? HttpErrorKind::Lost : HttpErrorKind::Connect;
    return HttpErrorKind::Other;
}

// Errors Qt derives from the status line itself: the answer is still a response.
bool isStatusError(QNetworkReply::NetworkError error)
{
    // Qt turns a 404 into error 203 and a 500 into error 401, so both blocks count as answers. A
    // 400 becomes ProtocolInvalidOperationError, which lies outside them and is named separately.
    const int code = int(error);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499)
        || error == QNetworkReply::ProtocolInvalidOperationError;
}

// Fills in the scheme's default port, so an https address without a port equals the same one with
// 443 written out.
int effectivePort(const QUrl& url) { return url.port(url.scheme() == "https"_L1 ? 443 : 80); }

// Scheme, host and port must all agree. A redirect from http to https on the same host is
// therefore another origin, and the Authorization header is dropped.
bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && effectivePort(a) == effectivePort(b);
}

// QUrl keeps schemes in lower case, so an exact comparison is enough.
bool isHttpScheme(const QUrl& url)
{
    return url.scheme() == "http"_L1 || url.scheme() == "https"_L1;
}

// The request for the next hop of a redirect; throws when it must not be followed.
HttpRequest redirected(HttpRequest request, const HttpResponse& response)
{
    // The location may be relative, so it is resolved against the address of the hop that
    // answered.
    const QUrl location = QUrl::fromEncoded(response.header("Location"));
    const QUrl target = request.url.resolved(location);
    if (!target.isValid() || !isHttpScheme(target))
        throw HttpException(HttpErrorKind::Redirect,
            u"redirect to an unsupported address from "_s + describe(request.method, request.url));
    if (request.url.scheme() == "https"_L1 && target.scheme() == "http"_L1)
        throw HttpException(HttpErrorKind::Redirect,
            u"redirect from https to http refused for "_s + describe(request.method, request.url));
    // A credential is for the origin it was given to.
    if (!sameOrigin(request.url, target))
        request.removeHeader("Authorization");
    // A POST answered with 302 goes on as a GET without a body, while a PUT answered with 302, or
    // any method answered with 307, is repeated with its method and body.
    const int status = response.status;
    const bool toGet = (status == 303 && request.method != "HEAD")
        || ((status == 301 || status == 302) && request.method == "POST");
    if (toGet) {
        request.method = QByteArrayLiteral("GET");
        request.body.clear();
        request.removeHeader("Content-Type");
        request.removeHeader("Content-Length");
    }
    // Replaced last, because the origin check and the error texts above need the old address.
    request.url = target;
    return request;
}

QNetworkRequest toQtRequest(const HttpRequest& request)
{
    QNetworkRequest out(request.url);
    // Repeated names go out as one comma-joined line (setRawHeader replaces).
    QList<QByteArray> names;
    // Runs parallel to `names`. Names match without regard to case and the first spelling is kept:
    // "X-A: 1" and "x-a: 2" go out as "X-A: 1, 2".
    QList<QByteArray> values;
    for (const auto& [name, value] : request.headers) {
        qsizetype at = -1;
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (names[i].compare(name, Qt::CaseInsensitive) == 0)
                at = i;
        }
        if (at < 0) {
            names.append(name);
            values.append(value);
        } else {
            values[at] += ", " + value;
        }
    }
    for (qsizetype i = 0; i < names.size(); ++i)
        out.setRawHeader(names[i], values[i]);
    // Set after the loop, so it replaces a Range line among the caller's headers. A start of 100
    // without an end gives "bytes=100-", meaning up to the end.
    if (request.range) {
        QByteArray range = "bytes=" + QByteArray::number(request.range->start) + '-';
        if (request.range->end)
            range += QByteArray::number(*request.range->end);
        out.setRawHeader("Range", range);
        // Offsets count the bytes as stored; a compressed answer would not match them.
        if (!request.hasHeader("Accept-Encoding"))
            out.setRawHeader("Accept-Encoding", "identity");
    }
    // Qt would otherwise follow redirects itself, past the hop limit, the credential rule and the
    // downgrade check made here.
    out.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt buffers a sequential body whole to learn its length unless the length is given and
    // buffering is turned off. Both settings are needed for the file to be read only as it is
    // sent.
    if (request.fileBody) {
        out.setHeader(QNetworkRequest::ContentLengthHeader, request.fileBody->length());
        out.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        out.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    }
    return out;
}

// Set while Qt reads a request body: an abort asked for from inside that read (a progress
// report that cancels) must wait until Qt is out of its own reply.
int g_httpBodyReadDepth = 0;

// Hands a `HttpFileBody` to Qt piece by piece, reading the file only as the request asks.
// Sequential on purpose: Qt cannot rewind it, so a broken connection is never silently
// resent.
class HttpFileBodyDevice final : public QIODevice {
public:
    // Only names the file; `readChunk` opens it when its first bytes are wanted, so a file that
    // cannot be opened is reported through `onFailure`. `m_body` is declared before `m_total` and
    // so is ready when its length is read.
    HttpFileBodyDevice(std::shared_ptr<const HttpFileBody> body, std::function<void()> onStarted,
        std::function<void(std::exception_ptr)> onFailure)
        : m_body(std::move(body))
        , m_onStarted(std::move(onStarted))
        , m_onFailure(std::move(onFailure))
        , m_total(m_body->length())
    {
        m_file.setFileName(m_body->filePath);
    }

    bool isSequential() const override { return true; }
    // Refused quietly: a body is never sent twice.
    bool reset() override { return false; }
    qint64 size() const override { return m_total; }
    // Counts what `readData` has not yet copied out plus what QIODevice holds in its own buffer.
    // With 100 bytes in all and 40 copied, that is 60 plus the buffer.
    qint64 bytesAvailable() const override
    {
        return m_total - m_consumed + QIODevice::bytesAvailable();
    }
    bool atEnd() const override
    {
        return m_consumed >= m_total && QIODevice::bytesAvailable() == 0;
    }

protected:
    // Fills the buffer from the current piece and fetches the next when it is used up, so one read
    // may span pieces. With pieces of 10 and 50 bytes and room for 30, it copies 10, then 20, and
    // leaves `m_at` at 20.
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_failed)
            return -1;
        // Covers the start report and the piece reports made below. The guard lowers the count on
        // every way out, since a count left raised would defer each later abort.
        ++g_httpBodyReadDepth;
        const auto leave = qScopeGuard([] { --g_httpBodyReadDepth; });
        if (m_onStarted) {
            // Qt reads the body only once the connection is up and the head went out.
            auto started = std::move(m_onStarted);
            // Cleared before the call, so the start is reported once however often Qt reads.
            m_onStarted = nullptr;
            started();
        }
        qint64 count = 0;
        while (count < maxSize) {
            // A failure may come after some bytes were copied. Those are still returned, and the
            // next read answers -1 because of `m_failed`.
            if (m_at >= m_piece.size() && !nextPiece())
                break;
            const qint64 take = std::min(maxSize - count, qint64(m_piece.size()) - m_at);
            std::memcpy(data + count, m_piece.constData() + m_at, size_t(take));
            m_at += take;
            count += take;
        }
        m_consumed += count;
        // On a sequential device 0 means nothing yet, while -1 means no more will come, so the end
        // and a failure must both give -1.
        if (count == 0 && (m_failed || m_stage == Stage::Done))
            return -1;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    enum class Stage { Head, File, Tail, Done };

    bool nextPiece()
    {
        try {
            // Head and tail advance the stage before they are handed over, so each goes out once,
            // and empty parts fall through. The file stage stays until its declared length is
            // read.
            switch (m_stage) {
            case Stage::Head:
                m_stage = Stage::File;
                if (!m_body->head.isEmpty())
                    return hand(m_body->head);
                [[fallthrough]];
            case Stage::File:
                if (m_fileRead < m_body->fileLength)
                    return hand(readChunk());
                m_stage = Stage::Tail;
                [[fallthrough]];
            case Stage::Tail:
                m_stage = Stage::Done;
                if (!m_body->tail.isEmpty())
                    return hand(m_body->tail);
                [[fallthrough]];
            case Stage::Done:
                break;
            }
            return false;
        } catch (...) {
            // An exception must not travel through Qt's own read code. It is caught here, whether
            // from the file or from the progress report, and passed on as a pointer for `run` to
            // rethrow.
            m_failed = true;
            m_file.close();
            if (m_onFailure)
                m_onFailure(std::current_exception());
            return false;
        }
    }

    QByteArray readChunk()
    {
        if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly))
            throw FileSystemError(u"upload file cannot be opened"_s);
        // The chunk size is raised to at least 1 so that each read advances, and the last chunk is
        // cut to what remains. A file of 10 bytes with chunks of 4 is read as 4, 4 and 2.
        const qint64 want
            = std::min(std::max<qint64>(1, m_body->chunkBytes), m_body->fileLength - m_fileRead);
        QByteArray chunk = m_file.read(want);
        // The request head has already promised the full length, so a short read cannot be passed
        // over. A file that has grown is simply read up to its declared length.
        if (chunk.size() != want)
            throw FileSystemError(u"upload file ended before its declared length"_s);
        m_fileRead += want;
        if (m_fileRead == m_body->fileLength)
            m_file.close();
        return chunk;
    }

    // Reports the piece before it goes out; a report that throws keeps it back.
    bool hand(QByteArray piece)
    {
        // The report counts the bytes up to and including this piece, while the members change
        // only after it returns.
        if (m_body->onPiece)
            m_body->onPiece(m_handed + piece.size(), m_total);
        m_handed += piece.size();
        m_piece = std::move(piece);
        m_at = 0;
        return true;
    }

    // Shared, so the description stays alive for as long as Qt may read from the device.
    std::shared_ptr<const HttpFileBody> m_body;
    std::function<void()> m_onStarted;
    std::function<void(std::exception_ptr)> m_onFailure;
    QFile m_file;
    Stage m_stage = Stage::Head;
    QByteArray m_piece;
    // Offset of the first byte of `m_piece` not yet copied out.
    qint64 m_at = 0;
    // Bytes taken up as pieces. Between reads it is ahead of `m_consumed` by the part of `m_piece`
    // not yet copied.
    qint64 m_handed = 0;
    qint64 m_consumed = 0;
    qint64 m_fileRead = 0;
    qint64 m_total = 0;
    bool m_failed = false;
};

// Starts the request with the Qt call that fits. GET and DELETE with a body take the custom route,
// since the plain calls used here carry none; a HEAD drops its in-memory body. The manager does
// not take over `bodyDevice`, which must outlive the transfer.
QNetworkReply* issue(
    QNetworkAccessManager& manager, const HttpRequest& request, QIODevice* bodyDevice)
{
    const QNetworkRequest qt = toQtRequest(request);
    const QByteArray& method = request.method;
    if (bodyDevice) {
        if (method == "POST")
            return manager.post(qt, bodyDevice);
        if (method == "PUT")
            return manager.put(qt, bodyDevice);
        return manager.sendCustomRequest(qt, method, bodyDevice);
    }
    if (method == "GET" && request.body.isEmpty())
        return manager.get(qt);
    if (method == "HEAD")
        return manager.head(qt);
    if (method == "POST")
        return manager.post(qt, request.body);
    if (method == "PUT")
        return manager.put(qt, request.body);
    if (method == "DELETE" && request.body.isEmpty())
        return manager.deleteResource(qt);
    return manager.sendCustomRequest(qt, method, request.body);
}

// One request/response on the wire. Lives until both the reply's slots and the awaiting
// coroutine are done with it.
struct Exchange : std::enable_shared_from_this<Exchange> {
    // Turns null when the reply is destroyed, for instance along with its manager, so it is
    // checked before use.
    QPointer<QNetworkReply> reply;
    Completer<> done;
    // Goes from false to true once. Whatever ends the exchange first wins, and later signals,
    // timers and aborts do nothing.
    bool settled = false;
    // The first reason given is kept; `run` reads it ahead of Qt's own error.
    std::optional<HttpErrorKind> abortKind;
    std::exception_ptr callbackError;
    bool tooLarge = false;
    bool headersSeen = false;
    /// The connection is up (TLS done, or the request began to go out).
    bool connected = false;
    /// Some of the request went out.
    bool started = false;
    // Stays false for an answer outside 200 to 299, whose bytes are collected in `body` even when
    // there is an `onChunk`, so the caller can still read an error text.
    bool streaming = false;
    // Limits collected bodies only, not streamed ones; 0 means no limit.
    qint64 maxBodyBytes = 0;
    std::function<void(const HttpResponse&)> onHead;
    std::function<void(QByteArray)> onChunk;
    QByteArray body;
    qint64 idleMs = 0;
    qint64 bodyMs = 0;
    qint64 sentHeadMs = 0;
    // This one runs until the answer's head arrives, whereas `socketTimer` stops as soon as the
    // connection is up. The timers' callbacks hold bare pointers to the exchange, and `settle`
    // cancels them all.
    Timer connectTimer;
    Timer sentHeadTimer;
    Timer socketTimer;
    Timer idleTimer;
    Timer bodyTimer;

    void noteConnected()
    {
        connected = true;
        socketTimer.cancel();
    }

    void noteStarted()
    {
        started = true;
        noteConnected();
    }

    void noteSent()
    {
        noteStarted();
        // The wait for the head counts from the end of sending. A server may answer before it has
        // read everything, hence the check of `headersSeen`, and a repeated signal must not
        // restart a running timer.
        if (sentHeadMs > 0 && !headersSeen && !settled && !sentHeadTimer.isActive())
            sentHeadTimer.start(sentHeadMs, [this] { abort(HttpErrorKind::Timeout); });
    }

    // A failure of the request body (its file or its progress report): the caller gets it.
    // The abort waits for the event loop, out of the reply's own read.
    void failBody(std::exception_ptr error)
    {
        if (settled)
            return;
        if (!callbackError)
            callbackError = std::move(error);
        // Holds the exchange weakly: if it is gone by then, there is nothing left to abort.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak = weak_from_this()] {
                if (auto self = weak.lock())
                    self->abort(HttpErrorKind::Aborted);
            },
            Qt::QueuedConnection);
    }

    // Ends the exchange early for the given reason. The reason is stored before the reply is
    // aborted, because Qt emits `finished` from inside that call and `take` must already see it
    // and leave the rest unread.
    void abort(HttpErrorKind kind)
    {
        if (settled)
            return;
        if (!abortKind)
            abortKind = kind;
        if (reply && g_httpBodyReadDepth > 0) {
            // The exchange settles at once and only the reply's own abort is put off. The depth is
            // global, so an abort of a different exchange made during a body read waits as well.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [late = reply] {
                    if (late)
                        late->abort();
                },
                Qt::QueuedConnection);
        } else if (reply) {
            reply->abort();
        }
        settle();
    }

    void onHeaders()
    {
        // Reached from both `metaDataChanged` and `take`; the first call that finds a status does
        // the work.
        if (headersSeen || !reply)
            return;
        // A reply that fails before any answer also ends here: no status, no head.
        if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return;
        headersSeen = true;
        // An answer proves that the request went out, even if no signal has said so yet.
        noteStarted();
        connectTimer.cancel();
        sentHeadTimer.cancel();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (onHead) {
            HttpResponse head;
            head.status = status;
            for (const auto& pair : reply->rawHeaderPairs())
                head.headers.append(pair);
            head.url = reply->url();
            if (!callBack([&] { onHead(head); }))
                return;
        }
        // Decided after the head callback returns, so no chunk can reach the caller before the
        // head.
        streaming = onChunk && status >= 200 && status < 300;
        // Started once, for the whole body, while the idle timer is armed anew after each chunk.
        // The head callback may have led to an abort, so `settled` is checked again.
        if (bodyMs > 0 && !settled)
            bodyTimer.start(bodyMs, [this] { abort(HttpErrorKind::Timeout); });
        armIdle();
    }

    // A callback that throws aborts the exchange; its exception is what the caller sees.
    template <typename Fn> bool callBack(Fn&& fn)
    {
        try {
            fn();
            return true;
        } catch (...) {
            // Stored before the abort, which records only a plain Aborted. A false result tells
            // the callers to leave the reply alone.
            callbackError = std::current_exception();
            abort(HttpErrorKind::Aborted);
            return false;
        }
    }

    void armIdle()
    {
        if (idleMs > 0 && !settled)
            idleTimer.start(idleMs, [this] { abort(HttpErrorKind::Timeout); });
    }

    void take()
    {
        // `abortKind` is tested as well as `settled`, since an abort passes through here by way of
        // `finished` before it settles.
        if (settled || abortKind || !reply)
            return;
        onHeaders();
        // The head callback may have refused the answer.
        if (settled || !reply)
            return;
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        if (streaming) {
            if (!callBack([&] { onChunk(chunk); }))
                return;
        } else {
            body += chunk;
            // Checked after appending, so a body of exactly the limit passes: with a limit of 100,
            // 100 bytes are accepted and 101 abort.
            if (maxBodyBytes > 0 && body.size() > maxBodyBytes) {
                // `run` looks at this flag before `abortKind`, so the caller gets the exception
                // for an oversized answer and not a plain Protocol error.
                tooLarge = true;
                abort(HttpErrorKind::Protocol);
                return;
            }
        }
        armIdle();
    }

    void finish()
    {
        // Picks up bytes that arrived with no `readyRead` of their own, and the head if it was not
        // seen yet.
        take();
        settle();
    }

    // Resumes the awaiting coroutine from the event loop, never inside an abort caller
    // (which may be its owner's destructor).
    void settle()
    {
        if (settled)
            return;
        settled = true;
        connectTimer.cancel();
        sentHeadTimer.cancel();
        socketTimer.cancel();
        idleTimer.cancel();
        bodyTimer.cancel();
        // The queued call holds the exchange strongly, so it lives until the waiting coroutine has
        // been resumed.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self = shared_from_this()] { self->done.complete(); },
            Qt::QueuedConnection);
    }

    // The reply was destroyed before it finished. There is nothing left to abort, so only the
    // reason is recorded and the waiter released.
    void abandon()
    {
        if (settled)
            return;
        if (!abortKind)
            abortKind = HttpErrorKind::Aborted;
        settle();
    }
};

// The slots hold the exchange strongly and go away with the reply, while the exchange holds the
// reply weakly, so the two do not keep each other alive.
void wire(const std::shared_ptr<Exchange>& st, QNetworkReply* reply)
{
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [st] { st->onHeaders(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [st] { st->take(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [st] { st->finish(); });
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [st] { st->noteSent(); });
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [st] { st->noteConnected(); });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [st](qint64 sent, qint64) {
        if (sent > 0)
            st->noteStarted();
    });
    QObject::connect(
        reply, &QObject::destroyed, QCoreApplication::instance(), [st] { st->abandon(); });
}

// Deletes from the event loop, because a Qt reply must not be deleted while one of its own signals
// is being handled.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

HttpResponse readResponse(QNetworkReply& reply, Exchange& st, const HttpRequest& request)
{
    const auto error = reply.error();
    const QVariant statusValue = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusValue.isValid() ? statusValue.toInt() : 0;
    // A 404 carries a Qt error but is returned as a response. A connection closed in the middle of
    // a 200 answer is not derived from the status, so it throws.
    if (error != QNetworkReply::NoError && !(status > 0 && isStatusError(error))) {
        throw HttpException(kindOf(error, st.headersSeen, st.started),
            describe(request.method, request.url) + u" failed (network error "_s
                + QString::number(int(error)) + u')');
    }
    if (status <= 0)
        throw HttpException(
            HttpErrorKind::Protocol, describe(request.method, request.url) + u" gave no status"_s);

    HttpResponse response;
    response.status = status;
    response.url = request.url;
    for (const auto& pair : reply.rawHeaderPairs())
        response.headers.append(pair);
    // Moved out, so this can be called once per exchange. The body is empty when the chunks were
    // streamed.
    response.body = std::move(st.body);

    return response;
}

// The response time-out spans every hop of a redirect chain.
struct Deadline {
    // Its callback refers to this object inside the coroutine frame, and `current` names the hop
    // to abort when it fires.
    Timer timer;
    std::shared_ptr<Exchange> current;
};

// `HttpClient`'s exchanges over one `QNetworkAccessManager`, given (shared with others) or owned.
class QtHttpEngine final : public HttpEngine {
public:
    explicit QtHttpEngine(QNetworkAccessManager* shared)
        : m_inflight(std::make_unique<RequestScope>())
    {
        if (!shared) {
            m_owned = std::make_unique<QNetworkAccessManager>();
            shared = m_owned.get();
        }
        m_manager = shared;
    }

    ~QtHttpEngine() override
    {
        // Comes first, so that a `run` resumed afterwards sees the engine gone and does not touch
        // its members.
        m_life.kill();
        // A shared manager outlives us: its replies must not keep running for nobody.
        m_inflight->dispose();
    }

    Task<HttpResponse> run(HttpRequest request, std::function<void(const HttpResponse&)> onHead,
        std::function<void(QByteArray)> onChunk, QPointer<RequestScope> scope) override;

private:
    // Declared first and therefore destroyed last, after the scope that tracks its replies.
    std::unique_ptr<QNetworkAccessManager> m_owned;
    QNetworkAccessManager* m_manager = nullptr;
    /// Every reply in flight, aborted when the client goes away.
    std::unique_ptr<RequestScope> m_inflight;
    LifeGuard m_life;
};

Task<HttpResponse> QtHttpEngine::run(HttpRequest request,
    std::function<void(const HttpResponse&)> onHead, std::function<void(QByteArray)> onChunk,
    QPointer<RequestScope> scope)
{
    // Taken before the first wait, because afterwards the engine may no longer exist to be asked.
    const auto life = m_life.token();
    if (!request.url.isValid() || !isHttpScheme(request.url) || request.url.host().isEmpty())
        throw ArgumentError(u"url"_s, u"must be an absolute http or https address"_s);

    if (request.fileBody) {
        if (!request.body.isEmpty())
            throw ArgumentError(u"body"_s, u"must be empty with a file body"_s);
        if (request.followRedirects)
            throw ArgumentError(u"followRedirects"_s, u"a file body cannot be sent twice"_s);
        if (request.fileBody->fileLength < 0)
            throw ArgumentError(u"fileLength"_s, u"must not be negative"_s);
    }
    // A body that cannot be sent twice goes on a connection of its own: nothing kept alive
    // from earlier requests that the server may already have closed.
    std::unique_ptr<QNetworkAccessManager> fresh;
    // The fresh manager is a local of the coroutine, so it lives through the wait and is destroyed
    // after the hop's reply has been handed to its deleter.
    QNetworkAccessManager* manager = m_manager;
    if (request.fileBody) {
        fresh = std::make_unique<QNetworkAccessManager>();
        manager = fresh.get();
    }

    Deadline deadline;
    if (request.responseTimeoutMs > 0) {
        deadline.timer.start(request.responseTimeoutMs, [&deadline] {
            if (deadline.current)
                deadline.current->abort(HttpErrorKind::Timeout);
        });
    }

    // Each pass sends one request with a new exchange, so the connect, idle and body limits start
    // again at every hop. `onHead` is called for the head of a followed redirect too.
    for (int hop = 0;; ++hop) {
        auto st = std::make_shared<Exchange>();
        st->onHead = onHead;
        st->onChunk = onChunk;
        st->idleMs = request.idleTimeoutMs;
        st->bodyMs = request.bodyTimeoutMs;
        st->sentHeadMs = request.sentHeadTimeoutMs;
        st->maxBodyBytes = request.maxBodyBytes;
        // The device and the scopes keep these callbacks, and a strong pointer there could hold
        // the exchange longer than it is needed.
        const std::weak_ptr<Exchange> weak = st;
        QIODevice* bodyDevice = nullptr;
        if (request.fileBody) {
            bodyDevice = new HttpFileBodyDevice(
                request.fileBody,
                [weak] {
                    if (auto s = weak.lock())
                        s->noteStarted();
                },
                [weak](std::exception_ptr error) {
                    if (auto s = weak.lock())
                        s->failBody(std::move(error));
                });
            bodyDevice->open(QIODevice::ReadOnly);
        }
        QNetworkReply* reply = issue(*manager, request, bodyDevice);
        // The reply exists only now. As its parent it deletes the device, which thus lives as long
        // as Qt can read from it.
        if (bodyDevice)
            bodyDevice->setParent(reply);
        st->reply = reply;
        wire(st, reply);
        const auto abortFn = [weak] {
            if (auto s = weak.lock())
                s->abort(HttpErrorKind::Aborted);
        };
        // Registered twice: the engine's scope ends the request when the engine goes away, the
        // caller's scope when the caller does.
        m_inflight->add(reply, abortFn);
        if (scope)
            scope->add(reply, abortFn);
        if (request.connectTimeoutMs > 0)
            st->connectTimer.start(
                request.connectTimeoutMs, [raw = st.get()] { raw->abort(HttpErrorKind::Timeout); });
        if (request.socketConnectTimeoutMs > 0)
            st->socketTimer.start(request.socketConnectTimeoutMs, [raw = st.get()] {
                if (!raw->connected)
                    raw->abort(HttpErrorKind::Connect);
            });
        deadline.current = st;

        co_await st->done.future();

        deadline.current.reset();
        // Takes the reply before any check, so it is released on each throw below. It is null if
        // the reply was already destroyed.
        const std::unique_ptr<QNetworkReply, ReplyDeleter> owned(st->reply.data());
        // Must precede `m_inflight`, which is a member of an engine that may have been destroyed
        // during the wait.
        if (!life)
            throw HttpException(
                HttpErrorKind::Aborted, describe(request.method, request.url) + u" abandoned"_s);
        if (owned) {
            m_inflight->remove(owned.get());
            if (scope)
                scope->remove(owned.get());
        }
        // The order matters: a throwing callback and an oversized body also set `abortKind`, so
        // testing that first would hide the real cause.
        if (st->callbackError)
            std::rethrow_exception(st->callbackError);
        if (st->tooLarge)
            throw HttpBodyTooLargeException(
                describe(request.method, request.url) + u" answer too large"_s);
        if (st->abortKind) {
            QString what = u" aborted"_s;
            if (*st->abortKind == HttpErrorKind::Timeout)
                what = u" timed out"_s;
            else if (*st->abortKind == HttpErrorKind::Connect)
                what = u" could not connect in time"_s;
            throw HttpException(*st->abortKind, describe(request.method, request.url) + what);
        }
        if (!owned)
            throw HttpException(
                HttpErrorKind::Aborted, describe(request.method, request.url) + u" aborted"_s);

        HttpResponse response = readResponse(*owned, *st, request);
        if (!isFollowedRedirect(request.followRedirects, response))
            co_return response;
        if (hop >= kMaxRedirects)
            throw HttpException(HttpErrorKind::Redirect,
                u"too many redirects for "_s + describe(request.method, request.url));
        request = redirected(std::move(request), response);
    }
}

} // namespace

// Without a shared manager the engine makes and owns one. A shared one is kept as a bare pointer
// and must outlive the engine.
std::unique_ptr<HttpEngine> makeQtHttpEngine(QNetworkAccessManager* shared)
{
    return std::make_unique<QtHttpEngine>(shared);
}

} // namespace pelican
