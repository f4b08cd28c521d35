#pragma once

#include "core/task.h"

#include <QString>

#include <functional>
#include <memory>

namespace pelican {

/// Reads the length of an audio file without playing it.
class ScribeDurationProbe {
public:
    virtual ~ScribeDurationProbe() = default;
    /// The duration in microseconds (0 when the file does not say). Throws when the file
    /// cannot be opened as media.
    virtual Task<qint64> durationMicros(QString path) = 0;
};

/// The probe over Qt Multimedia's media player; a `StateError` when the media module is not
/// there.
std::shared_ptr<ScribeDurationProbe> makeMediaPlayerDurationProbe();
/// Set by the media module's registration.
void provideMediaPlayerDurationProbe(std::function<std::shared_ptr<ScribeDurationProbe>()> make);

} // namespace pelican
