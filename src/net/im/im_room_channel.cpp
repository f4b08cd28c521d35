/*
 * Defines the channel interface's virtual destructor, so an implementation can be deleted through
 * it.
 */
#include "net/im/im_room_channel.h"

namespace pelican {

ImRoomChannel::~ImRoomChannel() = default;

} // namespace pelican
