#pragma once

#include "activity/activity_registry.h"
#include "core/clock.h"
#include "core/controller_base.h"
#include "core/task.h"
#include "net/voice/asr_client.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class VoiceRecorder;
struct HubConfig;

/// Where a voice input stands.
enum class VoicePhase { Idle, Recording, Transcribing };

/// Push-to-talk dictation: records the microphone to a WAV file, refuses recordings under
/// 600 ms, stops by itself after 60 s, hands the file to the transcribe function and gives back
/// the text; every problem ends in a short notice. Only one controller in the process records
/// at a time. The recording file is deleted after every outcome. Listeners hear of every phase
/// change. UI thread only.
class VoiceInputController : public ControllerBase {
    Q_OBJECT
public:
    /// Yields the outcome for the recording at `path` of `audioLenMs` milliseconds.
    using TranscribeFn = std::function<Task<AsrResult>(QString path, std::optional<qint64> audioLenMs)>;

    static constexpr qint64 kMinLengthMs = 600;
    static constexpr qint64 kMaxLengthMs = 60000;

    /// Every member may be left empty; none has an initializer, as the constructor's `= {}`
    /// cannot use those of a nested struct.
    struct Inputs {
        /// Text recognised after the automatic stop (non-empty only); without it that text is
        /// dropped.
        std::function<void(const QString&)> onText;
        /// A notice for the user; without it notices are dropped.
        std::function<void(const QString&)> onNotice;
        /// Directory of recordings; the platform's temporary directory when unset.
        std::function<QString()> recordingsDir;
        /// Holds a speech-upload lease while a transcription runs, when set.
        QPointer<ActivityRegistry> activity;
    };

    /// The transcribe function of a speech client (kept alive by the function).
    static TranscribeFn transcribeWith(std::shared_ptr<const AsrClient> asr);
    /// Dictation over the speech service of a hub configuration, each call's HTTP client from
    /// `http`; null, and no recorder made, when the configuration has no speech token.
    static std::unique_ptr<VoiceInputController> forHubSpeech(const HubConfig& config,
        const std::function<std::unique_ptr<VoiceRecorder>()>& recorder, AsrClient::HttpClientFactory http,
        Inputs options = {});

    VoiceInputController(std::unique_ptr<VoiceRecorder> recorder, TranscribeFn transcribe,
        Inputs options = {}, QObject* parent = nullptr);
    ~VoiceInputController() override;

    VoicePhase phase() const { return m_phase; }
    /// The file of the running recording; empty when there is none.
    const QString& recordingPath() const { return m_path; }

    /// True when recording began. False while this controller is busy or another one records,
    /// and after a notice when the microphone is unavailable or fails to start.
    bool start();
    /// Ends the recording and transcribes it: the recognised text, or none (too short, no file,
    /// nothing recognised, a failure, a stop already under way, or not recording).
    Task<std::optional<QString>> stopAndTranscribe();
    /// Drops a running recording; does nothing while idle or transcribing.
    void cancel();
    /// Drops a running recording without waiting; a running transcription ends without
    /// callbacks (its file is still deleted).
    void dispose() override;

    /// The controller holding the process-wide recording slot, if any (tests and diagnostics).
    static VoiceInputController* recordingOwner();

private:
    void autoStop();
    void discard();
    void reset();
    void setPhase(VoicePhase phase);
    void notice(const QString& text);
    QString recordingsDir() const;

    std::unique_ptr<VoiceRecorder> m_recorder;
    TranscribeFn m_transcribe;
    Inputs m_options;
    VoicePhase m_phase = VoicePhase::Idle;
    std::optional<qint64> m_startedAtMicros;
    Timer m_autoStop;
    QString m_path;
    bool m_stopping = false;
};

} // namespace pelican
