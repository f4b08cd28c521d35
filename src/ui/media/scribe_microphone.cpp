/*
 * Records from the default audio input and emits the sound as PCM in the converter's output
 * layout. Starting picks a format, builds a converter for it, then opens the device; from then on
 * each readyRead pushes the new bytes through the converter and emits what comes out. Source and
 * converter are made and dropped together.
 */
#include "ui/media/qt_media.h"

#include "core/errors.h"
#include "ui/media/voice_pcm_converter.h"
#include "scribe/scribe_voice_compose.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

namespace pelican {
namespace {

/// The default input read in pull mode; a device that cannot record the voice layout records
/// its own preferred one, converted on the way.
class VoiceComposeMicrophone final : public ScribeVoicePcmSource {
public:
    ~VoiceComposeMicrophone() override { stop(); }

    Task<bool> requestPermission() override { co_return !QMediaDevices::audioInputs().isEmpty(); }

    void start() override
    {
        // A restart drops the earlier converter too, so half a frame left from the last recording
        // cannot shift the bytes of the new one.
        stop();
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull())
            throw StateError(QStringLiteral("no audio input device"));
        QAudioFormat wanted;
        wanted.setSampleRate(VoicePcmConverter::kOutputRate);
        wanted.setChannelCount(1);
        wanted.setSampleFormat(QAudioFormat::Int16);
        // A device that offers only 48000 Hz stereo float, for example, is opened that way, and
        // the converter below is given exactly those values.
        const QAudioFormat format = device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
        const auto sample = voicePcmSampleFormat(format.sampleFormat());
        if (!sample || format.sampleRate() <= 0 || format.channelCount() <= 0)
            throw StateError(QStringLiteral("audio input has no usable format"));
        m_converter = std::make_unique<VoicePcmConverter>(
            VoicePcmConverter::Input { format.sampleRate(), format.channelCount(), *sample });
        m_source = std::make_unique<QAudioSource>(device, format);
        QIODevice* input = m_source->start();
        if (!input || m_source->error() != QAudio::NoError) {
            stop();
            throw StateError(QStringLiteral("audio input failed to start"));
        }
        // The device returned by start() belongs to m_source, so this connection ends when stop()
        // resets the source. An empty result means that the bytes so far complete no output
        // sample.
        QObject::connect(input, &QIODevice::readyRead, this, [this, input] {
            const QByteArray pcm = m_converter->push(input->readAll());
            if (!pcm.isEmpty())
                Q_EMIT this->pcm(pcm);
        });
    }

    void stop() override
    {
        if (m_source)
            m_source->stop();
        m_source.reset();
        m_converter.reset();
    }

private:
    std::unique_ptr<QAudioSource> m_source;
    std::unique_ptr<VoicePcmConverter> m_converter;
};

} // namespace

std::unique_ptr<ScribeVoicePcmSource> newScribeMicrophone() { return std::make_unique<VoiceComposeMicrophone>(); }

} // namespace pelican
