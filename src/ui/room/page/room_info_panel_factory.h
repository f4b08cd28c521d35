#pragma once

#include "ui/room/info/room_info_page.h"
#include "ui/room/page/room_page.h"

namespace pelican {

/// The room page's info view made from the host's people, agent and chat services in
/// `services`; the room itself (controller, title, names, group, summary, store, hiding) comes
/// from the page, and the form and its closing from the page's request.
RoomInfoPanelFactory roomInfoPanelFactory(RoomInfoPageInputs services);

} // namespace pelican
