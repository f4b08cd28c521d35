/*
 * Records the default audio input to a file as 16-bit PCM. `start` ends any earlier recording, and
 * the audio source then writes straight into the file's device. For that reason each path stops
 * the source before it closes or finishes the file. `stop` returns the path of a finished
 * recording, while `cancel` forgets it.
 */
#include "media/plugin_voice_recorder.h"

#include "core/errors.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>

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

} // namespace

PluginVoiceRecorder::PluginVoiceRecorder() = default;

PluginVoiceRecorder::~PluginVoiceRecorder()
{
    stopSource();
    m_file.close();
}

bool PluginVoiceRecorder::hasPermission() { return !QMediaDevices::audioInputs().isEmpty(); }

void PluginVoiceRecorder::ensureSource()
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        throw StateError(QStringLiteral("no audio input device"));
    // The format is fixed, so the device id alone tells whether the source can be reused. A new
    // default input is picked up at the next `start`.
    if (m_source && m_deviceId == device.id())
        return;
    const QAudioFormat format = voiceRecorderFormat();
    // The speech service takes this one layout; a device that cannot deliver it gets no
    // recording rather than a file in another layout.
    if (!device.isFormatSupported(format))
        throw StateError(QStringLiteral("audio input does not take 16 kHz mono 16-bit PCM"));
    m_source = std::make_unique<QAudioSource>(device, format);
    m_deviceId = device.id();
}

void PluginVoiceRecorder::start(const QString& path)
{
    stopSource();
    m_file.close();
    // Comes before the file is opened, so a missing or unsuitable device throws without touching
    // the file at `path`.
    ensureSource();
    if (!m_file.open(path))
        throw StateError(QStringLiteral("recording file cannot be written"));
    m_path = path;
    m_source->start(m_file.device());
    if (m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState) {
        // Read before `stopSource`, so the message carries the error of the failed start.
        const int error = int(m_source->error());
        stopSource();
        m_file.close();
        throw StateError(QStringLiteral("audio input failed to start (error %1)").arg(error));
    }
}

std::optional<QString> PluginVoiceRecorder::stop()
{
    // Covers a `stop` with no recording open, such as one before any `start`.
    if (!m_file.isOpen())
        return std::nullopt;
    stopSource();
    if (!m_file.finish())
        return std::nullopt;
    // Empties `m_path` while returning it, so a path is handed out once.
    return std::exchange(m_path, QString());
}

void PluginVoiceRecorder::cancel()
{
    stopSource();
    m_file.close();
    m_path.clear();
}

void PluginVoiceRecorder::stopSource()
{
    if (m_source && m_source->state() != QAudio::StoppedState)
        m_source->stop();
}

} // namespace pelican
