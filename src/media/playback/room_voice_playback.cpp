/*
 * Adapts a `MediaPlayback` to the interface of a voice bubble. The constructor translates the
 * player's signals, the commands are forwarded to it, and the factory function at the end
 * restricts it to local files. The wrapper owns the player and disposes it when destroyed.
 */
#include "media/playback/room_voice_playback.h"

using namespace Qt::StringLiterals;

namespace pelican {

RoomVoicePlayback::~RoomVoicePlayback() = default;

namespace {

class MediaRoomVoicePlayback final : public RoomVoicePlayback {
public:
    explicit MediaRoomVoicePlayback(std::unique_ptr<MediaPlayback> player)
        : m_player(std::move(player))
    {
        connect(m_player.get(), &MediaPlayback::playingChanged, this, [this](bool playing) {
            // A replay clears the completed state before listeners hear that it is playing.
            // Pausing or stopping leaves that state as it was.
            if (playing)
                Q_EMIT completedChanged(false);
            Q_EMIT playingChanged(playing);
        });
        connect(m_player.get(), &MediaPlayback::completed, this, [this] { Q_EMIT completedChanged(true); });
        connect(m_player.get(), &MediaPlayback::errorOccurred, this, &RoomVoicePlayback::errorOccurred);
    }
    ~MediaRoomVoicePlayback() override { dispose(); }

    Task<> open(QString path) override
    {
        auto opened = m_player->open(path, true);
        co_await std::move(opened);
    }
    Task<> play() override
    {
        m_player->play();
        co_return;
    }
    Task<> pause() override
    {
        m_player->pause();
        co_return;
    }
    Task<> stop() override
    {
        m_player->stop();
        co_return;
    }
    void dispose() override { m_player->dispose(); }

private:
    std::unique_ptr<MediaPlayback> m_player;
};

} // namespace

std::unique_ptr<RoomVoicePlayback> makeMediaRoomVoicePlayback(MediaPlaybackFactory factory)
{
    MediaPlaybackConfig config;
    // With this list `mediaSourceUrl` returns nothing for an https source. The configuration goes
    // to a caller's factory and to the Qt player alike.
    config.allowedProtocols = { u"file"_s };
    auto player = factory ? factory(config) : makeQtMediaPlayback(config);
    return std::make_unique<MediaRoomVoicePlayback>(std::move(player));
}

} // namespace pelican
