/*
 * Defines the controller interface's virtual destructor outside its header.
 */
#include "state/im/im_room_controller_port.h"

namespace pelican {

ImRoomControllerPort::~ImRoomControllerPort() = default;

} // namespace pelican
