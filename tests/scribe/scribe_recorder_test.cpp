/*
 * Exercises a recorder against a real queue and client, with a fake platform recorder, fake clock
 * and loopback server beneath them. Each test starts a recording, moves the clock or the
 * platform's state, then compares three views of it: the recorder's live draft, the queue's index
 * file on disk and the activity registry's lease count. The fake's shared script both steers
 * failures and counts platform calls. Index checks poll with runUntil, because the file may be
 * written after the awaited call has returned.
 */
#include "core/files.h"
#include "core/json_object.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_queue.h"
#include "scribe/scribe_recorder.h"
#include "support/fake_clock.h"

#include <QFileInfo>

#include "scribe_test_support.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeAudioRecorder;

Task<QString> recorderNoUpload(QString, QString, std::function<void(double)>)
{
    // The co_return below is never reached, but it makes this function a coroutine, so the error
    // travels in the returned task instead of out of the call.
    throw StateError(u"not in these tests"_s);
    co_return QString();
}

class ScribeRecorderTest : public ::testing::Test {
protected:
    ScribeRecorderTest()
    {
        // The queue has read its index before the recorder that writes drafts into it exists.
        test::await(queue.load());
        recorder = std::make_unique<ScribeRecorder>(&queue,
            [this] {
                // Every recorder made here shares one script, so its counters go on across a
                // replacement, while platform points at the newest one. The recorder under test
                // owns that object, so the pointer must not be used after it is dropped.
                auto made = std::make_unique<FakeAudioRecorder>(script);
                platform = made.get();
                return made;
            },
            &registry);
    }
    ~ScribeRecorderTest() override
    {
        // Some tests close the recorder themselves. Closing here, in the destructor body, still
        // finds the queue, registry and clock alive, since members are destroyed afterwards.
        if (!recorder->isClosed())
            test::await(recorder->close());
    }

    Json storedDraft() const
    {
        // A missing index file reads as an empty list, and an empty list gives a null Json, so a
        // poll that runs before the first write simply finds no match yet.
        const Json list = Json::parse(readFileIfPresent(queue.indexPath()).value_or("[]").toStdString());
        return list.empty() ? Json() : list[0];
    }
    int leases() const { return registry.snapshot().blockingOperationCount; }

    // Declaration order matters from here down: the client uses the server's address, the queue
    // points at the client, and the recorder, declared last, is destroyed before everything it
    // points to.
    test::FakeClock clock;
    test::FakeHttpServer server { test::FakeHttpServer::Scheme::Https };
    test::TempDir support;
    // The client asks for this through its callback, so setting it to false is how a test ends the
    // session.
    bool current = true;
    ScribeClient client { u"sess-1"_s, server.url(test::kScribeGatewayPath), [this] { return current; },
        u"staff:42"_s, test::scribeLoopbackHosts(server) };
    ScribeQueue queue { &client, support.path(), recorderNoUpload, {} };
    ActivityRegistry registry;
    std::shared_ptr<FakeAudioRecorder::Script> script = std::make_shared<FakeAudioRecorder::Script>();
    FakeAudioRecorder* platform = nullptr;
    std::unique_ptr<ScribeRecorder> recorder;
};

TEST_F(ScribeRecorderTest, StartPutsTheDraftInTheIndexFirstAndHoldsTheLease)
{
    // No title is passed to start, so the default is expected: the prefix followed by the clock's
    // local time to the minute.
    const QString title = u"笔录 "_s + clock.nowLocal().toString(u"yyyy-MM-dd HH:mm"_s);
    test::await(recorder->start(12));
    const auto draft = recorder->draft();
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->title, title);
    EXPECT_EQ(draft->meetingId, 12);
    EXPECT_TRUE(draft->path.endsWith(u".m4a"_s));
    EXPECT_EQ(script->lastPath, draft->path);
    EXPECT_TRUE(test::runUntil([&] { return storedDraft()["recording"] == true; })) << storedDraft()["recording"];
    EXPECT_FALSE(recorder->isBusy());
    EXPECT_EQ(leases(), 1);
    EXPECT_EQ(registry.snapshot().activeSiteIds, QStringList { u"scribeRecording"_s });

    // A second start neither fails nor replaces anything: same draft object, one platform start,
    // one queue entry.
    test::await(recorder->start()); // one recording at a time
    EXPECT_EQ(recorder->draft(), draft);
    EXPECT_EQ(script->starts, 1);
    EXPECT_EQ(queue.drafts().size(), 1);
}

TEST_F(ScribeRecorderTest, RecordedTimeOnlyCountsAndIsStoredEveryTenSeconds)
{
    test::await(recorder->start(std::nullopt, u"周会"_s));
    clock.advance(9000);
    // At 9 s the index still holds the 0 written at the start; the next second reaches 10 and is
    // stored. After 15 more the recorder counts 25, but the index holds 20, the last multiple of
    // ten.
    EXPECT_TRUE(test::runUntil([&] { return storedDraft()["durationSec"] == 0; })) << storedDraft()["durationSec"];
    clock.advance(1000);
    EXPECT_TRUE(test::runUntil([&] { return storedDraft()["durationSec"] == 10; })) << storedDraft()["durationSec"];
    clock.advance(15000);
    EXPECT_EQ(recorder->seconds(), 25);
    EXPECT_TRUE(test::runUntil([&] { return storedDraft()["durationSec"] == 20; })) << storedDraft()["durationSec"];

    test::await(recorder->togglePause());
    EXPECT_TRUE(recorder->isPaused());
    // Five minutes of paused time add nothing: the count stays at 25 and the index at 20.
    clock.advance(300000);
    EXPECT_EQ(recorder->seconds(), 25);
    EXPECT_EQ(recorder->draft()->durationSec, 25);
    EXPECT_TRUE(test::runUntil([&] { return storedDraft()["durationSec"] == 20; })) << storedDraft()["durationSec"];
    EXPECT_EQ(leases(), 1); // a paused meeting is still a meeting

    test::await(recorder->togglePause());
    EXPECT_FALSE(recorder->isPaused());
    // Counting resumes from 25, so 5 s more gives 30, which is again a multiple of ten and reaches
    // the index.
    clock.advance(5000);
    EXPECT_EQ(recorder->seconds(), 30);
    EXPECT_TRUE(test::runUntil([&] { return storedDraft()["durationSec"] == 30; })) << storedDraft()["durationSec"];
}

TEST_F(ScribeRecorderTest, StopFinishesTheDraftAndReleasesTheLease)
{
    test::await(recorder->start());
    clock.advance(42000);
    const auto draft = test::await(recorder->stop());
    ASSERT_TRUE(draft);
    EXPECT_FALSE(recorder->draft());
    EXPECT_FALSE(draft->recording);
    EXPECT_EQ(draft->durationSec, 42);
    EXPECT_TRUE(test::runUntil([&] { return storedDraft()["recording"] == false; })) << storedDraft()["recording"];
    // 42 is not a multiple of ten, so it is the stop itself that stores the final length.
    EXPECT_TRUE(test::runUntil([&] { return storedDraft()["durationSec"] == 42; })) << storedDraft()["durationSec"];
    EXPECT_EQ(leases(), 0);
    // With nothing being recorded, stop returns an empty result instead of failing.
    EXPECT_FALSE(test::await(recorder->stop()));
    clock.advance(5000);
    EXPECT_EQ(clock.pendingTimers(), 0); // no tick left behind
}

TEST_F(ScribeRecorderTest, ThePlatformStoppingByItselfKeepsTheRecordingForUpload)
{
    test::await(recorder->start());
    clock.advance(7000);
    // The state arrives without any stop() call from the recorder, which handles it
    // asynchronously, hence the poll for the draft to go. The queue entry stays, marked as
    // finished with its 7 s.
    platform->emitState(ScribeAudioRecorder::State::Stopped);
    ASSERT_TRUE(test::runUntil([&] { return !recorder->draft(); }));
    ASSERT_EQ(queue.drafts().size(), 1);
    EXPECT_FALSE(queue.drafts()[0]->recording);
    EXPECT_EQ(queue.drafts()[0]->durationSec, 7);
    EXPECT_EQ(leases(), 0);
}

TEST_F(ScribeRecorderTest, SigningOutEndsTheRecordingAtTheNextTick)
{
    test::await(recorder->start());
    clock.advance(3000);
    current = false;
    // Ending the session does nothing at once; the recorder notices on its next one-second tick.
    // That tick still counts, so 3 s plus 1 s is stored as 4.
    EXPECT_TRUE(recorder->draft());
    clock.advance(1000);
    ASSERT_TRUE(test::runUntil([&] { return !recorder->draft(); }));
    EXPECT_EQ(script->stops, 1);
    EXPECT_TRUE(test::runUntil([&] { return storedDraft()["recording"] == false; })) << storedDraft()["recording"];
    EXPECT_TRUE(test::runUntil([&] { return storedDraft()["durationSec"] == 4; })) << storedDraft()["durationSec"];
    EXPECT_TRUE(QFileInfo::exists(queue.drafts()[0]->path));
    EXPECT_EQ(leases(), 0);
}

TEST_F(ScribeRecorderTest, UserPauseHoldsWhenThePlatformResumesByItself)
{
    test::await(recorder->start());
    test::await(recorder->togglePause());
    // The user has paused, yet the platform reports that it is recording. The recorder answers by
    // pausing it again, so the second pause in the count is its own, and no time is added.
    platform->emitState(ScribeAudioRecorder::State::Recording);
    ASSERT_TRUE(test::runUntil([&] { return script->pauses == 2; }));
    EXPECT_TRUE(recorder->isPaused());
    clock.advance(5000);
    EXPECT_EQ(recorder->seconds(), 0);
}

TEST_F(ScribeRecorderTest, StopWaitsForAPauseChangeInProgress)
{
    test::await(recorder->start());
    // The fake counts the pause and then waits at its gate, which keeps the recorder busy while
    // stop and a second toggle arrive.
    script->holdPause = true;
    auto pausing = recorder->togglePause();
    EXPECT_TRUE(recorder->isBusy());
    auto stopping = recorder->stop();
    test::await(recorder->togglePause()); // refused while busy
    EXPECT_EQ(script->pauses, 1);
    EXPECT_EQ(script->stops, 0);
    // pauseGate is created inside the fake's pause(), so it can be completed here because the
    // pause has already got that far. Releasing it lets the waiting stop go ahead.
    script->pauseGate->complete();
    test::await(std::move(pausing));
    const auto draft = test::await(std::move(stopping));
    ASSERT_TRUE(draft);
    EXPECT_EQ(script->stops, 1);
    EXPECT_FALSE(recorder->draft());
}

TEST_F(ScribeRecorderTest, FailedStartsLeaveNoLease)
{
    script->permission = false;
    EXPECT_EQ(test::scribeFailure(recorder->start()), u"请在系统设置中允许麦克风权限"_s);
    // Permission is asked before a draft is made, so a refusal leaves the queue empty.
    EXPECT_TRUE(queue.drafts().isEmpty());

    script->permission = true;
    script->failStart = true;
    EXPECT_EQ(test::scribeFailure(recorder->start()), u"<other: StateError>"_s);
    EXPECT_FALSE(recorder->draft());
    EXPECT_FALSE(recorder->isBusy());
    // Here the draft was queued before the platform failed to start. It is kept with a message and
    // no longer marked as recording, and the lease is given back.
    ASSERT_EQ(queue.drafts().size(), 1);
    EXPECT_FALSE(queue.drafts()[0]->recording);
    EXPECT_EQ(queue.drafts()[0]->message, u"录音启动未完成，已保留本地记录"_s);
    EXPECT_TRUE(test::runUntil([&] { return storedDraft()["recording"] == false; })) << storedDraft()["recording"];
    EXPECT_EQ(leases(), 0);
}

TEST_F(ScribeRecorderTest, AFailedStopKeepsAnIncompleteFileRecordingAndUsesACompleteOne)
{
    script->bytes = 100;
    script->failStop = true;
    test::await(recorder->start());
    // With 100 bytes in the file, a failed stop counts as incomplete: the draft, its recording
    // mark and the lease all stay, so that stop can be called again.
    EXPECT_EQ(test::scribeFailure(recorder->stop()), u"录音未能完整结束，文件已保留，请重试保存"_s);
    EXPECT_TRUE(recorder->draft());
    EXPECT_TRUE(test::runUntil([&] { return storedDraft()["recording"] == true; })) << storedDraft()["recording"];
    EXPECT_EQ(leases(), 1);

    // The platform still fails to stop, but the file now holds 4096 bytes and is accepted as
    // complete. The recorder that failed is disposed of, so the next start has to make another.
    test::writeBytes(recorder->draft()->path, 4096);
    const auto draft = test::await(recorder->stop());
    ASSERT_TRUE(draft);
    EXPECT_EQ(script->disposes, 1);
    EXPECT_EQ(leases(), 0);
    script->failStop = false;
    test::await(recorder->start());
    EXPECT_EQ(script->made, 2); // a fresh platform recorder after the failed one
}

TEST_F(ScribeRecorderTest, CloseSavesTheRecordingAsInterrupted)
{
    test::await(recorder->start());
    clock.advance(12000);
    test::await(recorder->close());
    EXPECT_TRUE(recorder->isClosed());
    EXPECT_TRUE(recorder->isDisposed());
    EXPECT_FALSE(recorder->draft());
    EXPECT_TRUE(test::runUntil([&] { return storedDraft()["recording"] == false; })) << storedDraft()["recording"];
    EXPECT_TRUE(test::runUntil([&] { return storedDraft()["durationSec"] == 12; })) << storedDraft()["durationSec"];
    EXPECT_EQ(script->disposes, 1);
    EXPECT_EQ(leases(), 0);
    // Starting after close is ignored without an error, and no second draft appears.
    test::await(recorder->start());
    EXPECT_EQ(queue.drafts().size(), 1);
}

TEST_F(ScribeRecorderTest, CloseWhenTheStopFailsLeavesTheDraftForTheNextLoad)
{
    script->bytes = 10;
    script->failStop = true;
    test::await(recorder->start());
    // The draft is taken before close so that its message can be read afterwards.
    const auto draft = recorder->draft();
    test::await(recorder->close());
    EXPECT_EQ(draft->message, u"录音已中断，文件保留在本机，请重新打开笔录恢复"_s);
    // Close finishes although the platform stop failed. The stored mark stays true, which tells
    // the next load that this recording was cut off, while the lease is released all the same.
    EXPECT_TRUE(test::runUntil([&] { return storedDraft()["recording"] == true; })) << storedDraft()["recording"];
    EXPECT_EQ(leases(), 0);
}

} // namespace
} // namespace pelican
