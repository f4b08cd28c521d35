/*
 * Creates voice input recorders through callQtMedia() from a factory kept in one process-wide
 * slot, which is empty until a factory is provided.
 */
#include "media/voice/voice_recorder.h"

#include "media/backend/qt_media_module.h"

namespace pelican {

namespace {

std::function<std::unique_ptr<VoiceRecorder>()>& voiceRecorderSlot()
{
    static std::function<std::unique_ptr<VoiceRecorder>()> make;
    return make;
}

} // namespace

VoiceRecorder::~VoiceRecorder() = default;

std::unique_ptr<VoiceRecorder> makePluginVoiceRecorder() { return callQtMedia(voiceRecorderSlot()); }

void providePluginVoiceRecorder(std::function<std::unique_ptr<VoiceRecorder>()> make)
{
    // A later call replaces the factory stored before.
    voiceRecorderSlot() = std::move(make);
}

} // namespace pelican
