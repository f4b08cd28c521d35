#include "media/voice/voice_recorder.h"

namespace pelican {

VoiceRecorder::~VoiceRecorder() = default;

} // namespace pelican
