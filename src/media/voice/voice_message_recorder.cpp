#include "media/voice/voice_message_recorder.h"

namespace pelican {

VoiceInputDeviceUnavailable::VoiceInputDeviceUnavailable()
    : DomainException(QStringLiteral("no audio input device"))
{
}

VoiceMessageRecorder::~VoiceMessageRecorder() = default;

} // namespace pelican
