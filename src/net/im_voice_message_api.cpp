/*
 * Defines the ImVoiceMessageApi destructor out of line, with default behaviour.
 */
#include "net/im_voice_message_api.h"

namespace pelican {

ImVoiceMessageApi::~ImVoiceMessageApi() = default;

} // namespace pelican
