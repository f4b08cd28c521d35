#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/im/im_operation_results.h"
#include "protocol/im/im_person_option.h"
#include "state/directory/person_picker_page_model.h"
#include "state/im/im_people_lookup.h"
#include "state/im/im_room_opening.h"
#include "state/im/im_session_access.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class VantorIdentityApi;

/// 16 bytes of the system's secure random source as 32 lower-case hexadecimal digits.
QString mintGroupRequestId();

/// Creates one group per payload for one person picker: a payload keeps its client request id
/// across failed attempts, so a retry never makes a second group, and once a group exists the
/// same payload answers it again without a request.
class HumanGroupCreateCoordinator {
public:
    static constexpr int kMaxTitleRunes = 80;
    static constexpr int kMaxMembers = 50;
    using CreateGroup = std::function<Task<ImCreatedRoom>(QString title, QStringList members, QString clientRequestId)>;

    explicit HumanGroupCreateCoordinator(CreateGroup createGroup, std::function<QString()> mintRequestId = mintGroupRequestId);

    /// The room id. Argument errors ("title", "members") before any request; `StateError` for an
    /// empty answer or another payload after a group was made.
    Task<QString> create(QStringList members, QString title);

    const std::optional<QString>& requestId() const { return m_requestId; }

private:
    CreateGroup m_createGroup;
    std::function<QString()> m_mint;
    std::optional<QString> m_lastTitle;
    std::optional<QStringList> m_lastMembers;
    std::optional<QString> m_requestId;
    std::optional<QString> m_createdRoomId;
};

/// One chosen person is a direct chat, more are a group; 1 to 50 people.
Task<QString> startResolvedHumanConversation(std::function<Task<QString>(QString title, QStringList principals)> createGroup,
    std::function<Task<QString>(QString principal)> ensureDirect, QList<ImPersonOption> people, QString title);

/// The screen services conversation starts ask of the home page.
struct ConversationStarterInputs {
    /// The person picker, as a dialog when `inputs.desktop`: the room id, none when dismissed.
    /// An empty hook: a human conversation cannot be composed.
    std::function<Task<std::optional<QString>>(PersonPickerPageModel::Inputs inputs)> showPersonPicker {};
    /// Switches the desktop shell to its messages mode; none: the shell stays.
    std::function<void()> showDesktopMessages {};
};

/// The picker of a new conversation with everything it starts rooms with.
PersonPickerPageModel::Inputs humanConversationPickerInputs(PersonPickerPageModel::BrowseRecent browseRecentPeople,
    ImSessionClients client, bool desktop, std::shared_ptr<VantorIdentityApi> identityApi, PersonPickerMode mode,
    QString ownPrincipal, PersonPickerPageModel::SearchPeople searchPeople);

/// The starts of direct chats with staff and agents and of composed conversations,
/// each ending in the room opening of `ImRoomOpening`. One direct chat start at a time. UI thread.
class ConversationStarter {
public:
    ConversationStarter(ImSessionAccess& home, ImRoomOpening& rooms, ImPeopleLookup& people, ConversationStarterInputs host);
    ~ConversationStarter();
    ConversationStarter(const ConversationStarter&) = delete;
    ConversationStarter& operator=(const ConversationStarter&) = delete;

    /// A stored app session, an IM session and a plan principal.
    bool canStartHumanConversation() const;
    /// Does nothing for the own principal or anything but "staff:" and a number without a
    /// leading zero (trimmed); failures are told to the user.
    Task<> startDirectChatWithPrincipal(QString principal, bool showDesktopMessages = false);
    bool directChatStartInFlight() const { return m_directInFlight; }
    /// `StateError` when unavailable, the answer is empty or the identity moved meanwhile.
    Task<PreparedAgentDirectChat> prepareAgentDirectChat(QString agentId);
    Task<> composeDirectChat() { return composeHumanConversation(PersonPickerMode::Direct); }
    Task<> composeGroupChat() { return composeHumanConversation(PersonPickerMode::Group); }
    Task<> composeHumanConversation(PersonPickerMode mode);

private:
    ImSessionAccess& m_home;
    ImRoomOpening& m_rooms;
    ImPeopleLookup& m_people;
    ConversationStarterInputs m_host;
    bool m_directInFlight = false;
    LifeGuard m_life;
};

} // namespace pelican
