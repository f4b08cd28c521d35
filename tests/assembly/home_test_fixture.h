#pragma once

#include "assembly/home_room_opening.h"
#include "state/im/im_session_fixture.h"

#include <memory>

namespace pelican::test {

/// The IM session of `ImSessionFixture` with the home page's own room opener.
class HomeImFixture : public ImSessionFixture {
protected:
    ~HomeImFixture() override
    {
        // The workspace ends while the opener that made its controllers still lives.
        shutDown();
    }

    /// The room opener whose factory the workspace uses; the fence is the fixture's.
    HomeRoomOpener& useRoomOpener(HomeRoomInputs host = {})
    {
        host.fence = &fence;
        rooms = std::make_unique<HomeRoomOpener>(home, std::move(host));
        factory = rooms->factoryFor(clients, store.get());
        return *rooms;
    }

    std::unique_ptr<HomeRoomOpener> rooms;
};

} // namespace pelican::test
