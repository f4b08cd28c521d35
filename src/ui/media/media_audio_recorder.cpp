/*
 * Records microphone audio into an MPEG-4 AAC file and measures how long an audio file lasts, both
 * through Qt Multimedia. Qt reports progress by signals, so start, stop and the duration probe
 * turn those signals into one awaited bool, bounded by a shared time limit, and throw StateError
 * when it comes back false. The recorder keeps one capture session and one QMediaRecorder for its
 * whole life but makes a new audio input at each start. The probe instead builds a throwaway
 * player per call. The classes stay private to the file; callers get them through the two
 * factories at the end.
 */
#include "ui/media/qt_media.h"

#include "core/clock.h"
#include "core/completer.h"
#include "scribe/scribe_audio_recorder.h"
#include "scribe/scribe_duration_probe.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QMediaRecorder>
#include <QPointer>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// In milliseconds, so 10 seconds. It bounds the wait for the recording state, for the stopped
// state, and for the duration probe's file to load.
constexpr qint64 kMediaRecorderWaitMs = 10000;

/// Waits until `reached()` holds after one of `recorder`'s state signals, an error, or the
/// limit; answers whether it was reached.
Task<bool> mediaRecorderWait(QMediaRecorder* recorder, std::function<bool()> reached)
{
    // The state may already hold when the wait begins, and then no further signal would come to
    // end it.
    if (reached())
        co_return true;
    auto outcome = std::make_shared<Completer<bool>>();
    // Receiver for both connections. It lives in the coroutine's frame, so the connections are
    // dropped when the wait ends and the long-lived recorder does not collect handlers from
    // earlier waits.
    QObject context;
    QObject::connect(recorder, &QMediaRecorder::recorderStateChanged, &context,
        [outcome, reached] {
            // A state change alone proves nothing: a wait for the stopped state, for instance,
            // must sit through a change to paused.
            if (reached())
                outcome->complete(true);
        });
    QObject::connect(recorder, &QMediaRecorder::errorOccurred, &context,
        [outcome] { outcome->complete(false); });
    Timer limit;
    limit.start(kMediaRecorderWaitMs, [outcome] { outcome->complete(false); });
    co_return co_await outcome->future();
}

class MediaAudioRecorder final : public ScribeAudioRecorder {
public:
    MediaAudioRecorder()
    {
        m_session.setRecorder(&m_recorder);
        // Passes on changes the platform makes by itself as well as those asked for here. Since
        // pause() and resume() do not wait, this signal is how a listener learns that they took
        // effect.
        connect(&m_recorder, &QMediaRecorder::recorderStateChanged, this,
            [this](QMediaRecorder::RecorderState state) {
                switch (state) {
                case QMediaRecorder::RecordingState:
                    Q_EMIT stateChanged(State::Recording);
                    break;
                case QMediaRecorder::PausedState:
                    Q_EMIT stateChanged(State::Paused);
                    break;
                case QMediaRecorder::StoppedState:
                    Q_EMIT stateChanged(State::Stopped);
                    break;
                }
            });
    }

    // Qt 6.4 has no permission request: the system asks when the device opens.
    Task<bool> requestPermission() override { co_return true; }

    Task<> start(QString path, ScribeAudioSettings settings) override
    {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        // Checked before anything is configured, so a machine without a microphone fails at once
        // instead of running into the time limit.
        if (device.isNull())
            throw StateError(u"no audio input device"_s);
        // Made anew for each start, which picks up a default device that changed since the last
        // recording. The session only holds a raw pointer to it, so ownership stays in m_input.
        m_input = std::make_unique<QAudioInput>(device);
        m_session.setAudioInput(m_input.get());
        QMediaFormat format(QMediaFormat::MPEG4);
        format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
        m_recorder.setMediaFormat(format);
        m_recorder.setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
        m_recorder.setAudioBitRate(settings.bitRate);
        m_recorder.setAudioSampleRate(settings.sampleRate);
        m_recorder.setAudioChannelCount(settings.channels);
        m_recorder.setOutputLocation(QUrl::fromLocalFile(path));
        m_recorder.record();
        QMediaRecorder* recorder = &m_recorder;
        auto waited = mediaRecorderWait(
            recorder, [recorder] { return recorder->recorderState() == QMediaRecorder::RecordingState; });
        // Reaching the recording state is not enough, since an error may be set as well. On either
        // failure the recorder is stopped first, so a late start does not leave the microphone
        // running after the exception.
        if (!co_await std::move(waited) || m_recorder.error() != QMediaRecorder::NoError) {
            m_recorder.stop();
            throw StateError(u"audio recorder did not start"_s);
        }
    }

    Task<> pause() override
    {
        m_recorder.pause();
        co_return;
    }

    Task<> resume() override
    {
        // QMediaRecorder has no separate resume call: record() continues a paused recording in the
        // same file.
        m_recorder.record();
        co_return;
    }

    Task<> stop() override
    {
        m_recorder.stop();
        QMediaRecorder* recorder = &m_recorder;
        // stop() only asks for the end. The stopped state comes once the file has been finalized,
        // so returning earlier could hand the caller an incomplete file.
        auto waited = mediaRecorderWait(
            recorder, [recorder] { return recorder->recorderState() == QMediaRecorder::StoppedState; });
        if (!co_await std::move(waited) || m_recorder.error() != QMediaRecorder::NoError)
            throw StateError(u"audio recorder did not stop cleanly"_s);
    }

    Task<> dispose() override
    {
        // Unlike stop(), this does not wait for the file to be finished and reports no error.
        if (m_recorder.recorderState() != QMediaRecorder::StoppedState)
            m_recorder.stop();
        // The session must let go of the input before the next line deletes it.
        m_session.setAudioInput(nullptr);
        m_input.reset();
        co_return;
    }

private:
    QMediaCaptureSession m_session;
    QMediaRecorder m_recorder;
    std::unique_ptr<QAudioInput> m_input;
};

struct MediaDeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

class MediaPlayerDurationProbe final : public ScribeDurationProbe {
public:
    Task<qint64> durationMicros(QString path) override
    {
        // The player may finish inside one of its own signals: delete it from the event loop.
        const std::unique_ptr<QMediaPlayer, MediaDeleteLater> player(new QMediaPlayer);
        auto outcome = std::make_shared<Completer<bool>>();
        QMediaPlayer* raw = player.get();
        QObject::connect(raw, &QMediaPlayer::mediaStatusChanged, raw,
            [outcome](QMediaPlayer::MediaStatus status) {
                if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)
                    outcome->complete(true);
                else if (status == QMediaPlayer::InvalidMedia)
                    outcome->complete(false);
            });
        QObject::connect(raw, &QMediaPlayer::errorOccurred, raw, [outcome] { outcome->complete(false); });
        Timer limit;
        limit.start(kMediaRecorderWaitMs, [outcome] { outcome->complete(false); });
        // Set only after the handlers and the limit are in place, so a status reported from inside
        // this call is not missed.
        raw->setSource(QUrl::fromLocalFile(path));
        const bool loaded = co_await outcome->future();
        // Read before the source is cleared, because an empty source has no duration.
        const qint64 millis = raw->duration();
        raw->setSource(QUrl());
        if (!loaded)
            throw StateError(u"audio file could not be opened"_s);
        // Milliseconds to microseconds, with a negative value taken as zero: 1500 becomes 1500000,
        // and -1 becomes 0.
        co_return std::max<qint64>(0, millis) * 1000;
    }
};

} // namespace

std::unique_ptr<ScribeAudioRecorder> newMediaAudioRecorder()
{
    return std::make_unique<MediaAudioRecorder>();
}

std::shared_ptr<ScribeDurationProbe> newMediaPlayerDurationProbe()
{
    return std::make_shared<MediaPlayerDurationProbe>();
}

} // namespace pelican
