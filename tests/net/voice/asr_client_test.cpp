/*
 * Runs a speech-to-text client against a local fake HTTP server and compares its results, request
 * bytes and log lines with fixed expectations. The fixture writes a small recording to a temporary
 * directory; tests pass its path to transcribe and await an AsrResult. Failures come back as
 * result values rather than exceptions, so they are compared with AsrResult::failure. The
 * time-limit tests put a FakeClock in place before the request starts, wait until the exchange has
 * reached a known point, and then move the clock by hand.
 */
#include "auth/identity/hub_config.h"
#include "core/http_client.h"
#include "log/log.h"
#include "net/voice/asr_client.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <QFile>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using test::FakeClock;
using test::FakeHttpReply;
using test::FakeHttpServer;
using test::TempDir;

const QString kAsrPath = QStringLiteral("/api/v1/create-meeting/transcribe");
const QString kAsrTestToken = QStringLiteral("asr-secret-7f3a");

class AsrClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // logsMention searches whatever lines are pending, so lines left by an earlier test could
        // satisfy or spoil its checks.
        Log::resetForTesting();
        // The tail needs its explicit length of 6 because it holds a NUL, where a plain C string
        // would end. Its CR LF and two dashes look like the start of a multipart delimiter, yet
        // must arrive as ordinary data.
        wav = QByteArrayLiteral("RIFF\x24\0\0\0WAVEfmt ") + QByteArray("\r\n--\0\xff", 6);
        path = dir.filePath(QStringLiteral("voice-1.wav"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(wav);
    }

    AsrClient client(const QString& token = kAsrTestToken) const
    {
        // The root address ends in a slash and kAsrPath begins with one, so the last character is
        // cut to leave a single slash where they join.
        QString base = server.url(QStringLiteral("/")).toString();
        base.chop(1);
        return AsrClient(base, token);
    }

    bool logsMention(const QString& part) const
    {
        for (const auto& line : Log::pendingLines()) {
            if (line.contains(part))
                return true;
        }
        return false;
    }

    FakeHttpServer server;
    TempDir dir;
    QByteArray wav;
    QString path;
};

// The length is cut to whole seconds, 20 s are added and the sum is capped at 90 s: 10900 ms gives
// 10 + 20 = 30 s, and 75000 ms gives 95, so 90 s. An unknown or negative length counts as zero.
TEST(AsrClientLimitsTest, WholeSecondsPlusTwentyAtMostNinety)
{
    const QList<std::pair<std::optional<qint64>, qint64>> cases = {
        { std::nullopt, 20000 },
        { 0, 20000 },
        { 999, 20000 },
        { 10900, 30000 },
        { 60000, 80000 },
        { 70000, 90000 },
        { 75000, 90000 },
        { -5000, 20000 },
    };
    // An unknown length is printed as -1 on a failure, a value no row uses as a real length.
    for (const auto& [length, limit] : cases)
        EXPECT_EQ(AsrClient::timeoutMsFor(length), limit) << length.value_or(-1);
}

TEST(AsrClientBodyTest, MultipartBytesAreExact)
{
    // A delimiter line puts two dashes before the boundary, so its own four become six; the
    // closing one also ends in two more.
    const QByteArray boundary = AsrClient::boundaryAt(1767294245123456);
    EXPECT_EQ(boundary, "----compassVoice1767294245123456");
    // Audio that itself ends in CR LF shows that the body still adds its own CR LF before the
    // closing delimiter.
    const QByteArray audio("\x00\x01\r\n", 4);
    const QByteArray expected = "------compassVoice1767294245123456\r\n"
                                "Content-Disposition: form-data; name=\"audio_format\"\r\n"
                                "\r\n"
                                "wav\r\n"
                                "------compassVoice1767294245123456\r\n"
                                "Content-Disposition: form-data; name=\"sample_rate\"\r\n"
                                "\r\n"
                                "16000\r\n"
                                "------compassVoice1767294245123456\r\n"
                                "Content-Disposition: form-data; name=\"file\"; filename=\"voice.wav\"\r\n"
                                "Content-Type: audio/wav\r\n"
                                "\r\n"
        + audio
        + "\r\n"
          "------compassVoice1767294245123456--\r\n";
    EXPECT_EQ(AsrClient::requestBody(audio, boundary), expected);
}

TEST_F(AsrClientTest, PostsTheRecordingWithTokenAndLength)
{
    // The boundary is built from the current time, so the clock is frozen before the request to
    // make the boundary predictable below.
    FakeClock clock;
    server.route("POST", kAsrPath, FakeHttpReply::json(200, R"({"text":"  打开文件  "})"));
    HubConfig hub;
    hub.asrBaseUrl = server.url(QStringLiteral("/")).toString().chopped(1);
    hub.asrToken = kAsrTestToken;
    // The blanks around the text are trimmed, leaving four characters. The len=4 in the log counts
    // those characters, not their UTF-8 bytes.
    const auto result = test::await(AsrClient::forHub(hub)->transcribe(path, 3500));
    EXPECT_EQ(result, AsrResult::success(QStringLiteral("打开文件")));

    ASSERT_EQ(server.requestCount(), 1);
    const auto request = server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kAsrPath);
    EXPECT_EQ(request.header("X-Mock-Token"), kAsrTestToken.toUtf8());
    const QByteArray boundary = AsrClient::boundaryAt(FakeClock::kDefaultStart);
    EXPECT_EQ(request.header("Content-Type"), "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(request.header("Content-Length"), QByteArray::number(AsrClient::requestBody(wav, boundary).size()));
    ASSERT_EQ(request.parts.size(), 3);
    // Parts are told apart by name, and the last branch fails for a name other than file. Their
    // order is pinned by MultipartBytesAreExact instead.
    for (const auto& part : request.parts) {
        if (part.name == "audio_format") {
            EXPECT_EQ(part.data, "wav");
        } else if (part.name == "sample_rate") {
            EXPECT_EQ(part.data, "16000");
        } else {
            EXPECT_EQ(part.name, "file");
            EXPECT_EQ(part.fileName, QStringLiteral("voice.wav"));
            EXPECT_EQ(part.contentType, "audio/wav");
            EXPECT_EQ(part.data, wav);
        }
    }
    EXPECT_TRUE(logsMention(QStringLiteral("[asr] transcribe ok len=4")));
    EXPECT_FALSE(logsMention(kAsrTestToken));
}

TEST_F(AsrClientTest, AnswersBecomeResults)
{
    struct Case {
        const char* name;
        FakeHttpReply reply;
        AsrResult expected;
    };
    // Blank text is an outcome of its own, not a failure. Even 201 is refused, whatever its body
    // says. A missing text member gives the format message, while a text of the wrong type ends as
    // FormatError, like broken JSON. The oversized body is one byte past the limit, and C3 28 is
    // invalid because C3 must be followed by a continuation byte.
    const QList<Case> cases = {
        { "empty text", FakeHttpReply::json(200, R"({"text":""})"), AsrResult::nothingRecognised() },
        { "blank text", FakeHttpReply::json(200, R"({"text":" \n "})"), AsrResult::nothingRecognised() },
        { "status 500", FakeHttpReply::json(500, R"({"text":"x"})"),
            AsrResult::failure(QStringLiteral("转写服务返回 500")) },
        { "status 201", FakeHttpReply::json(201, R"({"text":"x"})"),
            AsrResult::failure(QStringLiteral("转写服务返回 201")) },
        { "no text member", FakeHttpReply::json(200, R"({"result":"x"})"),
            AsrResult::failure(QStringLiteral("转写响应格式异常")) },
        { "not an object", FakeHttpReply::json(200, R"(["x"])"),
            AsrResult::failure(QStringLiteral("转写响应格式异常")) },
        { "text of another kind", FakeHttpReply::json(200, R"({"text":5})"),
            AsrResult::failure(QStringLiteral("转写失败：FormatError")) },
        { "bad JSON", FakeHttpReply::json(200, R"({"text":)"),
            AsrResult::failure(QStringLiteral("转写失败：FormatError")) },
        { "invalid UTF-8", FakeHttpReply::json(200, QByteArray("{\"text\":\"\xC3\x28\"}")),
            AsrResult::failure(QStringLiteral("转写失败：FormatError")) },
        { "oversized", FakeHttpReply::json(200, QByteArray(AsrClient::kMaxAnswerBytes + 1, ' ')),
            AsrResult::failure(QStringLiteral("转写失败：FormatError")) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("POST", kAsrPath, c.reply);
        EXPECT_EQ(test::await(client().transcribe(path, std::nullopt)), c.expected);
    }
    EXPECT_TRUE(logsMention(QStringLiteral("[asr] transcribe failed: FormatError")));
    EXPECT_FALSE(logsMention(kAsrTestToken));
}

TEST_F(AsrClientTest, WithoutConfigurationOrFileNothingIsSent)
{
    // The route would answer a request sent by mistake, and the server would count it, so the
    // final count of 0 shows that each call stopped before the network.
    server.route("POST", kAsrPath, FakeHttpReply::json(200, R"({"text":"x"})"));
    EXPECT_EQ(test::await(client(QString()).transcribe(path, 1000)),
        AsrResult::failure(QStringLiteral("语音服务未配置")));
    EXPECT_EQ(test::await(AsrClient(QString(), kAsrTestToken).transcribe(path, 1000)),
        AsrResult::failure(QStringLiteral("语音服务未配置")));
    EXPECT_EQ(test::await(AsrClient::forHub(HubConfig {})->transcribe(path, 1000)),
        AsrResult::failure(QStringLiteral("语音服务未配置")));
    // Here the configuration is complete and the recording is missing, which gives the general
    // failure text with the error kind instead of the unconfigured one.
    EXPECT_EQ(test::await(client().transcribe(dir.filePath(QStringLiteral("gone.wav")), 1000)),
        AsrResult::failure(QStringLiteral("转写失败：StateError")));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AsrClientTest, UnreachableServiceIsATransportFailure)
{
    QString base;
    {
        // This server ends with the block, leaving a well-formed address where nothing listens any
        // more.
        FakeHttpServer gone;
        base = gone.url(QStringLiteral("/")).toString();
        base.chop(1);
    }
    EXPECT_EQ(test::await(AsrClient(base, kAsrTestToken).transcribe(path, 1000)),
        AsrResult::failure(QStringLiteral("转写失败：HttpException")));
    EXPECT_TRUE(logsMention(QStringLiteral("[asr] transcribe failed: HttpException")));
}

TEST_F(AsrClientTest, HeldAnswerTimesOutAtTheLengthLimit)
{
    FakeClock clock;
    server.route("POST", kAsrPath, FakeHttpReply::json(200, R"({"text":"late"})").held());
    bool done = false;
    AsrResult result;
    // Everything comes in as a parameter because parameters live in the coroutine's frame, while
    // captures would die with the temporary lambda. The two pointers refer to locals of the test,
    // which outlive the task.
    auto waiting = [](AsrClient asr, QString file, bool* flag, AsrResult* out) -> Task<> {
        auto t = asr.transcribe(file, 10900);
        *out = co_await std::move(t);
        *flag = true;
    }(client(), path, &done, &result);
    // The connect limit is the earliest timer at first. It has to be gone before the clock moves,
    // or the jump below would fire it instead of the limit under test.
    const qint64 socketBound = clock.nowMicros() + AsrClient::kSocketConnectTimeoutMs * 1000;
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The client hears that the request went out on its network thread's time, maybe after the server has it.
    ASSERT_TRUE(test::runUntil([&] { return clock.nextDueMicros() != socketBound; }));
    // A 10900 ms recording allows 30000 ms, so the request must still be open after 29999 and end
    // with the next millisecond.
    clock.advance(29999);
    EXPECT_FALSE(done);
    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    EXPECT_EQ(result, AsrResult::failure(QStringLiteral("转写超时，请重试")));
    EXPECT_TRUE(logsMention(QStringLiteral("[asr] transcribe failed: TimeoutException")));
    server.release();
}

TEST_F(AsrClientTest, SlowBodyHasTheLimitAgainFromTheHead)
{
    FakeClock clock;
    // Two holds split the answer: the first release lets the head and the first chunk out, and the
    // second chunk stays back so that the body stalls.
    server.route("POST", kAsrPath,
        FakeHttpReply::chunked({ QByteArrayLiteral("{\"te"), QByteArrayLiteral("xt\":\"x\"}") },
            QByteArrayLiteral("application/json"))
            .held()
            .heldBetweenChunks());
    bool done = false;
    AsrResult result;
    auto waiting = [](AsrClient asr, QString file, bool* flag, AsrResult* out) -> Task<> {
        auto t = asr.transcribe(file, std::nullopt);
        *out = co_await std::move(t);
        *flag = true;
    }(client(), path, &done, &result);
    const qint64 startedAt = clock.nowMicros();
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The head uses up 5 s of its 20 s. The body then gets a full 20 s of its own, which puts the
    // new deadline at 5 + 20 = 25 s after the start.
    clock.advance(5000);
    server.release();
    // The head has arrived once the body's own limit replaced the first one.
    ASSERT_TRUE(test::runUntil([&] { return clock.nextDueMicros() == startedAt + 25000000; }));
    clock.advance(19999);
    EXPECT_FALSE(done);
    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    EXPECT_EQ(result, AsrResult::failure(QStringLiteral("转写超时，请重试")));
    server.release();
}

} // namespace
} // namespace pelican
