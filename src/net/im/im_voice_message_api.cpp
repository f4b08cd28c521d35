/*
 * Defines the virtual destructor through which implementations of the voice message interface are
 * destroyed.
 */
#include "net/im/im_voice_message_api.h"

namespace pelican {

ImVoiceMessageApi::~ImVoiceMessageApi() = default;

} // namespace pelican
