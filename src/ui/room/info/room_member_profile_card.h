#pragma once

#include "core/task.h"
#include "state/room/room_agent_provisioning.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace pelican {

struct ImPersonOption;
class StyledButton;

/// A ready direct chat with an agent: its room and the action that opens it.
struct RoomAgentDirectPrepared {
    QString roomId;
    /// None: the card only closes.
    std::function<void()> open {};
};
using PrepareAgentDirectChat = std::function<Task<RoomAgentDirectPrepared>(QString agentId)>;

/// The trimmed principal is "staff:" with more after it.
bool roomIsHumanPrincipal(const QString& principal);
/// A person, a canonical customer, or else `isAgent`.
bool roomCanViewMemberProfile(const QString& principal, bool isAgent = false);

enum class RoomMemberProfileAction { Message, Promote, Demote, Remove, ChangeAgentAvatar, RestoreAgentAvatar };

/// What the card closed with: one action, or a prepared agent chat.
struct RoomMemberProfileResult {
    std::optional<RoomMemberProfileAction> action;
    std::optional<RoomAgentDirectPrepared> prepared;
};

struct RoomMemberProfileInputs {
    QString principal;
    QString displayName;
    std::optional<QString> avatarUrl;
    std::optional<QString> signature;
    bool isDesktop = false;
    /// The directory search the department is looked up in; none: no department line.
    std::function<Task<QList<ImPersonOption>>(QString query)> searchPeople {};
    QString roleLabel;
    bool canPreviewAvatar = false;
    bool canMessage = false;
    bool canPromote = false;
    bool canDemote = false;
    bool canRemove = false;
    bool isAgent = false;
    bool canManageAgentAvatar = false;
    bool agentAvatarCustomized = false;
    /// With `prepareAgentDirect` an agent's card offers a chat; either absent: it offers none.
    AgentPageLoader searchAgents {};
    PrepareAgentDirectChat prepareAgentDirect {};
};

/// The member card: a person card for staff and customers, a compact card for agents and others.
/// It changes nothing itself: it closes once with the chosen action.
class RoomMemberProfileCard final : public QWidget {
    Q_OBJECT
public:
    enum class Eligibility { Unavailable, Confirming, Eligible };
    enum class AvatarPhase { Disabled, Probing, Ready, Failed };

    explicit RoomMemberProfileCard(RoomMemberProfileInputs inputs, QWidget* parent = nullptr);
    ~RoomMemberProfileCard() override;

    bool isPersonCard() const { return m_personCard; }
    const QString& department() const { return m_department; }
    bool departmentLoading() const { return m_departmentLoading; }
    AvatarPhase avatarPhase() const { return m_avatarPhase; }
    bool preparing() const { return m_preparing; }
    QSize sizeHint() const override;

    /// Closes with `action` unless an action was already chosen.
    void dispatch(RoomMemberProfileAction action);
    Task<> startAgentChat();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void buildPersonCard();
    void buildCompactCard();
    QWidget* makeAvatar();
    Task<> loadDepartment(quint64 generation);
    Task<> checkEligibility(quint64 generation);
    Task<> probeAvatar(quint64 generation);
    void close(std::optional<RoomMemberProfileResult> result);

    RoomMemberProfileInputs m_in;
    bool m_personCard = false;
    bool m_customer = false;
    bool m_staff = false;
    std::optional<QString> m_agentId;
    QString m_name;
    QString m_department;
    bool m_departmentLoading = false;
    Eligibility m_eligibility = Eligibility::Unavailable;
    bool m_preparing = false;
    bool m_prepareFailed = false;
    quint64 m_generation = 0;
    AvatarPhase m_avatarPhase = AvatarPhase::Disabled;
    quint64 m_probeGeneration = 0;
    bool m_probeStarted = false;
    bool m_dispatched = false;
    bool m_closed = false;
    QWidget* m_content = nullptr;
};

/// Opens the card (a dialog on the desktop, a bottom sheet on mobile) and answers what it
/// closed with; none when it was simply closed.
Task<std::optional<RoomMemberProfileResult>> showRoomMemberProfile(QWidget* context, RoomMemberProfileInputs inputs);

} // namespace pelican
