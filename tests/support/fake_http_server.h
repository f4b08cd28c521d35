#pragma once

#include "core/http_client.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace pelican::test {

/// One scripted answer of a `FakeHttpServer` route.
struct FakeHttpReply {
    enum class Body {
        Whole, ///< `body` with its Content-Length
        Chunked, ///< `chunks`, each written on its own with chunked transfer encoding
        Broken, ///< Content-Length of `body` plus `missingBytes`, then `body`, then the connection
                ///< closes
    };

    int status = 200;
    HttpHeaders headers;
    QByteArray contentType = QByteArrayLiteral("application/json");
    QByteArray body;
    QList<QByteArray> chunks;
    Body kind = Body::Whole;
    qint64 missingBytes = 10;
    /// Waits for a `release()` before sending anything (the client sees no headers meanwhile).
    bool holdBeforeAnswer = false;
    /// Waits for a `release()` before each chunk after the first.
    bool holdBetweenChunks = false;

    static FakeHttpReply json(int status, QByteArray body);
    static FakeHttpReply text(int status, QByteArray body,
        QByteArray contentType = QByteArrayLiteral("text/plain; charset=utf-8"));
    static FakeHttpReply chunked(QList<QByteArray> chunks,
        QByteArray contentType = QByteArrayLiteral("application/octet-stream"));
    /// A text/event-stream answer in the given pieces.
    static FakeHttpReply sse(QList<QByteArray> chunks);
    static FakeHttpReply broken(QByteArray body, qint64 missingBytes = 10);
    static FakeHttpReply redirect(int status, QByteArray location);

    FakeHttpReply& withHeader(QByteArray name, QByteArray value);
    FakeHttpReply& held();
    FakeHttpReply& heldBetweenChunks();
};

/// A request as the fake server received it.
struct FakeHttpRecord {
    struct Part {
        QByteArray name;
        QString fileName;
        QByteArray contentType;
        QByteArray data;
    };

    QByteArray method;
    QString path;
    /// The raw query (after "?"), still percent-encoded.
    QByteArray query;
    HttpHeaders headers;
    /// Raw body; empty for multipart bodies, which arrive parsed in `parts`. A server made with
    /// `BodyMode::Raw` keeps every body as it came (multipart too), up to its first
    /// `kRawKeptBytes`.
    QByteArray body;
    /// Bytes of the body received (raw mode; in parsed mode the size of `body`).
    qint64 receivedBytes = 0;
    /// Raw mode: the last bytes of the body (at most `kRawKeptBytes`) and the MD5 of all of it
    /// in lower-case hex.
    QByteArray bodyEnd;
    QByteArray bodyMd5;
    QList<Part> parts;

    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

/// Loopback HTTP server on 127.0.0.1 and a free port, answering on its own threads.
/// Unknown routes answer 404. Held answers wait until the test calls `release()`; destruction
/// releases them all.
class FakeHttpServer {
public:
    enum class Scheme { Http, Https };
    /// `Parsed`: multipart bodies arrive as parts. `Raw`: POST and PUT bodies are read as bytes
    /// without keeping more than a head and an end of them, for byte-exact and large bodies.
    enum class BodyMode { Parsed, Raw };
    static constexpr qint64 kRawKeptBytes = 1024 * 1024;

    /// `Https` serves TLS with `TestCertificate`, which Qt's default configuration then trusts.
    explicit FakeHttpServer(Scheme scheme = Scheme::Http, BodyMode bodyMode = BodyMode::Parsed);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    quint16 port() const;
    /// "http://127.0.0.1:<port>" (or "https://...") followed by `pathAndQuery`.
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;
    /// The same address under the host name "localhost" (another host for the client).
    QUrl localhostUrl(const QString& pathAndQuery = QStringLiteral("/")) const;

    /// Scripts the answer for `method` and `path` (no query), replacing an earlier one.
    void route(QByteArray method, QString path, FakeHttpReply reply);
    /// Answers the next requests with `replies` in order; the last one then stays the route.
    void routeSequence(QByteArray method, QString path, QList<FakeHttpReply> replies);
    /// Drops the scripted answer of `method` and `path`: a responder of the path answers again.
    void unroute(const QByteArray& method, const QString& path);
    /// Answers `method` and `path` with what `responder` makes of each request (a server with
    /// state). It runs on the server's threads, concurrently for concurrent requests; a scripted
    /// route of the same path wins over it.
    using Responder = std::function<FakeHttpReply(const FakeHttpRecord&)>;
    void respond(QByteArray method, QString path, Responder responder);

    QList<FakeHttpRecord> requests() const;
    int requestCount() const;
    /// The last request; throws when there was none.
    FakeHttpRecord lastRequest() const;

    /// Number of answers whose body could not be written because the client had gone (it
    /// aborted or closed the connection); counted for chunked answers.
    int brokenWrites() const;
    /// Sockets of this process connected to the server as clients: 0 once every client end
    /// (the code under test's) is closed.
    int clientConnections() const;

    /// Lets `count` waiting (or future) hold points go on.
    void release(int count = 1);
    /// Number of answers waiting at a hold point right now.
    int waiting() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pelican::test
