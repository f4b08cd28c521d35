/*
 * Builds the shared token set on the first call and returns that same instance afterwards.
 */
#include "ui/room/info/room_info_tokens.h"

namespace pelican {

const RoomInfoTokens& roomInfoTokens()
{
    static const RoomInfoTokens tokens;
    return tokens;
}

} // namespace pelican
