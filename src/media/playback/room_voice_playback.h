#pragma once

#include "core/task.h"
#include "media/playback/media_playback.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace pelican {

/// The player of one voice bubble, owned by it.
class RoomVoicePlayback : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~RoomVoicePlayback() override;

    /// Opens a local audio file and starts playing it.
    virtual Task<> open(QString path) = 0;
    virtual Task<> play() = 0;
    virtual Task<> pause() = 0;
    virtual Task<> stop() = 0;
    virtual void dispose() = 0;

Q_SIGNALS:
    void playingChanged(bool playing);
    void completedChanged(bool completed);
    void errorOccurred(QString message);
};

using RoomVoicePlaybackFactory = std::function<std::unique_ptr<RoomVoicePlayback>()>;

/// The voice playback on the media runtime's default player (local files only).
std::unique_ptr<RoomVoicePlayback> makeMediaRoomVoicePlayback(MediaPlaybackFactory factory = {});

} // namespace pelican
