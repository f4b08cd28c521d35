/*
 * Gives the room opener interface its out-of-line virtual destructor.
 */
#include "state/im/im_room_opening.h"

namespace pelican {

ImRoomOpening::~ImRoomOpening() = default;

} // namespace pelican
