/*
 * Records the default microphone into a WAV file through QAudioSource. The source pushes raw
 * samples into a private QIODevice, which converts them to the voice layout and appends them to
 * the file. The open file is the mark of a running recording, and teardown goes along the data
 * path: source, then sink, then file. The source outlives a recording and is replaced only when
 * the default device has changed.
 */
#include "ui/media/plugin_voice_recorder.h"

#include "core/errors.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include <optional>

namespace pelican {

namespace {

QAudioFormat voiceRecorderFormat()
{
    const VoicePcmFormat pcm;
    QAudioFormat format;
    format.setSampleRate(pcm.sampleRate);
    format.setChannelCount(pcm.channels);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

/// Where the audio source pushes its PCM: converted to the voice layout and appended to the WAV.
class VoicePcmSink final : public QIODevice {
public:
    VoicePcmSink(QIODevice* wav, VoicePcmConverter::Input input)
        : m_wav(wav)
        , m_converter(input)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

protected:
    // The sink only takes data, but QIODevice requires this override; -1 says that nothing can be
    // read.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        // The converter may answer nothing for a short block, which is not an error.
        const QByteArray pcm = m_converter.push(QByteArrayView(data, length));
        if (!pcm.isEmpty() && m_wav->write(pcm) != pcm.size())
            return -1;
        // Answers the input bytes consumed, not the bytes written to the file. For 48 kHz stereo
        // 16-bit input, 3840 bytes shrink to about 640 at 16 kHz mono, yet 3840 is the right
        // answer: a smaller one would mean that part of the block was refused.
        return length;
    }

private:
    QIODevice* m_wav;
    VoicePcmConverter m_converter;
};

} // namespace

PluginVoiceRecorder::PluginVoiceRecorder() = default;

PluginVoiceRecorder::~PluginVoiceRecorder()
{
    stopSource();
    m_sink.reset();
    m_file.close();
}

bool PluginVoiceRecorder::hasPermission() { return !QMediaDevices::audioInputs().isEmpty(); }

void PluginVoiceRecorder::ensureSource()
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        throw StateError(QStringLiteral("no audio input device"));
    // Compared by device id, so a changed default input leads to a new source and a new format
    // choice.
    if (m_source && m_deviceId == device.id())
        return;
    const QAudioFormat wanted = voiceRecorderFormat();
    // The voice layout is preferred; otherwise the device runs in its own format and the sink
    // converts.
    const QAudioFormat format = device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
    const auto sample = voicePcmSampleFormat(format.sampleFormat());
    if (!sample || format.sampleRate() <= 0 || format.channelCount() <= 0)
        throw StateError(QStringLiteral("audio input has no usable format"));
    m_source = std::make_unique<QAudioSource>(device, format);
    m_deviceId = device.id();
    // Must describe the format m_source was opened with, because the next sink reads its samples
    // by it.
    m_input = VoicePcmConverter::Input { format.sampleRate(), format.channelCount(), *sample };
}

void PluginVoiceRecorder::start(const QString& path)
{
    // Ends a recording still in progress, so the file and sink below start from a clean state.
    cancel();
    // Comes before the file is opened, so a missing or unusable device leaves no new file behind.
    ensureSource();
    if (!m_file.open(path))
        throw StateError(QStringLiteral("recording file cannot be written"));
    m_path = path;
    m_sink = std::make_unique<VoicePcmSink>(m_file.device(), m_input);
    m_source->start(m_sink.get());
    if (m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState) {
        // Copied before cancel() touches the source, so the message carries the error from the
        // failed start.
        const int error = int(m_source->error());
        cancel();
        throw StateError(QStringLiteral("audio input failed to start (error %1)").arg(error));
    }
}

std::optional<QString> PluginVoiceRecorder::stop()
{
    if (!m_file.isOpen())
        return std::nullopt;
    // The source must stop before its sink is deleted, and the sink must go before the file it
    // writes to is finished.
    stopSource();
    m_sink.reset();
    if (!m_file.finish())
        return std::nullopt;
    // Hands the path over and leaves m_path empty for the next recording.
    return std::exchange(m_path, QString());
}

void PluginVoiceRecorder::cancel()
{
    stopSource();
    m_sink.reset();
    m_file.close();
    m_path.clear();
}

void PluginVoiceRecorder::stopSource()
{
    if (m_source && m_source->state() != QAudio::StoppedState)
        m_source->stop();
}

} // namespace pelican
