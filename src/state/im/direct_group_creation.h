#pragma once

#include "core/task.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

enum class DirectGroupAgentAddState { NotRequested, Adding, Added, Failed, Unknown };

/// Where a group made from a direct chat stands; follows from the room list and the agent state.
enum class DirectGroupCreationStage {
    CreatedButNotVisible,
    AddingAgent,
    Completed,
    CompletedWithAgentFailure,
    CompletedWithAgentUnknown,
};

enum class DirectGroupAgentRetryResult { Added, Reconciled, Failed, Unknown, WaitingForRoster, Ignored };

/// What became of turning one direct chat into a group. Immutable: changes are copies, and the
/// registry tells copies apart by instance, so hold it through `DirectGroupOutcomePtr`.
struct DirectGroupCreationOutcome {
    QString sourceRoomId;
    QString roomId;
    std::optional<QString> agentId;
    std::optional<QString> agentName;
    /// Minted once per creation and sent with every attempt, so a repeated add is not doubled.
    std::optional<QString> requestId;
    DirectGroupAgentAddState agentState = DirectGroupAgentAddState::NotRequested;
    std::optional<QString> notice;

    bool hasPendingAgent() const;
    DirectGroupCreationOutcome copyWith(std::optional<DirectGroupAgentAddState> agentState = std::nullopt,
        std::optional<QString> notice = std::nullopt, bool clearNotice = false) const;
    bool sameAgentOperationAs(const DirectGroupCreationOutcome& other) const;
    /// The copy to hold once the new room is listed: the notice stays only while the agent is pending.
    DirectGroupCreationOutcome afterRoomBecomesVisible() const;
    /// `CreatedButNotVisible` until the new room is listed, then by the agent state.
    DirectGroupCreationStage stage(bool roomListed) const;
};

using DirectGroupOutcomePtr = std::shared_ptr<const DirectGroupCreationOutcome>;

DirectGroupOutcomePtr makeDirectGroupOutcome(DirectGroupCreationOutcome outcome);

/// Outcomes by new room id, and the new room of each source chat until that room was opened.
class DirectGroupCreationRegistry {
public:
    void remember(DirectGroupOutcomePtr outcome);
    DirectGroupOutcomePtr outcomeForRoom(const QString& roomId) const;
    bool containsRoom(const QString& roomId) const;
    DirectGroupOutcomePtr pendingForSource(const QString& sourceRoomId) const;
    /// Holds `next` only while `old` is the very instance held for its room and `next` is for
    /// the same room and source.
    bool replaceIfCurrent(const DirectGroupOutcomePtr& old, DirectGroupOutcomePtr next);
    bool removeRoom(const QString& roomId);
    void markSourceOpened(const DirectGroupCreationOutcome& outcome);
    void clear();

private:
    QHash<QString, DirectGroupOutcomePtr> m_byRoom;
    QHash<QString, QString> m_roomBySource;
};

/// The user text of an outcome for the room page and room info.
QString directGroupOutcomeText(const DirectGroupCreationOutcome& outcome, bool agentPresent, bool membersLoaded);

/// What a retry of the agent add needs of its caller.
struct DirectGroupAgentRetryOps {
    std::function<Task<>()> addAgent;
    std::function<bool()> agentIsActiveMember;
    std::function<bool(const DirectGroupOutcomePtr&)> clearIfCurrent;
    std::function<bool(const DirectGroupOutcomePtr&)> isCurrent;
    std::function<bool(const DirectGroupOutcomePtr& old, DirectGroupOutcomePtr next)> replaceIfCurrent;
    std::function<Task<>()> refreshRoster;
    std::function<bool()> membersLoaded;
};

/// Adds the agent of a failed or unknown outcome again, first reconciling against the roster.
/// Every step re-checks `isCurrent`; a retry whose outcome was replaced meanwhile ends `Ignored`.
Task<DirectGroupAgentRetryResult> retryPendingDirectGroupAgent(DirectGroupOutcomePtr outcome, DirectGroupAgentRetryOps ops);

} // namespace pelican
