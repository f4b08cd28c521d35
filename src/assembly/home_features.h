#pragma once

#include "assembly/home_push_wiring.h"
#include "assembly/home_room_opening.h"
#include "assembly/home_workbench.h"
#include "state/im/conversation_starter.h"
#include "state/im/im_session_access.h"
#include "state/room/group_from_direct_coordinator.h"
#include "state/workbench/people_sources.h"

#include <memory>

namespace pelican {

/// The screen services of every home page feature.
struct HomeFeatureInputs {
    /// `roomPageHost` may stay empty: the features then hand pushed room pages their own.
    HomeRoomInputs rooms {};
    ConversationStarterInputs conversations {};
    GroupFromDirectInputs groups {};
    HomeWorkbenchInputs workbench {};
    HomePushInputs push;
};

/// Every feature of the home page, made in dependency order over one `ImSessionAccess`; the home
/// page makes one in its initialisation and hands its screens the parts they call. UI thread.
class HomeFeatures {
public:
    HomeFeatures(ImSessionAccess& home, HomeFeatureInputs hosts);
    ~HomeFeatures();
    HomeFeatures(const HomeFeatures&) = delete;
    HomeFeatures& operator=(const HomeFeatures&) = delete;

    HomeRoomOpener& rooms() const { return *m_rooms; }
    PeopleSources& people() const { return *m_people; }
    ConversationStarter& conversations() const { return *m_conversations; }
    GroupFromDirectCoordinator& groups() const { return *m_groups; }
    HomeWorkbench& workbench() const { return *m_workbench; }
    HomePushWiring& push() const { return *m_push; }

    /// What the home page hands the pushed room page of `assembly`.
    MobileRoomPageSharedInputs mobileRoomPageHost(const MobileRoomPageAssembly& assembly);

private:
    ImSessionAccess& m_home;
    std::unique_ptr<PeopleSources> m_people;
    std::unique_ptr<HomeRoomOpener> m_rooms;
    std::unique_ptr<ConversationStarter> m_conversations;
    std::unique_ptr<GroupFromDirectCoordinator> m_groups;
    std::unique_ptr<HomeWorkbench> m_workbench;
    std::unique_ptr<HomePushWiring> m_push;
    LifeGuard m_life;
};

} // namespace pelican
