/*
 * Defines the virtual destructor through which implementations of the room state interface are
 * destroyed.
 */
#include "net/im/im_room_state_api.h"

namespace pelican {

ImRoomStateApi::~ImRoomStateApi() = default;

} // namespace pelican
