/*
 * Defines the virtual destructor through which implementations of the membership interface are
 * destroyed.
 */
#include "net/im/im_room_membership_api.h"

namespace pelican {

ImRoomMembershipApi::~ImRoomMembershipApi() = default;

} // namespace pelican
