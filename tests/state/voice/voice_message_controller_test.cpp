/*
 * Drives a VoiceMessageController through start, stop, cancel, lifecycle changes and disposal,
 * with a fake clock in place of real waiting. The fixture's callbacks collect notices and finished
 * recordings, which the tests compare with the controller's phase, the files on disk and the
 * recorder's call counts. The recorder takes its behaviour from a State shared with the test, so
 * one controller can meet different outcomes on successive starts. The active recorder is static
 * and so shared between controllers, which is why several tests check that it is null again at the
 * end.
 */
#include "state/voice/voice_message_controller.h"

#include "core/completer.h"
#include "core/spawn.h"
#include "media/voice/voice_message_recorder.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// Writes a small file at start and hands it back at stop. The permission answer may be held
/// to stand for the system prompt.
class FakeVoiceMessageRecorder final : public VoiceMessageRecorder {
public:
    // Held by shared_ptr because the recorder is moved into the controller; through its own copy
    // the test can still change the answers and read the counters.
    struct State {
        bool permission = true;
        // While this is set it takes precedence over `permission`, and hasPermission stays
        // suspended until the test completes it.
        std::optional<Completer<bool>> heldPermission;
        std::function<void()> startThrows;
        bool stopGivesNothing = false;
        QString path;
        int starts = 0;
        int cancels = 0;
        int stops = 0;
    };
    explicit FakeVoiceMessageRecorder(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    Task<bool> hasPermission() override
    {
        // The copy lives in the coroutine frame, so the State outlasts a recorder destroyed while
        // the answer is still held.
        auto state = m_state;
        if (state->heldPermission)
            co_return co_await state->heldPermission->future();
        co_return state->permission;
    }
    Task<> start(QString path) override
    {
        ++m_state->starts;
        m_state->path = path;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("m4a-bytes");
        // The file has already been written here, so a start that throws leaves something on disk
        // for the controller to remove.
        if (m_state->startThrows)
            m_state->startThrows();
        co_return;
    }
    Task<std::optional<QString>> stop() override
    {
        ++m_state->stops;
        if (m_state->stopGivesNothing)
            co_return std::nullopt;
        co_return m_state->path;
    }
    Task<> cancel() override
    {
        // Leaves the file in place, so when a test finds it gone after a cancel, the controller
        // removed it.
        ++m_state->cancels;
        co_return;
    }

private:
    std::shared_ptr<State> m_state;
};

class VoiceMessageControllerTest : public ::testing::Test {
protected:
    // Without an argument the controller uses the fixture's own State. The callbacks capture the
    // fixture, so the controller must not outlive the test body.
    std::unique_ptr<VoiceMessageController> make(std::shared_ptr<FakeVoiceMessageRecorder::State> state = {})
    {
        if (!state)
            state = recorder;
        VoiceMessageController::Inputs options;
        options.onNotice = [this](const QString& text) { notices.append(text); };
        options.onRecorded = [this](VoiceMessageRecording r) { recorded.push_back(std::move(r)); };
        options.tempDirectory = [this] { return dir.path(); };
        return std::make_unique<VoiceMessageController>(std::make_unique<FakeVoiceMessageRecorder>(state), options);
    }
    // Moves the clock before asking for the stop, so `ms` is the recorded length when called right
    // after start. Keep it below 60000, where the controller stops by itself.
    std::optional<VoiceMessageRecording> stopAfter(VoiceMessageController& c, qint64 ms)
    {
        clock.advance(ms);
        return test::await(c.stop());
    }

    test::FakeClock clock;
    test::TempDir dir;
    std::shared_ptr<FakeVoiceMessageRecorder::State> recorder = std::make_shared<FakeVoiceMessageRecorder::State>();
    QStringList notices;
    std::vector<VoiceMessageRecording> recorded;
};

TEST_F(VoiceMessageControllerTest, SixHundredMillisecondsIsTheShortestRecording)
{
    auto c = make();
    ASSERT_TRUE(test::await(c->start()));
    EXPECT_EQ(c->phase(), VoiceMessagePhase::Recording);
    const QString path = c->path();
    EXPECT_TRUE(path.startsWith(dir.path() + QStringLiteral("/voice-")));
    EXPECT_TRUE(path.endsWith(QStringLiteral(".m4a")));
    // One microsecond short of 600 ms. A length rounded to the nearest millisecond would read 600
    // and wrongly pass the minimum.
    clock.advanceMicros(599999);
    EXPECT_FALSE(test::await(c->stop()));
    EXPECT_EQ(notices, QStringList { u"说话时间太短"_s });
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(c->phase(), VoiceMessagePhase::Idle);
    EXPECT_EQ(VoiceMessageController::activeRecorder(), nullptr);

    ASSERT_TRUE(test::await(c->start()));
    const auto recording = stopAfter(*c, 600);
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->durationMs(), 600);
    EXPECT_TRUE(QFile::exists(recording->path));
    // The controller forgets the path although the file still exists; from here the returned
    // recording is what refers to it.
    EXPECT_EQ(c->path(), QString());
}

TEST_F(VoiceMessageControllerTest, SixtySecondsStopsByItself)
{
    auto c = make();
    ASSERT_TRUE(test::await(c->start()));
    clock.advance(59999);
    EXPECT_TRUE(recorded.empty());
    clock.advance(1);
    // Reaching 59999 + 1 = 60000 ms triggers the stop, and draining the loop lets it finish before
    // `recorded` is read.
    test::drainEvents();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].durationMs(), 60000);
    EXPECT_EQ(c->phase(), VoiceMessagePhase::Idle);
    // The user lets go at 61 s: nothing more happens.
    clock.advance(1000);
    EXPECT_FALSE(test::await(c->stop()));
    EXPECT_EQ(recorder->stops, 1);
}

TEST_F(VoiceMessageControllerTest, CancelDuringThePermissionPromptLeavesNoFile)
{
    recorder->heldPermission.emplace();
    auto c = make();
    std::optional<bool> started;
    // The pointers are passed as parameters because those are copied into the coroutine frame.
    // Captures would live in the temporary lambda, which is gone by the time the suspended
    // coroutine resumes.
    spawn([](VoiceMessageController* ctl, std::optional<bool>* out) -> Task<> { *out = co_await ctl->start(); }(
        c.get(), &started));
    EXPECT_TRUE(c->isStarting());
    EXPECT_FALSE(test::await(c->start()));
    // Cancelling before the answer arrives is the point of the order: the late yes must neither
    // reach the recorder's start nor leave a file.
    c->cancel();
    recorder->heldPermission->complete(true);
    ASSERT_TRUE(test::runUntil([&] { return started.has_value(); }));
    EXPECT_FALSE(*started);
    EXPECT_EQ(recorder->starts, 0);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(VoiceMessageController::activeRecorder(), nullptr);
    // Without the held answer, hasPermission falls back to `permission`, which is true, so this
    // start shows that the earlier cancel does not carry over.
    recorder->heldPermission.reset();
    EXPECT_TRUE(test::await(c->start()));
}

TEST_F(VoiceMessageControllerTest, OneControllerRecordsAtATime)
{
    auto first = make();
    // Needs its own State, otherwise both recorders would share one path and one set of counters.
    auto second = make(std::make_shared<FakeVoiceMessageRecorder::State>());
    ASSERT_TRUE(test::await(first->start()));
    EXPECT_EQ(VoiceMessageController::activeRecorder(), first.get());
    EXPECT_FALSE(test::await(second->start()));
    first->cancel();
    EXPECT_EQ(first->phase(), VoiceMessagePhase::Idle);
    EXPECT_TRUE(test::await(second->start()));
    // A disposed controller frees the slot.
    second.reset();
    EXPECT_TRUE(test::await(first->start()));
}

TEST_F(VoiceMessageControllerTest, FailuresEndInNotices)
{
    recorder->permission = false;
    auto c = make();
    EXPECT_FALSE(test::await(c->start()));
    recorder->permission = true;
    recorder->startThrows = [] { throw VoiceInputDeviceUnavailable(); };
    EXPECT_FALSE(test::await(c->start()));
    recorder->startThrows = [] { throw std::runtime_error("device busy"); };
    EXPECT_FALSE(test::await(c->start()));
    // One notice per failed start, in order: permission refused, no input device, any other
    // exception. The text "device busy" does not reach the user.
    EXPECT_EQ(notices,
        (QStringList { u"需要麦克风权限，请到系统设置开启"_s, u"未检测到麦克风，请连接耳机或麦克风后重试"_s, u"录音启动失败"_s }));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_EQ(VoiceMessageController::activeRecorder(), nullptr);

    recorder->startThrows = nullptr;
    // Two seconds is well over the minimum, so the notice comes from the missing path and not from
    // a short recording.
    recorder->stopGivesNothing = true;
    ASSERT_TRUE(test::await(c->start()));
    EXPECT_FALSE(stopAfter(*c, 2000));
    EXPECT_EQ(notices.back(), u"录音失败，请重试"_s);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(VoiceMessageControllerTest, LifecycleAndDisposeCancel)
{
    auto c = make();
    ASSERT_TRUE(test::await(c->start()));
    const QString path = c->path();
    c->onAppLifecycle(AppLifecycleState::Resumed);
    EXPECT_EQ(c->phase(), VoiceMessagePhase::Recording);
    c->onAppLifecycle(AppLifecycleState::Paused);
    EXPECT_EQ(c->phase(), VoiceMessagePhase::Idle);
    EXPECT_FALSE(QFile::exists(path));

    ASSERT_TRUE(test::await(c->start()));
    const QString second = c->path();
    c->dispose();
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_FALSE(test::await(c->start()));
    // Past the 60 s limit, so a timer that survived dispose would have delivered a recording by
    // now.
    clock.advance(70000);
    EXPECT_TRUE(recorded.empty());
    EXPECT_EQ(VoiceMessageController::activeRecorder(), nullptr);
}

} // namespace
} // namespace pelican
