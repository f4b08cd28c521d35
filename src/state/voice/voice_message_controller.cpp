/*
 * Drives a voice recording through permission, start, stop and clean-up, with a process-wide slot
 * that keeps two controllers from recording at once. start() claims the slot before its first
 * wait, and reset() or giveUp() frees it. The timer armed by start() ends in autoStop(), which
 * goes through the same stop() as a manual stop. Coroutines here copy the recorder, the existence
 * flag and the file path before waiting, because the controller may be destroyed meanwhile; after
 * a wait they test the flag before touching members. On the failure and cancel paths the recorder
 * is cancelled before its file is deleted.
 */
#include "state/voice/voice_message_controller.h"

#include "core/errors.h"
#include "core/platform_paths.h"
#include "core/spawn.h"
#include "log/log.h"
#include "media/voice/voice_message_recorder.h"

#include <QFile>
#include <QPointer>

namespace pelican {

namespace {

const QString kVoiceMessageTag = QStringLiteral("voice-message");

// A QPointer turns null when its controller is destroyed, so a dead owner cannot block later
// recordings.
QPointer<VoiceMessageController>& voiceMessageRecordingSlot()
{
    static QPointer<VoiceMessageController> slot;
    return slot;
}

// A failure is logged by its type only.
void deleteVoiceMessageFile(const QString& path)
{
    if (path.isEmpty() || !QFile::exists(path))
        return;
    if (!QFile::remove(path))
        Log::w(kVoiceMessageTag, QStringLiteral("recording delete error (QFile)"));
}

} // namespace

VoiceMessageController::VoiceMessageController(
    std::unique_ptr<VoiceMessageRecorder> recorder, Inputs options, QObject* parent)
    : ControllerBase(parent)
    , m_recorder(std::move(recorder))
    , m_options(std::move(options))
{
    if (!m_recorder)
        throw ArgumentError(QStringLiteral("recorder"), QStringLiteral("must be set"));
}

VoiceMessageController::~VoiceMessageController()
{
    // dispose() has to run before the flag drops: it cancels a running recording, and coroutines
    // still waiting then see false and leave the members alone.
    VoiceMessageController::dispose();
    *m_exists = false;
}

VoiceMessageController* VoiceMessageController::activeRecorder() { return voiceMessageRecordingSlot().data(); }

QString VoiceMessageController::newRecordingPath() const
{
    QString dir = m_options.tempDirectory ? m_options.tempDirectory() : QString();
    if (dir.isEmpty())
        dir = PlatformPaths::temporaryDir();
    return dir + QStringLiteral("/voice-") + QString::number(clock().nowMicros()) + QStringLiteral(".m4a");
}

Task<bool> VoiceMessageController::start()
{
    if (m_disposed || m_phase != VoiceMessagePhase::Idle || m_starting)
        co_return false;
    // Claimed before the permission wait, so another controller's start() is refused even while
    // the user is still answering the prompt.
    auto& slot = voiceMessageRecordingSlot();
    if (slot && slot != this)
        co_return false;
    m_starting = true;
    m_cancelRequested = false;
    slot = this;
    const auto exists = m_exists;
    const auto recorder = m_recorder;
    // Fixed before the first wait and kept in a local, so the file can still be deleted once the
    // controller is gone.
    const QString path = newRecordingPath();

    QString failureType;
    bool noDevice = false;
    bool started = false;
    try {
        const bool permitted = co_await recorder->hasPermission();
        if (!*exists)
            co_return false;
        if (!permitted) {
            notice(QStringLiteral("需要麦克风权限，请到系统设置开启"));
            giveUp();
            co_return false;
        }
        // The recorder has not been started at this point, so there is neither a recording to
        // cancel nor a file to delete.
        if (m_cancelRequested || m_disposed) {
            giveUp();
            co_return false;
        }
        m_path = path;
        co_await recorder->start(path);
        started = true;
    } catch (const VoiceInputDeviceUnavailable&) {
        noDevice = true;
        failureType = QStringLiteral("VoiceInputDeviceUnavailable");
    } catch (...) {
        failureType = currentExceptionTypeName();
    }
    if (!*exists) {
        // The controller went away during the wait: nothing may keep the file.
        if (started) {
            try {
                co_await recorder->cancel();
            } catch (...) {
            }
        }
        deleteVoiceMessageFile(path);
        co_return false;
    }
    // cancel() only raises a flag during a start; this is where a start that succeeded anyway is
    // undone.
    if (started && (m_cancelRequested || m_disposed)) {
        try {
            co_await recorder->cancel();
        } catch (...) {
            Log::w(kVoiceMessageTag, QStringLiteral("recorder cancel error (") + currentExceptionTypeName() + u')');
        }
        deleteVoiceMessageFile(path);
        // Cancelling the recorder was another wait, so the earlier existence check no longer
        // counts.
        if (*exists) {
            m_path.clear();
            giveUp();
        }
        co_return false;
    }
    if (!started) {
        Log::w(kVoiceMessageTag, QStringLiteral("recorder start error (") + failureType + u')');
        try {
            co_await recorder->cancel();
        } catch (...) {
            Log::w(kVoiceMessageTag, QStringLiteral("recorder cancel error (") + currentExceptionTypeName() + u')');
        }
        deleteVoiceMessageFile(path);
        if (!*exists)
            co_return false;
        m_path.clear();
        // A user who already cancelled gets no failure notice.
        if (!m_cancelRequested)
            notice(noDevice ? QStringLiteral("未检测到麦克风，请连接耳机或麦克风后重试") : QStringLiteral("录音启动失败"));
        giveUp();
        co_return false;
    }

    // Taken after the recorder has started, so the permission prompt does not count towards the
    // length. Start time and flags are set before setPhase(), so listeners read finished values.
    m_startedAtMicros = clock().nowMicros();
    m_starting = false;
    m_cancelRequested = false;
    setPhase(VoiceMessagePhase::Recording);
    m_autoStop.start(kMaxDurationMs, [this] { spawn(autoStop()); });
    Log::i(kVoiceMessageTag, QStringLiteral("recording start"));
    co_return true;
}

Task<std::optional<VoiceMessageRecording>> VoiceMessageController::stop()
{
    // A manual stop and the timer can both arrive here; m_stopping lets the first through and
    // gives the second none.
    if (m_disposed || m_phase != VoiceMessagePhase::Recording || m_stopping || !m_startedAtMicros)
        co_return std::nullopt;
    m_stopping = true;
    m_autoStop.cancel();
    // Measured before waiting for the recorder, so the time it needs to finish is left out. The
    // limit is 600,000 µs: 599,999 is rejected, 600,000 is accepted.
    const qint64 elapsed = clock().nowMicros() - *m_startedAtMicros;
    if (elapsed < kMinDurationMs * 1000) {
        Log::i(kVoiceMessageTag, QStringLiteral("guard reject: too short"));
        const auto exists = m_exists;
        co_await discard();
        if (*exists)
            notice(QStringLiteral("说话时间太短"));
        co_return std::nullopt;
    }
    const auto exists = m_exists;
    const auto recorder = m_recorder;
    const QString requested = m_path;
    std::optional<QString> file;
    try {
        file = co_await recorder->stop();
    } catch (...) {
        Log::w(kVoiceMessageTag, QStringLiteral("recorder stop error (") + currentExceptionTypeName() + u')');
        file.reset();
    }
    if (!*exists) {
        // When stop() threw or named no file, the path requested at the start is deleted instead.
        deleteVoiceMessageFile(file.value_or(requested));
        co_return std::nullopt;
    }
    if (!file || file->isEmpty()) {
        co_await discard();
        if (*exists)
            notice(QStringLiteral("录音失败，请重试"));
        co_return std::nullopt;
    }
    if (m_disposed) {
        deleteVoiceMessageFile(*file);
        reset();
        co_return std::nullopt;
    }
    // The timer may fire slightly late: 60,012,000 µs elapsed is reported as 60,000,000, or 60,000
    // ms.
    const qint64 duration = std::min(elapsed, kMaxDurationMs * 1000);
    // Frees the slot and returns to Idle but leaves the file in place; from here it belongs to the
    // caller.
    reset();
    const VoiceMessageRecording recording { *file, duration };
    Log::i(kVoiceMessageTag, QStringLiteral("recording ready: ") + QString::number(recording.durationMs()) + QStringLiteral("ms"));
    co_return recording;
}

Task<> VoiceMessageController::autoStop()
{
    Log::i(kVoiceMessageTag, QStringLiteral("guard: max duration auto-stop"));
    const auto exists = m_exists;
    auto recording = co_await stop();
    if (!recording)
        co_return;
    // The flag comes first because the other two operands read members.
    if (!*exists || m_disposed || !m_options.onRecorded) {
        // Nobody takes it any more.
        deleteVoiceMessageFile(recording->path);
        co_return;
    }
    m_options.onRecorded(std::move(*recording));
}

void VoiceMessageController::cancel()
{
    // A pending start cannot be interrupted, so it is asked to give up at its next check.
    if (m_starting) {
        m_cancelRequested = true;
        return;
    }
    if (m_phase != VoiceMessagePhase::Recording || m_stopping)
        return;
    Log::i(kVoiceMessageTag, QStringLiteral("recording cancel"));
    // Set before the wait in discard(), so a stop() or second cancel() in the meantime returns at
    // once.
    m_stopping = true;
    m_autoStop.cancel();
    spawn(discard());
}

Task<> VoiceMessageController::discard()
{
    const auto exists = m_exists;
    const auto recorder = m_recorder;
    const QString path = m_path;
    try {
        co_await recorder->cancel();
    } catch (...) {
        Log::w(kVoiceMessageTag, QStringLiteral("recorder cancel error (") + currentExceptionTypeName() + u')');
    }
    deleteVoiceMessageFile(path);
    // Resetting last keeps the slot taken until the recorder has been cancelled and the file dealt
    // with.
    if (*exists)
        reset();
}

void VoiceMessageController::reset()
{
    m_stopping = false;
    m_autoStop.cancel();
    m_startedAtMicros.reset();
    m_path.clear();
    if (voiceMessageRecordingSlot() == this)
        voiceMessageRecordingSlot() = nullptr;
    setPhase(VoiceMessagePhase::Idle);
}

// Counterpart of reset() for a start that did not reach Recording: the phase is still Idle, so
// listeners are not notified.
void VoiceMessageController::giveUp()
{
    m_starting = false;
    m_cancelRequested = false;
    if (voiceMessageRecordingSlot() == this)
        voiceMessageRecordingSlot() = nullptr;
}

void VoiceMessageController::notice(const QString& text)
{
    if (!m_disposed && m_options.onNotice)
        m_options.onNotice(text);
}

void VoiceMessageController::setPhase(VoiceMessagePhase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    notifyChanged();
}

void VoiceMessageController::onAppLifecycle(AppLifecycleState state)
{
    if (state == AppLifecycleState::Inactive || state == AppLifecycleState::Paused)
        cancel();
}

void VoiceMessageController::dispose()
{
    if (m_disposed)
        return;
    // Comes before m_disposed is set. A start still waiting finds both flags raised and gives up;
    // a running recording is discarded.
    cancel();
    m_disposed = true;
    ControllerBase::dispose();
}

} // namespace pelican
