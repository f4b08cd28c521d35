/*
 * Runs VodHttpClientTransport against a local fake HTTP server and checks the statuses, headers,
 * body bytes and failures that come out. Tests script a route, start a call, and either await it
 * or hold the reply back until a timeout, abort or cancel ends it. With a held reply they first
 * pump the event loop until the server reports one waiting request, so the interruption meets a
 * request that really went out. Failures are reduced to text, so one comparison covers type, code,
 * stage and ambiguity.
 */
#include "core/task_timeout.h"
#include "media/upload/im_upload_cancel_token.h"
#include "media/upload/vod_http_client_transport.h"
#include "media/upload/vod_upload_exception.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// The failure a transport call ends with, by kind.
template <typename T> QString vodTransportFailureOf(Task<T>&& task)
{
    // Awaiting rethrows the task's failure here. Handlers are tried in order, so the
    // std::exception one must stay last; placed earlier it would reduce the failures derived from
    // it to a bare type name.
    try {
        test::await(std::move(task));
    } catch (const VodRequestNotEstablished& e) {
        return e.toString();
    } catch (const TimeoutError& e) {
        return u"TimeoutError("_s + e.message() + u')';
    } catch (const VodUploadException& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return exceptionTypeName(e);
    }
    return u"<no failure>"_s;
}

// Members are destroyed in reverse order, so the server outlives the transport that talks to it.
struct VodTransportTest : ::testing::Test {
    test::FakeHttpServer server { test::FakeHttpServer::Scheme::Http, test::FakeHttpServer::BodyMode::Raw };
    VodHttpClientTransport transport { VodUploadTimeouts {} };
    test::TempDir dir;

    QString writeFile(qint64 size)
    {
        const QString path = dir.filePath(u"clip.mp4"_s);
        QFile file(path);
        // ASSERT_TRUE returns without a value and would not compile in a function that returns a
        // path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray bytes(size, '\0');
        // The bytes run 0, 7, 14 and wrap at 251 (i = 36 gives 252 % 251 = 1). That cycle does not
        // line up with power-of-two block sizes, so swapped or repeated blocks of such sizes
        // change the hash.
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char(i * 7 % 251);
        file.write(bytes);
        // The QFile flushes and closes as it leaves scope, so the caller gets the path of a fully
        // written file.
        return path;
    }
    // The bytes argument is the length the request promises and is not compared with the file
    // here, which lets a test promise more than the file holds.
    VodPutRequest put(const QString& path, qint64 bytes, std::shared_ptr<ImUploadCancelToken> token = {})
    {
        VodPutRequest r;
        r.uri = server.url(u"/obj/key.mp4"_s);
        r.contentType = u"video/mp4"_s;
        r.bytes = bytes;
        r.authorization = u"q-sign-algorithm=sha1&q-ak=AK"_s;
        r.securityToken = u"tok"_s;
        r.filePath = path;
        r.cancelToken = std::move(token);
        return r;
    }
    static QUrl closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        // Read before close(), because a server that is not listening reports port 0. Closing then
        // leaves an address where connections are refused.
        const quint16 port = probe.serverPort();
        probe.close();
        return QUrl(u"http://127.0.0.1:"_s + QString::number(port) + u"/x"_s);
    }
};

TEST_F(VodTransportTest, ReturnsARedirectAsItsStatusAndFollowsNothing)
{
    server.route("GET", u"/sign"_s, FakeHttpReply::redirect(302, "/elsewhere"));
    const VodHttpAnswer answer = test::await(transport.get(server.url(u"/sign"_s), {}));
    EXPECT_EQ(answer.status, 302);
    // A followed redirect would have made a second request.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(VodTransportTest, PostsJsonWithItsExactLength)
{
    server.route("POST", u"/v3/index.php"_s, FakeHttpReply::json(200, R"({"code":0})"));
    // The two Chinese characters take six bytes in UTF-8, so a length counted in characters would
    // come out four short.
    const QByteArray body = R"({"signature":"s","videoName":"视频"})";
    const VodHttpAnswer answer = test::await(
        transport.postJson(server.url(u"/v3/index.php?Action=ApplyUploadUGC"_s), body, {}));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, u"{\"code\":0}"_s);
    const auto request = server.lastRequest();
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json; charset=utf-8"));
    EXPECT_EQ(request.header("content-length"), QByteArray::number(body.size()));
    EXPECT_EQ(request.body, body);
}

TEST_F(VodTransportTest, TellsANeverEstablishedRequestFromOtherFailures)
{
    const QUrl nowhere = closedPort();
    EXPECT_EQ(vodTransportFailureOf(transport.get(nowhere, {})), u"VodRequestNotEstablished()"_s);
    const QString path = writeFile(1000);
    VodPutRequest request = put(path, 1000);
    request.uri = nowhere;
    EXPECT_EQ(vodTransportFailureOf(transport.putStream(request, {})), u"VodRequestNotEstablished()"_s);

    // These two bytes are not valid UTF-8. The answer did arrive, so the failure must be about its
    // format and not about the connection.
    server.route("GET", u"/bytes"_s, FakeHttpReply::text(200, "\xff\xfe"));
    EXPECT_EQ(vodTransportFailureOf(transport.get(server.url(u"/bytes"_s), {})), u"FormatError"_s);
}

TEST_F(VodTransportTest, AControlRequestWithoutAnswerEndsAfter15Seconds)
{
    test::FakeClock clock;
    server.route("GET", u"/sign"_s, FakeHttpReply::json(200, "{}").held());
    // Taken before the call while the fake clock stands still, so a 15 second timer set by the
    // call falls due at exactly this value, in microseconds.
    const qint64 deadline = clock.nowMicros() + 15000 * 1000;
    auto task = transport.get(server.url(u"/sign"_s), {});
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The connection bound ends once the client hears the request went out, on its network thread's time.
    ASSERT_TRUE(test::runUntil([&] { return clock.nextDueMicros() >= deadline; }));
    // 14999 ms leaves the call pending and one more ends it, which pins the bound to the
    // millisecond.
    clock.advance(14999);
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    EXPECT_EQ(vodTransportFailureOf(std::move(task)), u"TimeoutError(vod_control)"_s);
}

TEST_F(VodTransportTest, AnAbortEndsTheAwaitedRequestWithItsFailure)
{
    server.route("GET", u"/sign"_s, FakeHttpReply::json(200, "{}").held());
    VodAbort abort;
    // The transport hands its abort function out through this hook; the test keeps it to use once
    // the request is waiting at the server.
    auto task = transport.get(server.url(u"/sign"_s), [&abort](VodAbort a) { abort = std::move(a); });
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    ASSERT_TRUE(abort);
    abort();
    EXPECT_EQ(vodTransportFailureOf(std::move(task)),
        u"VodUploadException(code=vod_request_aborted stage=control ambiguous=false)"_s);
}

TEST_F(VodTransportTest, StreamsThePutWithItsHeadersAndExactLength)
{
    const qint64 size = 300000;
    const QString path = writeFile(size);
    server.route("PUT", u"/obj/key.mp4"_s, FakeHttpReply::text(200, "ok"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Hashed from the file itself, to compare with what the server received without keeping a
    // second copy of the body.
    const QByteArray md5 = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
    std::vector<qint64> progress;
    VodPutRequest request = put(path, size);
    request.onProgress = [&progress](qint64 sent, qint64 total) {
        EXPECT_EQ(total, 300000);
        progress.push_back(sent);
    };
    EXPECT_EQ(test::await(transport.putStream(request, {})), 200);
    const auto record = server.lastRequest();
    EXPECT_EQ(record.method, QByteArray("PUT"));
    EXPECT_EQ(record.header("content-type"), QByteArray("video/mp4"));
    EXPECT_EQ(record.header("authorization"), QByteArray("q-sign-algorithm=sha1&q-ak=AK"));
    EXPECT_EQ(record.header("x-cos-security-token"), QByteArray("tok"));
    EXPECT_EQ(record.header("content-length"), QByteArray::number(size));
    // The body must go out under its declared length and not in chunked form.
    EXPECT_FALSE(record.hasHeader("transfer-encoding"));
    EXPECT_EQ(record.receivedBytes, size);
    EXPECT_EQ(record.bodyMd5, md5);
    // Stops the test here when nothing was reported, since back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), size);
}

TEST_F(VodTransportTest, ACancelAbortsTheRunningPut)
{
    const QString path = writeFile(1000);
    server.route("PUT", u"/obj/key.mp4"_s, FakeHttpReply::text(200, "ok").held());
    const auto token = std::make_shared<ImUploadCancelToken>();
    auto task = transport.putStream(put(path, 1000, token), {});
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // Cancelling through the token gives its own code and no stage, unlike the abort hook, which
    // reports vod_request_aborted.
    token->cancel();
    EXPECT_EQ(vodTransportFailureOf(std::move(task)),
        u"VodUploadException(code=vod_upload_cancelled ambiguous=false)"_s);
}

TEST_F(VodTransportTest, AFileThatShrankFailsAsDrift)
{
    const QString path = writeFile(1000);
    server.route("PUT", u"/obj/key.mp4"_s, FakeHttpReply::text(200, "ok"));
    // The request promises 2000 bytes and the file holds 1000, so the stream runs dry halfway.
    // That has to surface as drift even though the route is scripted to answer 200.
    EXPECT_EQ(vodTransportFailureOf(transport.putStream(put(path, 2000), {})),
        u"VodUploadException(code=vod_put_length_drift stage=put ambiguous=true)"_s);
}

} // namespace
} // namespace pelican
