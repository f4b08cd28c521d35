/*
 * Drives ScribeVoiceComposeModel from press to idle with a fake microphone, two local servers and
 * a fake clock. When the socket opens, text frames build the sentence, release() sends "stop", and
 * the sentence is submitted once the server closes or the stop wait runs out. When the upgrade is
 * refused, the PCM goes to a WAV file in the temp folder, which is posted for transcription and
 * then deleted. Timed steps need clock.advance(); everything else is waited for with runUntil.
 */
#include "core/ws_connection.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_voice_compose.h"
#include "support/fake_clock.h"
#include "support/fake_ws_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "scribe_test_support.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

/// The microphone of the tests: the test pushes the PCM.
class FakeVoiceMicrophone : public ScribeVoicePcmSource {
public:
    // The fixture and the microphone share this object, because the model owns the microphone. A
    // test can change the permission between two presses and still read the counters later.
    struct Script {
        bool permission = true;
        bool failStart = false;
        int starts = 0;
        bool running = false;
    };
    explicit FakeVoiceMicrophone(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }
    Task<bool> requestPermission() override { co_return m_script->permission; }
    void start() override
    {
        // Counted before the failure check, so a start that throws is counted too.
        ++m_script->starts;
        if (m_script->failStart)
            throw StateError(u"device busy"_s);
        m_script->running = true;
    }
    void stop() override { m_script->running = false; }

private:
    std::shared_ptr<Script> m_script;
};

class ScribeVoiceComposeTest : public ::testing::Test {
protected:
    /// The AI base on the socket server, or on the HTTP server where the upgrade is refused.
    void makeModel(bool socketServer)
    {
        // Both bases are loopback http addresses. What differs is who answers: the socket server
        // takes the upgrade, while the plain HTTP server refuses it and so forces the WAV
        // fallback.
        ScribeHostInputs hosts = test::scribeLoopbackHosts(server);
        hosts.aiBase = socketServer ? QUrl(u"http://127.0.0.1:%1/api/v1/scribe-app/"_s.arg(ws.port()))
                                    : server.url(test::kScribeAiPath);
        // The lambda reads `current` at each call, so a test can make the session stale after the
        // client is built.
        client = std::make_unique<ScribeClient>(u"sess-1"_s, QUrl(u"https://127.0.0.1/vantor/api.do"_s),
            [this] { return current; }, u"staff:42"_s, hosts);
        auto microphone = std::make_unique<FakeVoiceMicrophone>(mic);
        // Taken before the move below hands the microphone to the model. The raw pointer is valid
        // only as long as that model lives.
        micSource = microphone.get();
        model = std::make_unique<ScribeVoiceComposeModel>(*client, std::move(microphone),
            [this](QString sentence) -> Task<> {
                submitted.append(sentence);
                co_return;
            });
    }
    void holdUntilListening()
    {
        model->press();
        ASSERT_TRUE(test::runUntil([&] { return model->isListening(); }));
    }
    bool idleAgain()
    {
        return test::runUntil([&] { return model->isIdle(); });
    }
    // Emits the signal as the device would; the length is in bytes, not samples.
    void pcm(int bytes) { Q_EMIT micSource->pcm(QByteArray(bytes, '\x01')); }

    test::FakeClock clock;
    test::FakeHttpServer server;
    test::FakeWsServer ws;
    bool current = true;
    std::shared_ptr<FakeVoiceMicrophone::Script> mic = std::make_shared<FakeVoiceMicrophone::Script>();
    ScribeVoicePcmSource* micSource = nullptr;
    std::unique_ptr<ScribeClient> client;
    // Declared after the client, the servers and the clock. Members are destroyed in reverse
    // order, so the model goes before the client it was given.
    std::unique_ptr<ScribeVoiceComposeModel> model;
    QStringList submitted;
};

TEST_F(ScribeVoiceComposeTest, FinalThenPartialIsTheSentenceWhenTheServerKeepsTheSocketOpen)
{
    makeModel(true);
    holdUntilListening();
    EXPECT_EQ(model->bubbleText(), ScribeVoiceComposeModel::kListening);
    EXPECT_TRUE(mic->running);
    // The final text replaces this partial, and the next partial starts a new piece: "明天下午" +
    // "三点开会" is the sentence expected below.
    ws.sendText(uR"({"type":"partial","text":"明天"})"_s);
    // A frame that is not JSON is skipped; the frames after it still count.
    ws.sendText(u"not json"_s);
    ws.sendText(uR"({"type":"final","text":"明天下午"})"_s);
    ws.sendText(uR"({"type":"partial","text":"三点开会"})"_s);
    // Frames arrive in order, so seeing the last one means the three before it were handled.
    ASSERT_TRUE(test::runUntil([&] { return model->partialText() == u"三点开会"_s; }));
    EXPECT_EQ(model->bubbleText(), u"明天下午三点开会"_s);

    model->release();
    ASSERT_TRUE(test::runUntil([&] { return ws.received().contains(u"stop"_s); }));
    // The microphone stops at release, but nothing is submitted yet: more text may still come
    // after "stop".
    EXPECT_TRUE(model->isRecognizing());
    EXPECT_FALSE(mic->running);
    EXPECT_TRUE(submitted.isEmpty());
    // The server never closes here, so only the stop wait can end the recognition. The trailing
    // partial then counts as part of the sentence.
    clock.advance(ScribeVoiceComposeModel::kStopWaitMs);
    ASSERT_TRUE(idleAgain());
    EXPECT_EQ(submitted, QStringList { u"明天下午三点开会"_s });
    EXPECT_EQ(model->text(), u"明天下午三点开会"_s);
    EXPECT_TRUE(model->status().isEmpty());
    // After the wait it is the client that closes the socket.
    EXPECT_TRUE(test::runUntil([&] { return !ws.isConnected(); }));
}

TEST_F(ScribeVoiceComposeTest, ServerErrorAndAnEmptyResultAreNotices)
{
    makeModel(true);
    holdUntilListening();
    ws.sendText(uR"({"type":"error","text":"asr down"})"_s);
    // A server error sets the status without ending the recording: release() below still sends
    // "stop".
    ASSERT_TRUE(test::runUntil([&] { return model->status() == ScribeVoiceComposeModel::kServerError; }));
    model->release();
    ASSERT_TRUE(test::runUntil([&] { return ws.received().contains(u"stop"_s); }));
    ws.close(1000, u"done"_s);
    ASSERT_TRUE(idleAgain());
    // With no text at the end, the empty-result notice replaces the server error shown before.
    EXPECT_EQ(model->status(), ScribeVoiceComposeModel::kNothingHeard);
    EXPECT_TRUE(model->bubbleIsNotice());
    EXPECT_TRUE(submitted.isEmpty());
}

TEST_F(ScribeVoiceComposeTest, ReleaseWhileConnectingStopsOnceListening)
{
    makeModel(true);
    model->press();
    EXPECT_TRUE(model->isConnecting());
    EXPECT_EQ(model->bubbleText(), ScribeVoiceComposeModel::kUnderstanding);
    // A release during connecting is kept and carried out once the socket is listening. That is
    // why the microphone still starts once and "stop" is still sent.
    model->release();
    model->press(); // ignored while connecting
    ASSERT_TRUE(test::runUntil([&] { return ws.received().contains(u"stop"_s); }));
    ws.close(1000, u"done"_s);
    ASSERT_TRUE(idleAgain());
    EXPECT_EQ(model->status(), ScribeVoiceComposeModel::kNothingHeard);
    EXPECT_EQ(ws.connectionCount(), 1);
    EXPECT_EQ(mic->starts, 1);
}

TEST_F(ScribeVoiceComposeTest, NinetySecondsStopAsIfReleased)
{
    makeModel(true);
    holdUntilListening();
    ws.sendText(uR"({"type":"final","text":"好"})"_s);
    ASSERT_TRUE(test::runUntil([&] { return model->finalText() == u"好"_s; }));
    // Tests the limit on both sides: one millisecond short of kLimitMs it still listens, and the
    // next millisecond sends "stop" without a release().
    clock.advance(ScribeVoiceComposeModel::kLimitMs - 1);
    EXPECT_TRUE(model->isListening());
    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return ws.received().contains(u"stop"_s); }));
    ws.close(1000, u"done"_s);
    ASSERT_TRUE(idleAgain());
    EXPECT_EQ(submitted, QStringList { u"好"_s });
}

TEST_F(ScribeVoiceComposeTest, RefusedSocketRecordsAWavFileTranscribedOnceAndDeleted)
{
    // The blanks around the reply's text are there to be trimmed before the sentence is submitted.
    server.route("POST", test::kScribeAiPath + u"transcribe"_s, test::scribeOk(R"({"text":" 周五评审 "})"));
    makeModel(false);
    holdUntilListening();
    ASSERT_TRUE(model->fallbackPath());
    const QString path = *model->fallbackPath();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(u"scribe-compose-"_s));
    // Both sides go through QFileInfo, so that two spellings of the temp folder compare equal.
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    pcm(3200);
    model->release();
    ASSERT_TRUE(idleAgain());
    const auto transcribes = server.requests();
    // Counting by path keeps other requests, such as a refused upgrade, out of the number.
    int count = 0;
    for (const auto& r : transcribes)
        count += r.path.endsWith(u"/transcribe"_s) ? 1 : 0;
    EXPECT_EQ(count, 1);
    ASSERT_FALSE(server.lastRequest().parts.isEmpty());
    // A WAV header of 44 bytes plus the 3200 bytes of PCM: 3244 in the upload.
    EXPECT_EQ(server.lastRequest().parts[0].data.size(), 44 + 3200);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(submitted, QStringList { u"周五评审"_s });
}

// With the clock at T, the name for T is taken by the foreign file, so the first recording moves
// on to T+1 and the second to T+2.
TEST_F(ScribeVoiceComposeTest, RecordingsOfOneMicrosecondEachKeepAFileOfTheirOwn)
{
    // The clock stands still: every recording starts in the same microsecond.
    const QString first
        = QDir(QDir::tempPath()).filePath(u"scribe-compose-%1.wav"_s.arg(clock.nowMicros()));
    const QString second
        = QDir(QDir::tempPath()).filePath(u"scribe-compose-%1.wav"_s.arg(clock.nowMicros() + 1));
    const QString third
        = QDir(QDir::tempPath()).filePath(u"scribe-compose-%1.wav"_s.arg(clock.nowMicros() + 2));
    // Another client's recording already holds the first name.
    QFile other(first);
    // NewOnly fails if the file exists, so a leftover from another run stops the test here instead
    // of being overwritten.
    ASSERT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    ASSERT_EQ(other.write("theirs"), 6);
    other.close();
    server.route(
        "POST", test::kScribeAiPath + u"transcribe"_s, test::scribeOk(R"({"text":"问题"})"));
    makeModel(false);
    // Client and model move out together, since makeModel() replaces both members. As locals they
    // are destroyed in reverse order, the model before its client.
    auto earlierClient = std::move(client);
    auto earlier = std::move(model);
    ScribeVoicePcmSource* earlierMic = micSource;
    makeModel(false);
    earlier->press();
    ASSERT_TRUE(test::runUntil([&] { return earlier->isListening(); }));
    holdUntilListening();
    EXPECT_EQ(earlier->fallbackPath(), second);
    EXPECT_EQ(model->fallbackPath(), third);
    // The two recordings get different lengths, so the upload size below shows whose PCM was sent:
    // 44 + 3200, not 44 + 1600.
    Q_EMIT earlierMic->pcm(QByteArray(1600, '\x02'));
    pcm(3200);
    // One ends; the other's file and the other client's stay whole.
    earlier.reset();
    EXPECT_FALSE(QFile::exists(second));
    model->release();
    ASSERT_TRUE(idleAgain());
    ASSERT_FALSE(server.lastRequest().parts.isEmpty());
    EXPECT_EQ(server.lastRequest().parts[0].data.size(), 44 + 3200);
    EXPECT_EQ(submitted, QStringList { u"问题"_s });
    EXPECT_FALSE(QFile::exists(third));
    QFile kept(first);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("theirs"));
    // The temp folder is shared and outlives the test, so the foreign file has to be removed by
    // hand.
    kept.remove();
}

TEST_F(ScribeVoiceComposeTest, FailedTranscribeIsANoticeAndTheFileStillGoes)
{
    server.route("POST", test::kScribeAiPath + u"transcribe"_s, FakeHttpReply::json(500, "oops"));
    makeModel(false);
    holdUntilListening();
    // Copied while recording, to check the file after the model has finished with it.
    const QString path = *model->fallbackPath();
    model->release();
    ASSERT_TRUE(idleAgain());
    EXPECT_FALSE(model->status().isEmpty());
    EXPECT_TRUE(model->bubbleIsNotice());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(submitted.isEmpty());
}

// Three presses that must not reach the server: no permission, a stale session, and a busy model.
// The connection count at the end covers all three.
TEST_F(ScribeVoiceComposeTest, StartFailuresAndBusyLeaveItIdle)
{
    makeModel(true);
    mic->permission = false;
    model->press();
    ASSERT_TRUE(idleAgain());
    EXPECT_EQ(model->status(), ScribeVoiceComposeModel::kNoPermission);

    mic->permission = true;
    current = false;
    model->press();
    ASSERT_TRUE(idleAgain());
    EXPECT_EQ(model->status(), u"账号已切换，请重新打开奥贝笔录"_s);

    current = true;
    model->setBusy(true);
    model->press();
    // While busy, press() does not even begin to connect, and the bubble shows the same text as
    // during connecting.
    EXPECT_FALSE(model->isConnecting());
    EXPECT_EQ(model->bubbleText(), ScribeVoiceComposeModel::kUnderstanding);
    EXPECT_EQ(ws.connectionCount(), 0);
}

TEST_F(ScribeVoiceComposeTest, ClosingWhileListeningDeletesTheFallbackFile)
{
    makeModel(false);
    holdUntilListening();
    const QString path = *model->fallbackPath();
    ASSERT_TRUE(QFile::exists(path));
    // Destroys the model without a release. No event loop turn runs before the check, so the file
    // must be deleted within the destructor.
    model.reset();
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
} // namespace pelican
