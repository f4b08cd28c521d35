#include "scribe/scribe_audio_recorder.h"

#include "media/backend/qt_media_module.h"
#include "scribe/scribe_duration_probe.h"

// The platform recorders live in the media module; this unit carries the meta-object and the
// factories the module fills.

namespace pelican {

namespace {

ScribeAudioRecorderFactory& mediaAudioRecorderSlot()
{
    static ScribeAudioRecorderFactory make;
    return make;
}

std::function<std::shared_ptr<ScribeDurationProbe>()>& durationProbeSlot()
{
    static std::function<std::shared_ptr<ScribeDurationProbe>()> make;
    return make;
}

} // namespace

std::unique_ptr<ScribeAudioRecorder> makeMediaAudioRecorder()
{
    return callQtMedia(mediaAudioRecorderSlot());
}

void provideMediaAudioRecorder(ScribeAudioRecorderFactory make)
{
    mediaAudioRecorderSlot() = std::move(make);
}

std::shared_ptr<ScribeDurationProbe> makeMediaPlayerDurationProbe()
{
    return callQtMedia(durationProbeSlot());
}

void provideMediaPlayerDurationProbe(std::function<std::shared_ptr<ScribeDurationProbe>()> make)
{
    durationProbeSlot() = std::move(make);
}

} // namespace pelican
