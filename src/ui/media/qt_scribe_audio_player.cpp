/*
 * Puts a QMediaPlayer behind the awaitable ScribeAudioPlayer interface. Opening a source turns
 * Qt's status and error signals into one result that the caller can await, while play, pause, seek
 * and rate changes go straight to the player. A failure that the player still reports later
 * reaches the caller as a StateError when the state is next read.
 */
#include "ui/media/qt_media.h"

#include "core/completer.h"
#include "core/errors.h"
#include "ui/scribe/recording/scribe_audio_player.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

namespace pelican {

namespace {

class QtScribeAudioPlayer final : public ScribeAudioPlayer {
public:
    QtScribeAudioPlayer() { m_player.setAudioOutput(&m_output); }

    Task<> open(QString source) override
    {
        // An existing path wins over parsing as an address, so a local file called "a:b.wav" is
        // not taken for the scheme "a".
        const QUrl url = QFileInfo::exists(source) ? QUrl::fromLocalFile(source) : QUrl(source);
        if (!url.isValid() || url.isEmpty())
            throw StateError(QStringLiteral("audio source is not a file or address"));
        auto ready = std::make_shared<Completer<bool>>();
        // Both handlers are connected before setSource(), because a signal sent during that call
        // would otherwise be missed and the await below might not end.
        const auto status = QObject::connect(&m_player, &QMediaPlayer::mediaStatusChanged, &m_player,
            [ready](QMediaPlayer::MediaStatus s) {
                if (s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia)
                    ready->complete(true);
                else if (s == QMediaPlayer::InvalidMedia)
                    ready->complete(false);
            });
        const auto error = QObject::connect(&m_player, &QMediaPlayer::errorOccurred, &m_player,
            [ready](QMediaPlayer::Error, const QString&) { ready->complete(false); });
        m_player.setSource(url);
        const bool ok = co_await ready->future();
        // Without this, each open() would leave two more handlers on the player, each keeping its
        // finished completer alive.
        QObject::disconnect(status);
        QObject::disconnect(error);
        if (!ok)
            throw StateError(QStringLiteral("audio source cannot be opened"));
    }
    Task<> play() override
    {
        m_player.play();
        co_return;
    }
    Task<> pause() override
    {
        m_player.pause();
        co_return;
    }
    void seek(qint64 ms) override { m_player.setPosition(ms); }
    void setRate(double rate) override { m_player.setPlaybackRate(rate); }
    ScribePlayerState state() const override
    {
        if (m_player.error() != QMediaPlayer::NoError)
            throw StateError(QStringLiteral("audio player failed"));
        return { m_player.position(), m_player.duration(),
            m_player.playbackState() == QMediaPlayer::PlayingState };
    }

private:
    QMediaPlayer m_player;
    QAudioOutput m_output;
};

} // namespace

std::unique_ptr<ScribeAudioPlayer> newQtScribeAudioPlayer() { return std::make_unique<QtScribeAudioPlayer>(); }

} // namespace pelican
