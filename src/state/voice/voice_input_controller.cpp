/*
 * Records one voice clip at a time, has it transcribed and hands back the text, moving from Idle
 * through Recording and Transcribing to Idle again. A process-wide slot names the controller that
 * is busy, so a second one cannot start before the first is back at Idle. Stopping by hand returns
 * the text to the caller, while the length timer runs the same stop and passes the text to
 * `onText`. The clip's files are deleted on success, failure, cancel and dispose alike.
 */
#include "state/voice/voice_input_controller.h"

#include "core/errors.h"
#include "core/platform_paths.h"
#include "core/spawn.h"
#include "log/log.h"
#include "media/voice/voice_recorder.h"

#include <QFile>

namespace pelican {

namespace {

const QString kVoiceTag = QStringLiteral("voice");

// The controller that records; one in the whole process.
QPointer<VoiceInputController>& voiceRecordingSlot()
{
    // A QPointer clears itself when the controller is destroyed, so the slot cannot dangle.
    static QPointer<VoiceInputController> slot;
    return slot;
}

// Type and message of our own failures (none carries a secret), the type alone otherwise.
QString voiceFailureText(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const PelicanError*>(&e))
        return own->toString();
    return exceptionTypeName(e);
}

void voiceDeleteFile(const QString& path)
{
    if (!path.isEmpty() && QFile::exists(path))
        QFile::remove(path);
}

} // namespace

VoiceInputController::VoiceInputController(
    std::unique_ptr<VoiceRecorder> recorder, TranscribeFn transcribe, Inputs options, QObject* parent)
    : ControllerBase(parent)
    , m_recorder(std::move(recorder))
    , m_transcribe(std::move(transcribe))
    , m_options(std::move(options))
{
    if (!m_recorder)
        throw ArgumentError(QStringLiteral("recorder"), QStringLiteral("must be set"));
    if (!m_transcribe)
        throw ArgumentError(QStringLiteral("transcribe"), QStringLiteral("must be set"));
}

VoiceInputController::TranscribeFn VoiceInputController::transcribeWith(std::shared_ptr<const AsrClient> asr)
{
    if (!asr)
        throw ArgumentError(QStringLiteral("asr"), QStringLiteral("must be set"));
    // The captured shared_ptr keeps the client alive for as long as the returned function exists.
    return [asr](QString path, std::optional<qint64> audioLenMs) {
        return asr->transcribe(std::move(path), audioLenMs);
    };
}

// The qualified call names this class's own version, and `dispose()` returns early if it already
// ran.
VoiceInputController::~VoiceInputController() { VoiceInputController::dispose(); }

VoiceInputController* VoiceInputController::recordingOwner() { return voiceRecordingSlot().data(); }

QString VoiceInputController::recordingsDir() const
{
    // A missing hook and an empty answer both fall back to the temporary directory.
    const QString dir = m_options.recordingsDir ? m_options.recordingsDir() : QString();
    return dir.isEmpty() ? PlatformPaths::temporaryDir() : dir;
}

bool VoiceInputController::start()
{
    if (isDisposed() || m_phase != VoicePhase::Idle)
        return false;
    const auto& slot = voiceRecordingSlot();
    // The owner keeps the slot while it transcribes too, so another controller is refused until
    // that one has reset.
    if (slot && slot != this && slot->m_phase != VoicePhase::Idle)
        return false;
    QString failure;
    try {
        if (!m_recorder->hasPermission()) {
            notice(QStringLiteral("需要麦克风权限，请到系统设置开启"));
            return false;
        }
        // The microsecond clock makes the name: at 1700000000000000 the file is
        // `voice-1700000000000000.wav`.
        m_path = recordingsDir() + QStringLiteral("/voice-") + QString::number(clock().nowMicros())
            + QStringLiteral(".wav");
        m_recorder->start(m_path);
    } catch (const std::exception& e) {
        failure = voiceFailureText(e);
    } catch (...) {
        failure = currentExceptionTypeName();
    }
    // A null string means no exception was caught. If the permission query itself threw, `m_path`
    // is still empty and `discard()` deletes no file.
    if (!failure.isNull()) {
        Log::w(kVoiceTag, QStringLiteral("recorder error: ") + failure);
        // A recorder that failed halfway may have left a file behind.
        discard();
        notice(QStringLiteral("录音启动失败"));
        return false;
    }
    // Claimed only once the recorder runs. The start time is set before the phase changes, so
    // listeners told of Recording can already read it.
    voiceRecordingSlot() = this;
    m_startedAtMicros = clock().nowMicros();
    setPhase(VoicePhase::Recording);
    m_autoStop.start(kMaxLengthMs, [this] { autoStop(); });
    Log::i(kVoiceTag, QStringLiteral("recording start"));
    return true;
}

void VoiceInputController::autoStop()
{
    Log::i(kVoiceTag, QStringLiteral("guard reject: too long (60s auto-stop)"));
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine frame,
    // whereas captures would die with the temporary lambda at the first suspension. It is tested
    // again after the await because the controller may be destroyed meanwhile.
    spawn([](QPointer<VoiceInputController> self) -> Task<> {
        auto stopping = self->stopAndTranscribe();
        const auto text = co_await std::move(stopping);
        if (!self || self->isDisposed() || !text || text->isEmpty() || !self->m_options.onText)
            co_return;
        self->m_options.onText(*text);
    }(QPointer<VoiceInputController>(this)));
}

Task<std::optional<QString>> VoiceInputController::stopAndTranscribe()
{
    // `m_stopping` turns away a second stop that arrives before the phase has left Recording, such
    // as the timer meeting a manual stop.
    if (m_phase != VoicePhase::Recording || m_stopping || !m_startedAtMicros)
        co_return std::nullopt;
    // Taken before anything can dispose the controller; it is tested before members are touched
    // again after a phase change or an await.
    const auto life = token();
    m_stopping = true;
    m_autoStop.cancel();
    // Microseconds to whole milliseconds: 2,500,900 µs gives 2500. A clip of exactly
    // `kMinLengthMs` is accepted.
    const qint64 lengthMs = (clock().nowMicros() - *m_startedAtMicros) / 1000;
    if (lengthMs < kMinLengthMs) {
        Log::i(kVoiceTag, QStringLiteral("guard reject: too short"));
        // Resets before the notice, so a handler that starts a new recording at once finds the
        // controller Idle.
        discard();
        notice(QStringLiteral("说话时间太短"));
        co_return std::nullopt;
    }

    std::optional<QString> file;
    try {
        file = m_recorder->stop();
    } catch (const std::exception& e) {
        Log::w(kVoiceTag, QStringLiteral("recorder error: ") + voiceFailureText(e));
    } catch (...) {
        Log::w(kVoiceTag, QStringLiteral("recorder error: ") + currentExceptionTypeName());
    }
    // An exception from the recorder ends here as well, since `file` is then still unset.
    if (!file || file->isEmpty()) {
        // A recorder that gave no file may still have written one at the path it was given.
        voiceDeleteFile(m_path);
        reset();
        notice(QStringLiteral("录音失败，请重试"));
        co_return std::nullopt;
    }

    Log::i(kVoiceTag, QStringLiteral("stop → transcribe"));
    // Kept in the frame: the controller may be gone when the transcription ends.
    const QString recorded = *file;
    // The recorder may answer another path than the one it was given, so both are remembered for
    // deletion.
    const QString requested = m_path;
    setPhase(VoicePhase::Transcribing);
    // Listeners run inside `setPhase()` and may dispose the controller; the files are then deleted
    // here, as no later step would do it.
    if (!life) {
        voiceDeleteFile(recorded);
        voiceDeleteFile(requested);
        co_return std::nullopt;
    }
    // Held across the transcription and closed before the life test below, so it is released even
    // when the controller is gone.
    ActivityLease upload;
    if (m_options.activity)
        upload = m_options.activity->acquireTransfer(ActivitySite::AsrUpload);

    std::optional<QString> text;
    std::optional<QString> outcomeNotice;
    try {
        auto transcribing = m_transcribe(recorded, lengthMs);
        const AsrResult result = co_await std::move(transcribing);
        // Either `text` or `outcomeNotice` is set, not both, so a caller that gets no text after
        // an upload has had the reason shown as a notice.
        if (result.ok)
            text = result.text;
        else if (result.empty)
            outcomeNotice = QStringLiteral("没听清，再说一遍");
        else
            outcomeNotice = result.message.value_or(QStringLiteral("转写失败，请重试"));
    } catch (const std::exception& e) {
        // Whatever the transcribe function threw is named by its type only: its text is not ours.
        Log::w(kVoiceTag, QStringLiteral("recorder error: ") + exceptionTypeName(e));
        outcomeNotice = QStringLiteral("转写失败，请重试");
    } catch (...) {
        Log::w(kVoiceTag, QStringLiteral("recorder error: ") + currentExceptionTypeName());
        outcomeNotice = QStringLiteral("转写失败，请重试");
    }

    voiceDeleteFile(recorded);
    if (requested != recorded)
        voiceDeleteFile(requested);
    upload.close();
    // From here on members are used, so a controller disposed during the await ends without reset,
    // notice or text.
    if (!life)
        co_return std::nullopt;
    reset();
    if (outcomeNotice)
        notice(*outcomeNotice);
    co_return text;
}

void VoiceInputController::cancel()
{
    // A transcription already under way is not interrupted; cancel acts on a running recording
    // only.
    if (m_phase != VoicePhase::Recording)
        return;
    Log::i(kVoiceTag, QStringLiteral("cancel"));
    m_autoStop.cancel();
    discard();
}

void VoiceInputController::dispose()
{
    if (isDisposed())
        return;
    // Only a running recording is dropped here. During Transcribing the files are left to the
    // suspended `stopAndTranscribe()`, which deletes them when it resumes, and the slot is
    // released below.
    if (m_phase == VoicePhase::Recording)
        discard();
    m_autoStop.cancel();
    if (voiceRecordingSlot() == this)
        voiceRecordingSlot() = nullptr;
    ControllerBase::dispose();
}

void VoiceInputController::discard()
{
    // Cancels the recorder before deleting, so that the file is no longer being written when it is
    // removed.
    try {
        m_recorder->cancel();
    } catch (...) {
        // The recording is dropped either way.
    }
    voiceDeleteFile(m_path);
    reset();
}

void VoiceInputController::reset()
{
    m_stopping = false;
    m_autoStop.cancel();
    m_startedAtMicros.reset();
    m_path.clear();
    // Releases the slot only if it is this controller's own, so a failed start cannot free one
    // held by another.
    if (voiceRecordingSlot() == this)
        voiceRecordingSlot() = nullptr;
    // Comes last so that listeners see the path, start time and slot already cleared.
    setPhase(VoicePhase::Idle);
}

void VoiceInputController::setPhase(VoicePhase phase)
{
    // A start that failed while still Idle therefore resets without telling listeners of a change.
    if (m_phase == phase)
        return;
    m_phase = phase;
    notifyChanged();
}

void VoiceInputController::notice(const QString& text)
{
    if (!isDisposed() && m_options.onNotice)
        m_options.onNotice(text);
}

} // namespace pelican
