/*
 * Runs the whole scribe runtime, from session to gateway upload, on a loopback server with fake
 * recorder, uploader and duration probe. The runtime is process-wide: each test configures it,
 * opens it for a session, and the fixture closes it and clears the configuration before the next
 * one. Work reaches it by direct calls, by commands on the app channel and by a periodic sweep
 * that the fake clock sets off. Drafts should leave the queue once both the document upload and
 * the gateway call succeed, and survive every failure on the way.
 */
#include "activity/activity_registry.h"
#include "core/files.h"
#include "core/json_object.h"
#include "core/platform_paths.h"
#include "scribe/scribe_queue.h"
#include "scribe/scribe_recorder.h"
#include "scribe/scribe_runtime.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"

#include <QDir>
#include <QFileInfo>

#include "scribe_test_support.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// Holds everything the runtime's configuration points to, so these members have to outlive the
// runtime opened in a test.
class ScribeRuntimeTest : public ::testing::Test {
protected:
    ScribeRuntimeTest()
    {
        ScribeRuntimeConfig config;
        config.channels = &channels;
        config.hosts = test::scribeLoopbackHosts(server);
        // The script pointer is copied into the factory, so every recorder made by it reports to
        // the same counters.
        config.recorder = [script = script] { return std::make_unique<test::FakeAudioRecorder>(script); };
        config.probe = std::make_shared<test::FakeDurationProbe>();
        config.uploader = [this](ScribeUploaderSettings settings) {
            // Keeps the settings that the runtime worked out from the session, so a test can check
            // them, and hands back the shared fake.
            uploaderSettings = settings;
            return uploader;
        };
        config.activities = &registry;
        ScribeRuntime::configure(config);
        // By default every gateway call succeeds with id 9; a test calls gateway() again to change
        // the answer partway through.
        gateway(test::scribeOk(R"({"id":9})"));
    }
    ~ScribeRuntimeTest() override
    {
        // The runtime has to close first, while the channels, registry and server are still there.
        // Clearing the configuration afterwards keeps this fixture's pointers from reaching the
        // next test.
        if (const auto runtime = ScribeRuntime::current())
            closeAndWait(*runtime);
        ScribeRuntime::configure({});
    }

    void gateway(FakeHttpReply reply) { server.route("POST", test::kScribeGatewayPath, std::move(reply)); }
    std::shared_ptr<ScribeRuntime> open(const StoredAppSession& session)
    {
        // The callback reads the fixture's flag each time it is asked, so a test can make the
        // session stale after opening.
        return test::await(ScribeRuntime::open(session, [this] { return current; }));
    }
    StoredAppSession session(const QString& sub = u"staff:42"_s, const QString& app = u"sess-1"_s) const
    {
        return test::scribeSession(server.url(test::kScribeGatewayPath), sub, app);
    }
    static void closeAndWait(ScribeRuntime& runtime)
    {
        const SharedFuture<> closed = runtime.close();
        // ASSERT needs a function returning void and cannot stand in a destructor, which is why
        // the wait is a helper. If it fails, it leaves this helper and not the calling test.
        ASSERT_TRUE(test::runUntil([&] { return closed.isFinished(); }));
    }
    int uploadsToGateway() const
    {
        int count = 0;
        // Matches the word anywhere in a request body. The fake uploader never touches the server,
        // so with it in place the matches come from gateway calls.
        for (const auto& request : server.requests())
            count += request.body.contains("upload") ? 1 : 0;
        return count;
    }
    CodecValue command(const QString& method, CodecValue args)
    {
        // Enters through the registered channel handler, as a command from the platform side does,
        // and returns the handler's answer.
        return test::await(channels.invokeOnApp(ScribeRuntime::kChannel, method, std::move(args)));
    }

    test::FakeClock clock;
    test::FakeHttpServer server { test::FakeHttpServer::Scheme::Https };
    test::TempDir root;
    // Sends the platform directories into the temporary root, which is declared before it and so
    // outlives it.
    PlatformPathsOverride paths { root.path() };
    test::FakeChannelHost channels;
    ActivityRegistry registry;
    std::shared_ptr<test::FakeAudioRecorder::Script> script
        = std::make_shared<test::FakeAudioRecorder::Script>();
    std::shared_ptr<test::FakeDocumentUploader> uploader = std::make_shared<test::FakeDocumentUploader>();
    ScribeUploaderSettings uploaderSettings;
    bool current = true;
};

TEST_F(ScribeRuntimeTest, ConcurrentOpensShareOneRuntime)
{
    // Both opens are started before either is awaited, so the second has to join the one in
    // progress. A later open for the same session also returns that runtime.
    auto first = ScribeRuntime::open(session(), [this] { return current; });
    auto second = ScribeRuntime::open(session(), [this] { return current; });
    const auto a = test::await(std::move(first));
    const auto b = test::await(std::move(second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(ScribeRuntime::current(), a);
    EXPECT_EQ(open(session()), a);
    EXPECT_EQ(uploaderSettings.bases, QList<QUrl> { server.url(u"/doc/"_s) });
    EXPECT_EQ(uploaderSettings.businessId, u"aobei-scribe"_s);
    EXPECT_EQ(uploaderSettings.uploadTimeoutMs, 900000);
    EXPECT_EQ(uploaderSettings.resolveTimeoutMs, 10000);
    EXPECT_TRUE(channels.hasAppHandler(ScribeRuntime::kChannel));
}

TEST_F(ScribeRuntimeTest, AnotherPersonGetsANewRuntimeAndTheRecordingIsKept)
{
    const auto first = open(session());
    test::await(first->recorder().start());
    EXPECT_EQ(registry.snapshot().blockingOperationCount, 1);
    const QString firstDir = first->queue().directory();

    // Opening for another person closes the first runtime, including its recording: the lease is
    // gone by the time the new one is returned, and the draft is stored as finished in the first
    // person's own directory.
    const auto second = open(session(u"staff:7"_s, u"sess-2"_s));
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->isClosed());
    EXPECT_NE(second->queue().directory(), firstDir);
    EXPECT_EQ(registry.snapshot().blockingOperationCount, 0);
    const Json stored = Json::parse(readFileIfPresent(firstDir + u"/queue.json"_s).value_or("[]").toStdString());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["recording"], false);
    EXPECT_TRUE(second->queue().drafts().isEmpty());
}

TEST_F(ScribeRuntimeTest, ARecordingCutOffByTheProcessIsSentWhenTheRuntimeOpens)
{
    // This client takes the same session, gateway and person as session(), because the queue's
    // directory has to be the one the runtime will open.
    ScribeClient probe(u"sess-1"_s, server.url(test::kScribeGatewayPath), {}, u"staff:42"_s,
        test::scribeLoopbackHosts(server));
    // Never loaded; it serves to tell the directory and the index path.
    ScribeQueue seed(&probe, PlatformPaths::applicationSupportDir(), {}, {});
    ASSERT_TRUE(QDir().mkpath(seed.directory()));
    const QString audio = seed.directory() + u"/5.m4a"_s;
    test::writeBytes(audio, 2048);
    // The index as a killed process leaves it: recording is still true and no document id has been
    // given yet.
    const std::string index = R"([{"key":"5","path":")" + audio.toStdString()
        + R"(","title":"晨会","meetingId":null,"durationSec":30,"docId":null,"recording":true,"needsPreparation":false,"originalPath":null}])";
    ASSERT_TRUE(writeFileAtomic(seed.indexPath(), QByteArray::fromStdString(index)));

    const auto runtime = open(session());
    ASSERT_TRUE(test::runUntil([&] { return runtime->queue().drafts().isEmpty(); }));
    ASSERT_EQ(uploader->calls.size(), 1);
    EXPECT_EQ(uploader->calls[0].fileName, u"5.m4a"_s);
    EXPECT_EQ(uploader->calls[0].mime, u"audio/mp4"_s);
    EXPECT_EQ(uploadsToGateway(), 1);
    // The draft can leave the queue before its audio file is deleted, so the file is polled for
    // separately.
    EXPECT_TRUE(test::runUntil([&] { return !QFileInfo::exists(audio); })) << "sent: its file goes";
}

TEST_F(ScribeRuntimeTest, RecordingCommandsToggleAndFinish)
{
    const auto runtime = open(session());
    // Without a recording both commands answer null, and no platform recorder is made.
    EXPECT_TRUE(command(u"recordingCommand"_s, CodecValue(u"toggle"_s)).isNull());
    EXPECT_TRUE(command(u"recordingCommand"_s, CodecValue(u"stop"_s)).isNull());
    EXPECT_EQ(script->made, 0);

    test::await(runtime->recorder().start());
    command(u"recordingCommand"_s, CodecValue(u"toggle"_s));
    EXPECT_TRUE(runtime->recorder().isPaused());
    command(u"recordingCommand"_s, CodecValue(u"toggle"_s));
    EXPECT_FALSE(runtime->recorder().isPaused());
    // An unknown method and an unknown argument are both ignored; the recording goes on.
    command(u"somethingElse"_s, CodecValue(u"stop"_s));
    command(u"recordingCommand"_s, CodecValue(u"pause"_s));
    EXPECT_TRUE(runtime->recorder().draft());

    // Stop from the channel also sends the recording: when the command returns, the queue is empty
    // and the gateway has been called.
    command(u"recordingCommand"_s, CodecValue(u"stop"_s));
    EXPECT_FALSE(runtime->recorder().draft());
    EXPECT_TRUE(runtime->queue().drafts().isEmpty());
    EXPECT_EQ(uploadsToGateway(), 1);

    closeAndWait(*runtime);
    EXPECT_FALSE(channels.hasAppHandler(ScribeRuntime::kChannel));
}

TEST_F(ScribeRuntimeTest, TheSweepWaitsForTheRecordingAndRetriesFailures)
{
    const auto runtime = open(session());
    ScribeDraftOptions plain;
    const auto waiting = test::await(runtime->queue().prepare(u"旧"_s, std::nullopt, plain));
    // Gives the waiting draft a file to send, so that the recording in progress is what holds the
    // sweep back.
    test::writeBytes(waiting->path, 500);
    test::await(runtime->recorder().start());
    clock.advance(ScribeRuntime::kSweepMs);
    // Lets queued work run, so that an upload wrongly started by the sweep would show up in the
    // calls.
    test::drainEvents();
    EXPECT_TRUE(uploader->calls.isEmpty());

    gateway(FakeHttpReply::json(502, "<html>down</html>"));
    EXPECT_TRUE(test::await(runtime->recorder().stop()));
    clock.advance(ScribeRuntime::kSweepMs);
    // Both conditions are needed: the message alone could be seen while the sweep is still busy
    // with the other draft.
    ASSERT_TRUE(test::runUntil([&] { return !runtime->isRetrying() && waiting->message; }));
    EXPECT_EQ(waiting->message, u"笔录服务暂不可用，请稍后重试"_s);
    EXPECT_EQ(runtime->queue().drafts().size(), 2);

    gateway(test::scribeOk(R"({"id":9})"));
    clock.advance(ScribeRuntime::kSweepMs);
    ASSERT_TRUE(test::runUntil([&] { return runtime->queue().drafts().isEmpty(); }));
    // In the failing round both files reached the document service and the gateway refused them.
    // The next sweep therefore sends just the gateway calls, and the count stays at 2 instead of
    // rising to 4.
    EXPECT_EQ(uploader->calls.size(), 2); // each document once, the stored ids reused on retry
}

TEST_F(ScribeRuntimeTest, CloseDuringAnUploadCancelsItAndKeepsTheDraft)
{
    // The fake uploader waits at its gate, so close arrives in the middle of the transfer.
    uploader->hold = true;
    const auto runtime = open(session());
    const auto draft = test::await(runtime->queue().prepare(u"t"_s, std::nullopt));
    test::writeBytes(draft->path, 500);
    runtime->retry();
    ASSERT_TRUE(test::runUntil([&] { return uploader->held != nullptr; }));
    bool pillRemoved = false;
    runtime->onClosed = [&] { pillRemoved = true; };
    const SharedFuture<> closed = runtime->close();
    ASSERT_TRUE(test::runUntil([&] { return closed.isFinished(); }));
    EXPECT_TRUE(pillRemoved);
    // Cancelling the token opens the fake's gate with false, and the upload fails. The draft gets
    // a message and keeps its file, and the gateway is never called.
    EXPECT_TRUE(runtime->cancelToken()->isCancelled());
    EXPECT_EQ(draft->message, u"上传未完成，录音已保留，可重试"_s);
    EXPECT_TRUE(QFileInfo::exists(draft->path));
    EXPECT_EQ(uploadsToGateway(), 0);
    // Closing again is harmless and gives a future that has already finished.
    EXPECT_TRUE(runtime->close().isFinished());
    EXPECT_FALSE(ScribeRuntime::current());

    const auto next = open(session());
    EXPECT_NE(next, runtime);
}

TEST_F(ScribeRuntimeTest, AStaleSessionIsClosedByTheNextSweep)
{
    const auto runtime = open(session());
    bool pillRemoved = false;
    runtime->onClosed = [&] { pillRemoved = true; };
    // The runtime is not told of this change; it learns of it by asking the callback, which the
    // sweep does.
    current = false;
    clock.advance(ScribeRuntime::kSweepMs);
    ASSERT_TRUE(test::runUntil([&] { return runtime->close().isFinished(); }));
    EXPECT_TRUE(pillRemoved);
    EXPECT_FALSE(ScribeRuntime::current());
    EXPECT_FALSE(channels.hasAppHandler(ScribeRuntime::kChannel));
    EXPECT_TRUE(runtime->queue().isDisposed());
}

TEST_F(ScribeRuntimeTest, RecordingsGoToTheDocumentServiceAsOneMultipartUpload)
{
    ScribeRuntimeConfig config = ScribeRuntime::config();
    // With no factory the runtime builds its own client, so this has to be configured before open.
    config.uploader = nullptr; // the document service client itself
    ScribeRuntime::configure(config);
    server.route("POST", u"/doc/v3/upload.do"_s, FakeHttpReply::json(200, R"({"code":0,"data":{"id":"d-1"}})"));
    // The two replies carry their code as a number and as text, and both have to be read as
    // success.
    server.route("GET", u"/doc/v3/urls.do"_s,
        FakeHttpReply::json(200, R"({"code":"0","data":{"org":["https://docs.example/d-1"]}})"));
    const auto runtime = open(session());
    const auto draft = test::await(runtime->queue().prepare(u"周会"_s, std::nullopt));
    test::writeBytes(draft->path, 4096);
    int transfersSeen = 0;
    // Adds up the count at every change, so even a transfer lease that came and went during the
    // upload would leave a total above 0.
    QObject::connect(&registry, &ActivityRegistry::changed, &registry,
        [&] { transfersSeen += registry.snapshot().transferCount; });
    test::await(runtime->retryNow());
    EXPECT_TRUE(runtime->queue().drafts().isEmpty());
    EXPECT_EQ(transfersSeen, 0); // no transfer lease for recordings
    bool uploaded = false;
    for (const auto& request : server.requests()) {
        if (request.path != u"/doc/v3/upload.do"_s)
            continue;
        uploaded = true;
        bool filePart = false;
        for (const auto& part : request.parts) {
            // Parts without a file name are plain form fields; the file part must carry the
            // draft's key and all 4096 bytes.
            if (part.fileName.isEmpty())
                continue;
            filePart = true;
            EXPECT_EQ(part.fileName, draft->key + u".m4a"_s);
            EXPECT_EQ(part.data.size(), 4096);
        }
        EXPECT_TRUE(filePart);
    }
    EXPECT_TRUE(uploaded);
    // The gateway call comes last and passes on the id that the document service returned.
    EXPECT_TRUE(server.lastRequest().body.contains("d-1"));
}

TEST_F(ScribeRuntimeTest, CreationFailuresLeaveNoRuntime)
{
    auto http = session();
    // Same host and path with plain http, so the scheme alone is what gets refused.
    http.identityApiUrl = server.url(test::kScribeGatewayPath).toString().replace(u"https"_s, u"http"_s);
    EXPECT_EQ(test::scribeFailure(ScribeRuntime::open(http, [] { return true; })), u"笔录登录地址无效"_s);

    auto unknown = session();
    unknown.identityApiUrl = u"https://elsewhere.example/vantor/api.do"_s;
    EXPECT_EQ(test::scribeFailure(ScribeRuntime::open(unknown, [] { return true; })),
        u"当前登录环境尚未配置笔录文件服务"_s);

    ScribeClient probe(u"sess-1"_s, server.url(test::kScribeGatewayPath), {}, u"staff:42"_s,
        test::scribeLoopbackHosts(server));
    ScribeQueue seed(&probe, PlatformPaths::applicationSupportDir(), {}, {});
    // Valid JSON, but an object where the queue expects a list, so loading fails with a format
    // error.
    ASSERT_TRUE(writeFileAtomic(seed.indexPath(), "{}"));
    EXPECT_EQ(test::scribeFailure(ScribeRuntime::open(session(), [] { return true; })),
        u"<other: FormatError>"_s);
    EXPECT_FALSE(ScribeRuntime::current());

    // Once the index is a list again the same session opens, which shows that a failed open leaves
    // nothing behind to block the next.
    ASSERT_TRUE(writeFileAtomic(seed.indexPath(), "[]"));
    EXPECT_TRUE(open(session()));
}

} // namespace
} // namespace pelican
