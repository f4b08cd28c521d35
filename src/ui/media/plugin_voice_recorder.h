#pragma once

#include "ui/media/voice_pcm_converter.h"
#include "media/voice/voice_recorder.h"
#include "media/voice/voice_wav.h"

#include <QByteArray>

#include <memory>

class QAudioSource;
class QIODevice;

namespace pelican {

/// The platform microphone: the default audio input recorded as 16 kHz mono 16-bit PCM into a
/// WAV file with our own header. A device that cannot deliver that layout records in its own
/// preferred one, converted on the way. The audio source is made at the first start (again when
/// the default input changed). UI thread only.
class PluginVoiceRecorder final : public VoiceRecorder {
public:
    PluginVoiceRecorder();
    ~PluginVoiceRecorder() override;

    /// True when the system has an audio input device.
    bool hasPermission() override;
    /// Throws `StateError` without an input device, for a device whose format is unknown, when
    /// the file cannot be written, or when the source fails to start.
    void start(const QString& path) override;
    std::optional<QString> stop() override;
    void cancel() override;

    bool isRecording() const { return m_file.isOpen(); }

private:
    void ensureSource();
    void stopSource();

    std::unique_ptr<QAudioSource> m_source;
    QByteArray m_deviceId;
    VoicePcmConverter::Input m_input;
    std::unique_ptr<QIODevice> m_sink;
    VoiceWavFile m_file;
    QString m_path;
};

} // namespace pelican
