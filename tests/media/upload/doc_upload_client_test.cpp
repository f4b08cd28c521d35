/*
 * Runs the document upload client against loopback HTTP servers and a fake clock, then checks both
 * what went over the wire and how each failure is reported. An upload is a multipart POST followed
 * by a GET that turns the returned document id into a URL, and each of the two steps walks the
 * list of base URLs from its start. The fixture owns the clock, the main server, the lease
 * registry and a temporary directory, and its helpers build clients and requests on top of them.
 * Tests set their routes before starting an upload, and the timing tests wait for a known network
 * state before they advance the clock. Two plain tests at the end cover name and media type
 * cleaning and the failure texts shown to users.
 */
#include "activity/activity_registry.h"
#include "core/file_system_error.h"
#include "log/log.h"
#include "media/upload/doc_upload_client.h"
#include "media/upload/doc_upload_exception.h"
#include "media/upload/im_upload_cancel_token.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace pelican {
namespace {

using test::FakeClock;
using test::FakeHttpReply;
using test::FakeHttpServer;

// Both paths sit under /doc/, the same prefix that the base URLs in these tests end with.
const QString kUploadPath = QStringLiteral("/doc/v3/upload.do");
const QString kResolvePath = QStringLiteral("/doc/v3/urls.do");
// The success code is a number here and a string in the resolve answer below, so a plain
// successful upload already covers both spellings.
const QByteArray kAccepted = R"({"code":0,"data":{"id":"d-1"},"msgId":"m-1"})";
const QByteArray kResolved = R"({"code":"0","data":{"org":["https://docs.example/d-1"]}})";

// Turns an expected failure into a value the caller can inspect. If the upload succeeds, the
// runtime_error fails the test, and an exception of another type passes straight through instead
// of being mistaken for the expected one.
DocUploadException uploadFailure(Task<DocUploadResult>&& task)
{
    try {
        test::await(std::move(task), 60000);
    } catch (const DocUploadException& e) {
        return e;
    }
    throw std::runtime_error("upload did not fail with DocUploadException");
}

// Gives a URL whose connection is refused: port 0 lets the system choose a free port, and closing
// the probe leaves nobody listening on it.
QUrl closedPortBase()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // Read the port before closing, since a QTcpServer that is not listening reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/doc/").arg(port));
}

class DocUploadTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the clock exists before the
    // server and outlives it.
    FakeClock clock;
    FakeHttpServer server { FakeHttpServer::Scheme::Http, FakeHttpServer::BodyMode::Raw };
    // Clients get a pointer to this registry. A live lease count of 0 after an upload shows that
    // its lease was given back on that path.
    ActivityRegistry registry;
    test::TempDir dir;

    QUrl base() const { return server.url(QStringLiteral("/doc/")); }

    // An empty list means the fixture's own server, so a client with no base URL at all has to be
    // built from Options directly. Tests often call upload on the returned temporary and keep just
    // the task, so a running upload must not depend on the client object still being there.
    DocUploadClient client(QList<QUrl> bases = {}, qint64 uploadTimeoutMs = 180000)
    {
        DocUploadClient::Options options;
        options.baseUrls = bases.isEmpty() ? QList<QUrl> { base() } : std::move(bases);
        options.bizId = QStringLiteral("pelican-test");
        options.uploadTimeoutMs = uploadTimeoutMs;
        options.activityRegistry = &registry;
        return DocUploadClient(std::move(options));
    }

    QString writeFile(const QString& name, const QByteArray& bytes) { return dir.writeFile(name, bytes); }

    // The file name and media type sent to the service come from here, not from the path on disk,
    // so a test can upload in.bin under a different name.
    ImUploadRequest request(const QString& path, const QString& name = QStringLiteral("a.pdf"),
        const QString& mime = QStringLiteral("application/pdf"))
    {
        ImUploadRequest r;
        r.filePath = path;
        r.fileName = name;
        r.mime = mime;
        return r;
    }

    void acceptAll()
    {
        server.route("POST", kUploadPath, FakeHttpReply::json(200, kAccepted));
        server.route("GET", kResolvePath, FakeHttpReply::json(200, kResolved));
    }

    // Counts POSTs alone because the server also records the GETs of the resolution step.
    int uploadsSeen() const
    {
        int count = 0;
        for (const auto& r : server.requests())
            count += r.method == "POST" ? 1 : 0;
        return count;
    }
};

// Rebuilds the expected request by hand and compares it as raw bytes, so a change in part order,
// line endings or quoting fails here.
TEST_F(DocUploadTest, SendsTheMultipartBodyByteForByteAndResolvesTheUrl)
{
    QByteArray content(1000, Qt::Uninitialized);
    // 1000 bytes run through the values 0 to 255 three times and on to 231, so zero bytes, CR and
    // LF inside the file must survive unchanged.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i % 256);
    const QString path = writeFile(QStringLiteral("in.bin"), content);
    server.route("POST", kUploadPath, FakeHttpReply::json(200, kAccepted));
    server.route("GET", kResolvePath,
        FakeHttpReply::json(200,
            R"({"code":"0","data":{"org":["  https://docs.example/B  ","https://docs.example/A",""]}})"));

    QList<std::pair<std::int64_t, std::int64_t>> progress;
    // The quote and the line break would end the quoted value or the header line early if sent as
    // given. The expected part header below has them removed from both name and filename.
    auto r = request(path, QStringLiteral("报\"告\r\n.pdf"), QStringLiteral("application/pdf"));
    r.onProgress = [&](std::int64_t sent, std::int64_t total) { progress.append({ sent, total }); };
    const DocUploadResult result = test::await(client().upload(r));
    EXPECT_EQ(result, (DocUploadResult { QStringLiteral("d-1"), QStringLiteral("https://docs.example/A") }));

    // The boundary and the cliReqId are both derived from the clock in hexadecimal. They can be
    // predicted here because the fake clock still stands at its start value.
    const QByteArray stamp = QByteArray::number(quint64(FakeClock::kDefaultStart), 16);
    const QByteArray boundary = "----cmps" + stamp;
    const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
    // The four text fields come before the file part, in this order. Neighbouring literals without
    // a plus sign are joined by the compiler before the QByteArray additions run.
    const QByteArray head = "--" + boundary + "\r\n"
        "Content-Disposition: form-data; name=\"md5\"\r\n\r\n" + md5 + "\r\n"
        "--" + boundary + "\r\n"
        "Content-Disposition: form-data; name=\"bizId\"\r\n\r\npelican-test\r\n"
        "--" + boundary + "\r\n"
        "Content-Disposition: form-data; name=\"cliReqId\"\r\n\r\ncm-" + stamp + "\r\n"
        "--" + boundary + "\r\n"
        "Content-Disposition: form-data; name=\"sessionId\"\r\n\r\npelican-im\r\n"
        "--" + boundary + "\r\n"
        "Content-Disposition: form-data; name=\"报告.pdf\"; filename=\"报告.pdf\"\r\n"
        "Content-Type: application/pdf\r\n\r\n";
    const QByteArray tail = "\r\n--" + boundary + "--\r\n";

    const auto requests = server.requests();
    // An assertion that stops the test, because the lines below index both requests.
    ASSERT_EQ(requests.size(), 2);
    const auto& post = requests[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.query, "_cid=0");
    EXPECT_EQ(post.header("content-type"), "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(post.body, head + content + tail);
    // The length is declared up front and matches the body, so the request must not fall back to
    // chunked transfer.
    EXPECT_EQ(post.header("content-length"), QByteArray::number(post.body.size()));
    EXPECT_FALSE(post.hasHeader("transfer-encoding"));
    EXPECT_FALSE(post.hasHeader("authorization"));
    EXPECT_EQ(requests[1].query, "_cid=0&id=d-1");

    // Progress counts the whole body, not just the file. A small file gives three running totals:
    // after the head, after the content and after the tail, where sent equals total.
    const std::int64_t total = head.size() + content.size() + tail.size();
    const QList<std::pair<std::int64_t, std::int64_t>> pieces { { head.size(), total },
        { head.size() + content.size(), total }, { total, total } };
    EXPECT_EQ(progress, pieces);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

// A refused connection and a 503 both let the client move on to the next base URL.
TEST_F(DocUploadTest, TriesBaseUrlsInOrderOnlyPastUnreachableHosts)
{
    const QString path = writeFile(QStringLiteral("a.pdf"), "data");
    FakeHttpServer second { FakeHttpServer::Scheme::Http, FakeHttpServer::BodyMode::Raw };
    // This server has no GET route, so the resolution has to get past it as well before the
    // fixture's server answers.
    second.route("POST", kUploadPath, FakeHttpReply::json(503, "busy"));
    acceptAll();

    // Refused, 503, then one that takes it.
    const QList<QUrl> bases { closedPortBase(), second.url(QStringLiteral("/doc/")), base() };
    const DocUploadResult result = test::await(client(bases).upload(request(path)));
    EXPECT_EQ(result.docId, QStringLiteral("d-1"));
    // The file was taken by the third base, yet the second one also sees a GET. Resolution
    // therefore starts again at the head of the list instead of staying with the base that
    // accepted the upload.
    EXPECT_EQ(second.requests().first().method, "POST");
    EXPECT_EQ(second.requests().last().method, "GET");

    // Refused, 503, refused: the last failure, which has no status.
    const auto failure = uploadFailure(
        client({ closedPortBase(), second.url(QStringLiteral("/doc/")), closedPortBase() })
            .upload(request(path)));
    // The 503 in the middle is not remembered: the reported failure comes from the last base, and
    // a refused connection has no status. It is not ambiguous, since no base took the file.
    EXPECT_EQ(failure.code(), QStringLiteral("doc_upload_unreachable"));
    EXPECT_EQ(failure.stage(), QStringLiteral("upload"));
    EXPECT_FALSE(failure.ambiguous());
    EXPECT_FALSE(failure.httpStatus());

    // With the 503 as the last failure, its status does reach the diagnostic.
    const auto busy = uploadFailure(client({ second.url(QStringLiteral("/doc/")) }).upload(request(path)));
    EXPECT_EQ(busy.safeDiagnostic(),
        QStringLiteral("code=doc_upload_unreachable stage=upload http=503 ambiguous=false"));
}

// A 404, 302 or 400 is a final answer: the client reports it and leaves the remaining base URLs
// alone.
TEST_F(DocUploadTest, RefusalStatusesStopAtTheFirstBaseUrl)
{
    const QString path = writeFile(QStringLiteral("a.pdf"), "data");
    FakeHttpServer other { FakeHttpServer::Scheme::Http, FakeHttpServer::BodyMode::Raw };
    other.route("POST", kUploadPath, FakeHttpReply::json(200, kAccepted));
    // The 302 points at the other server, which would accept the POST, so a client that followed
    // redirects would succeed and fail this test.
    for (const int status : { 404, 302, 400 }) {
        server.route("POST", kUploadPath,
            status == 302 ? FakeHttpReply::redirect(302, other.url(kUploadPath).toEncoded())
                          : FakeHttpReply::json(status, "{}"));
        const auto failure = uploadFailure(
            client({ base(), other.url(QStringLiteral("/doc/")) }).upload(request(path)));
        EXPECT_EQ(failure.code(), QStringLiteral("doc_upload_rejected")) << status;
        EXPECT_EQ(failure.httpStatus(), status);
        EXPECT_FALSE(failure.ambiguous());
    }
    // Zero requests here rules out both the fallback to the second base and a followed redirect,
    // for the three statuses together.
    EXPECT_EQ(other.requestCount(), 0);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

// Each bad input gets its own code, and none of them may cause a request or leave a lease behind.
TEST_F(DocUploadTest, LocalChecksFailBeforeAnyTraffic)
{
    const QString empty = writeFile(QStringLiteral("empty.pdf"), {});
    const QString sparse = dir.filePath(QStringLiteral("big.bin"));
    {
        // The inner scope closes the file before the upload looks at it. Resizing sets the length
        // to one byte over the limit without writing the content.
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(DocUploadClient::kMaxFileBytes + 1));
    }
    // An empty bases list stands for the fixture's server, so these uploads do have somewhere to
    // go and fail on the file alone. A directory is reported like a missing file.
    const struct {
        QString path;
        QList<QUrl> bases;
        const char* code;
    } cases[] = {
        { dir.filePath(QStringLiteral("missing.pdf")), {}, "doc_upload_missing_file" },
        { dir.path(), {}, "doc_upload_missing_file" },
        { empty, {}, "doc_upload_empty" },
        { sparse, {}, "doc_upload_too_large" },
    };
    for (const auto& c : cases) {
        const auto failure = uploadFailure(client(c.bases).upload(request(c.path)));
        EXPECT_EQ(failure.code(), QString::fromUtf8(c.code));
        // No stage is set, because the failure comes before the upload request begins.
        EXPECT_FALSE(failure.stage());
    }
    // Built without the fixture's helper, which would replace the empty list with its own server.
    DocUploadClient::Options none;
    none.baseUrls = {};
    const auto notStarted = uploadFailure(
        DocUploadClient(none).upload(request(writeFile(QStringLiteral("x.pdf"), "x"))));
    EXPECT_EQ(notStarted.code(), QStringLiteral("doc_upload_not_started"));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

// Companion to the too-large case: a file of exactly kMaxFileBytes must pass, so the limit is
// inclusive.
TEST_F(DocUploadTest, SparseFileOfExactlyTheLimitIsStreamedWhole)
{
    const QString sparse = dir.filePath(QStringLiteral("limit.bin"));
    {
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(DocUploadClient::kMaxFileBytes));
    }
    acceptAll();
    std::int64_t lastSent = 0;
    std::int64_t lastTotal = 0;
    int reports = 0;
    auto r = request(sparse, QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"));
    // Each report must be larger than the one before, so a repeated or backward count fails at
    // once.
    r.onProgress = [&](std::int64_t sent, std::int64_t total) {
        EXPECT_GT(sent, lastSent);
        lastSent = sent;
        lastTotal = total;
        ++reports;
    };
    EXPECT_EQ(test::await(client().upload(r), 120000).docId, QStringLiteral("d-1"));

    // The whole file went out, between a head and a tail, at the declared length.
    QCryptographicHash zeros(QCryptographicHash::Md5);
    // Hashes 100 blocks of 1048576 zero bytes, 104857600 in all, without holding the file in
    // memory. The digest matches just when that equals the size limit and the client hashed the
    // whole file.
    const QByteArray block(1 << 20, '\0');
    for (int i = 0; i < 100; ++i)
        zeros.addData(block);
    const QByteArray fileMd5 = zeros.result().toHex();
    const auto post = server.requests().first();
    // The large body is checked by its byte count, its beginning and its end instead of being
    // compared in full.
    EXPECT_EQ(post.header("content-length"), QByteArray::number(post.receivedBytes));
    EXPECT_EQ(lastSent, post.receivedBytes);
    EXPECT_EQ(lastTotal, post.receivedBytes);
    // More than 1000 reports for about 104.9 million bytes means pieces averaging under roughly
    // 105 KB, so the file is streamed and not sent in one go.
    EXPECT_GT(reports, 1000);
    // The boundary is taken from the request's own header by skipping the fixed prefix, then used
    // to build the expected tail.
    const QByteArray boundary = post.header("content-type").mid(QByteArray("multipart/form-data; boundary=").size());
    const QByteArray tail = "\r\n--" + boundary + "--\r\n";
    EXPECT_TRUE(post.bodyEnd.endsWith(QByteArray(1000, '\0') + tail));
    // Earlier parts have blank lines too, so the search starts at the file part's filename. Adding
    // 4 steps over the CR LF CR LF itself, to the first byte of the file.
    const qsizetype headLength = post.body.indexOf("\r\n\r\n", post.body.indexOf("filename=")) + 4;
    EXPECT_EQ(post.receivedBytes, headLength + DocUploadClient::kMaxFileBytes + tail.size());
    EXPECT_TRUE(post.body.contains("name=\"md5\"\r\n\r\n" + fileMd5 + "\r\n"));
}

// Once the request has gone out, silence leaves open whether the file was stored. The client must
// say so and not post it again elsewhere.
TEST_F(DocUploadTest, TimeOutsAbortThePostAsAmbiguousWithoutTryingTheNext)
{
    const QString path = writeFile(QStringLiteral("a.pdf"), "data");
    FakeHttpServer next { FakeHttpServer::Scheme::Http, FakeHttpServer::BodyMode::Raw };
    next.route("POST", kUploadPath, FakeHttpReply::json(200, kAccepted));
    const QList<QUrl> bases { base(), next.url(QStringLiteral("/doc/")) };

    // No answer at all, then an answer that stalls after its first piece.
    const FakeHttpReply stalls[] = {
        FakeHttpReply::json(200, kAccepted).held(),
        FakeHttpReply::chunked({ "{\"code\":0,", "\"data\":{\"id\":\"d-1\"}}" }).heldBetweenChunks(),
    };
    for (const auto& stall : stalls) {
        server.route("POST", kUploadPath, stall);
        // The clock counts microseconds, so the 30000 ms timeout becomes 30000000. Waiting below
        // until nothing is due before this point keeps the shorter connection bound from firing
        // during the advance.
        const qint64 deadline = clock.nowMicros() + 30000 * 1000;
        auto task = client(bases, 30000).upload(request(path));
        ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
        // The connection bound ends once the client hears the request went out, on its network thread's time.
        ASSERT_TRUE(test::runUntil([&] { return clock.nextDueMicros() >= deadline; }));
        // The lease is held for as long as the upload is pending and must be gone once it fails.
        EXPECT_EQ(registry.liveLeaseCount(), 1);
        // Stops one millisecond short of the timeout to show that it does not fire early; the next
        // single millisecond triggers it.
        clock.advance(29999);
        EXPECT_FALSE(task.isReady());
        clock.advance(1);
        const auto failure = uploadFailure(std::move(task));
        EXPECT_EQ(failure.safeDiagnostic(),
            QStringLiteral("code=doc_upload_ambiguous stage=upload ambiguous=true"));
        EXPECT_EQ(registry.liveLeaseCount(), 0);
        // The held reply must drain before the next round replaces the route, or the wait for
        // exactly one waiting request could be met by the old one.
        server.release();
        ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 0; }));
    }
    // The stalled answer found its POST gone.
    ASSERT_TRUE(test::runUntil([&] { return server.brokenWrites() == 1; }));
    // The second base would have accepted the file, so a count of 0 shows that an ambiguous result
    // ends the walk through the list.
    EXPECT_EQ(next.requestCount(), 0);
}

// The service had begun to answer, so the file may be stored. A partial answer counts as unknown,
// not as a refusal or as an unreachable host.
TEST_F(DocUploadTest, AnswerCutShortIsAmbiguous)
{
    const QString path = writeFile(QStringLiteral("a.pdf"), "data");
    server.route("POST", kUploadPath, FakeHttpReply::broken(kAccepted, 50));
    const auto failure = uploadFailure(client().upload(request(path)));
    EXPECT_EQ(failure.code(), QStringLiteral("doc_upload_ambiguous"));
    EXPECT_TRUE(failure.ambiguous());
}

TEST_F(DocUploadTest, ConnectTimeoutOfTenSecondsMovesToTheNextBaseUrl)
{
    QTcpServer silent; // TCP completes, the TLS handshake never does
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    acceptAll();
    const QString path = writeFile(QStringLiteral("a.pdf"), "data");
    // The https scheme makes the client wait for a TLS handshake that the plain TCP listener never
    // answers. The second base is the working server.
    auto task = client({ QUrl(QStringLiteral("https://127.0.0.1:%1/doc/").arg(silent.serverPort())), base() })
                    .upload(request(path));
    int accepted = 0;
    // Takes whatever connections are pending and returns the running total, so later waits can ask
    // for the second connection. The sockets belong to the server object and stay open until it is
    // destroyed.
    const auto connections = [&] {
        while (silent.hasPendingConnections()) {
            silent.nextPendingConnection(); // held open, never answered
            ++accepted;
        }
        return accepted;
    };
    ASSERT_TRUE(test::runUntil([&] { return connections() == 1; }));
    // At 9999 ms the client must still be waiting on the silent host; the next millisecond reaches
    // the ten-second bound and sends the POST to the second base.
    clock.advance(9999);
    EXPECT_FALSE(task.isReady());
    EXPECT_EQ(uploadsSeen(), 0);
    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return uploadsSeen() == 1; }));
    // The resolution tries the silent host first too, with the same bound.
    ASSERT_TRUE(test::runUntil([&] { return connections() == 2; }));
    clock.advance(10000);
    EXPECT_EQ(test::await(std::move(task)).docId, QStringLiteral("d-1"));
    // Falling back during resolution must not upload the file a second time.
    EXPECT_EQ(uploadsSeen(), 1);
}

// The token is cancelled from inside the progress callback, which puts the cancellation in the
// middle of the body at a known byte count.
TEST_F(DocUploadTest, CancelWhileStreamingAbortsThePostAndFreesTheLease)
{
    QFile big(dir.filePath(QStringLiteral("big.bin")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // 8 MiB leaves about 7 MiB unsent when the callback cancels just past the first one.
    ASSERT_TRUE(big.resize(8 << 20));
    big.close();
    server.route("POST", kUploadPath, FakeHttpReply::json(200, kAccepted));
    auto token = std::make_shared<ImUploadCancelToken>();
    auto r = request(big.fileName(), QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"));
    r.cancelToken = token;
    std::int64_t cancelledAt = 0;
    std::int64_t lastSent = 0;
    r.onProgress = [&](std::int64_t sent, std::int64_t) {
        lastSent = sent;
        // The isCancelled check keeps cancelledAt at the first report past 1 MiB. A later report
        // would change lastSent alone and break the comparison below.
        if (sent > (1 << 20) && !token->isCancelled()) {
            cancelledAt = sent;
            token->cancel();
        }
    };
    const auto failure = uploadFailure(client().upload(r));
    EXPECT_EQ(failure.safeDiagnostic(), QStringLiteral("code=doc_upload_cancelled ambiguous=false"));
    EXPECT_EQ(lastSent, cancelledAt);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
    // Cancelled before it starts: nothing goes out. (The server may still be recording the cut first request, so
    // its count tells nothing here.)
    lastSent = -1;
    // Reuses the request with its token already cancelled. A progress report would overwrite the
    // -1, so an unchanged value shows that no body bytes were sent.
    EXPECT_EQ(uploadFailure(client().upload(r)).code(), QStringLiteral("doc_upload_cancelled"));
    EXPECT_EQ(lastSent, -1);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

// Cancelling has no effect once the POST was accepted: the document exists, so the client finishes
// the resolution and returns its URL.
TEST_F(DocUploadTest, CancelAfterTheFileIsStoredStillResolves)
{
    const QString path = writeFile(QStringLiteral("a.pdf"), "data");
    server.route("POST", kUploadPath, FakeHttpReply::json(200, kAccepted));
    server.route("GET", kResolvePath, FakeHttpReply::json(200, kResolved).held());
    auto token = std::make_shared<ImUploadCancelToken>();
    auto r = request(path);
    r.cancelToken = token;
    auto task = client().upload(r);
    // The POST is answered at once and the GET is held, so one waiting request means that the
    // upload is done and the resolution is under way.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    token->cancel();
    server.release();
    EXPECT_EQ(test::await(std::move(task)).url, QStringLiteral("https://docs.example/d-1"));
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

// Covers how the status and the JSON answer together decide the outcome, and which service fields
// may appear in the diagnostic.
TEST_F(DocUploadTest, EnvelopeRules)
{
    const QString path = writeFile(QStringLiteral("a.pdf"), "data");
    server.route("GET", kResolvePath, FakeHttpReply::json(200, kResolved));
    // At 65 characters this id is left out of the diagnostic, while the short ab-1 is shown. The
    // 11-digit service code in the same case is dropped too.
    const QByteArray longId(65, 'm');
    // Code 0 is accepted as a number or as "0", but " 0" is refused even though the diagnostic
    // prints it trimmed. Ids may be numbers, so 42 becomes "42", and surrounding spaces are
    // removed; an id of spaces alone counts as missing.
    const struct {
        // The status is judged before the body. The same unreadable bytes give a malformed
        // response under 200, a rejection under 400 and an unreachable host under 502.
        int status;
        QByteArray answer;
        const char* code; // null: accepted
        const char* expect; // document id, or the safe diagnostic
    } cases[] = {
        { 200, R"({"code":"0","data":{"id":42}})", nullptr, "42" },
        { 201, R"({"code":0,"data":{"id":"  d-9 "}})", nullptr, "d-9" },
        { 200, R"({"code":" 0","data":{"id":"d"}})", "doc_upload_rejected",
            "code=doc_upload_rejected stage=upload http=200 service_code=0 ambiguous=false" },
        { 200, R"({"code":1001,"msgId":"ab-1"})", "doc_upload_rejected",
            "code=doc_upload_rejected stage=upload http=200 service_code=1001 service_msg_id=ab-1 ambiguous=false" },
        { 200, R"({"code":"12345678901","msgId":")" + longId + R"("})", "doc_upload_rejected",
            "code=doc_upload_rejected stage=upload http=200 ambiguous=false" },
        { 200, R"({"code":0,"data":{"id":"  "}})", "doc_upload_missing_id",
            "code=doc_upload_missing_id stage=upload http=200 ambiguous=false" },
        { 200, "[1,2]", "doc_upload_malformed_response",
            "code=doc_upload_malformed_response stage=upload http=200 ambiguous=false" },
        { 200, "\xff\xfe{}", "doc_upload_malformed_response",
            "code=doc_upload_malformed_response stage=upload http=200 ambiguous=false" },
        { 400, "\xff\xfe", "doc_upload_rejected",
            "code=doc_upload_rejected stage=upload http=400 ambiguous=false" },
        { 502, "\xff\xfe", "doc_upload_unreachable",
            "code=doc_upload_unreachable stage=upload http=502 ambiguous=false" },
    };
    for (const auto& c : cases) {
        server.route("POST", kUploadPath, FakeHttpReply::text(c.status, c.answer, "application/json"));
        if (!c.code) {
            EXPECT_EQ(test::await(client().upload(request(path))).docId, QString::fromUtf8(c.expect));
            continue;
        }
        const auto failure = uploadFailure(client().upload(request(path)));
        EXPECT_EQ(failure.code(), QString::fromUtf8(c.code)) << c.answer.toStdString();
        EXPECT_EQ(failure.safeDiagnostic(), QString::fromUtf8(c.expect)) << c.answer.toStdString();
    }
}

// Unlike an upload, a resolution also moves on after a 200 answer that carries a service error or
// after a 500.
TEST_F(DocUploadTest, ResolutionTriesEachBaseAndReportsTheLastFailure)
{
    FakeHttpServer other { FakeHttpServer::Scheme::Http, FakeHttpServer::BodyMode::Raw };
    // The first base fails with 500 and this one with service code 7. The exception must carry
    // this later failure, with status 200, and not the earlier 500.
    other.route("GET", kResolvePath, FakeHttpReply::json(200, R"({"code":7,"msgId":"x.1"})"));
    server.route("GET", kResolvePath, FakeHttpReply::json(500, "{}"));
    const QList<QUrl> bases { base(), other.url(QStringLiteral("/doc/")) };

    try {
        test::await(client(bases).resolveUrl(QStringLiteral("文 id/1")));
        FAIL() << "resolved";
    } catch (const DocUploadException& e) {
        EXPECT_EQ(e.safeDiagnostic(),
            QStringLiteral("code=doc_resolve_failed stage=resolve http=200 service_code=7 "
                           "service_msg_id=x.1 ambiguous=false"));
    }
    // The space and the slash are percent-encoded, as are the three UTF-8 bytes of the first
    // character, so the id arrives as a single query value.
    EXPECT_EQ(server.lastRequest().query, "_cid=0&id=%E6%96%87%20id%2F1");

    // A number in the list is accepted as text, which is why the result is "1".
    other.route("GET", kResolvePath, FakeHttpReply::json(200, R"({"code":0,"data":{"org":[1, "https://z"]}})"));
    EXPECT_EQ(test::await(client(bases).resolveUrl(QStringLiteral("a"))), QStringLiteral("1"));
    // A list holding just a blank entry is a failure even under code 0, because it leaves no URL
    // to return.
    other.route("GET", kResolvePath, FakeHttpReply::json(200, R"({"code":0,"data":{"org":[" "]}})"));
    EXPECT_THROW(test::await(client({ closedPortBase(), other.url(QStringLiteral("/doc/")) })
                                 .resolveUrl(QStringLiteral("a"))),
        DocUploadException);
    DocUploadClient::Options none;
    none.baseUrls = {};
    EXPECT_THROW(test::await(DocUploadClient(none).resolveUrl(QStringLiteral("a"))), DocUploadException);
}

TEST(DocUploadFormTest, SafeNamesAndMediaTypes)
{
    // Quotes and line breaks are removed wherever they stand, then outer spaces are trimmed. A
    // name with nothing left becomes "file", so the part header is never given an empty name;
    // Chinese characters are kept.
    const struct {
        const char* in;
        const char* out;
    } names[] = { { "a\"b\r\nc.pdf", "abc.pdf" }, { " \" \r\n ", "file" }, { " 报告.pdf ", "报告.pdf" },
        { "\xEF\xBB\xBF a.pdf\xE3\x80\x80", "a.pdf" } };
    for (const auto& c : names)
        EXPECT_EQ(DocUploadClient::safeFileName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    // A type passes with exactly one slash and plain text on both sides. Parameters, an empty
    // half, a second slash or a non-ASCII letter turn it into the general binary type.
    const struct {
        const char* in;
        const char* out;
    } types[] = {
        { "image/png", "image/png" },
        { "application/vnd.ms-excel", "application/vnd.ms-excel" },
        { "image/png; charset=x", "application/octet-stream" },
        { "image/", "application/octet-stream" },
        { "/png", "application/octet-stream" },
        { "a/b/c", "application/octet-stream" },
        { "图/png", "application/octet-stream" },
        { "", "application/octet-stream" },
    };
    for (const auto& c : types)
        EXPECT_EQ(DocUploadClient::safeMime(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    EXPECT_EQ(DocUploadClient::defaultBaseUrls().size(), 3);
    for (const QUrl& url : DocUploadClient::defaultBaseUrls()) {
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        EXPECT_TRUE(url.path().endsWith(QStringLiteral("/doc/")));
    }
}

// The text depends on the failure code, because the user's next step differs: pick another file,
// wait and check the chat, or try again.
TEST(DocUploadFailureTextTest, TextsByCode)
{
    const struct {
        // The arguments are code, stage, ambiguity, HTTP status and service code. The last two may
        // be left out, and the two rejected cases differ just in the service code, which is added
        // to the text when present.
        DocUploadException error;
        const char* text;
    } cases[] = {
        { { QStringLiteral("doc_upload_md5_failed"), std::nullopt, false }, "本机文件无法读取，请重新选择" },
        { { QStringLiteral("doc_upload_too_large"), std::nullopt, false }, "文件超过 100MB 上限" },
        { { QStringLiteral("doc_upload_ambiguous"), QStringLiteral("upload"), true },
            "上传结果未知，请稍后在会话里确认，勿立即重试" },
        { { QStringLiteral("doc_upload_rejected"), QStringLiteral("upload"), false, 200 }, "文档服务拒绝了该文件" },
        { { QStringLiteral("doc_upload_rejected"), QStringLiteral("upload"), false, 200, QStringLiteral("1001") },
            "文档服务拒绝了该文件（服务码 1001）" },
        { { QStringLiteral("doc_upload_missing_id"), QStringLiteral("upload"), false }, "文档服务返回异常，请稍后重试" },
        { { QStringLiteral("doc_resolve_failed"), QStringLiteral("resolve"), false },
            "文件已上传，但地址解析失败，请稍后重试" },
        { { QStringLiteral("doc_upload_not_started"), std::nullopt, false }, "上传失败，请稍后重试" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(docUploadFailureText(c.error), QString::fromUtf8(c.text)) << c.error.code().toStdString();
    // An exception of another type gets the same general text as a code without its own wording.
    EXPECT_EQ(docUploadFailureText(FileSystemError(QStringLiteral("x"))), QStringLiteral("上传失败，请稍后重试"));
    // A cancellation made this way has no stage, and the printed form leaves the field out instead
    // of showing it empty.
    EXPECT_EQ(DocUploadException::cancelled().toString(),
        QStringLiteral("DocUploadException(code=doc_upload_cancelled ambiguous=false)"));
}

} // namespace
} // namespace pelican
