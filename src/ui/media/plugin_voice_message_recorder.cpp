/*
 * Records a voice message to a file with QMediaRecorder, from whatever input is the default when
 * recording starts. The Qt objects are built on the first start and reused afterwards; only the
 * device and the output location change per recording. start() remembers the requested path, and
 * stop() waits a bounded time for the file to be finished and answers where it was written.
 * cancel() ends a recording without waiting or answering a path.
 */
#include "ui/media/plugin_voice_message_recorder.h"

#include "core/clock.h"
#include "core/completer.h"
#include "log/log.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QUrl>

namespace pelican {

namespace {

const QString kVoiceMessageRecorderTag = QStringLiteral("voice-message");

bool voiceMessageSystemHasInputs()
{
    return !QMediaDevices::audioInputs().isEmpty();
}

} // namespace

// An empty probe is replaced here, so m_probe can be called without a check.
PluginVoiceMessageRecorder::PluginVoiceMessageRecorder(DeviceProbe probe)
    : m_probe(probe ? std::move(probe) : DeviceProbe(voiceMessageSystemHasInputs))
{
}

// Defined here and not in the header, which only forward-declares the Qt types: unique_ptr needs
// the complete types to delete them.
PluginVoiceMessageRecorder::~PluginVoiceMessageRecorder()
{
    if (m_recorder && m_recorder->recorderState() != QMediaRecorder::StoppedState)
        m_recorder->stop();
}

// Does no device lookup. A missing input surfaces in start() as VoiceInputDeviceUnavailable.
Task<bool> PluginVoiceMessageRecorder::hasPermission()
{
    co_return true;
}

void PluginVoiceMessageRecorder::ensureRecorder()
{
    // m_recorder is assigned after the session and input, so a set recorder means that all three
    // exist.
    if (m_recorder)
        return;
    m_session = std::make_unique<QMediaCaptureSession>();
    m_input = std::make_unique<QAudioInput>();
    m_session->setAudioInput(m_input.get());
    m_recorder = std::make_unique<QMediaRecorder>();
    m_session->setRecorder(m_recorder.get());
    QMediaFormat format(QMediaFormat::MPEG4);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    m_recorder->setMediaFormat(format);
    m_recorder->setAudioBitRate(kBitRate);
    m_recorder->setAudioSampleRate(kSampleRate);
    m_recorder->setAudioChannelCount(kChannels);
    m_recorder->setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
}

Task<> PluginVoiceMessageRecorder::start(QString path)
{
    // Three outcomes: true, false, or empty when the probe threw.
    std::optional<bool> hasInputs;
    try {
        hasInputs = m_probe();
    } catch (const std::exception& e) {
        Log::w(kVoiceMessageRecorderTag, QStringLiteral("input device probe failed (") + exceptionTypeName(e) + u')');
    } catch (...) {
        Log::w(kVoiceMessageRecorderTag, QStringLiteral("input device probe failed (") + currentExceptionTypeName() + u')');
    }
    // An empty optional does not equal false, so a failed probe is only logged and the recording
    // is still tried. Only a definite "no inputs" stops it.
    if (hasInputs == false)
        throw VoiceInputDeviceUnavailable();
    ensureRecorder();
    // The default input may have changed since the last recording.
    m_input->setDevice(QMediaDevices::defaultAudioInput());
    // Kept as the answer for stop() in case the recorder reports no local file of its own.
    m_path = path;
    m_recorder->setOutputLocation(QUrl::fromLocalFile(path));
    m_recorder->record();
    // Catches only what record() reports at once; start() does not wait for the recording state.
    if (m_recorder->error() != QMediaRecorder::NoError)
        throw StateError(QStringLiteral("recorder refused to start"));
    co_return;
}

Task<std::optional<QString>> PluginVoiceMessageRecorder::stop()
{
    // Without a running or paused recording there is no file to answer, so a second stop() yields
    // nullopt.
    if (!m_recorder || m_recorder->recorderState() == QMediaRecorder::StoppedState)
        co_return std::nullopt;
    m_recorder->stop();
    // The platform finishes the file after `stop`; wait (bounded) until it says it has.
    if (m_recorder->recorderState() != QMediaRecorder::StoppedState) {
        Completer<> finished;
        // The state signal, the error signal and the timer can all fire for one stop, so only the
        // first may complete the wait.
        auto settle = [finished]() mutable {
            if (!finished.isCompleted())
                finished.complete();
        };
        const auto c1 = QObject::connect(m_recorder.get(), &QMediaRecorder::recorderStateChanged, m_recorder.get(),
            [settle](QMediaRecorder::RecorderState state) mutable {
                if (state == QMediaRecorder::StoppedState)
                    settle();
            });
        const auto c2 = QObject::connect(m_recorder.get(), &QMediaRecorder::errorOccurred, m_recorder.get(), settle);
        Timer guard;
        guard.start(kStopWaitMs, settle);
        co_await finished.future().settled();
        // The recorder is reused, so handlers left connected would pile up with every recording.
        QObject::disconnect(c1);
        QObject::disconnect(c2);
    }
    // The platform may choose a different name from the one requested, so its own answer comes
    // first and m_path is the fallback.
    const QUrl written = m_recorder->actualLocation();
    const QString path = written.isLocalFile() ? written.toLocalFile() : m_path;
    m_path.clear();
    co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

Task<> PluginVoiceMessageRecorder::cancel()
{
    if (m_recorder && m_recorder->recorderState() != QMediaRecorder::StoppedState)
        m_recorder->stop();
    // Forgets the path only; the file at that path is not removed here.
    m_path.clear();
    co_return;
}

} // namespace pelican
