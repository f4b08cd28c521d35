/*
 * Plays a local audio or video file through QMediaPlayer and translates the player's signals into
 * those of LocalMediaPlayer. The kind is fixed at construction: audio gets an output device, video
 * gets a widget that is made on first request. open() accepts absolute local paths only and
 * reports any refusal through the error signal, as it does for media that cannot be played.
 */
#include "ui/media/qt_media.h"

#include "ui/artifact/local_media_player.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVideoWidget>

namespace pelican {

namespace {

class QtLocalMediaPlayer final : public LocalMediaPlayer {
public:
    explicit QtLocalMediaPlayer(bool video)
        : m_video(video)
    {
        // A video player gets no audio output, so it plays without sound.
        if (!video) {
            m_audio = new QAudioOutput(this);
            m_player.setAudioOutput(m_audio);
        }
        connect(&m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
            // Paused and stopped both become false, so listeners can receive false twice in a row.
            Q_EMIT playingChanged(state == QMediaPlayer::PlayingState);
        });
        connect(&m_player, &QMediaPlayer::durationChanged, this, &LocalMediaPlayer::durationChanged);
        connect(&m_player, &QMediaPlayer::positionChanged, this, &LocalMediaPlayer::positionChanged);
        connect(&m_player, &QMediaPlayer::errorOccurred, this, [this] { Q_EMIT errorOccurred(); });
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            // The player can return to LoadedMedia later, for instance after playback stops, so
            // the flag limits loaded() to once per opened file.
            if (status == QMediaPlayer::LoadedMedia && !m_loaded) {
                m_loaded = true;
                Q_EMIT loaded();
            } else if (status == QMediaPlayer::InvalidMedia) {
                Q_EMIT errorOccurred();
            }
        });
    }

    void open(const QString& path) override
    {
        // Local files only: a relative or network path is not played.
        const bool network = path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\"));
        if (path.isEmpty() || network || !QFileInfo(path).isAbsolute()) {
            // Deferred to the event loop, so the error arrives after open() has returned, as it
            // would for a real load. With this as context, the call is dropped if the player is
            // destroyed first.
            QTimer::singleShot(0, this, [this] { Q_EMIT errorOccurred(); });
            return;
        }
        // Reset before the source is set, because the new file's status may arrive during that
        // call.
        m_loaded = false;
        m_player.setSource(QUrl::fromLocalFile(path));
    }
    void play() override { m_player.play(); }
    void pause() override { m_player.pause(); }
    void seek(qint64 ms) override { m_player.setPosition(ms); }
    bool isPlaying() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }

    QWidget* videoView(QWidget* parent) override
    {
        if (!m_video)
            return nullptr;
        // The parent owns the widget and may delete it, which clears the QPointer; the next call
        // then builds another. While the widget exists it is returned as it is, even for a
        // different parent.
        if (!m_view) {
            auto* view = new QVideoWidget(parent);
            view->setAspectRatioMode(Qt::KeepAspectRatio);
            view->setStyleSheet(QStringLiteral("background: black;"));
            m_player.setVideoOutput(view);
            m_view = view;
        }
        return m_view;
    }

    void toggleFullScreen() override
    {
        // Does nothing for audio, or before videoView() has made the widget.
        if (m_view)
            m_view->setFullScreen(!m_view->isFullScreen());
    }

private:
    bool m_video;
    bool m_loaded = false;
    QMediaPlayer m_player;
    QAudioOutput* m_audio = nullptr;
    QPointer<QVideoWidget> m_view;
};

} // namespace

std::unique_ptr<LocalMediaPlayer> newQtLocalMediaPlayer(bool video)
{
    return std::make_unique<QtLocalMediaPlayer>(video);
}

} // namespace pelican
