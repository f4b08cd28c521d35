#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

/// The microphone as voice input uses it: one recording at a time into a WAV file at a given
/// path. Every call may throw; the caller turns failures into notices. UI thread only.
class VoiceRecorder {
public:
    virtual ~VoiceRecorder();

    /// Whether a recording may start (on the desktop: an audio input device exists).
    virtual bool hasPermission() = 0;
    /// Starts recording into `path`, replacing any file there.
    virtual void start(const QString& path) = 0;
    /// Ends the recording: the path of the finished file, or none when nothing was recorded.
    virtual std::optional<QString> stop() = 0;
    /// Drops the running recording; its file may be left for the caller to delete.
    virtual void cancel() = 0;
};

/// The recorder over Qt Multimedia's audio source (16 kHz mono WAV); a `StateError` when the
/// media module is not there.
std::unique_ptr<VoiceRecorder> makePluginVoiceRecorder();
/// Set by the media module's registration.
void providePluginVoiceRecorder(std::function<std::unique_ptr<VoiceRecorder>()> make);

} // namespace pelican
