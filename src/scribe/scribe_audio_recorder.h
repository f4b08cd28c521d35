#pragma once

#include "core/task.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace pelican {

/// The settings of a meeting recording: AAC-LC in an MPEG-4 ("m4a") file.
struct ScribeAudioSettings {
    int bitRate = 128000;
    int sampleRate = 48000;
    int channels = 1;
    /// The platform's voice processing stays off: meetings are recorded as they sound.
    bool autoGain = false;
    bool echoCancel = false;
    bool noiseSuppress = false;
};

/// The platform's microphone recorder behind `ScribeRecorder`. UI thread only.
class ScribeAudioRecorder : public QObject {
    Q_OBJECT
public:
    enum class State { Stopped, Recording, Paused };

    using QObject::QObject;
    ~ScribeAudioRecorder() override = default;

    /// True when the microphone may be used.
    virtual Task<bool> requestPermission() = 0;
    /// Starts writing to `path`; returns once recording runs. Throws when the device cannot be
    /// opened or the recorder fails to start.
    virtual Task<> start(QString path, ScribeAudioSettings settings) = 0;
    virtual Task<> pause() = 0;
    virtual Task<> resume() = 0;
    /// Stops and finishes the file. Throws when the recorder failed to stop cleanly.
    virtual Task<> stop() = 0;
    /// Releases the device; the recorder is not used again.
    virtual Task<> dispose() = 0;

Q_SIGNALS:
    /// The platform changed state by itself or on request.
    void stateChanged(pelican::ScribeAudioRecorder::State state);
};

using ScribeAudioRecorderFactory = std::function<std::unique_ptr<ScribeAudioRecorder>()>;

/// The recorder over Qt Multimedia (capture session, audio input, media recorder); a
/// `StateError` when the media module is not there.
std::unique_ptr<ScribeAudioRecorder> makeMediaAudioRecorder();
/// Set by the media module's registration.
void provideMediaAudioRecorder(ScribeAudioRecorderFactory make);

} // namespace pelican
