/*
 * Defines the defaulted virtual destructor of VoiceRecorder outside its header.
 */
#include "media/voice_recorder.h"

namespace pelican {

VoiceRecorder::~VoiceRecorder() = default;

} // namespace pelican
