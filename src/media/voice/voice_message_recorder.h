#pragma once

#include "core/errors.h"
#include "core/task.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

/// Raised by a recorder's start when the system lists no audio input device.
class VoiceInputDeviceUnavailable : public DomainException {
public:
    VoiceInputDeviceUnavailable();
};

/// The microphone as voice messages use it: one AAC recording at a time into an .m4a file.
/// Every step may wait (the permission prompt, the platform recorder) and may throw.
class VoiceMessageRecorder {
public:
    virtual ~VoiceMessageRecorder();

    virtual Task<bool> hasPermission() = 0;
    /// Starts recording into `path`.
    virtual Task<> start(QString path) = 0;
    /// The finished file, or none when nothing was recorded.
    virtual Task<std::optional<QString>> stop() = 0;
    /// Drops the running recording; its file is left for the caller to delete.
    virtual Task<> cancel() = 0;
};

/// The recorder over Qt Multimedia's media recorder; a `StateError` when the media module is
/// not there.
std::unique_ptr<VoiceMessageRecorder> makePluginVoiceMessageRecorder();
/// Set by the media module's registration.
void providePluginVoiceMessageRecorder(std::function<std::unique_ptr<VoiceMessageRecorder>()> make);

} // namespace pelican
