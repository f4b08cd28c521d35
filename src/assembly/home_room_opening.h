#pragma once

#include "core/life_guard.h"
#include "core/required.h"
#include "core/task.h"
#include "protocol/im/im_agent.h"
#include "protocol/im/im_person_option.h"
#include "protocol/im/im_room_summary.h"
#include "protocol/im/im_voice_transcript.h"
#include "protocol/im/staff_direct_group_source.h"
#include "state/directory/person_picker_page_model.h"
#include "state/im/direct_group_creation.h"
#include "state/im/im_room_controller_port.h"
#include "state/im/im_room_opening.h"
#include "state/im/im_session_access.h"
#include "state/im/room_forward_picker.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelican {

class RoomAgentChoiceGateway;
class RoomChatController;
class VantorIdentityApi;
struct RoomChatSetup;
class ViewingFence;

/// What the home page hands a pushed room page beside the room's own inputs.
struct MobileRoomPageSharedInputs {
    std::optional<qint64> staffId {};
    /// None without an identity API: no staff profile is shown.
    std::function<Task<std::vector<ImPersonOption>>(QString principal)> loadStaffProfile {};
    /// None without a directory store: members show their own names.
    std::function<std::optional<QString>(const QString& principal)> nameOf {};
    /// None: the person picker offers no recent people.
    PersonPickerPageModel::BrowseRecent browseRecentPeople {};
    /// Both none unless a human conversation may be started: the actions are hidden.
    std::function<Task<>(StaffDirectGroupSource source)> startGroupFromDirect {};
    std::function<Task<>(QString principal)> startDirectChat {};
    /// None: the room was not made from a direct chat.
    DirectGroupOutcomePtr directGroupOutcome {};
    /// None unless the page's client and store are the current session's: no agent chat.
    std::function<Task<PreparedAgentDirectChat>(QString agentId)> prepareAgentDirectChat {};
    /// None: forwarding offers no targets.
    std::function<QList<RoomForwardTarget>()> forwardTargets {};
    /// None: a failed agent of a group made from a direct chat is not retried.
    std::function<Task<>(DirectGroupOutcomePtr outcome)> retryDirectGroupAgent {};
    /// None: the outcome notice stays until the room is left.
    std::function<void(const QString& roomId)> clearDirectGroupOutcome {};
    /// Department search and selection resolve of the room page; none without a stored session.
    std::shared_ptr<VantorIdentityApi> identityApi {};
    /// The room agent choices of the Beacon hub; none without a token cache or an own staff id.
    std::shared_ptr<const RoomAgentChoiceGateway> agentChoiceGateway {};
};

/// Everything a pushed room page is made with.
struct MobileRoomPageInputs : MobileRoomPageSharedInputs {
    /// The pushed room's controller; the opener owns it.
    Required<RoomChatController*> controller;
    QString title {};
    bool isGroup = false;
    bool isGroupChatScene = false;
    ImRoomSummary summary {};
    QPointer<ImStore> store {};
    ImSessionClients client {};
    // The room's own actions; `MobileRoomPageAssembly::build` fills every one.
    std::function<void()> hideRoom {};
    std::function<Task<ImAgentPage>(std::optional<QString> cursor, int limit, QString query)> loadAgents {};
    /// Fails with `StateError` "voice listen was not confirmed" unless the server says true.
    std::function<Task<>(qint64 messageId)> markVoiceListened {};
    std::function<Task<ImVoiceTranscript>(qint64 messageId)> loadVoiceTranscript {};
    std::function<Task<>()> refreshStore {};
    bool desktop = false;
    bool attachController = true;
    bool readTrackingEnabled = true;
};

/// The pushed room page of one room, fixed at creation: the IM client, the store and the room's
/// row. The screen layer turns its inputs into the room page.
class MobileRoomPageAssembly {
public:
    MobileRoomPageAssembly(ImSessionClients client, QPointer<ImStore> store, ImRoomSummary summary);

    MobileRoomPageInputs build(RoomChatController* controller, MobileRoomPageSharedInputs host) const;
    const ImRoomSummary& summary() const { return m_summary; }
    const ImSessionClients& client() const { return m_client; }
    const QPointer<ImStore>& store() const { return m_store; }

private:
    ImSessionClients m_client;
    QPointer<ImStore> m_store;
    ImRoomSummary m_summary;
};

/// The screen services the room opener asks of the home page.
struct HomeRoomInputs {
    /// None: a pushed room is not told to the viewing fence, so nothing reads as viewed.
    ViewingFence* fence = nullptr;
    /// 1.0 while no room page is pushed over the home page, 0.0 while one is; none: not told.
    std::function<void(double)> setHomeContentVisibility {};
    /// Pushes the room page route; `build` makes its inputs when the route builds, `onPopped`
    /// runs once when the route is popped. None: opening a room is refused.
    std::function<void(std::function<MobileRoomPageInputs()> build, std::function<void()> onPopped)> pushRoomPage {};
    /// Pops the shown room route and completes when it is gone; none: the route stays.
    std::function<Task<>()> popRoomRoute {};
    /// The host inputs of a pushed room page, asked when its route builds; none: bare inputs.
    std::function<MobileRoomPageSharedInputs(const MobileRoomPageAssembly& assembly)> roomPageHost {};
    /// The home page's listener of the pushed room's controller; none: not told.
    std::function<void()> onPushedRoomChanged {};
};

/// The callbacks of `openEnsuredConversation`.
struct EnsuredConversationOps {
    std::function<bool()> isCurrent;
    std::function<bool(const QString& roomId)> isRoomHidden;
    std::function<Task<>(QString roomId)> restoreVisibility;
    std::function<Task<>()> refresh;
    std::function<QList<ImRoomSummary>()> rooms;
    std::function<void(const QString& roomId)> promoteInRecent;
    std::function<Task<bool>(ImRoomSummary summary)> open;
    std::function<void()> notVisible;
};

/// Opens a room the server has just ensured or created: un-hides it, refreshes the list and
/// opens its row; false when the identity moved meanwhile or the room is not listed.
Task<bool> openEnsuredConversation(EnsuredConversationOps ops, QString roomId);

/// Where rooms open on the home page: the room controller factory with every input and
/// callback a controller gets, the pushed room page and its close steps, the opening of
/// ensured rooms, the forward targets and the hide, mute and pin of the conversation list.
/// Lives as long as the home page. UI thread.
class HomeRoomOpener final : public ImRoomOpening {
public:
    HomeRoomOpener(ImSessionAccess& home, HomeRoomInputs host);
    ~HomeRoomOpener() override;
    HomeRoomOpener(const HomeRoomOpener&) = delete;
    HomeRoomOpener& operator=(const HomeRoomOpener&) = delete;

    /// The factory the session's desktop workspace is made with.
    ImRoomControllerFactory factoryFor(ImSessionClients client, QPointer<ImStore> store);
    std::shared_ptr<RoomChatController> createRoomController(
        const ImSessionClients& client, ImStore& store, const ImRoomSummary& summary);
    /// What `createRoomController` hands the controller, by the store's list mode and the kind
    /// of room; the guarded callbacks act only while the session that made it is current.
    RoomChatSetup roomChatSetup(const ImSessionClients& client, ImStore& store, const ImRoomSummary& summary);
    /// Un-hides the room; a failure shows "操作失败，请重试" and goes no further.
    Task<> restoreRoomVisibilityWithFeedback(QPointer<ImStore> store, QString roomId);
    /// Shows the room on a pushed page; nothing without a running IM session.
    void openRoom(ImStore* store, const ImRoomSummary& summary) override;
    /// `openEnsuredConversation` bound to the session of `core` and `store` (and `workspace`
    /// when given).
    Task<bool> openEnsuredImRoom(std::shared_ptr<ImClient> core, QPointer<DesktopImWorkspaceController> workspace,
        quint64 epoch, QString roomId, QPointer<ImStore> store) override;
    /// Empty unless `store` is the current session's.
    QList<RoomForwardTarget> forwardTargetsFromStore(const ImStore* store) const;
    Task<> applyRoomHidden(QPointer<ImStore> store, QString rowId);
    Task<> applyRoomSetting(
        QPointer<ImStore> store, QString rowId, std::optional<bool> muted, std::optional<bool> pinned);

    /// Pops the pushed room page when one is shown.
    Task<> popRoomRoute() override;
    RoomChatController* pushedController() const { return m_pushed.get(); }
    bool roomRouteShown() const override { return m_routeShown; }
    ImRoomControllerPort* pushedRoomController() const override;

private:
    void closePushed(std::shared_ptr<RoomChatController> controller);
    /// Resolves the conversation row and runs `change` for its room; a failure is told.
    Task<> applyRowChange(QPointer<ImStore> store, QString rowId, std::function<Task<>(ImStore& store, QString roomId)> change);

    ImSessionAccess& m_home;
    HomeRoomInputs m_host;
    std::shared_ptr<RoomChatController> m_pushed;
    bool m_routeShown = false;
    LifeGuard m_life;
};

} // namespace pelican
