#pragma once

#include "assembly/home_conversations.h"
#include "assembly/home_group_from_direct.h"
#include "assembly/home_im_access.h"
#include "assembly/home_people_sources.h"
#include "assembly/home_push_wiring.h"
#include "assembly/home_room_opening.h"
#include "assembly/home_workbench.h"

#include <memory>

namespace pelican {

/// The screen services of every home page feature.
struct HomeFeatureInputs {
    /// `roomPageHost` may stay empty: the features then hand pushed room pages their own.
    HomeRoomInputs rooms;
    HomeConversationInputs conversations;
    HomeDirectGroupInputs groups;
    HomeWorkbenchInputs workbench;
    HomePushInputs push;
};

/// Every feature of the home page, made in dependency order over one `HomeAccess`; the home
/// page makes one in its initialisation and hands its screens the parts they call. UI thread.
class HomeFeatures {
public:
    HomeFeatures(HomeAccess& home, HomeFeatureInputs hosts);
    ~HomeFeatures();
    HomeFeatures(const HomeFeatures&) = delete;
    HomeFeatures& operator=(const HomeFeatures&) = delete;

    HomeRoomOpener& rooms() const { return *m_rooms; }
    HomePeopleSources& people() const { return *m_people; }
    HomeConversations& conversations() const { return *m_conversations; }
    HomeDirectGroups& groups() const { return *m_groups; }
    HomeWorkbench& workbench() const { return *m_workbench; }
    HomePushWiring& push() const { return *m_push; }

    /// What the home page hands the pushed room page of `assembly`.
    MobileRoomPageSharedInputs mobileRoomPageHost(const MobileRoomPageAssembly& assembly);

private:
    HomeAccess& m_home;
    std::unique_ptr<HomePeopleSources> m_people;
    std::unique_ptr<HomeRoomOpener> m_rooms;
    std::unique_ptr<HomeConversations> m_conversations;
    std::unique_ptr<HomeDirectGroups> m_groups;
    std::unique_ptr<HomeWorkbench> m_workbench;
    std::unique_ptr<HomePushWiring> m_push;
    LifeGuard m_life;
};

} // namespace pelican
