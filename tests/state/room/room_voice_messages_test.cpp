/*
 * Tests how voice messages in a room are sent, transcribed and marked as listened to. A recorder
 * that writes a tiny file feeds the real recording controller, whose recordings go to the room's
 * voice object; sent files land in a vector, and the transcript and listen calls go over HTTP to a
 * local fake server. Time comes from a fake clock, so durations and notice timeouts are exact. The
 * shown room and the recalled ids are fixture members that a test can change midway.
 */
#include "state/room/room_voice_messages.h"

#include "auth/tokens/service_token_cache.h"
#include "core/http_client.h"
#include "media/voice/voice_message_recorder.h"
#include "net/im/im_client.h"
#include "net/im/im_message_client.h"
#include "state/shell/transient_notice.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// Stands in for the microphone. It leaves a real file of three bytes at the given path, because
// the code under test looks at the file's existence and size.
class SilentRecorder final : public VoiceMessageRecorder {
public:
    Task<bool> hasPermission() override { co_return true; }
    Task<> start(QString path) override
    {
        m_path = path;
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write("aac");
        co_return;
    }
    Task<std::optional<QString>> stop() override { co_return m_path; }
    Task<> cancel() override { co_return; }

private:
    QString m_path;
};

// A voice row of another sender that is known not to be listened to: voiceListened is set to
// false, which differs from leaving it unset.
RoomChatRow voiceRow(qint64 msgId, qint64 seq = 5)
{
    RoomChatRow row;
    row.msgId = msgId;
    row.seq = seq;
    row.msgType = u"file"_s;
    ImFileMeta meta;
    meta.docId = u"d"_s;
    meta.url = u"https://docs.example/d"_s;
    meta.kind = u"voice"_s;
    meta.durationMs = 3000;
    row.fileMeta = meta;
    row.voiceListened = false;
    return row;
}

class RoomVoiceMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RoomVoiceMessages::Inputs options;
        // The callbacks read the fixture's members when they are called, so a test can switch
        // rooms or recall a message after setup.
        options.shownRoomController = [this]() -> QObject* { return shown; };
        options.sendFile = [this](LocalFile f) { sent.push_back(std::move(f)); };
        options.isRecalled = [this](qint64 id) { return recalled.contains(id); };
        // This connects the options to the message client, so it has to come before they are
        // handed to the voice object.
        RoomVoiceMessages::useVoiceApi(options, &messages);
        VoiceMessageController::Inputs recorderOptions;
        recorderOptions.tempDirectory = [this] { return dir.path(); };
        recorder = std::make_unique<VoiceMessageController>(std::make_unique<SilentRecorder>(), recorderOptions);
        voice = std::make_unique<RoomVoiceMessages>(recorder.get(), options);
    }
    void TearDown() override
    {
        // The voice object was given a plain pointer to the recorder, so it goes first.
        voice.reset();
        recorder.reset();
    }
    VoiceMessageRecording record(qint64 ms)
    {
        // EXPECT is used because ASSERT macros work only in functions that return void.
        EXPECT_TRUE(test::await(recorder->start()));
        clock.advance(ms);
        return *test::await(recorder->stop());
    }
    // Replies are handed out in the order given, one for each request to the path.
    void answer(const QString& path, QList<FakeHttpReply> replies)
    {
        server.routeSequence("POST", u"/im"_s + path, std::move(replies));
    }

    test::FakeClock clock;
    test::TempDir dir;
    test::FakeHttpServer server;
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    // Tokens are made locally, so requestCount() counts just the calls a test causes.
    std::shared_ptr<ServiceTokenCache> tokens
        = std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
              co_return ServiceToken { u"tok"_s, audience, 3600, {} };
          });
    // Its initializer uses server, tokens and http, so it must stay declared after them.
    ImMessageClient messages { ImClient::bearer(server.url(u"/im"_s).toString(), std::nullopt, tokens, http) };
    QObject roomA, roomB;
    QObject* shown = &roomA;
    QSet<qint64> recalled;
    std::vector<LocalFile> sent;
    std::unique_ptr<VoiceMessageController> recorder;
    std::unique_ptr<RoomVoiceMessages> voice;
};

TEST_F(RoomVoiceMessagesTest, ARecordingGoesOnceIntoTheRoomItWasRecordedIn)
{
    const auto recording = record(1500);
    EXPECT_EQ(voice->recordingController(), &roomA);
    voice->queueRecording(recording);
    // Queueing the same recording again must not send it twice.
    voice->queueRecording(recording);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mime, u"audio/mp4"_s);
    EXPECT_EQ(sent[0].kind, u"voice"_s);
    EXPECT_EQ(sent[0].durationMs, 1500);
    EXPECT_TRUE(sent[0].ownedTemporary);
    EXPECT_TRUE(sent[0].name.startsWith(u"voice-"_s));
    // The three bytes are the "aac" that the recorder wrote.
    EXPECT_EQ(sent[0].size, 3);

    const auto moved = record(2000);
    // The room changes between recording and queueing. The recording is tied to the room it was
    // made in, so it is not sent to the other one, and its file is deleted.
    shown = &roomB;
    voice->queueRecording(moved);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_FALSE(QFile::exists(moved.path));
}

TEST_F(RoomVoiceMessagesTest, BadRecordingsAreDroppedWithTheNotice)
{
    auto recording = record(1500);
    QFile::remove(recording.path);
    voice->queueRecording(recording);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(voice->notice()->message(), u"录音失败，请重试"_s);
    // The notice is still there at 5999 ms and gone at 6000.
    clock.advance(5999);
    EXPECT_TRUE(voice->notice()->message());
    clock.advance(1);
    EXPECT_FALSE(voice->notice()->message());

    // Starting again clears a notice that is shown.
    voice->showNotice(u"说话时间太短"_s);
    // record() moves the clock by just 1500 ms, well short of the 6000 above, so it is the new
    // start that clears the notice and not its timeout.
    const auto empty = record(1500);
    EXPECT_FALSE(voice->notice()->message());
    QFile f(empty.path);
    // Opening with Truncate leaves a file of zero bytes. It exists, unlike the one above, but is
    // dropped as well and removed from disk.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.close();
    voice->queueRecording(empty);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(QFile::exists(empty.path));
}

TEST_F(RoomVoiceMessagesTest, TranscriptIsFetchedOnceUntilRetried)
{
    answer(u"/message.transcript"_s, { FakeHttpReply::json(500, R"({"error":"boom"})"),
                                      FakeHttpReply::json(200, R"({"status":"ok","text":"明天见"})") });
    const RoomChatRow row = voiceRow(901);
    ASSERT_TRUE(voice->canShowTranscriptAction(row));
    EXPECT_EQ(voice->transcriptActionLabel(row), u"转文字"_s);
    voice->toggleTranscript(row);
    // The text area opens and the label changes at once, while the request is still running.
    EXPECT_TRUE(voice->isTranscriptShown(row));
    EXPECT_EQ(voice->transcriptActionLabel(row), u"收起文字"_s);
    EXPECT_TRUE(voice->isTranscriptLoading(row));
    ASSERT_TRUE(test::runUntil([&] { return !voice->isTranscriptLoading(row); }));
    EXPECT_TRUE(voice->isTranscriptFailed(row));
    EXPECT_EQ(server.requestCount(), 1);

    // Hiding and showing again must not repeat the failed request. The events are drained so that
    // an unwanted one would have time to be counted.
    voice->toggleTranscript(row);
    voice->toggleTranscript(row);
    test::drainEvents();
    EXPECT_EQ(server.requestCount(), 1);

    // The second argument asks for a retry, which gets past the remembered failure and receives
    // the second reply.
    voice->requestTranscript(row, true);
    ASSERT_TRUE(test::runUntil([&] { return !voice->isTranscriptLoading(row); }));
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_FALSE(voice->isTranscriptFailed(row));
    EXPECT_EQ(voice->transcriptFor(row)->text, u"明天见"_s);
    EXPECT_EQ(server.lastRequest().body, R"({"msg_id":901})");
}

TEST_F(RoomVoiceMessagesTest, ARecallDuringTheFetchKeepsNoTranscript)
{
    answer(u"/message.transcript"_s, { FakeHttpReply::json(200, R"({"status":"ok","text":"机密"})") });
    const RoomChatRow row = voiceRow(902);
    voice->toggleTranscript(row);
    // The recall comes in after the request has started, so the check has to happen when the
    // answer arrives; the text must then be thrown away.
    recalled.insert(902);
    ASSERT_TRUE(test::runUntil([&] { return !voice->isTranscriptLoading(row); }));
    EXPECT_FALSE(voice->transcriptFor(row));
}

TEST_F(RoomVoiceMessagesTest, ListenedMarksAreLocalAtOnceAndReportedOnce)
{
    // The server answers that the message is not listened to. The local mark must survive this, as
    // the last check before the other rows shows.
    answer(u"/message.listen"_s, { FakeHttpReply::json(200, R"({"listened":false})") });
    RoomChatRow row = voiceRow(903);
    EXPECT_TRUE(voice->needsLocalListen(row));
    voice->markListened(row);
    EXPECT_FALSE(voice->needsLocalListen(row));
    ASSERT_TRUE(test::runUntil([&] { return server.requestCount() == 1; }));
    test::drainEvents();
    // The row still says false, so it is the local mark that stops a second report.
    voice->markListened(row);
    test::drainEvents();
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_FALSE(voice->needsLocalListen(row));

    RoomChatRow mine = voiceRow(904);
    mine.mine = true;
    EXPECT_FALSE(voice->needsLocalListen(mine));
    RoomChatRow unknown = voiceRow(905);
    // An unset state means it is not known whether the message was listened to, and then no mark
    // is asked for.
    unknown.voiceListened.reset();
    EXPECT_FALSE(voice->needsLocalListen(unknown));

    // A room switch forgets the local marks. The row itself was never changed, so its false counts
    // again.
    voice->clearForRoomSwitch();
    EXPECT_TRUE(voice->needsLocalListen(row));
}

} // namespace
} // namespace pelican
