#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/im/im_agent.h"
#include "protocol/im/staff_direct_group_source.h"
#include "state/directory/person_picker_page_model.h"
#include "state/im/direct_group_creation.h"
#include "state/im/im_people_lookup.h"
#include "state/im/im_room_opening.h"
#include "state/im/im_session_access.h"
#include "state/room/room_agent_provisioning.h"

#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class BeaconHubCredentialStore;
class HumanGroupCreateCoordinator;
class RoomAgentChoiceGateway;
class RoomChatController;

/// The group was created but the operation that asked for it is no longer current.
class HumanGroupPostCreateFenceException : public std::exception {
public:
    const char* what() const noexcept override { return "group created after the operation ended"; }
};

/// Awaits the creation, then answers `onCreated` for the new room while `isCurrent` still
/// holds; otherwise throws `HumanGroupPostCreateFenceException`.
Task<DirectGroupOutcomePtr> continueHumanGroupCreateWhenCurrent(std::function<DirectGroupOutcomePtr(QString roomId)> onCreated,
    HumanGroupCreateCoordinator& coordinator, std::function<bool()> isCurrent, QStringList members, QString title);

/// The screen services the group-from-direct flow asks of the home page.
struct GroupFromDirectInputs {
    /// The from-direct person picker (a dialog when `inputs.desktop`): the new room id, none when
    /// dismissed. An empty hook: no group is made from a direct chat.
    std::function<Task<std::optional<QString>>(QString selfPrincipal, ImPersonOption peer, PersonPickerPageModel::Inputs inputs)>
        showFromDirectPicker {};
    /// The home page rebuilds so the room page sees the registry at once; none: not told.
    std::function<void()> rebuild {};
    /// The add-agent road of the room page for `controller` with the chosen agent as transport;
    /// none: the chosen agent is added without asking.
    std::function<Task<>(RoomChatController* controller, std::function<Task<>()> add,
        AgentPageLoader listAgents, std::shared_ptr<const RoomAgentChoiceGateway> gateway,
        ImAgent agent)>
        provisionAgent {};
    /// Where the hub address of the staff member's Beacon credential is read; none: the build's
    /// default hub.
    BeaconHubCredentialStore* beaconCredentials = nullptr;
};

/// Turning a staff direct chat into a group: the picker with the peer locked, one creation per
/// payload, the outcome per new room for the room page's banner, the wait until the new room
/// is listed, its opening, the chosen agent's add and its retry. UI thread.
class GroupFromDirectCoordinator {
public:
    static constexpr int kListLooks = 3;

    GroupFromDirectCoordinator(ImSessionAccess& home, ImRoomOpening& rooms, ImPeopleLookup& people, GroupFromDirectInputs host);
    ~GroupFromDirectCoordinator();
    GroupFromDirectCoordinator(const GroupFromDirectCoordinator&) = delete;
    GroupFromDirectCoordinator& operator=(const GroupFromDirectCoordinator&) = delete;

    const DirectGroupCreationRegistry& registry() const { return m_registry; }

    /// A fresh source with the same authority while the direct chat is still on screen.
    std::optional<StaffDirectGroupSource> currentStaffDirectSource(
        const StaffDirectGroupSource& source, const ImStore* store) const;
    Task<> startGroupFromDirect(StaffDirectGroupSource source);
    /// Looks for the new room up to three times, refreshing before the second and third look.
    Task<> openCreatedDirectGroup(ImSession session, quint64 epoch, DirectGroupOutcomePtr outcome);
    Task<> retryDirectGroupAgent(DirectGroupOutcomePtr outcome);

    void rememberDirectGroupOutcome(DirectGroupOutcomePtr outcome);
    bool replaceDirectGroupOutcome(const DirectGroupOutcomePtr& old, DirectGroupOutcomePtr next);
    bool clearDirectGroupOutcomeIfCurrent(const DirectGroupOutcomePtr& outcome);
    void clearDirectGroupOutcome(const QString& roomId);
    /// The IM session ended.
    void clearAll();

    /// None without a token cache or an own staff id; one per identity epoch.
    std::shared_ptr<RoomAgentChoiceGateway> currentRoomAgentChoiceSource();

private:
    RoomChatController* controllerShowing(const QString& roomId) const;
    Task<> provisionDirectGroupAgent(ImSession session, std::function<bool()> isCurrent,
        std::optional<QString> requestId, QString roomId, ImAgent agent);
    void changed(const std::function<void()>& change);

    ImSessionAccess& m_home;
    ImRoomOpening& m_rooms;
    ImPeopleLookup& m_people;
    GroupFromDirectInputs m_host;
    DirectGroupCreationRegistry m_registry;
    std::shared_ptr<RoomAgentChoiceGateway> m_gateway;
    std::optional<quint64> m_gatewayEpoch;
    LifeGuard m_life;
};

} // namespace pelican
