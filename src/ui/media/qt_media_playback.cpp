/*
 * Plays audio or video from a checked source URL and, for video, exposes each frame as an image
 * instead of through a widget. open() starts loading and waits on a completer that the player's
 * status and error signals settle. dispose() ends everything: it silences the signals, stops the
 * player and fails a pending open(). After it, the control methods do nothing and open() throws.
 */
#include "ui/media/qt_media.h"

#include "media/playback/media_playback.h"

#include "core/completer.h"
#include "core/errors.h"
#include "core/life_guard.h"

#include <QAudioOutput>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

class QtMediaPlayback final : public MediaPlayback {
public:
    explicit QtMediaPlayback(const MediaPlaybackConfig& config)
        : m_config(config)
    {
        m_player = new QMediaPlayer(this);
        m_output = new QAudioOutput(this);
        m_output->setMuted(config.muted);
        m_player->setAudioOutput(m_output);
        if (config.video) {
            m_sink = new QVideoSink(this);
            m_player->setVideoSink(m_sink);
            connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& f) {
                // An invalid frame carries no picture, so the last good one stays available
                // through frame().
                if (!f.isValid())
                    return;
                m_frame = f.toImage();
                // The size is announced before the frame, so a listener can lay itself out before
                // it draws.
                noteSize(m_frame.size());
                Q_EMIT frameChanged();
            });
        }
        connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState s) {
            const bool playing = s == QMediaPlayer::PlayingState;
            // Paused and stopped count as the same here. Dropping repeats means that the
            // display-awake note is made once per real change.
            if (playing == m_playing)
                return;
            m_playing = playing;
            if (m_config.keepDisplayAwake)
                noteMediaDisplayAwake(playing);
            Q_EMIT playingChanged(playing);
        });
        connect(m_player, &QMediaPlayer::positionChanged, this, &MediaPlayback::positionChanged);
        connect(m_player, &QMediaPlayer::durationChanged, this, &MediaPlayback::durationChanged);
        connect(m_player, &QMediaPlayer::metaDataChanged, this, [this] {
            // Metadata can give the size before any frame is decoded; noteSize() filters out the
            // repeat when the first frame agrees.
            noteSize(m_player->metaData().value(QMediaMetaData::Resolution).toSize());
        });
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
            switch (s) {
            case QMediaPlayer::LoadedMedia:
            case QMediaPlayer::BufferingMedia:
            case QMediaPlayer::BufferedMedia:
                m_loaded.complete();
                break;
            case QMediaPlayer::EndOfMedia:
                // Reaching the end also counts as loaded, which covers media so short that it
                // finishes before another status is seen.
                m_loaded.complete();
                Q_EMIT completed();
                break;
            case QMediaPlayer::InvalidMedia:
                m_loaded.fail(std::make_exception_ptr(StateError(u"media cannot be played"_s)));
                break;
            default:
                break;
            }
        });
        connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
            // Callers always get some text, even when the backend gives none.
            const QString message = text.isEmpty() ? u"media error"_s : text;
            m_loaded.fail(std::make_exception_ptr(StateError(message)));
            Q_EMIT errorOccurred(message);
        });
    }
    ~QtMediaPlayback() override { dispose(); }

    Task<> open(QString source, bool play) override
    {
        if (m_disposed)
            throw StateError(u"media player disposed"_s);
        const auto url = mediaSourceUrl(source, m_config.allowedProtocols);
        if (!url)
            throw StateError(u"media source refused"_s);
        // Each open() gets a fresh completer, set before the source so that a status reported
        // inside setSource() settles this load and not the previous one.
        m_loaded = Completer<>();
        auto loaded = m_loaded.future();
        m_player->setSource(*url);
        // Loading begins either way; pause() holds the media at its start instead of playing it.
        if (play)
            m_player->play();
        else
            m_player->pause();
        // Taken before the wait, because the player may be disposed or destroyed during it. The
        // token is a local of the coroutine, so the check afterwards touches no member.
        const auto life = m_life.token();
        co_await loaded;
        if (!life)
            throw StateError(u"media player disposed"_s);
    }
    void play() override
    {
        if (!m_disposed)
            m_player->play();
    }
    void pause() override
    {
        if (!m_disposed)
            m_player->pause();
    }
    void stop() override
    {
        if (!m_disposed)
            m_player->stop();
    }
    void seek(qint64 ms) override
    {
        if (!m_disposed)
            m_player->setPosition(ms);
    }
    Task<> setVolume(int volume) override
    {
        if (!m_disposed) {
            // Percent to Qt's 0 to 1 range: 35 becomes 0.35, 150 is cut to 1.0 and -5 to 0.
            m_output->setVolume(std::clamp(volume, 0, 100) / 100.0f);
            // Replaces the mute setting from the config, so a player made muted becomes audible at
            // the first volume above zero.
            m_output->setMuted(volume <= 0);
        }
        co_return;
    }
    bool isPlaying() const override { return m_playing; }
    QImage frame() const override { return m_frame; }
    void dispose() override
    {
        // The destructor calls this too, so a second call must have no effect.
        if (m_disposed)
            return;
        m_disposed = true;
        m_life.kill();
        // Released by hand, because the disconnect below keeps the state handler from seeing the
        // stop.
        if (m_playing && m_config.keepDisplayAwake)
            noteMediaDisplayAwake(false);
        // Done before stop() and the cleared source, so that tearing down sends no signals to
        // listeners.
        m_player->disconnect(this);
        if (m_sink)
            m_sink->disconnect(this);
        m_player->stop();
        m_player->setSource(QUrl());
        // Wakes an open() still waiting for its media, which would otherwise hang.
        m_loaded.fail(std::make_exception_ptr(StateError(u"media player disposed"_s)));
    }

private:
    void noteSize(QSize size)
    {
        // Ignores missing and empty sizes as well as repeats, so videoSizeChanged only reports a
        // usable, new size.
        if (!size.isValid() || size.isEmpty() || size == m_size)
            return;
        m_size = size;
        Q_EMIT videoSizeChanged(size);
    }

    MediaPlaybackConfig m_config;
    // The player, output and sink are children of this object, which deletes them.
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    QVideoSink* m_sink = nullptr;
    QImage m_frame;
    QSize m_size;
    bool m_playing = false;
    bool m_disposed = false;
    Completer<> m_loaded;
    LifeGuard m_life;
};

} // namespace

std::unique_ptr<MediaPlayback> newQtMediaPlayback(const MediaPlaybackConfig& config)
{
    return std::make_unique<QtMediaPlayback>(config);
}

} // namespace pelican
