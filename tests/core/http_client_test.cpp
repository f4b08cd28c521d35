/*
 * Drives HttpClient against local fake servers and checks both sides: what the server received and
 * what the caller got back. A send or stream call returns a task, which test::await runs to its
 * end; failureKind turns an expected failure into its HttpErrorKind. Time-out tests put a
 * FakeClock in place first, wait until the server holds its reply, and only then advance the time,
 * so that a limit can be checked to the millisecond. Later groups cover streams, cancellation,
 * redirects and bodies read from a file. The last ones separate a connection that never came up
 * from one lost midway.
 */
#include "core/event_stream_reader.h"
#include "core/file_system_error.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/request_scope.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/fake_tls_server.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <stdexcept>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::FakeClock;
using test::FakeHttpReply;
using test::FakeHttpServer;

// Takes the task over, since awaiting it uses it up. Only HttpException is caught, so a failure of
// another type still reaches the test, and a request that succeeds throws here instead of
// returning some kind by accident.
HttpErrorKind failureKind(Task<HttpResponse>&& task)
{
    try {
        test::await(std::move(task));
    } catch (const HttpException& e) {
        return e.kind();
    }
    throw std::runtime_error("request did not fail");
}

class HttpClientTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the client goes before the server it talks to.
    FakeHttpServer server;
    HttpClient client;
};

TEST_F(HttpClientTest, JsonPostRoundTripKeepsHeadersAndBytes)
{
    server.route("POST", u"/api/rooms"_s,
        FakeHttpReply::json(200, R"({"ok":true,"名":"值"})").withHeader("X-Trace", "t-1"));

    auto request = HttpRequest::post(server.url(u"/api/rooms?page=2&q=%E4%BD%A0"_s));
    request.setBearer("tok-123").setHeader("Accept", "application/json");
    // "name" is given before "n" and has to arrive that way, which an alphabetical sort of the
    // keys would break.
    request.setJsonBody(Json { { "name", "你好" }, { "n", 1 }, { "x", 1.5 } });
    const HttpResponse response = test::await(client.send(request));

    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.isSuccess());
    // The reply set "X-Trace" and is asked for "x-trace": header names are matched without regard
    // to case.
    EXPECT_EQ(response.header("x-trace"), "t-1");
    EXPECT_EQ(response.body, R"({"ok":true,"名":"值"})");

    const auto seen = server.lastRequest();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, u"/api/rooms"_s);
    // The query is compared in its escaped form, so a client that decoded or re-encoded it on the
    // way would fail here.
    EXPECT_EQ(seen.query, "page=2&q=%E4%BD%A0");
    EXPECT_EQ(seen.header("authorization"), "Bearer tok-123");
    EXPECT_EQ(seen.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(seen.header("accept"), "application/json");
    // Compact, in key order, non-ASCII as is.
    EXPECT_EQ(seen.body, R"({"name":"你好","n":1,"x":1.5})");
}

TEST_F(HttpClientTest, FormPostSendsEncodedFieldsInOrder)
{
    server.route("POST", u"/api.do"_s, FakeHttpReply::json(200, "{}"));
    auto request = HttpRequest::post(server.url(u"/api.do"_s));
    // The JSON value shows both rules at once: its quotes, braces and colon are percent-escaped,
    // while the space between the two characters becomes "+".
    request.setFormBody(
        { { u"apiKey"_s, u"obn-vantor-auth-me"_s }, { u"jsonParam"_s, uR"({"a":"你 好"})"_s } });
    test::await(client.send(request));

    const auto seen = server.lastRequest();
    EXPECT_EQ(seen.header("content-type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(
        seen.body, "apiKey=obn-vantor-auth-me&jsonParam=%7B%22a%22%3A%22%E4%BD%A0+%E5%A5%BD%22%7D");
}

TEST(FormEncodeTest, KeepsUnreservedAndEscapesTheRest)
{
    // A space turns into "+", so a real plus must become %2B or the two could not be told apart.
    // Escapes work on UTF-8 bytes, which is why "é" yields two of them, %C3%A9. A null string
    // encodes to nothing.
    const struct {
        QString in;
        QByteArray out;
    } cases[] = {
        { u"AZaz09-._~"_s, "AZaz09-._~" },
        { u"a b+c"_s, "a+b%2Bc" },
        { u"k=v&x%"_s, "k%3Dv%26x%25" },
        { u"\n/é"_s, "%0A%2F%C3%A9" },
        { QString(), "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(formEncode(c.in), c.out) << c.in.toStdString();
}

TEST_F(HttpClientTest, MultipartPartsArriveAsSent)
{
    server.route("POST", u"/upload"_s, FakeHttpReply::json(200, "{}"));
    // The explicit length of 8 is needed because the data begins with a zero byte, which would
    // otherwise end the literal at once. The CR LF and two dashes look like the start of a part
    // delimiter and must come through as data.
    const QByteArray binary("\x00\x01\r\n--\xff\xfe", 8);
    auto request = HttpRequest::post(server.url(u"/upload"_s));
    request.setMultipartBody({
        { "meta", R"({"kind":"图片"})", {}, "application/json" },
        { "file", binary, u"报告.png"_s, "image/png" },
        { "note", "plain", {}, {} },
    });
    test::await(client.send(request));

    const auto seen = server.lastRequest();
    EXPECT_TRUE(seen.header("content-type").startsWith("multipart/form-data; boundary="));
    // Counted before the parts go into the hash, where two parts of the same name would collapse
    // into one.
    ASSERT_EQ(seen.parts.size(), 3);
    QHash<QByteArray, test::FakeHttpRecord::Part> parts;
    for (const auto& p : seen.parts)
        parts.insert(p.name, p);
    EXPECT_EQ(parts["meta"].data, R"({"kind":"图片"})");
    EXPECT_EQ(parts["meta"].contentType, "application/json");
    EXPECT_EQ(parts["file"].data, binary);
    EXPECT_EQ(parts["file"].fileName, u"报告.png"_s);
    EXPECT_EQ(parts["file"].contentType, "image/png");
    EXPECT_EQ(parts["note"].data, "plain");
    EXPECT_TRUE(parts["note"].fileName.isEmpty());
}

// The caller decides what a 404 or 503 means. The status, the headers and the body all have to
// survive, since Retry-After, for example, is of use only with a failed status.
TEST_F(HttpClientTest, ErrorStatusesAreResponsesNotFailures)
{
    for (const int status : { 400, 401, 403, 404, 409, 429, 500, 503 }) {
        server.route("GET", u"/s"_s,
            FakeHttpReply::json(status, R"({"err":1})").withHeader("Retry-After", "120"));
        const HttpResponse response
            = test::await(client.send(HttpRequest::get(server.url(u"/s"_s))));
        EXPECT_EQ(response.status, status);
        EXPECT_FALSE(response.isSuccess());
        EXPECT_EQ(response.header("retry-after"), "120") << status;
        EXPECT_EQ(response.body, R"({"err":1})") << status;
    }
}

TEST_F(HttpClientTest, ConnectionRefusedIsConnectFailure)
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Closing the listener then leaves a port number
    // where the connection is refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const QUrl url(u"http://127.0.0.1:%1/x"_s.arg(port));
    EXPECT_EQ(failureKind(client.send(HttpRequest::get(url))), HttpErrorKind::Connect);
}

TEST_F(HttpClientTest, BodyShorterThanContentLengthIsProtocolFailure)
{
    // An answer that ends before its declared length must fail, not pass as a complete but shorter
    // body.
    server.route("GET", u"/file"_s, FakeHttpReply::broken(QByteArray(1000, 'x'), 500));
    EXPECT_EQ(failureKind(client.send(HttpRequest::get(server.url(u"/file"_s)))),
        HttpErrorKind::Protocol);
}

TEST_F(HttpClientTest, RangeHeaderIsSentAndPartialAnswerRead)
{
    // Both ends are part of the range, so 100 to 199 asks for a hundred bytes. Without an end the
    // header stops at the dash and asks for the rest.
    const struct {
        qint64 start;
        std::optional<qint64> end;
        QByteArray header;
    } cases[] = { { 100, 199, "bytes=100-199" }, { 5, std::nullopt, "bytes=5-" } };
    for (const auto& c : cases) {
        server.route("GET", u"/blob"_s,
            FakeHttpReply::text(206, "part", "application/octet-stream")
                .withHeader("Content-Range", "bytes 100-103/9000"));
        auto request = HttpRequest::get(server.url(u"/blob"_s));
        request.setRange(c.start, c.end);
        // The second case asks from byte 5 and is still answered with Content-Range 100-103, which
        // send passes on without objection. Comparing the two is left to the caller.
        const HttpResponse response = test::await(client.send(request));
        EXPECT_EQ(response.status, 206);
        EXPECT_EQ(response.body, "part");
        const auto seen = server.lastRequest();
        EXPECT_EQ(seen.header("range"), c.header);
        // Offsets count bytes of the stored content, so a compressed answer would make the range
        // meaningless.
        EXPECT_EQ(seen.header("accept-encoding"), "identity");
    }
    // A bad range is refused while the request is being built, before anything is sent: an end
    // before the start, or a negative start.
    HttpRequest request;
    EXPECT_THROW(request.setRange(10, 9), ArgumentError);
    EXPECT_THROW(request.setRange(-1), ArgumentError);
}

// --- time-outs on the fake clock ---

TEST_F(HttpClientTest, ConnectTimeoutAbortsAndMessageHidesSecrets)
{
    FakeClock clock;
    server.route("GET", u"/slow"_s, FakeHttpReply::json(200, "{}").held());
    auto request = HttpRequest::get(server.url(u"/slow?token=secret-q"_s));
    request.setBearer("secret-h");
    request.connectTimeoutMs = 3000;
    auto task = client.send(request);
    // By now the server has the request and is holding the reply. The connect time-out therefore
    // also covers the wait for the answer's head, and running out there is Timeout, not Connect.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));

    // 2999 ms leaves the request running and one more reaches the limit of 3000, so the limit
    // fires at its exact value.
    clock.advance(2999);
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    try {
        test::await(std::move(task));
        FAIL() << "no time-out";
    } catch (const HttpException& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
        EXPECT_TRUE(e.message().contains(u"/slow"_s));
        // The query token and the bearer both contain "secret", so one check covers both, while
        // the path stays in the message to help find the request.
        EXPECT_FALSE(e.message().contains(u"secret"_s));
    }
}

// One row for each kind of limit that can end a stream after its head. All times are in
// milliseconds, and 0 turns a limit off, so each row leaves only one of the response and idle
// limits active.
struct StreamTimeoutCase {
    const char* name;
    qint64 connectMs;
    qint64 responseMs;
    qint64 idleMs;
    qint64 firesAfterMs; // counted from the first chunk
};

// TEST_P needs a fixture that also carries the parameter; inheriting both ways keeps the server
// and client of the plain tests.
class HttpStreamTimeoutTest : public HttpClientTest,
                              public ::testing::WithParamInterface<StreamTimeoutCase> { };

TEST_P(HttpStreamTimeoutTest, FiresOnTheFakeClockAfterHeaders)
{
    const auto& c = GetParam();
    FakeClock clock;
    server.route("GET", u"/events"_s,
        FakeHttpReply::sse({ "data: 1\n\n", "data: 2\n\n" }).heldBetweenChunks());
    auto request = HttpRequest::get(server.url(u"/events"_s));
    request.connectTimeoutMs = c.connectMs;
    request.responseTimeoutMs = c.responseMs;
    request.idleTimeoutMs = c.idleMs;
    QList<QByteArray> chunks;
    auto task = client.stream(request, [&](QByteArray chunk) { chunks.append(chunk); });
    // No fake time passes before the first chunk is in, so both limits can be counted from here
    // although the response limit may have started earlier.
    ASSERT_TRUE(test::runUntil([&] { return !chunks.isEmpty() && server.waiting() == 1; }));

    // Past the connect time-out: the headers are in, so it no longer applies.
    clock.advance(c.firesAfterMs - 1);
    // In the idle row 3999 ms have passed here, well over the connect limit of 1000, and the
    // stream is still alive.
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    EXPECT_EQ(failureKind(std::move(task)), HttpErrorKind::Timeout);
    // The chunk that arrived before the time-out was delivered and stays delivered; the failure
    // only tells that no more will come.
    EXPECT_EQ(chunks, QList<QByteArray> { "data: 1\n\n" });
}

// The last argument names each case after its row, so a failure reads as "idle" or "response"
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Kinds, HttpStreamTimeoutTest,
    ::testing::Values(StreamTimeoutCase { "idle", 1000, 0, 4000, 4000 },
        StreamTimeoutCase { "response", 1000, 6000, 0, 6000 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, IdleTimerRestartsOnEachChunk)
{
    FakeClock clock;
    server.route("GET", u"/events"_s, FakeHttpReply::sse({ "a", "b", "c" }).heldBetweenChunks());
    auto request = HttpRequest::get(server.url(u"/events"_s));
    request.responseTimeoutMs = 0;
    request.idleTimeoutMs = 1000;
    QList<QByteArray> chunks;
    auto task = client.stream(request, [&](QByteArray chunk) { chunks.append(chunk); });
    // Three chunks have two gaps of 900 ms. Together that is 1800, beyond the idle limit of 1000,
    // so the stream can finish only if each chunk starts the count afresh.
    for (int i = 1; i <= 2; ++i) {
        // The chunk must have reached the callback before time moves on, or the 900 ms would be
        // added to the previous gap.
        ASSERT_TRUE(test::runUntil([&] { return chunks.size() == i && server.waiting() == 1; }));
        clock.advance(900);
        server.release();
    }
    const HttpResponse response = test::await(std::move(task));
    EXPECT_EQ(response.status, 200);
    // On success the bytes went to the callback alone and the response holds no second copy.
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_EQ(chunks, (QList<QByteArray> { "a", "b", "c" }));
}

TEST_F(HttpClientTest, BodyLimitRunsFromTheHeadThroughEveryChunk)
{
    FakeClock clock;
    server.route(
        "GET", u"/events"_s, FakeHttpReply::sse({ "a", "b", "c" }).held().heldBetweenChunks());
    auto request = HttpRequest::get(server.url(u"/events"_s));
    // Must stay above the 400 ms spent waiting for the head below, or this limit would end the
    // request first.
    request.connectTimeoutMs = 500;
    request.responseTimeoutMs = 0;
    request.idleTimeoutMs = 0;
    request.bodyTimeoutMs = 1000;
    QList<QByteArray> chunks;
    auto task = client.stream(request, [&](QByteArray chunk) { chunks.append(chunk); });
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The wait for the head is not counted.
    clock.advance(400);
    server.release();
    ASSERT_TRUE(test::runUntil([&] { return chunks.size() == 1 && server.waiting() == 1; }));
    clock.advance(600);
    server.release();
    ASSERT_TRUE(test::runUntil([&] { return chunks.size() == 2 && server.waiting() == 1; }));
    // 600 and 399 make 999 ms since the head, and the next one reaches the limit of 1000. Chunk
    // "b" came in between without restarting the count, which is how this limit differs from the
    // idle one.
    clock.advance(399);
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    EXPECT_EQ(failureKind(std::move(task)), HttpErrorKind::Timeout);
    EXPECT_EQ(chunks, (QList<QByteArray> { "a", "b" }));
}

// --- streams ---

TEST_F(HttpClientTest, SseLinesSplitAcrossChunksComeOutWhole)
{
    // "你" is E4 BD A0: the first chunk ends inside it, the second inside a CRLF.
    server.route("POST", u"/chat"_s,
        FakeHttpReply::sse(
            { "event: delta\ndata: \xe4\xbd", "\xa0\xe5\xa5\xbd\r", "\n\r\ndata: [DONE]\n\n" })
            .heldBetweenChunks());
    // One reader serves the whole stream, because it has to carry the half character and the open
    // line ending from one chunk to the next.
    EventStreamReader reader({});
    QStringList lines;
    int chunks = 0;
    auto request = HttpRequest::post(server.url(u"/chat"_s));
    request.setJsonBody(Json::object());
    auto task = client.stream(request, [&](QByteArray chunk) {
        ++chunks;
        lines.append(reader.push(chunk).lines);
    });
    // Three chunks need two releases. Waiting for each one before releasing the next keeps the
    // server's pieces from arriving joined together, which would hide the splits.
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(test::runUntil([&] { return chunks == i && server.waiting() == 1; }));
        server.release();
    }
    test::await(std::move(task));
    EXPECT_EQ(chunks, 3);
    // The empty entries are the blank lines that end each event. A CR and LF split between chunks
    // count as one line ending; taken as two they would add another empty line.
    EXPECT_EQ(lines, (QStringList { u"event: delta"_s, u"data: 你好"_s, u""_s, u"data: [DONE]"_s, u""_s }));
    // The stream ended with a line break, so no unfinished line is left over for finish to return.
    EXPECT_FALSE(reader.finish().has_value());
}

// Callers of stream can treat each chunk as event data: the body of an error answer never goes
// through the callback but is collected in the response.
TEST_F(HttpClientTest, StreamOfErrorStatusKeepsBodyInResponse)
{
    server.route("GET", u"/events"_s, FakeHttpReply::json(401, R"({"code":401})"));
    int calls = 0;
    const HttpResponse response = test::await(
        client.stream(HttpRequest::get(server.url(u"/events"_s)), [&](QByteArray) { ++calls; }));
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.body, R"({"code":401})");
    EXPECT_EQ(calls, 0);
}

TEST_F(HttpClientTest, ThrowingChunkCallbackAbortsAndRethrows)
{
    server.route("GET", u"/events"_s, FakeHttpReply::sse({ "a", "b" }).heldBetweenChunks());
    // The second chunk stays held, so the task can end only because the exception aborts the
    // request. It comes out with its own type and not wrapped in an HttpException.
    auto task = client.stream(HttpRequest::get(server.url(u"/events"_s)),
        [](QByteArray) { throw FormatError(u"bad event"_s); });
    EXPECT_THROW(test::await(std::move(task)), FormatError);
}

TEST_F(HttpClientTest, HeadComesBeforeTheChunksAndForErrorsToo)
{
    server.route("GET", u"/file"_s,
        FakeHttpReply::text(200, "0123456789", "application/octet-stream")
            .withHeader("X-Build", "58"));
    QList<QByteArray> events;
    const HttpResponse response = test::await(client.streamWithHead(
        HttpRequest::get(server.url(u"/file"_s)),
        [&](const HttpResponse& head) {
            // The head is told before any of the body has been read, so only the status, headers
            // and URL are of use in it.
            EXPECT_TRUE(head.body.isEmpty());
            events.append("head " + QByteArray::number(head.status) + ' '
                + head.header("content-length") + ' ' + head.header("x-build"));
        },
        [&](QByteArray chunk) { events.append(chunk); }));
    EXPECT_EQ(response.status, 200);
    // The network may cut the ten bytes into any number of chunks. The test asks for at least one
    // after the head and joins them before comparing.
    ASSERT_GE(events.size(), 2);
    EXPECT_EQ(events.first(), "head 200 10 58");
    EXPECT_EQ(events.mid(1).join(), "0123456789");

    // An error status shows its head too, and its body stays in the response, not in chunks.
    server.route("GET", u"/missing"_s, FakeHttpReply::text(404, "gone"));
    QList<int> heads;
    int chunks = 0;
    const HttpResponse missing = test::await(client.streamWithHead(
        HttpRequest::get(server.url(u"/missing"_s)),
        [&](const HttpResponse& head) { heads.append(head.status); },
        [&](QByteArray) { ++chunks; }));
    EXPECT_EQ(missing.body, "gone");
    EXPECT_EQ(heads, QList<int>{ 404 });
    EXPECT_EQ(chunks, 0);
}

// A caller can turn down an answer by its head, by its declared length for example, before a
// single body byte reaches it.
TEST_F(HttpClientTest, ThrowingHeadCallbackAbortsBeforeAnyChunk)
{
    server.route("GET", u"/file"_s, FakeHttpReply::text(200, "0123456789"));
    int chunks = 0;
    auto task = client.streamWithHead(
        HttpRequest::get(server.url(u"/file"_s)),
        [](const HttpResponse&) { throw RangeError(u"too large"_s); },
        [&](QByteArray) { ++chunks; });
    EXPECT_THROW(test::await(std::move(task)), RangeError);
    EXPECT_EQ(chunks, 0);
}

// --- cancellation ---

TEST_F(HttpClientTest, AbortAllResumesLaterWithAbortedAndScopeStaysUsable)
{
    RequestScope scope;
    server.route("GET", u"/slow"_s, FakeHttpReply::json(200, "{}").held());
    server.route("GET", u"/fast"_s, FakeHttpReply::json(200, "{}"));
    auto task = client.send(HttpRequest::get(server.url(u"/slow"_s)), &scope);
    // Waiting until the server holds the request makes sure that the abort meets one really under
    // way.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    EXPECT_EQ(scope.count(), 1);

    scope.abortAll();
    // Never resumed inside the aborting call (it may be its owner's destructor).
    EXPECT_FALSE(task.isReady());
    // Awaiting lets the event loop run, and only there does the task resume with Aborted.
    EXPECT_EQ(failureKind(std::move(task)), HttpErrorKind::Aborted);
    EXPECT_EQ(scope.count(), 0);

    // abortAll ends what is running and no more: the same scope takes a new request afterwards.
    // After dispose that is no longer so, as the next test shows.
    EXPECT_EQ(
        test::await(client.send(HttpRequest::get(server.url(u"/fast"_s)), &scope)).status, 200);
}

TEST_F(HttpClientTest, DisposedOrDestroyedScopeAbortsItsRequests)
{
    server.route("GET", u"/slow"_s, FakeHttpReply::json(200, "{}").held());
    auto scope = std::make_unique<RequestScope>();
    auto first = client.send(HttpRequest::get(server.url(u"/slow"_s)), scope.get());
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The task outlives its scope and must still finish with Aborted instead of hanging or
    // reaching back into the destroyed scope.
    scope.reset();
    EXPECT_EQ(failureKind(std::move(first)), HttpErrorKind::Aborted);

    // A disposed scope refuses from the start: a request given to it afterwards fails as Aborted,
    // just as one cut off midway does.
    RequestScope disposed;
    disposed.dispose();
    EXPECT_EQ(failureKind(client.send(HttpRequest::get(server.url(u"/slow"_s)), &disposed)),
        HttpErrorKind::Aborted);
}

TEST_F(HttpClientTest, DestroyingClientOnSharedManagerAbortsItsRequests)
{
    // The manager lives on after the client, so its destruction cannot be what ends the request.
    // The client has to abort its own.
    QNetworkAccessManager shared;
    auto own = std::make_unique<HttpClient>(&shared);
    server.route("GET", u"/slow"_s, FakeHttpReply::json(200, "{}").held());
    auto task = own->send(HttpRequest::get(server.url(u"/slow"_s)));
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    own.reset();
    EXPECT_EQ(failureKind(std::move(task)), HttpErrorKind::Aborted);
}

// --- redirects ---

TEST_F(HttpClientTest, RedirectIsReturnedUnlessAsked)
{
    server.route("GET", u"/old"_s, FakeHttpReply::redirect(302, "/new"));
    server.route("GET", u"/new"_s, FakeHttpReply::json(200, "new"));
    const HttpResponse response = test::await(client.send(HttpRequest::get(server.url(u"/old"_s))));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.header("location"), "/new");
    // A count of one proves that /new was never asked for; the caller gets the 302 and its
    // Location to act on.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(HttpClientTest, FollowedRedirectKeepsBearerOnlyOnTheSameOrigin)
{
    FakeHttpServer other;
    other.route("GET", u"/there"_s, FakeHttpReply::json(200, "there"));
    server.route("GET", u"/here"_s, FakeHttpReply::json(200, "here"));
    // The target differs in port as well as in host name, so it is another origin even though both
    // servers run on this machine.
    server.route("GET", u"/cross"_s,
        FakeHttpReply::redirect(302, other.localhostUrl(u"/there"_s).toEncoded()));
    // This Location is only a path and has to be resolved against the URL of the request that was
    // redirected.
    server.route("GET", u"/same"_s, FakeHttpReply::redirect(301, "/here"));

    auto request = HttpRequest::get(server.url(u"/cross"_s));
    request.setBearer("tok");
    request.setHeader("X-Device", "d1");
    request.followRedirects = true;
    HttpResponse response = test::await(client.send(request));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "there");
    // The response carries the URL of the last hop, not the one first asked for.
    EXPECT_EQ(response.url.path(), u"/there"_s);
    // Only the credential is held back from the other origin; an ordinary header such as X-Device
    // still goes along.
    EXPECT_FALSE(other.lastRequest().hasHeader("Authorization"));
    EXPECT_EQ(other.lastRequest().header("x-device"), "d1");

    // The same request object is used again and its bearer is still sent, so leaving it out for
    // the other origin did not change the caller's request.
    request.url = server.url(u"/same"_s);
    response = test::await(client.send(request));
    EXPECT_EQ(response.body, "here");
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer tok");
}

TEST_F(HttpClientTest, SeeOtherTurnsPostIntoGet)
{
    server.route("POST", u"/submit"_s, FakeHttpReply::redirect(303, "/result"));
    server.route("GET", u"/result"_s, FakeHttpReply::json(200, "done"));
    auto request = HttpRequest::post(server.url(u"/submit"_s));
    request.setJsonBody(Json { { "a", 1 } });
    request.followRedirects = true;
    EXPECT_EQ(test::await(client.send(request)).body, "done");
    // With the body gone its Content-Type has to go too, or the GET would describe content it does
    // not carry.
    const auto seen = server.lastRequest();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_TRUE(seen.body.isEmpty());
    EXPECT_FALSE(seen.hasHeader("Content-Type"));
}

TEST_F(HttpClientTest, StreamedHeadsOfFollowedHopsAreToldApart)
{
    server.route("GET", u"/a"_s, FakeHttpReply::redirect(301, "/b"));
    server.route("GET", u"/b"_s, FakeHttpReply::redirect(307, "/file"));
    server.route("GET", u"/file"_s, FakeHttpReply::text(200, "0123456789"));
    server.route("GET", u"/nowhere"_s, FakeHttpReply::text(302, "no location"));
    // Each row lists the heads in the order they are told and whether each one was followed. A 302
    // without a Location leads nowhere, so it counts as the final answer even with following
    // switched on.
    const struct {
        const char16_t* path;
        bool follow;
        QList<QPair<int, bool>> heads; // status, followed
    } cases[] = {
        { u"/a", true, { { 301, true }, { 307, true }, { 200, false } } },
        { u"/a", false, { { 301, false } } },
        { u"/nowhere", true, { { 302, false } } },
    };
    for (const auto& c : cases) {
        auto request = HttpRequest::get(server.url(QString::fromUtf16(c.path)));
        request.followRedirects = c.follow;
        QList<QPair<int, bool>> heads;
        const HttpResponse response = test::await(client.streamWithHead(
            request,
            [&](const HttpResponse& head) {
                // The head callback runs for every hop. A caller that wants only the final head
                // passes its own follow setting and the head to isFollowedRedirect and skips those
                // that give true.
                heads.append({ head.status, isFollowedRedirect(request.followRedirects, head) });
            },
            [](QByteArray) {}));
        EXPECT_EQ(heads, c.heads) << QString::fromUtf16(c.path).toStdString() << c.follow;
        EXPECT_EQ(response.status, c.heads.last().first);
    }
}

TEST_F(HttpClientTest, RedirectLoopStopsAfterFiveHops)
{
    server.route("GET", u"/loop"_s, FakeHttpReply::redirect(302, "/loop"));
    auto request = HttpRequest::get(server.url(u"/loop"_s));
    request.followRedirects = true;
    EXPECT_EQ(failureKind(client.send(request)), HttpErrorKind::Redirect);
    // The first request and five followed hops make six. The redirect in the sixth answer is the
    // one that fails.
    EXPECT_EQ(server.requestCount(), 6);
}

// A redirect must never take a request from TLS to plain text, where its headers and body
// would travel readable.
TEST(HttpClientTlsTest, RedirectFromHttpsToHttpIsRefused)
{
    FakeHttpServer plain;
    plain.route("GET", u"/open"_s, FakeHttpReply::json(200, "{}"));
    test::FakeTlsServer tls;
    // The answer is written out by hand so that a TLS server can point to a plain http address.
    tls.setAnswer("HTTP/1.1 302 Found\r\nLocation: " + plain.url(u"/open"_s).toEncoded()
        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    QNetworkAccessManager manager;
    // The manager has to accept the test server's certificate before the client uses it, or the
    // handshake would fail and no redirect would be seen.
    tls.trustOn(manager);
    HttpClient client(&manager);

    auto request = HttpRequest::get(tls.url(u"/secure"_s));
    request.setBearer("tok");
    // Sent first with following off. Once this passes, the failure below can only come from the
    // redirect and not from the TLS setup.
    EXPECT_EQ(test::await(client.send(request)).status, 302) << "the TLS exchange itself works";
    request.followRedirects = true;
    EXPECT_EQ(failureKind(client.send(request)), HttpErrorKind::Redirect);
    EXPECT_EQ(tls.requestCount(), 2);
    // The refusal comes before the next hop is sent, so the plain server sees no request at all.
    EXPECT_EQ(plain.requestCount(), 0);
}

// --- bodies streamed from a file ---

class HttpFileBodyTest : public ::testing::Test {
protected:
    // Raw mode lets the tests compare the received body byte for byte, including the pieces placed
    // around the file.
    FakeHttpServer server { FakeHttpServer::Scheme::Http, FakeHttpServer::BodyMode::Raw };
    HttpClient client;
    test::TempDir dir;

    QString writeFile(const QByteArray& bytes) { return dir.writeFile(u"body.bin"_s, bytes); }

    static QByteArray pattern(qint64 size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        // The values repeat every 251 bytes, which does not divide the piece sizes used here. Byte
        // 0 is 3 while byte 4096 is 61, so a piece sent twice or out of place changes the content
        // and not just the length.
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char((i * 7 + 3) % 251);
        return bytes;
    }

    // The body is shared with the request, so a test can keep its own pointer and send the same
    // body again.
    HttpRequest upload(std::shared_ptr<HttpFileBody> body, const QString& path = u"/up"_s)
    {
        auto request = HttpRequest::post(server.url(path));
        request.setHeader("Content-Type", "application/x-test");
        request.fileBody = std::move(body);
        return request;
    }
};

TEST_F(HttpFileBodyTest, StreamsHeadFileAndTailWithExactLengthReportingEachPiece)
{
    const QByteArray content = pattern(10000);
    auto body = std::make_shared<HttpFileBody>();
    body->head = "HEAD-";
    // The file is longer than the declared length on purpose: fileLength decides how much is sent,
    // and the extra text must not appear.
    body->filePath = writeFile(content + "ignored beyond the declared length");
    body->fileLength = content.size();
    body->tail = "-TAIL";
    body->chunkBytes = 4096;
    QList<std::pair<qint64, qint64>> reports;
    body->onPiece = [&](qint64 sent, qint64 total) { reports.append({ sent, total }); };
    server.route("POST", u"/up"_s, FakeHttpReply::json(201, R"({"ok":1})"));

    const HttpResponse response = test::await(client.send(upload(body)));
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, R"({"ok":1})");

    const QByteArray expected = "HEAD-" + content + "-TAIL";
    const auto seen = server.lastRequest();
    EXPECT_EQ(seen.body, expected);
    EXPECT_EQ(seen.receivedBytes, expected.size());
    EXPECT_EQ(seen.header("content-length"), QByteArray::number(expected.size()));
    // The length is known beforehand as 5 + 10000 + 5 = 10010, so it is announced in
    // Content-Length and no chunked transfer is needed.
    EXPECT_FALSE(seen.hasHeader("transfer-encoding"));
    EXPECT_EQ(seen.header("content-type"), "application/x-test");

    const qint64 total = expected.size();
    // Head and tail are pieces of their own and the sent count includes them: 5, 4101, 8197,
    // 10005, 10010. The third file piece is just the remaining 1808 bytes.
    const QList<std::pair<qint64, qint64>> pieces { { 5, total }, { 5 + 4096, total },
        { 5 + 8192, total }, { 5 + 10000, total }, { total, total } };
    EXPECT_EQ(reports, pieces);
}

TEST_F(HttpFileBodyTest, ReportThatThrowsAbortsWithItsOwnFailure)
{
    auto body = std::make_shared<HttpFileBody>();
    body->filePath = writeFile(pattern(1 << 20));
    body->fileLength = 1 << 20;
    body->chunkBytes = 64 * 1024;
    int reports = 0;
    body->onPiece = [&](qint64, qint64) {
        // A mebibyte in pieces of 64 KiB makes sixteen, so a throw at the third report leaves most
        // of the upload undone. The count stays at three because no report follows the throw.
        if (++reports == 3)
            throw std::domain_error("stop here");
    };
    server.route("POST", u"/up"_s, FakeHttpReply::json(200, "{}"));
    EXPECT_THROW(test::await(client.send(upload(body))), std::domain_error);
    EXPECT_EQ(reports, 3);
}

TEST_F(HttpFileBodyTest, FileShorterThanDeclaredFailsAsFileSystemError)
{
    auto body = std::make_shared<HttpFileBody>();
    body->filePath = writeFile(pattern(100));
    // Content-Length already promises 200 bytes and the file can give only 100. The fault lies
    // with the local file, so the failure is a FileSystemError and not an HTTP one.
    body->fileLength = 200;
    server.route("POST", u"/up"_s, FakeHttpReply::json(200, "{}"));
    EXPECT_THROW(test::await(client.send(upload(body))), FileSystemError);

    // A copy is changed here, so the body object of the earlier request keeps its path.
    body = std::make_shared<HttpFileBody>(*body);
    body->filePath = dir.filePath(u"missing.bin"_s);
    EXPECT_THROW(test::await(client.send(upload(body))), FileSystemError);
}

TEST_F(HttpFileBodyTest, GoesOnAFreshConnectionNotTheSharedManagersOwn)
{
    // The shared manager would send everything to a proxy that does not exist.
    QNetworkAccessManager shared;
    shared.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, 1));
    HttpClient onShared(&shared);
    auto body = std::make_shared<HttpFileBody>();
    // A body may consist of a head alone: no file is named and its length stays at the default.
    body->head = "x";
    server.route("POST", u"/up"_s, FakeHttpReply::json(200, "{}"));
    // Only a connection that bypasses the shared manager's proxy can reach the server, so the 200
    // is the proof.
    EXPECT_EQ(test::await(onShared.send(upload(body))).status, 200);
    EXPECT_EQ(server.lastRequest().body, "x");

    auto both = upload(body);
    // A request has one body, so bytes and a file body together are refused as a caller's mistake.
    // Following redirects with a file body is refused in the same way.
    both.body = "also";
    EXPECT_THROW(test::await(onShared.send(both)), ArgumentError);
    auto redirecting = upload(body);
    redirecting.followRedirects = true;
    EXPECT_THROW(test::await(onShared.send(redirecting)), ArgumentError);
}

TEST_F(HttpFileBodyTest, AnswerLongerThanTheBoundIsProtocolFailure)
{
    server.route("POST", u"/up"_s, FakeHttpReply::json(200, QByteArray(5000, 'a')));
    auto body = std::make_shared<HttpFileBody>();
    body->head = "x";
    auto request = upload(body);
    // The bound is inclusive: 5000 bytes fail against 4096 and pass against exactly 5000.
    request.maxBodyBytes = 4096;
    EXPECT_EQ(failureKind(client.send(request)), HttpErrorKind::Protocol);
    request.maxBodyBytes = 5000;
    EXPECT_EQ(test::await(client.send(request)).body.size(), 5000);
}

// A listener whose connections hang: TCP completes, nothing is ever answered.
class SilentListener {
public:
    // A constructor cannot use ASSERT, which returns from the function, so a failed listen is
    // recorded with EXPECT.
    SilentListener() { EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0)); }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

TEST(HttpConnectKindsTest, SocketConnectTimeoutIsNeverConnected)
{
    FakeClock clock;
    SilentListener silent;
    HttpClient client;
    // TLS never completes on a silent peer: the connection is not up.
    auto request = HttpRequest::get(QUrl(u"https://127.0.0.1:%1/x"_s.arg(silent.port())));
    // Only the limit on setting up the connection is under test, so the wait for the head is
    // switched off with 0.
    request.socketConnectTimeoutMs = 10000;
    request.connectTimeoutMs = 0;
    auto task = client.send(request);
    // The timers must be set before time moves, because one set after the advance would count from
    // the later time.
    ASSERT_TRUE(test::runUntil([&] { return clock.pendingTimers() >= 2; }));
    clock.advance(9999);
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    // Running out of time here is reported as Connect, unlike the connect time-out above, since no
    // request can have reached the server yet.
    EXPECT_EQ(failureKind(std::move(task)), HttpErrorKind::Connect);
}

TEST_F(HttpClientTest, SocketConnectBoundEndsOnceTheRequestWentOut)
{
    FakeClock clock;
    server.route("GET", u"/slow"_s, FakeHttpReply::json(200, "{}").held());
    auto request = HttpRequest::get(server.url(u"/slow"_s));
    request.socketConnectTimeoutMs = 1000;
    request.connectTimeoutMs = 0;
    auto task = client.send(request);
    // The clock has not moved since send, so this is the moment the socket limit would fire: now
    // plus 1000 ms, in microseconds.
    const qint64 socketBound = clock.nowMicros() + 1000 * 1000;
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The client hears that the request went out on its network thread's time, maybe after the server has it.
    ASSERT_TRUE(test::runUntil([&] { return clock.nextDueMicros() != socketBound; }));
    // Five times the socket limit goes by without effect, because that limit ended when the
    // request went out.
    clock.advance(5000);
    EXPECT_FALSE(task.isReady());
    server.release();
    EXPECT_EQ(test::await(std::move(task)).status, 200);
}

TEST_F(HttpClientTest, TheSentHeadBoundCountsFromTheWrittenRequest)
{
    FakeClock clock;
    server.route("GET", u"/slow"_s, FakeHttpReply::json(200, "{}").held());
    auto request = HttpRequest::get(server.url(u"/slow"_s));
    request.connectTimeoutMs = 0;
    request.responseTimeoutMs = 0;
    request.idleTimeoutMs = 0;
    request.sentHeadTimeoutMs = 30000;
    auto task = client.send(request);
    // Time that passes before the client hears the request went out is not the head's.
    clock.advance(20000);
    // The count starts only once the client knows the request is written. Without this wait the
    // advance could run before the timer exists and add nothing to it.
    ASSERT_TRUE(
        test::runUntil([&] { return server.waiting() == 1 && clock.pendingTimers() >= 1; }));
    // Counting the earlier 20000, nearly 50 seconds have passed on the clock by now, yet the limit
    // of 30 is not reached.
    clock.advance(29999);
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    EXPECT_EQ(failureKind(std::move(task)), HttpErrorKind::Timeout);
    server.release();

    // A head in time ends the bound: the body may then take longer.
    server.route("GET", u"/ok"_s, FakeHttpReply::json(200, "{}"));
    request.url = server.url(u"/ok"_s);
    EXPECT_EQ(test::await(client.send(request)).status, 200);
    // The finished request must leave no timer behind that could still fire.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// Accepts, reads what arrives until `cutAfter` bytes, then drops the connection unanswered.
class CuttingListener : public QObject {
public:
    // The count runs over all connections together, and the threshold is checked after each read,
    // so somewhat more than cutAfter may have been received when the cut comes.
    explicit CuttingListener(qint64 cutAfter)
        : m_cutAfter(cutAfter)
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                m_received += socket->readAll().size();
                // abort closes the socket at once without an answer, so the client sees its
                // connection break while it is still sending.
                if (m_received >= m_cutAfter)
                    socket->abort();
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    qint64 received() const { return m_received; }

private:
    QTcpServer m_server;
    qint64 m_cutAfter;
    qint64 m_received = 0;
};

TEST_F(HttpFileBodyTest, ConnectionCutAfterTheRequestBeganIsLostNotConnect)
{
    CuttingListener cutting(64 * 1024);
    auto body = std::make_shared<HttpFileBody>();
    // At 4 MiB the file is far larger than the 64 KiB cut, so the cut falls within the upload and
    // not after its end.
    body->filePath = writeFile(pattern(4 << 20));
    body->fileLength = 4 << 20;
    auto request = HttpRequest::post(QUrl(u"http://127.0.0.1:%1/up"_s.arg(cutting.port())));
    request.fileBody = body;
    // Lost means the server may already have acted on part of the request, whereas Connect means
    // it never got any. A caller deciding whether to send again needs that difference.
    EXPECT_EQ(failureKind(client.send(request)), HttpErrorKind::Lost);
    EXPECT_GE(cutting.received(), 64 * 1024);

    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closed = probe.serverPort();
    probe.close();
    // The same request now goes to a port where nothing listens, so only the moment of failure
    // differs between the two results.
    request.url = QUrl(u"http://127.0.0.1:%1/up"_s.arg(closed));
    EXPECT_EQ(failureKind(client.send(request)), HttpErrorKind::Connect);
}

} // namespace
} // namespace pelican
