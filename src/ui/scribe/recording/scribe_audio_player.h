#pragma once

#include "core/task.h"

#include <QString>

#include <functional>
#include <memory>

namespace pelican {

/// What the audio bar reads from its player.
struct ScribePlayerState {
    qint64 positionMs = 0;
    qint64 durationMs = 0;
    bool playing = false;
};

/// The platform's audio player as the meeting audio bar uses it. Every failure is thrown.
class ScribeAudioPlayer {
public:
    virtual ~ScribeAudioPlayer() = default;
    /// Opens a local file path or a stream URL without starting it; ends once it can play.
    virtual Task<> open(QString source) = 0;
    virtual Task<> play() = 0;
    virtual Task<> pause() = 0;
    virtual void seek(qint64 ms) = 0;
    virtual void setRate(double rate) = 0;
    virtual ScribePlayerState state() const = 0;
};

using ScribeAudioPlayerFactory = std::function<std::unique_ptr<ScribeAudioPlayer>()>;

/// The player every bar makes; the media player's when none was set (tests set fakes).
ScribeAudioPlayerFactory scribeAudioPlayerFactory();
void setScribeAudioPlayerFactory(ScribeAudioPlayerFactory factory);

/// The media player's implementation; a `StateError` when the media module is not there.
std::unique_ptr<ScribeAudioPlayer> makeQtScribeAudioPlayer();
/// Set by the media module's registration.
void provideQtScribeAudioPlayer(ScribeAudioPlayerFactory make);

} // namespace pelican
