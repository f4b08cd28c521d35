/*
 * Checks how a file of an agent session is read through the hub, from the request to the staged
 * copy on disk. The client sends a command and matches the answer by correlation id; the
 * controller adds phases, staging, and the open and save actions. A real HubClient talks to a fake
 * socket server, and its rights come from the truth store. Tests must wait for the request before
 * answering, because the answer copies its correlation id. Timeouts pass only when the fake clock
 * is advanced.
 */
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/platform_paths.h"
#include "media/received_file_marks.h"
#include "net/agents/hub_client.h"
#include "state/agents/agent_session_file_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_ws_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The working directory decides what may be read: "/w" covers the requested "/w/a.txt", while
// "/elsewhere" does not.
Envelope sessionFileSnapshot(const QString& cwd, bool fileRead = true)
{
    Envelope e;
    e.kind = u"full_snapshot"_s;
    e.deviceId = u"d1"_s;
    Json device = { { "device_id", "d1" }, { "label", "L" }, { "controllable", true },
        { "session_file_read", fileRead } };
    e.payload = std::make_shared<const Json>(Json { { "device", device },
        { "sessions", Json::array({ { { "session_id", "s1" }, { "cwd", cwd.toStdString() },
                          { "source", "claude" }, { "state", "idle" } } }) } });
    return e;
}

// Size, hash and base64 come from the same bytes, so the answer is consistent until a test changes
// a field. The path stays the requested one even when `name` differs.
Json sessionFileData(const QByteArray& bytes, const char* name = "a.txt", const char* type = "text/plain")
{
    return { { "source", "claude" }, { "path", "/w/a.txt" }, { "filename", name },
        { "content_type", type }, { "size", bytes.size() },
        { "sha256", QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString() },
        { "data_base64", bytes.toBase64().toStdString() } };
}

class AgentSessionFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store.bindNamespace(PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"u"_s));
        store.applyFullSnapshot(sessionFileSnapshot(u"/w"_s));
        HubConfig config;
        config.hubUrl = server.url(u"/ws"_s).toString();
        config.clientId = u"mobile-1"_s;
        // The two callbacks ask the store at each call, so a new snapshot changes the rights
        // without a new client.
        hub = std::make_unique<HubClient>(
            config, [this](const QString& d) { return store.canControlDevice(d); },
            [this](const QString& d) { return store.canObserveDevice(d); });
        hub->connect([] {}, [](const Envelope&) {}, [](const QString&) {});
        // The client's first frame has to arrive before the server says "hub_ready". From here on
        // received() holds one entry, which is why answerRead() starts from a `before` of 1.
        ASSERT_TRUE(test::runUntil([&] { return server.received().size() == 1; }));
        server.sendText(uR"({"device_id":"","kind":"hub_ready"})"_s);
        ASSERT_TRUE(test::runUntil([&] { return hub->isConnected(); }));
    }

    std::unique_ptr<AgentSessionFileController> makeController()
    {
        // The two actions differ only in the last flag, which picks the list that records the
        // path.
        return std::make_unique<AgentSessionFileController>(u"d1"_s, hub.get(), u"/w/a.txt"_s,
            u"s1"_s, u"claude"_s, &store,
            [this](QString path, QString) { return fileAction(this, path, true); },
            [this](QString path, QString) { return fileAction(this, path, false); });
    }

    // Static, with the fixture passed in: parameters live in the coroutine's own frame, whereas
    // the captures of a coroutine lambda live only as long as the lambda.
    static Task<bool> fileAction(AgentSessionFileTest* self, QString path, bool open)
    {
        (open ? self->opened : self->saved).append(path);
        co_return self->actionResult;
    }

    /// Waits for the command, then answers it with `payload` fields (ok, data, error...).
    void answerRead(Json payload, bool sameSession = true, qsizetype before = 1)
    {
        ASSERT_TRUE(test::runUntil([&] { return server.received().size() > before; }));
        // The last frame is taken as the request, so nothing else may be sent between the request
        // and this line.
        const Json sent = *json::parseJsonText(server.received().last());
        payload["op"] = "session_file_read";
        Json reply = { { "device_id", "d1" }, { "kind", "command_result" }, { "corr_id", sent["corr_id"] },
            { "payload", payload } };
        // Leaving the session id out makes an answer that has the right correlation id but belongs
        // to no session.
        if (sameSession)
            reply["session_id"] = "s1";
        server.sendText(QString::fromStdString(reply.dump()));
    }

    AgentSessionFileResponse read(Json payload, bool sameSession = true)
    {
        AgentSessionFileClient client(hub.get());
        // Counted before the request goes out, so that answerRead() waits for this request and not
        // an earlier one.
        const auto before = server.received().size();
        auto pending = client.read(u"d1"_s, AgentSessionFileRequest { u"claude"_s, u"/w/a.txt"_s }, u"s1"_s);
        answerRead(std::move(payload), sameSession, before);
        // The wait ends before the local client is destroyed, so the pending read never outlives
        // it.
        return test::await(std::move(pending));
    }

    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    test::FakeClock clock;
    test::FakeWsServer server;
    TruthStore store;
    std::unique_ptr<HubClient> hub;
    QStringList opened;
    QStringList saved;
    bool actionResult = true;
};

TEST_F(AgentSessionFileTest, ClientMapsEveryAnswer)
{
    using F = AgentSessionFileFailure;
    // nullopt means that the read succeeded.
    const auto failureOf = [&](Json payload, bool sameSession = true) {
        const auto r = read(std::move(payload), sameSession);
        return r.failure;
    };
    // An empty error text does not spoil a good answer, but an error code next to "ok" does, as
    // the following line shows.
    EXPECT_EQ(failureOf({ { "ok", true }, { "error", "" }, { "data", sessionFileData("hi") } }), std::nullopt);
    EXPECT_EQ(failureOf({ { "ok", true }, { "error_code", "x" }, { "data", sessionFileData("hi") } }), F::Invalid);
    // Success without any data counts as Unsupported, while data of the wrong type is Invalid.
    EXPECT_EQ(failureOf({ { "ok", true } }), F::Unsupported);
    EXPECT_EQ(failureOf({ { "ok", true }, { "data", 3 } }), F::Invalid);
    EXPECT_EQ(failureOf({ { "ok", "yes" } }), F::Invalid);
    EXPECT_EQ(failureOf({ { "ok", true }, { "data", sessionFileData("hi") } }, false), F::Invalid);
    auto otherPath = sessionFileData("hi");
    // An answer for another path is refused, even though its content is consistent in itself.
    otherPath["path"] = "/w/b.txt";
    EXPECT_EQ(failureOf({ { "ok", true }, { "data", otherPath } }), F::Invalid);
    auto tooBig = sessionFileData("hi");
    // One byte more than 5 MiB (5 * 1048576 = 5242880). It also disagrees with the two bytes of
    // content, so either check may refuse it.
    tooBig["size"] = 5242881;
    EXPECT_EQ(failureOf({ { "ok", true }, { "data", tooBig } }), F::Invalid);
    // Several codes share one failure, and a code that is not known becomes Unavailable.
    const std::pair<const char*, F> codes[] = { { "unsupported", F::Unsupported },
        { "path_denied", F::Denied }, { "source_mismatch", F::Denied }, { "file_not_found", F::NotFound },
        { "session_not_found", F::NotFound }, { "file_too_large", F::TooLarge },
        { "file_changed", F::Changed }, { "busy", F::Busy }, { "other", F::Unavailable } };
    for (const auto& [code, failure] : codes)
        EXPECT_EQ(failureOf({ { "ok", false }, { "error_code", code } }), failure) << code;

    AgentSessionFileClient client(hub.get());
    auto ended = client.read(u"d1"_s, AgentSessionFileRequest { u"claude"_s, u"/w/a.txt"_s }, u"s1"_s);
    client.cancel();
    // Checked before any event loop turn, so cancel() itself must finish the read.
    ASSERT_TRUE(ended.isReady());
    EXPECT_EQ(test::await(std::move(ended)).failure, F::Unavailable);
    auto silent = client.read(u"d1"_s, AgentSessionFileRequest { u"claude"_s, u"/w/a.txt"_s }, u"s1"_s);
    // The server stays silent, so only the 30 second limit can end this read.
    clock.advance(30000);
    EXPECT_EQ(test::await(std::move(silent)).failure, F::Timeout);
    // Nobody answers and the clock stands still, so the client must refuse this source by itself.
    EXPECT_EQ(test::await(client.read(u"d1"_s, AgentSessionFileRequest { u"bash"_s, u"/a"_s }, u"s1"_s)).failure,
        F::Unavailable);
}

TEST_F(AgentSessionFileTest, LoadsStagesOpensAndSaves)
{
    // Records the marks instead of leaving them to the platform, so it has to exist before the
    // load stages the file.
    test::RecordedFileMarks marks;
    ASSERT_TRUE(AgentSessionFileController::available(&store, hub.get(), u"d1"_s, u"claude"_s, u"s1"_s));
    auto controller = makeController();
    ASSERT_TRUE(controller->canRead());
    auto loading = controller->load();
    EXPECT_EQ(controller->phase(), AgentSessionFilePhase::Loading);
    // A load during a load joins the one in flight. The frame count of 2 below is the first frame
    // of the connection plus a single request.
    auto second = controller->load();
    answerRead({ { "ok", true }, { "data", sessionFileData("hello", "CON.txt") } });
    test::await(std::move(loading));
    test::await(std::move(second));
    EXPECT_EQ(server.received().size(), 2);
    ASSERT_EQ(controller->phase(), AgentSessionFilePhase::Ready);
    ASSERT_TRUE(controller->file());
    // CON is a reserved device name on Windows, even with an extension, so the staged name gets a
    // leading underscore.
    EXPECT_TRUE(controller->file()->endsWith(u"/_CON.txt"));
    QFile staged(*controller->file());
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_EQ(staged.readAll(), "hello");
    // The staged copy is marked as from the internet before anything can open it.
    ASSERT_EQ(marks.paths(), QStringList { *controller->file() });
    // The mark saw the full content, so the file was written before it was marked.
    EXPECT_EQ(marks.marks[0].bytes, "hello");

    test::await(controller->open());
    test::await(controller->save());
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(saved.size(), 1);
    // From now on the system action reports failure, which the controller must turn into a
    // message.
    actionResult = false;
    test::await(controller->save());
    EXPECT_EQ(controller->message(), u"无法打开系统文件操作，请重试"_s);

    // Noted before invalidate(), to look for the folder after the controller has retired.
    const QString stagedDir = QFileInfo(*controller->file()).absolutePath();
    controller->invalidate();
    EXPECT_EQ(controller->phase(), AgentSessionFilePhase::Retired);
    // Lets queued work run first, so the removal of the staged folder may take a later turn.
    test::drainEvents();
    EXPECT_FALSE(QDir(stagedDir).exists());
}

// The content type is the same neutral one for all four names, so the name alone decides. open()
// must run no action, while save() still works for each.
TEST_F(AgentSessionFileTest, ActiveContentIsSavedButNeverOpened)
{
    for (const char* name : { "page.html", "setup.exe", "run.bat", "link.lnk" }) {
        auto controller = makeController();
        // The frame count grows with each round, so the default `before` of 1 would only suit the
        // first.
        const auto before = server.received().size();
        auto loading = controller->load();
        answerRead({ { "ok", true }, { "data", sessionFileData("x", name, "application/octet-stream") } }, true,
            before);
        test::await(std::move(loading));
        ASSERT_EQ(controller->phase(), AgentSessionFilePhase::Ready) << name;
        test::await(controller->open());
        test::await(controller->save());
    }
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(saved.size(), 4);
}

TEST_F(AgentSessionFileTest, RetiresWhenTheRightToReadGoes)
{
    auto moved = makeController();
    store.applyFullSnapshot(sessionFileSnapshot(u"/elsewhere"_s));
    // No event loop turn runs after the snapshot, so the controller retires while the store is
    // applying it.
    EXPECT_EQ(moved->phase(), AgentSessionFilePhase::Retired);
    EXPECT_EQ(moved->message(), u"会话连接或权限已变化，请返回会话后重新打开"_s);

    store.applyFullSnapshot(sessionFileSnapshot(u"/w"_s));
    auto offline = makeController();
    auto loading = offline->load();
    ASSERT_TRUE(test::runUntil([&] { return server.received().size() >= 2; }));
    server.close(1000, u"bye"_s);
    ASSERT_TRUE(test::runUntil([&] { return offline->phase() == AgentSessionFilePhase::Retired; }));
    // Moves past the read's 30 second limit: a late timeout must not turn Retired into a failed
    // read.
    clock.advance(30000);
    test::await(std::move(loading));
    EXPECT_EQ(offline->phase(), AgentSessionFilePhase::Retired);
    // The store still lists the session and its rights; the lost connection alone makes reading
    // unavailable.
    EXPECT_FALSE(AgentSessionFileController::available(&store, hub.get(), u"d1"_s, u"claude"_s, u"s1"_s));
}

TEST_F(AgentSessionFileTest, DisposingOrRetiringEndsTheReadInFlight)
{
    std::vector<std::unique_ptr<AgentSessionFileController>> ended;
    // Both ways to end a controller must finish its pending load at once, without an answer from
    // the hub.
    for (const bool dispose : { true, false }) {
        auto controller = makeController();
        const auto before = server.received().size();
        auto loading = controller->load();
        ASSERT_TRUE(test::runUntil([&] { return server.received().size() > before; }));
        if (dispose)
            controller->dispose();
        else
            controller->invalidate();
        EXPECT_TRUE(loading.isReady()) << dispose;
        test::await(std::move(loading));
        // The hub's answer comes too late and is dropped.
        answerRead({ { "ok", true }, { "data", sessionFileData("late") } }, true, before);
        // Kept alive, so that a late answer would meet an existing controller and any change would
        // show in the last loop.
        ended.push_back(std::move(controller));
    }
    // Frames arrive in order: once a fresh read is answered, the late answers were seen.
    auto fresh = makeController();
    const auto before = server.received().size();
    auto loading = fresh->load();
    answerRead({ { "ok", true }, { "data", sessionFileData("hello") } }, true, before);
    test::await(std::move(loading));
    EXPECT_EQ(fresh->phase(), AgentSessionFilePhase::Ready);
    // Neither controller may have taken the late bytes or become Ready from them.
    for (const auto& c : ended) {
        EXPECT_FALSE(c->data());
        EXPECT_NE(c->phase(), AgentSessionFilePhase::Ready);
    }
}

TEST_F(AgentSessionFileTest, FailedReadsShowTheirMessage)
{
    auto controller = makeController();
    auto loading = controller->load();
    // The default `before` of 1 fits here, since this is the first request after the connection
    // was set up.
    answerRead({ { "ok", false }, { "error_code", "file_too_large" } });
    test::await(std::move(loading));
    // A refused read ends in Failed, not Retired, and the failure picks the message shown to the
    // user.
    EXPECT_EQ(controller->phase(), AgentSessionFilePhase::Failed);
    EXPECT_EQ(controller->message(), u"文件超过 5 MiB，暂时无法查看"_s);
}

} // namespace
} // namespace pelican
