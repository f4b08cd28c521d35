#pragma once

#include "core/clock.h"
#include "core/controller_base.h"
#include "core/task.h"
#include "state/identity/app_resume_refresh_gate.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class VoiceMessageRecorder;

enum class VoiceMessagePhase { Idle, Recording };

/// A finished voice recording: its file and length.
struct VoiceMessageRecording {
    QString path;
    qint64 durationMicros = 0;

    /// Whole milliseconds, rounded towards zero.
    qint64 durationMs() const { return durationMicros / 1000; }
    bool operator==(const VoiceMessageRecording&) const = default;
};

/// Records voice messages from the composer's microphone control: refuses recordings under
/// 600 ms, stops by itself after 60 s (handing that recording to `onRecorded`), and ends every
/// problem in a notice. One controller in the process starts or records at a time. Listeners
/// hear of every phase change. UI thread only.
class VoiceMessageController : public ControllerBase {
    Q_OBJECT
public:
    static constexpr qint64 kMinDurationMs = 600;
    static constexpr qint64 kMaxDurationMs = 60000;

    /// Every member may be left empty; none has an initializer, as the constructor's `= {}`
    /// cannot use those of a nested struct.
    struct Inputs {
        /// Takes the recording the 60 s limit stopped; without it that recording is deleted.
        std::function<void(VoiceMessageRecording)> onRecorded;
        /// A notice for the user; without it notices are dropped.
        std::function<void(const QString&)> onNotice;
        /// The directory of new recordings; the system's temporary directory when unset.
        std::function<QString()> tempDirectory;
    };

    VoiceMessageController(std::unique_ptr<VoiceMessageRecorder> recorder, Inputs options = {}, QObject* parent = nullptr);
    ~VoiceMessageController() override;

    VoiceMessagePhase phase() const { return m_phase; }
    bool isStarting() const { return m_starting; }
    /// The file being recorded; empty when none.
    const QString& path() const { return m_path; }
    /// When the running recording began (epoch microseconds); none while idle.
    std::optional<qint64> startedAtMicros() const { return m_startedAtMicros; }

    /// True when recording began.
    Task<bool> start();
    /// The recording, or none (too short, no file, not recording, already stopping).
    Task<std::optional<VoiceMessageRecording>> stop();
    /// While starting: the start gives up. While recording: the file is dropped.
    void cancel();
    /// Cancels on inactive and paused.
    void onAppLifecycle(AppLifecycleState state);
    void dispose() override;

    /// The controller that is starting or recording, if any.
    static VoiceMessageController* activeRecorder();

private:
    Task<> autoStop();
    Task<> discard();
    void reset();
    void giveUp();
    void notice(const QString& text);
    void setPhase(VoiceMessagePhase phase);
    QString newRecordingPath() const;

    // Shared with running steps, which may outlive the controller.
    std::shared_ptr<VoiceMessageRecorder> m_recorder;
    std::shared_ptr<bool> m_exists = std::make_shared<bool>(true);
    Inputs m_options;
    VoiceMessagePhase m_phase = VoiceMessagePhase::Idle;
    std::optional<qint64> m_startedAtMicros;
    Timer m_autoStop;
    QString m_path;
    bool m_starting = false;
    bool m_cancelRequested = false;
    bool m_stopping = false;
    bool m_disposed = false;
};

} // namespace pelican
