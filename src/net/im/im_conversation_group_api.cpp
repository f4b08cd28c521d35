/*
 * Defines the interface's destructor out of line, in one translation unit.
 */
#include "net/im/im_conversation_group_api.h"

namespace pelican {

ImConversationGroupApi::~ImConversationGroupApi() = default;

} // namespace pelican
