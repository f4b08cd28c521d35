/*
 * Defines the avatar interface's virtual destructor out of line, once.
 */
#include "net/im/im_agent_room_profile_api.h"

namespace pelican {

ImAgentRoomProfileApi::~ImAgentRoomProfileApi() = default;

} // namespace pelican
