/*
 * Runs a real HTTP or HTTPS server on loopback that answers from scripts and logs what it
 * receives. The test thread sets up answers and reads the log, while httplib's threads handle
 * requests; both meet in Impl under one mutex. A request is first recorded, which also takes its
 * next sequenced answer, and then answered: the lookup goes through sequences, routes and
 * responders and ends in a 404. Replies may stop at hold points until release() grants permits,
 * and the destructor has to wake those before it can join the server thread.
 */
#include "support/fake_http_server.h"

#include "support/test_certificate.h"

#include <httplib.h>
#include <openssl/pem.h>

#include <QCryptographicHash>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace pelican::test {

namespace {

QByteArray toBytes(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

std::string toStd(const QByteArray& b) { return std::string(b.constData(), size_t(b.size())); }

/// Calls `f(fd, local port, peer port)` for each connected IPv4 socket of this process.
template<typename F>
void forEachConnectedSocket(F f)
{
    // Linux lists the open descriptors of the process here, one entry per number.
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return;
    while (const dirent* entry = readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which do not parse as numbers, and the descriptor used for this very
        // listing.
        if (end == entry->d_name || *end != '\0' || fd == dirfd(fds))
            continue;
        sockaddr_in local {};
        socklen_t length = sizeof local;
        // Fails for descriptors that are not sockets, such as files and pipes.
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
            continue;
        sockaddr_in peer {};
        length = sizeof peer;
        // Fails for a listening socket, which has no peer, so the server's own listener never
        // reaches the callback.
        if (getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            f(int(fd), int(ntohs(local.sin_port)), int(ntohs(peer.sin_port)));
    }
    closedir(fds);
}

/// Shuts down this process's accepted connections on loopback `port`. httplib gives no handle on
/// them, and a connection that a client opened and left without a request holds stop() for the
/// keep-alive time (5 s) otherwise. The client ends of connections to the port have another
/// local port, so they are left alone.
void shutDownAcceptedConnections(int port)
{
    forEachConnectedSocket([port](int fd, int local, int) {
        // Shutting down wakes whoever reads from the socket but leaves the descriptor open, so
        // httplib still closes it itself.
        if (local == port)
            shutdown(fd, SHUT_RDWR);
    });
}

/// Open sockets of this process whose peer is `port` on this machine.
int connectionsTo(int port)
{
    int n = 0;
    // Both ends of a connection may live in this process. With the server on 5000 and a client on
    // 40000, the client end (local 40000, peer 5000) counts and the accepted end (local 5000) does
    // not.
    forEachConnectedSocket([port, &n](int, int local, int peer) { n += local != port && peer == port; });
    return n;
}

} // namespace

FakeHttpReply FakeHttpReply::json(int status, QByteArray body)
{
    FakeHttpReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

FakeHttpReply FakeHttpReply::text(int status, QByteArray body, QByteArray contentType)
{
    FakeHttpReply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

FakeHttpReply FakeHttpReply::chunked(QList<QByteArray> chunks, QByteArray contentType)
{
    FakeHttpReply r;
    r.kind = Body::Chunked;
    r.chunks = std::move(chunks);
    r.contentType = std::move(contentType);
    return r;
}

FakeHttpReply FakeHttpReply::sse(QList<QByteArray> chunks)
{
    return chunked(std::move(chunks), QByteArrayLiteral("text/event-stream"));
}

// The body is sent in full, but the declared length is larger by missingBytes, so the client sees
// the connection end too early.
FakeHttpReply FakeHttpReply::broken(QByteArray body, qint64 missingBytes)
{
    FakeHttpReply r;
    r.kind = Body::Broken;
    r.body = std::move(body);
    r.missingBytes = missingBytes;
    r.contentType = QByteArrayLiteral("application/octet-stream");
    return r;
}

FakeHttpReply FakeHttpReply::redirect(int status, QByteArray location)
{
    FakeHttpReply r;
    r.status = status;
    r.contentType = QByteArrayLiteral("text/plain");
    r.headers.append({ QByteArrayLiteral("Location"), std::move(location) });
    return r;
}

FakeHttpReply& FakeHttpReply::withHeader(QByteArray name, QByteArray value)
{
    // Appends without replacing, so a name given twice stays in the list twice.
    headers.append({ std::move(name), std::move(value) });
    return *this;
}

FakeHttpReply& FakeHttpReply::held()
{
    holdBeforeAnswer = true;
    return *this;
}

FakeHttpReply& FakeHttpReply::heldBetweenChunks()
{
    holdBetweenChunks = true;
    return *this;
}

// Gives the first match. An empty result can mean a missing header or an empty value; hasHeader()
// tells the two apart.
QByteArray FakeHttpRecord::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool FakeHttpRecord::hasHeader(QByteArrayView name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Lives behind a pointer so that the handlers can keep its address. The scheme, the port and the
// server object are set before the server thread starts; the members declared after the mutex are
// shared between threads and are accessed under it.
struct FakeHttpServer::Impl {
    std::unique_ptr<httplib::Server> owned;
    QString scheme = QStringLiteral("http");
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable cv;
    // Keyed by method and path without the query, as are the two maps below.
    std::map<std::pair<QByteArray, QString>, FakeHttpReply> routes;
    std::map<std::pair<QByteArray, QString>, QList<FakeHttpReply>> sequences;
    std::map<std::pair<QByteArray, QString>, Responder> responders;
    QList<FakeHttpRecord> log;
    // Counts the hold points that may still pass. Permits add up, so a release() before the
    // request arrives is not lost.
    int permits = 0;
    int waiting = 0;
    int brokenWrites = 0;
    bool stopping = false;

    // Blocks at a hold point; false when the server is going down.
    bool hold()
    {
        std::unique_lock lock(mutex);
        ++waiting;
        cv.wait(lock, [this] { return permits > 0 || stopping; });
        --waiting;
        // Checked before the permit is taken: a server going down lets no held answer through,
        // even if permits are left.
        if (stopping)
            return false;
        --permits;
        return true;
    }

    /// A logged request with the scripted answer it took, if any.
    struct Logged : FakeHttpRecord {
        // Travels with the request, so that answer() needs no second look at the sequences, which
        // may have moved on by then.
        std::optional<FakeHttpReply> queued;
    };

    Logged record(const httplib::Request& req) { return record(req, nullptr); }

    Logged record(const httplib::Request& req, FakeHttpRecord* raw)
    {
        Logged rec;
        // Has to come first, since it overwrites the whole record; the fields below are then
        // filled in from the request.
        if (raw)
            static_cast<FakeHttpRecord&>(rec) = std::move(*raw);
        rec.method = toBytes(req.method);
        rec.path = QString::fromStdString(req.path);
        // The target still carries the query: "/a?x=1" gives "x=1" here, while the path is "/a".
        const auto q = req.target.find('?');
        if (q != std::string::npos)
            rec.query = toBytes(req.target.substr(q + 1));
        for (const auto& [name, value] : req.headers)
            rec.headers.append({ toBytes(name), toBytes(value) });
        // In raw mode the body and its byte count were already collected while reading, and the
        // request holds no body.
        if (!raw) {
            rec.body = toBytes(req.body);
            rec.receivedBytes = rec.body.size();
        }
        for (const auto& [name, file] : req.files) {
            rec.parts.append({ toBytes(file.name), QString::fromStdString(file.filename),
                toBytes(file.content_type), toBytes(file.content) });
        }
        std::lock_guard lock(mutex);
        // The cast logs the request alone, without the answer it took.
        log.append(static_cast<const FakeHttpRecord&>(rec));
        // A scripted answer goes to the request in the order they were logged: a test that saw
        // one request arrive must not find the next one taking its answer.
        auto queued = sequences.find({ rec.method, rec.path });
        if (queued != sequences.end() && !queued->second.isEmpty()) {
            rec.queued = queued->second.takeFirst();
            // The last answer of a sequence stays as the route: with A and B queued, the first
            // request gets A, and the second and all later ones get B.
            if (queued->second.isEmpty())
                routes.insert_or_assign(queued->first, *rec.queued);
        }
        return rec;
    }

    // Reads the body as bytes, multipart included, keeping only its head and its end.
    void handleRaw(
        const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
    {
        FakeHttpRecord rec;
        QCryptographicHash md5(QCryptographicHash::Md5);
        // The reader parses multipart bodies unless the request no longer says it is one.
        auto& headers = const_cast<httplib::Request&>(req).headers;
        std::string originalType;
        for (auto& [name, value] : headers) {
            if (toBytes(name).compare("Content-Type", Qt::CaseInsensitive) == 0) {
                originalType = value;
                value = "application/x-fake-raw";
            }
        }
        reader([&](const char* data, size_t length) {
            const QByteArrayView piece(data, qsizetype(length));
            md5.addData(piece);
            rec.receivedBytes += qint64(length);
            // Keeps the head only, cutting the piece that crosses the limit.
            if (rec.body.size() < kRawKeptBytes)
                rec.body += piece.first(std::min<qsizetype>(piece.size(), kRawKeptBytes - rec.body.size()));
            // The tail may grow to twice the limit before it is cut, so that not every piece moves
            // bytes. With a limit of 4, "abcdefghij" in two pieces of 5 first keeps all 5 bytes,
            // then at 10 is cut to "ghij".
            rec.bodyEnd += piece;
            if (rec.bodyEnd.size() > 2 * kRawKeptBytes)
                rec.bodyEnd.remove(0, rec.bodyEnd.size() - kRawKeptBytes);
            return true;
        });
        // The tail can still be up to twice the limit after the last piece.
        if (rec.bodyEnd.size() > kRawKeptBytes)
            rec.bodyEnd.remove(0, rec.bodyEnd.size() - kRawKeptBytes);
        rec.bodyMd5 = md5.result().toHex();
        // Must happen before record(), which copies the headers into the log.
        for (auto& [name, value] : headers) {
            if (toBytes(name).compare("Content-Type", Qt::CaseInsensitive) == 0)
                value = originalType;
        }
        answer(req, res, record(req, &rec));
    }

    void handle(const httplib::Request& req, httplib::Response& res)
    {
        answer(req, res, record(req));
    }

    void answer(const httplib::Request& req, httplib::Response& res, const Logged& rec)
    {
        std::optional<FakeHttpReply> found = rec.queued;
        // Copied out under the lock, so it can run after the lock is gone even if respond()
        // replaces it meanwhile.
        Responder responder;
        {
            std::lock_guard lock(mutex);
            const QString path = QString::fromStdString(req.path);
            auto it = found ? routes.end() : routes.find({ toBytes(req.method), path });
            if (it == routes.end() && req.method == "HEAD")
                it = routes.find({ QByteArrayLiteral("GET"), path });
            if (it != routes.end())
                found = it->second;
            if (!found) {
                auto made = responders.find({ toBytes(req.method), path });
                // A HEAD request without a responder of its own uses the one for GET.
                if (made == responders.end() && req.method == "HEAD")
                    made = responders.find({ QByteArrayLiteral("GET"), path });
                if (made != responders.end())
                    responder = made->second;
            }
        }
        // Outside the lock: a responder may take its time (or hold) without stopping the others.
        if (!found && responder)
            found = responder(rec);
        if (!found) {
            res.status = 404;
            res.set_content("no route", "text/plain");
            return;
        }
        const FakeHttpReply reply = *found;
        // Answer exactly as scripted: no slicing of the body for a Range request.
        const_cast<httplib::Request&>(req).ranges.clear();
        // Nothing of the reply has been set yet at this point, so the client sees neither status
        // nor headers until a permit arrives.
        if (reply.holdBeforeAnswer && !hold()) {
            res.status = 503;
            return;
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            res.set_header(toStd(name), toStd(value));
        const std::string type = toStd(reply.contentType);
        switch (reply.kind) {
        case FakeHttpReply::Body::Whole:
            res.set_content(toStd(reply.body), type);
            break;
        case FakeHttpReply::Body::Chunked:
            // httplib calls the provider after answer() has returned, hence the reply is captured
            // by value.
            res.set_chunked_content_provider(type, [this, reply](size_t, httplib::DataSink& sink) {
                for (qsizetype i = 0; i < reply.chunks.size(); ++i) {
                    // There is no hold before the first chunk: three chunks need two permits.
                    // Returning false at shutdown breaks the stream off without its proper end.
                    if (i > 0 && reply.holdBetweenChunks && !hold())
                        return false;
                    const QByteArray& chunk = reply.chunks[i];
                    // A failed write means that the client has gone away; the count lets a test
                    // see that.
                    if (!sink.write(chunk.constData(), size_t(chunk.size()))) {
                        std::lock_guard lock(mutex);
                        ++brokenWrites;
                        return false;
                    }
                }
                sink.done();
                return true;
            });
            break;
        case FakeHttpReply::Body::Broken: {
            const std::string body = toStd(reply.body);
            // A body of 10 bytes with 5 missing declares 15.
            const size_t declared = body.size() + size_t(reply.missingBytes);
            res.set_content_provider(
                declared, type, [body](size_t offset, size_t, httplib::DataSink& sink) {
                    // The first call sends the whole body. httplib then asks again from the offset
                    // reached, which is the end of the body, and the branch below gives up.
                    if (offset < body.size())
                        return sink.write(body.data() + offset, body.size() - offset);
                    return false; // gives up: the connection closes short of the declared length
                });
            break;
        }
        }
    }
};

namespace {

std::unique_ptr<httplib::Server> makeTlsServer()
{
    const auto& pem = TestCertificate::shared();
    // Memory BIOs read the PEM bytes in place without copying them, so the bytes must outlive the
    // parsing.
    BIO* certBio = BIO_new_mem_buf(pem.certificatePem.constData(), int(pem.certificatePem.size()));
    BIO* keyBio = BIO_new_mem_buf(pem.privateKeyPem.constData(), int(pem.privateKeyPem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    auto server = std::make_unique<httplib::SSLServer>(cert, key);
    // The TLS context holds its own references to the certificate and the key, so the local ones
    // are released here.
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    if (!server->is_valid())
        throw std::runtime_error("fake HTTPS server has no usable certificate");
    return server;
}

} // namespace

FakeHttpServer::FakeHttpServer(Scheme scheme, BodyMode bodyMode)
    : m_impl(std::make_unique<Impl>())
{
    if (scheme == Scheme::Https) {
        // Done before the server exists, so no client can connect before Qt accepts its
        // certificate.
        TestCertificate::trustInQt();
        m_impl->owned = makeTlsServer();
        m_impl->scheme = QStringLiteral("https");
    } else {
        m_impl->owned = std::make_unique<httplib::Server>();
    }
    auto& server = *m_impl->owned;
    // Otherwise stop() waits for the client's kept-alive connection to time out.
    server.set_keep_alive_max_count(1);
    // Captures the bare Impl pointer. It stays valid because the destructor joins the server
    // thread before Impl is destroyed.
    const auto handler = [impl = m_impl.get()](const httplib::Request& req,
                             httplib::Response& res) { impl->handle(req, res); };
    // httplib sends HEAD requests through the GET handlers as well.
    server.Get(".*", handler);
    // Raw reading covers POST and PUT; the methods below are buffered and parsed in either mode.
    if (bodyMode == BodyMode::Raw) {
        const auto raw = [impl = m_impl.get()](const httplib::Request& req,
                             httplib::Response& res, const httplib::ContentReader& reader) {
            impl->handleRaw(req, res, reader);
        };
        server.Post(".*", raw);
        server.Put(".*", raw);
    } else {
        server.Post(".*", handler);
        server.Put(".*", handler);
    }
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // The system picks a free port, so several servers can run side by side.
    m_impl->port = server.bind_to_any_port("127.0.0.1");
    // Thrown before the thread is started, so there is nothing to join yet.
    if (m_impl->port <= 0)
        throw std::runtime_error("fake HTTP server could not bind");
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->owned->listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so a server stopped right after it was made
    // would never end: wait for the loop (a few microseconds) before handing the server out.
    while (!m_impl->owned->is_running())
        std::this_thread::yield();
}

FakeHttpServer::~FakeHttpServer()
{
    {
        std::lock_guard lock(m_impl->mutex);
        // Set under the mutex, so a handler that has just checked the condition and is about to
        // sleep cannot miss the wake-up.
        m_impl->stopping = true;
    }
    // Held handlers have to return first, because the accept loop waits for its workers and the
    // join below would hang on them.
    m_impl->cv.notify_all();
    m_impl->owned->stop();
    // Comes after stop(), when no new connection is accepted, and before the join that idle ones
    // would delay.
    shutDownAcceptedConnections(m_impl->port);
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

quint16 FakeHttpServer::port() const { return quint16(m_impl->port); }

QUrl FakeHttpServer::url(const QString& pathAndQuery) const
{
    // The path is appended after arg() has run, so a percent escape such as %20 in it is not taken
    // for a place marker.
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(m_impl->scheme).arg(m_impl->port) + pathAndQuery);
}

QUrl FakeHttpServer::localhostUrl(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("%1://localhost:%2").arg(m_impl->scheme).arg(m_impl->port) + pathAndQuery);
}

void FakeHttpServer::route(QByteArray method, QString path, FakeHttpReply reply)
{
    std::lock_guard lock(m_impl->mutex);
    // Queued answers would go before the new route, so they are dropped.
    m_impl->sequences.erase({ method, path });
    m_impl->routes.insert_or_assign({ std::move(method), std::move(path) }, std::move(reply));
}

void FakeHttpServer::routeSequence(QByteArray method, QString path, QList<FakeHttpReply> replies)
{
    std::lock_guard lock(m_impl->mutex);
    // Without this the old route would answer once the queue is empty or if the list is empty from
    // the start. An empty list leaves the request to a responder or the 404.
    m_impl->routes.erase({ method, path });
    m_impl->sequences.insert_or_assign({ std::move(method), std::move(path) }, std::move(replies));
}

void FakeHttpServer::unroute(const QByteArray& method, const QString& path)
{
    // A responder for the same method and path stays registered and takes over.
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes.erase({ method, path });
    m_impl->sequences.erase({ method, path });
}

// Leaves routes and sequences alone, and these go first: a responder is asked only when neither
// gives an answer.
void FakeHttpServer::respond(QByteArray method, QString path, Responder responder)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->responders.insert_or_assign({ std::move(method), std::move(path) }, std::move(responder));
}

// Returns a copy, so the caller can walk it while further requests are logged.
QList<FakeHttpRecord> FakeHttpServer::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->log;
}

int FakeHttpServer::requestCount() const
{
    std::lock_guard lock(m_impl->mutex);
    return int(m_impl->log.size());
}

FakeHttpRecord FakeHttpServer::lastRequest() const
{
    std::lock_guard lock(m_impl->mutex);
    // Throws instead of returning an empty record, which could pass for a real request.
    if (m_impl->log.isEmpty())
        throw std::runtime_error("no request received");
    return m_impl->log.last();
}

void FakeHttpServer::release(int count)
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->permits += count;
    }
    // Wakes all waiters, as count may cover several; each takes one permit and the rest go back to
    // waiting.
    m_impl->cv.notify_all();
}

// Looks at this process's own sockets, so a client in another process is not counted.
int FakeHttpServer::clientConnections() const { return connectionsTo(m_impl->port); }

// Counts failed writes of chunked replies; whole and broken replies do not add to it.
int FakeHttpServer::brokenWrites() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->brokenWrites;
}

// Lets a test wait until a request has reached its hold point before it acts or calls release().
int FakeHttpServer::waiting() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->waiting;
}

} // namespace pelican::test
