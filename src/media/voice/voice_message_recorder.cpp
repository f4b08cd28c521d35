/*
 * Creates voice message recorders through a factory registered at run time, so nothing here
 * depends on the implementing class. Registration fills one process-wide slot, and creation passes
 * that slot to callQtMedia().
 */
#include "media/voice/voice_message_recorder.h"

#include "media/backend/qt_media_module.h"

namespace pelican {

namespace {

std::function<std::unique_ptr<VoiceMessageRecorder>()>& voiceMessageRecorderSlot()
{
    // Built on first use, so registering during static initialisation works too.
    static std::function<std::unique_ptr<VoiceMessageRecorder>()> make;
    return make;
}

} // namespace

VoiceInputDeviceUnavailable::VoiceInputDeviceUnavailable()
    : DomainException(QStringLiteral("no audio input device"))
{
}

VoiceMessageRecorder::~VoiceMessageRecorder() = default;

std::unique_ptr<VoiceMessageRecorder> makePluginVoiceMessageRecorder()
{
    return callQtMedia(voiceMessageRecorderSlot());
}

void providePluginVoiceMessageRecorder(std::function<std::unique_ptr<VoiceMessageRecorder>()> make)
{
    voiceMessageRecorderSlot() = std::move(make);
}

} // namespace pelican
