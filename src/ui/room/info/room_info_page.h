#pragma once

#include "core/task.h"
#include "protocol/im/im_governance_request.h"
#include "protocol/im/im_room_summary.h"
#include "protocol/im/staff_direct_group_source.h"
#include "state/directory/person_picker_page_model.h"
#include "state/im/direct_group_creation.h"
#include "state/room/room_agent_provisioning.h"
#include "state/room/room_chat_controller_types.h"
#include "ui/room/info/room_agent_dialogs.h"
#include "ui/room/info/room_member_profile_card.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QLabel;
class QVBoxLayout;

namespace pelican {

class ImStore;
class Navigator;
class RoomAgentChoicePrefetch;
class RoomChatController;
class SharedAgentPickerFactory;

/// What the room page hands the room info.
struct RoomInfoPageInputs {
    QString title;
    /// The room; none: the page shows its title and nothing else.
    RoomChatController* controller = nullptr;
    /// None: no "添加成员" entry and no group from a direct chat.
    PersonPickerPageModel::SearchPeople searchPeople {};
    /// None: the member picker shows no recent contacts.
    PersonPickerPageModel::BrowseRecent browseRecentPeople {};
    /// None: the member picker has no department tab.
    PersonPickerDirectoryController::SearchDepartments searchDepartments {};
    /// None: the member picker adds no whole departments.
    PersonPickerDirectoryController::ResolveSelection resolveDirectorySelection {};
    /// None: no agents are offered or resumed.
    AgentPageLoader loadAgents {};
    /// The room's agent choices; none: adding an agent goes straight to the picker.
    std::shared_ptr<const RoomAgentChoiceGateway> agentChoiceGateway {};
    bool isGroup = false;
    /// (principal, fallback) → the room page's display name; none: the fallback.
    std::function<QString(const QString& principal, const QString& fallback)> nameOf {};
    bool desktopPanel = false;
    /// Closes the desktop panel; none: the panel stays after its flows end.
    std::function<void()> onClose {};
    /// Opens the announcement panel; none: the announcement entry does nothing.
    std::function<void()> onOpenAnnouncement {};
    /// Drops the room from the list once left; none: it stays until the next refresh.
    std::function<void()> hideRoom {};
    /// None: member profiles offer no message action.
    std::function<void(QString principal)> startDirectChat {};
    /// None: agent profiles offer no chat.
    PrepareAgentDirectChat prepareAgentDirectChat {};
    ImRoomSummary summary;
    /// The room list; none: no pin, mute or enterprise settings.
    ImStore* store = nullptr;
    /// None: no "发起群聊" entry.
    std::function<void(StaffDirectGroupSource source)> startGroupFromDirect {};
    /// The group made from this direct chat, if any; none: no retry entry.
    DirectGroupOutcomePtr directGroupOutcome {};
    /// None: a failed agent add of that group offers no retry.
    std::function<void(DirectGroupCreationOutcome outcome)> retryDirectGroupAgent {};
    RoomAgentAvatarSources avatarSources;
    /// None: the agent picker's own default look.
    std::shared_ptr<const SharedAgentPickerFactory> agentPickerFactory {};
};

/// Answers the person picker's member-add submissions, keeping one prepared request so that a
/// repeated submission of the same people and choice sends the same client request id.
class RoomMemberAddSubmission {
public:
    explicit RoomMemberAddSubmission(RoomChatController* controller);
    Task<PersonPickerSubmissionOutcome> submit(QList<ImPersonOption> people, bool shareRecentHistory);
    const std::optional<ImBatchAddRequest>& held() const { return m_held; }

private:
    QPointer<RoomChatController> m_controller;
    std::optional<ImBatchAddRequest> m_held;
};
/// The trimmed code when it is an upper-case machine code, else "MEMBER_ADD_FAILED".
QString roomSafeMemberFailureCode(const std::optional<QString>& code);

/// "聊天信息": the member grid, the room's entries, status lines, pin and mute, leave or disband.
/// Rebuilt from the room controller on every change. On the desktop it is the side panel with
/// a navigator of its own (its pages open inside it, Tab stays inside it); on mobile it is a
/// page for the app's navigator (`openRoomInfoPage`).
class RoomInfoPage final : public QWidget {
    Q_OBJECT
public:
    explicit RoomInfoPage(RoomInfoPageInputs inputs, QWidget* parent = nullptr);
    ~RoomInfoPage() override;

    const RoomInfoPageInputs& inputs() const { return m_in; }
    QString heading() const;
    /// The live roster: people and agents in the room now, named by `nameOf`.
    std::vector<RoomRosterMember> liveRoster() const;
    /// The panel's own navigator (desktop), else the one it lies in.
    Navigator* navigator() const;
    QWidget* entryList() const { return m_entries; }
    bool pinBusy() const { return m_pinBusy; }

    // The flows behind the entries.
    Task<> confirmLeave();
    Task<> confirmDisband();
    Task<> clearRoomEnterprise();
    Task<> openAddMembers();
    Task<> openMemberProfile(RoomRosterMember member, std::function<void()> closeOpener = {});
    Task<> confirmRoleChange(RoomRosterMember member, bool promote);
    Task<> confirmSingleRemove(RoomRosterMember member);
    Task<> confirmRemoveAgent(RoomRosterMember member);
    Task<> startAgentProvision(bool skipAdd);
    Task<> toggleSetting(bool pin, bool value);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void scheduleRebuild();
    void rebuild();
    void buildEntries(QVBoxLayout* column);
    QWidget* buildMemberGrid(const std::vector<RoomRosterMember>& roster, bool canAddMembers, bool canRemoveMembers,
        bool canAddAgent, bool canRemoveAgent);
    QWidget* buildGroupCard(const std::vector<RoomRosterMember>& roster, bool canRename, bool canTransfer);
    QWidget* buildConversationSettings();
    void pushPage(QWidget* page);
    /// Desktop: `onClose`; mobile: pops this page.
    void leavePanel();
    const ImGroupCapabilities* capabilities() const;

    RoomInfoPageInputs m_in;
    QPointer<RoomChatController> m_controller;
    QPointer<ImStore> m_store;
    RoomAgentChoicePrefetch* m_prefetch;
    Navigator* m_ownNavigator = nullptr;
    QLabel* m_heading = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_entries = nullptr;
    bool m_rebuildQueued = false;
    bool m_rebuilding = false;
    bool m_pinBusy = false;
    bool m_muteBusy = false;
};

} // namespace pelican
