#pragma once

#include "media/voice/voice_message_recorder.h"

#include <functional>
#include <memory>

class QAudioInput;
class QMediaCaptureSession;
class QMediaRecorder;

namespace pelican {

/// The platform recorder of voice messages (`QMediaRecorder`): the default audio input as MPEG-4
/// AAC at 128 kbit/s, 44.1 kHz, 2 channels. The recorder is made at the first start. UI thread.
class PluginVoiceMessageRecorder final : public VoiceMessageRecorder {
public:
    /// Whether the system has audio inputs: true, false, or throws when the probe fails.
    using DeviceProbe = std::function<bool()>;

    /// `probe` defaults to the system's list of audio inputs.
    explicit PluginVoiceMessageRecorder(DeviceProbe probe = {});
    ~PluginVoiceMessageRecorder() override;

    /// On the desktop the permission is the presence of an input; the platform asks by itself.
    Task<bool> hasPermission() override;
    /// Throws `VoiceInputDeviceUnavailable` when the probe finds no input, `StateError` when the
    /// platform recorder refuses to start.
    Task<> start(QString path) override;
    Task<std::optional<QString>> stop() override;
    Task<> cancel() override;

    static constexpr int kBitRate = 128000;
    static constexpr int kSampleRate = 44100;
    static constexpr int kChannels = 2;
    /// The longest wait for the platform to finish the file after stop.
    static constexpr qint64 kStopWaitMs = 3000;

private:
    void ensureRecorder();

    DeviceProbe m_probe;
    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QAudioInput> m_input;
    std::unique_ptr<QMediaRecorder> m_recorder;
    QString m_path;
};

} // namespace pelican
