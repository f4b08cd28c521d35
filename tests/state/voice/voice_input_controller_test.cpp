/*
 * Runs VoiceInputController through its phases, Idle to Recording to Transcribing and back, with a
 * scripted microphone, a transcriber that answers on demand and a clock moved by hand. A stop
 * passes the recorded file to the transcriber, and the result comes back as text or as a notice.
 * The tests follow the file, the log, the activity lease and the recording slot shared by the
 * whole process, which must be released however a recording ends. The transcriber keeps its calls
 * open until a test answers, so cancel, dispose and second stops can be tried in between.
 */
#include "activity/activity_registry.h"
#include "core/completer.h"
#include "core/errors.h"
#include "log/log.h"
#include "media/voice/voice_recorder.h"
#include "media/voice/voice_wav.h"
#include "state/voice/voice_input_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <QFile>
#include <QtMath>

#include <gtest/gtest.h>

#include <deque>

namespace pelican {
namespace {

using test::FakeClock;
using test::TempDir;

/// A microphone that writes a generated tone as a real WAV file.
class FakeVoiceRecorder final : public VoiceRecorder {
public:
    // Shared with the test and read at each call, so one recorder can behave differently from one
    // recording to the next.
    struct Script {
        bool permission = true;
        bool failStartAfterFile = false;
        bool stopGivesNoFile = false;
        bool stopThrows = false;
    };

    explicit FakeVoiceRecorder(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }

    bool hasPermission() override { return m_script->permission; }
    // The file is opened before the scripted failure, so a failed start leaves a file behind that
    // the controller has to clear away.
    void start(const QString& path) override
    {
        ++starts;
        lastPath = path;
        if (!m_file.open(path))
            throw StateError(QStringLiteral("cannot write"));
        if (m_script->failStartAfterFile)
            throw StateError(QStringLiteral("device busy"));
        QByteArray pcm;
        for (int i = 0; i < 1600; ++i) { // 100 ms of a 440 Hz tone
            const auto sample = qint16(8000 * qSin(2 * M_PI * 440 * i / 16000.0));
            // 16-bit little-endian samples, low byte first: 8000 is 0x1F40 and is written as 0x40,
            // 0x1F.
            pcm.append(char(sample & 0xFF)).append(char((sample >> 8) & 0xFF));
        }
        m_file.device()->write(pcm);
    }
    std::optional<QString> stop() override
    {
        // Throws before finish(), so the recording is left uncompleted and the controller must
        // clean up without a path from here.
        if (m_script->stopThrows)
            throw StateError(QStringLiteral("stop failed"));
        m_file.finish();
        if (m_script->stopGivesNoFile)
            return std::nullopt;
        return lastPath;
    }
    void cancel() override
    {
        ++cancels;
        m_file.close();
    }

    int starts = 0;
    int cancels = 0;
    // Kept after a failure too, so tests can look for the file even when start() or stop() gave
    // nothing back.
    QString lastPath;

private:
    std::shared_ptr<Script> m_script;
    VoiceWavFile m_file;
};

/// Transcriptions the test ends when it wants; any left at the end fail.
struct FakeTranscriber {
    // What the file looked like at the time of the call. The controller deletes the recording
    // afterwards, so existence and the first 12 bytes have to be noted here.
    struct Call {
        QString path;
        std::optional<qint64> audioLenMs;
        bool fileExisted = false;
        QByteArray head;
    };
    std::deque<Completer<AsrResult>> pending;
    QList<Call> calls;

    // Tests declare the transcriber before the controller, so this runs after the controller is
    // gone. Failing the open calls ends their coroutines instead of leaving them suspended.
    ~FakeTranscriber()
    {
        for (auto& c : pending)
            c.fail(std::make_exception_ptr(StateError(QStringLiteral("test over"))));
    }

    VoiceInputController::TranscribeFn fn()
    {
        return [this](QString path, std::optional<qint64> len) -> Task<AsrResult> {
            QFile file(path);
            const bool existed = file.open(QIODevice::ReadOnly);
            calls.append({ path, len, existed, existed ? file.read(12) : QByteArray() });
            Completer<AsrResult> done;
            // The queued copy and the local one share their state, so completing the copy in
            // answer() or fail() wakes the wait below.
            pending.push_back(done);
            // Nothing after this wait uses the captured pointer, so the controller that owns this
            // function may be destroyed while the call is open.
            co_return co_await done.future();
        };
    }
    // Ends the oldest open call; there must be one, as front() on an empty deque is undefined. The
    // call leaves the queue before it is completed, because completing it runs the controller on
    // at once.
    void answer(AsrResult result)
    {
        auto done = pending.front();
        pending.pop_front();
        done.complete(std::move(result));
    }
    void fail()
    {
        auto done = pending.front();
        pending.pop_front();
        // Not a StateError, so the controller is also tried with an exception type that is not its
        // own.
        done.fail(std::make_exception_ptr(std::runtime_error("boom")));
    }
};

class VoiceInputControllerTest : public ::testing::Test {
protected:
    // The log lines belong to the process; without the reset, lines from an earlier test could
    // satisfy anyLogLine().
    void SetUp() override { Log::resetForTesting(); }

    // The controller owns the recorder, so the pointer handed out through recorderOut is valid
    // while that controller exists. It refers to the fixture's clock, lists and registry, so tests
    // must not let it outlive the fixture.
    std::unique_ptr<VoiceInputController> make(FakeTranscriber& transcriber,
        std::shared_ptr<FakeVoiceRecorder::Script> script = std::make_shared<FakeVoiceRecorder::Script>(),
        FakeVoiceRecorder** recorderOut = nullptr)
    {
        auto recorder = std::make_unique<FakeVoiceRecorder>(std::move(script));
        if (recorderOut)
            *recorderOut = recorder.get();
        VoiceInputController::Inputs options;
        options.onNotice = [this](const QString& text) { notices.append(text); };
        // Receives the text of an automatic stop. A stop asked for by the user returns its text
        // through the task instead.
        options.onText = [this](const QString& text) { texts.append(text); };
        options.recordingsDir = [this] { return dir.path(); };
        options.activity = &registry;
        return std::make_unique<VoiceInputController>(std::move(recorder), transcriber.fn(), std::move(options));
    }

    bool anyLogLine(const QString& part) const
    {
        for (const auto& line : Log::pendingLines()) {
            if (line.contains(part))
                return true;
        }
        return false;
    }

    FakeClock clock;
    TempDir dir;
    ActivityRegistry registry;
    QStringList notices;
    QStringList texts;
};

TEST_F(VoiceInputControllerTest, TranscriptionOutcomesGiveTextOrTheirNotice)
{
    struct Case {
        const char* name;
        std::optional<AsrResult> result; // none: the transcribe function throws
        std::optional<QString> text;
        QStringList notices;
    };
    // The first result has a space on each side and the expected text has none: the controller
    // trims it. A default result is a failure without a message and gets the same general notice
    // as an exception.
    const QList<Case> cases = {
        { "recognised", AsrResult::success(QStringLiteral(" 你好 ")), QStringLiteral("你好"), {} },
        { "nothing heard", AsrResult::nothingRecognised(), std::nullopt, { QStringLiteral("没听清，再说一遍") } },
        { "service failure", AsrResult::failure(QStringLiteral("转写服务返回 500")), std::nullopt,
            { QStringLiteral("转写服务返回 500") } },
        { "failure without a message", AsrResult {}, std::nullopt, { QStringLiteral("转写失败，请重试") } },
        { "transcribe throws", std::nullopt, std::nullopt, { QStringLiteral("转写失败，请重试") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        FakeTranscriber transcriber;
        auto voice = make(transcriber);
        QList<VoicePhase> phases;
        QObject::connect(voice.get(), &ChangeNotifier::changed, voice.get(), [&] { phases.append(voice->phase()); });

        ASSERT_TRUE(voice->start());
        const QString path = voice->recordingPath();
        EXPECT_TRUE(path.startsWith(dir.path() + QStringLiteral("/voice-")));
        EXPECT_TRUE(path.endsWith(QStringLiteral(".wav")));
        EXPECT_EQ(VoiceInputController::recordingOwner(), voice.get());
        clock.advance(1234);
        auto stopping = voice->stopAndTranscribe();
        // Checked before the task is awaited: stopAndTranscribe() runs up to the transcriber's
        // wait as soon as it is called.
        ASSERT_EQ(transcriber.calls.size(), 1);
        EXPECT_EQ(transcriber.calls[0].path, path);
        EXPECT_EQ(transcriber.calls[0].audioLenMs, 1234);
        EXPECT_TRUE(transcriber.calls[0].fileExisted);
        EXPECT_TRUE(transcriber.calls[0].head.startsWith("RIFF"));
        EXPECT_EQ(voice->phase(), VoicePhase::Transcribing);
        // The lease lasts as long as the transcription; the count of 0 further down shows that it
        // also ends when the call fails.
        EXPECT_EQ(registry.snapshot().activeSiteIds, QStringList({ QStringLiteral("asrUpload") }));

        if (c.result)
            transcriber.answer(*c.result);
        else
            transcriber.fail();
        EXPECT_EQ(test::await(std::move(stopping)), c.text);
        EXPECT_EQ(notices, c.notices);
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(voice->phase(), VoicePhase::Idle);
        EXPECT_EQ(VoiceInputController::recordingOwner(), nullptr);
        EXPECT_EQ(registry.liveLeaseCount(), 0);
        // One signal for each step and none twice, whatever the outcome of the transcription.
        EXPECT_EQ(phases, QList<VoicePhase>({ VoicePhase::Recording, VoicePhase::Transcribing, VoicePhase::Idle }));
    }
    EXPECT_TRUE(anyLogLine(QStringLiteral("[voice] recording start")));
    EXPECT_TRUE(anyLogLine(QStringLiteral("[voice] stop → transcribe")));
    EXPECT_TRUE(anyLogLine(QStringLiteral("[voice] recorder error: ")));
}

TEST_F(VoiceInputControllerTest, SpeechClientWithoutTokenGivesItsNotice)
{
    auto recorder = std::make_unique<FakeVoiceRecorder>(std::make_shared<FakeVoiceRecorder::Script>());
    VoiceInputController::Inputs options;
    options.onNotice = [this](const QString& text) { notices.append(text); };
    options.recordingsDir = [this] { return dir.path(); };
    VoiceInputController voice(std::move(recorder),
        VoiceInputController::transcribeWith(std::make_shared<AsrClient>(QStringLiteral("https://asr.invalid"), QString())),
        std::move(options));
    ASSERT_TRUE(voice.start());
    const QString path = voice.recordingPath();
    // More than the 600 ms minimum, so the notice cannot come from the check on short recordings.
    clock.advance(800);
    EXPECT_EQ(test::await(voice.stopAndTranscribe()), std::nullopt);
    EXPECT_EQ(notices, QStringList({ QStringLiteral("语音服务未配置") }));
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(VoiceInputControllerTest, StopBefore600MsIsTooShort)
{
    // Both ends of the refused range; 600 ms, tried after the loop, is the first length accepted.
    for (const qint64 heldMs : { 0, 599 }) {
        SCOPED_TRACE(heldMs);
        notices.clear();
        FakeTranscriber transcriber;
        FakeVoiceRecorder* recorder = nullptr;
        auto voice = make(transcriber, std::make_shared<FakeVoiceRecorder::Script>(), &recorder);
        ASSERT_TRUE(voice->start());
        const QString path = voice->recordingPath();
        clock.advance(heldMs);
        EXPECT_EQ(test::await(voice->stopAndTranscribe()), std::nullopt);
        EXPECT_EQ(notices, QStringList({ QStringLiteral("说话时间太短") }));
        EXPECT_TRUE(transcriber.calls.isEmpty());
        // A recording that is too short is cancelled, not stopped, and the transcriber never hears
        // of it.
        EXPECT_EQ(recorder->cancels, 1);
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(voice->phase(), VoicePhase::Idle);
    }
    FakeTranscriber transcriber;
    auto voice = make(transcriber);
    ASSERT_TRUE(voice->start());
    clock.advance(600);
    auto stopping = voice->stopAndTranscribe();
    ASSERT_EQ(transcriber.calls.size(), 1);
    EXPECT_EQ(transcriber.calls[0].audioLenMs, 600);
    transcriber.answer(AsrResult::success(QStringLiteral("好")));
    EXPECT_EQ(test::await(std::move(stopping)), QStringLiteral("好"));
    EXPECT_TRUE(anyLogLine(QStringLiteral("guard reject: too short")));
}

TEST_F(VoiceInputControllerTest, StopsByItselfAfterSixtySeconds)
{
    FakeTranscriber transcriber;
    auto voice = make(transcriber);
    // The second round reuses the controller, so it also shows that the timer is armed anew for
    // each recording.
    for (const QString& heard : { QStringLiteral("自动停止"), QStringLiteral("   ") }) {
        ASSERT_TRUE(voice->start());
        clock.advance(59999);
        EXPECT_EQ(voice->phase(), VoicePhase::Recording);
        // The last millisecond up to 60000. The stop happens inside advance(), so the phase can be
        // checked right away.
        clock.advance(1);
        ASSERT_EQ(voice->phase(), VoicePhase::Transcribing);
        EXPECT_EQ(transcriber.calls.last().audioLenMs, 60000);
        transcriber.answer(AsrResult::success(heard));
        EXPECT_EQ(voice->phase(), VoicePhase::Idle);
    }
    // Blank text reaches nobody.
    EXPECT_EQ(texts, QStringList({ QStringLiteral("自动停止") }));
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(anyLogLine(QStringLiteral("guard reject: too long (60s auto-stop)")));

    // A stop by the user disarms the automatic one.
    ASSERT_TRUE(voice->start());
    clock.advance(1000);
    auto stopping = voice->stopAndTranscribe();
    clock.advance(120000);
    // Two automatic stops and this manual one. A timer left armed would have fired during the 120
    // seconds.
    EXPECT_EQ(transcriber.calls.size(), 3);
    transcriber.answer(AsrResult::success(QStringLiteral("手动")));
    EXPECT_EQ(test::await(std::move(stopping)), QStringLiteral("手动"));
    // Still the one text of the first automatic stop; the manual text went to the caller, so it is
    // not delivered twice.
    EXPECT_EQ(texts.size(), 1);
}

TEST_F(VoiceInputControllerTest, SecondStopWhileOneRunsYieldsNothing)
{
    FakeTranscriber transcriber;
    auto voice = make(transcriber);
    ASSERT_TRUE(voice->start());
    clock.advance(2000);
    auto first = voice->stopAndTranscribe();
    auto second = voice->stopAndTranscribe();
    // The second stop ends at once with no text, while the first keeps waiting and later gets the
    // result.
    EXPECT_EQ(test::await(std::move(second)), std::nullopt);
    EXPECT_EQ(transcriber.calls.size(), 1);
    // Neither cancel nor start touch a running transcription.
    voice->cancel();
    EXPECT_FALSE(voice->start());
    EXPECT_EQ(voice->phase(), VoicePhase::Transcribing);
    transcriber.answer(AsrResult::success(QStringLiteral("一次")));
    EXPECT_EQ(test::await(std::move(first)), QStringLiteral("一次"));
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(VoiceInputControllerTest, OneControllerRecordsInTheWholeProcess)
{
    FakeTranscriber transcriber;
    auto first = make(transcriber);
    auto second = make(transcriber);
    ASSERT_TRUE(first->start());
    // Refused because the slot belongs to the process and not to a controller. The refusal is
    // silent, as the check on notices at the end shows.
    EXPECT_FALSE(second->start());
    first->cancel();
    ASSERT_TRUE(second->start());
    EXPECT_FALSE(first->start());
    clock.advance(1000);
    auto stopping = second->stopAndTranscribe();
    // Still busy while its transcription runs.
    EXPECT_FALSE(first->start());
    transcriber.answer(AsrResult::success(QStringLiteral("完")));
    test::await(std::move(stopping));
    EXPECT_TRUE(first->start());
    // A controller that goes away frees the slot.
    first.reset();
    EXPECT_TRUE(second->start());
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(VoiceInputControllerTest, MicrophoneProblemsEndInTheirNotice)
{
    FakeTranscriber transcriber;
    auto script = std::make_shared<FakeVoiceRecorder::Script>();
    FakeVoiceRecorder* recorder = nullptr;
    auto voice = make(transcriber, script, &recorder);

    script->permission = false;
    EXPECT_FALSE(voice->start());
    // The permission is checked before the recorder is touched, so no file is created.
    EXPECT_EQ(recorder->starts, 0);

    script->permission = true;
    script->failStartAfterFile = true;
    EXPECT_FALSE(voice->start());
    // The recorder had opened its file before it failed, so the controller has removed it itself.
    EXPECT_FALSE(QFile::exists(recorder->lastPath));
    EXPECT_EQ(VoiceInputController::recordingOwner(), nullptr);

    script->failStartAfterFile = false;
    for (const bool throws : { false, true }) {
        // The first round stops without a file, the second throws; both must give the same notice
        // and delete the recording.
        script->stopGivesNoFile = !throws;
        script->stopThrows = throws;
        ASSERT_TRUE(voice->start());
        clock.advance(1000);
        EXPECT_EQ(test::await(voice->stopAndTranscribe()), std::nullopt);
        EXPECT_FALSE(QFile::exists(recorder->lastPath));
        EXPECT_EQ(voice->phase(), VoicePhase::Idle);
    }
    EXPECT_TRUE(transcriber.calls.isEmpty());
    // One notice for each of the four failures, in order, and none repeated.
    EXPECT_EQ(notices,
        QStringList({ QStringLiteral("需要麦克风权限，请到系统设置开启"), QStringLiteral("录音启动失败"),
            QStringLiteral("录音失败，请重试"), QStringLiteral("录音失败，请重试") }));
    EXPECT_TRUE(anyLogLine(QStringLiteral("[voice] recorder error: StateError: device busy")));
}

TEST_F(VoiceInputControllerTest, CancelAndDisposeDropTheRecording)
{
    FakeTranscriber transcriber;
    FakeVoiceRecorder* recorder = nullptr;
    auto voice = make(transcriber, std::make_shared<FakeVoiceRecorder::Script>(), &recorder);
    voice->cancel(); // idle: nothing to do
    EXPECT_EQ(recorder->cancels, 0);
    ASSERT_TRUE(voice->start());
    QString path = voice->recordingPath();
    voice->cancel();
    EXPECT_EQ(recorder->cancels, 1);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(voice->phase(), VoicePhase::Idle);
    // Runs past the automatic stop, which cancel() must have disarmed; otherwise a cancelled
    // recording would be sent off.
    clock.advance(60000);
    EXPECT_TRUE(transcriber.calls.isEmpty());

    ASSERT_TRUE(voice->start());
    path = voice->recordingPath();
    voice->dispose();
    // Dispose cancels a running recording just as cancel() does, and it also bars later starts.
    EXPECT_EQ(recorder->cancels, 2);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(voice->start());
    EXPECT_EQ(VoiceInputController::recordingOwner(), nullptr);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(VoiceInputControllerTest, DisposeDuringTranscriptionEndsWithoutCallbacks)
{
    FakeTranscriber transcriber;
    auto voice = make(transcriber);
    ASSERT_TRUE(voice->start());
    clock.advance(60000); // the automatic stop, which would hand its text on
    ASSERT_EQ(transcriber.calls.size(), 1);
    const QString path = transcriber.calls[0].path;
    voice->dispose();
    // The slot is free although the transcription is still open, so another controller can record
    // at once.
    EXPECT_EQ(VoiceInputController::recordingOwner(), nullptr);
    auto other = make(transcriber);
    EXPECT_TRUE(other->start());
    other->cancel();
    voice.reset(); // the page went away as well
    // The answer arrives after the controller is gone. Nothing recognised would normally raise a
    // notice, so the empty list shows that the callbacks are cut off, while the file and the lease
    // are still cleaned up.
    transcriber.answer(AsrResult::nothingRecognised());
    EXPECT_TRUE(texts.isEmpty());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

} // namespace
} // namespace pelican
