#pragma once

#include "core/task.h"

#include <memory>

namespace pelican {

class CameraCaptureSession;
class LocalMediaPlayer;
class MediaPlayback;
class ScribeAudioPlayer;
class ScribeAudioRecorder;
class ScribeDurationProbe;
class ScribeVoicePcmSource;
struct MediaPlaybackConfig;

// The implementations over Qt Multimedia. The app reaches them only through the factories they
// are registered in; the module's entry and test programs register them.

/// Fills every factory and marks the implementations ready.
void registerQtMedia();

std::unique_ptr<MediaPlayback> newQtMediaPlayback(const MediaPlaybackConfig& config);
std::unique_ptr<LocalMediaPlayer> newQtLocalMediaPlayer(bool video);
Task<std::shared_ptr<CameraCaptureSession>> newQtCameraCaptureSession();
std::unique_ptr<ScribeAudioPlayer> newQtScribeAudioPlayer();
std::unique_ptr<ScribeAudioRecorder> newMediaAudioRecorder();
std::shared_ptr<ScribeDurationProbe> newMediaPlayerDurationProbe();
std::unique_ptr<ScribeVoicePcmSource> newScribeMicrophone();

} // namespace pelican
