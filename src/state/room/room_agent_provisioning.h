#pragma once

#include "core/task.h"
#include "net/beacon/room_agent_choice_gateway.h"
#include "protocol/im/im_agent.h"
#include "protocol/im/im_member.h"
#include "protocol/im/im_mention.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelican {

class RoomChatController;

/// Lists agents: (query, cursor or none, limit) → one page (the IM server's "/agent.list").
using AgentPageLoader = std::function<Task<ImAgentPage>(QString query, std::optional<QString> cursor, int limit)>;

/// Shared, with an id that is not blank and is not the internal test agent.
bool isListedSharedAgent(const ImAgent& agent);
/// The listed agent whose id is exactly `agentId`, across pages of 50; none for a blank id (no
/// call) or when the server repeats a cursor. Failures of `loadPage` propagate.
Task<std::optional<ImAgent>> findDiscoverableSharedAgentById(AgentPageLoader loadPage, QString agentId);
/// The first listed agent of the first page of 50, or none.
Task<std::optional<ImAgent>> firstDiscoverableSharedAgent(AgentPageLoader loadPage);
/// The user text of a failed agent add, for any thrown value.
QString sharedAgentAddErrorText(const std::exception_ptr& error);

enum class RoomAgentProvisionOutcome { AddedAndSent, Restored, AddReturnedNull, SendDropped, MentionStripped };
/// The user text of an outcome; empty for `AddedAndSent` and `Restored`.
QString roomAgentProvisionOutcomeText(RoomAgentProvisionOutcome outcome);

/// "/create --tpl:" + name for a template, else "/bind " + id.
QString roomAgentSlashCommand(const RoomAgentChoice& choice);
/// Starts with "/" and holds neither "@" nor "＠".
bool roomAgentCommandTextLooksSafe(const QString& text);
ImMention roomAgentTransportMention(const ImAgent& agent);
/// How the newest own row with exactly `command` left.
RoomAgentProvisionOutcome inspectRoomAgentSend(
    const RoomChatController& controller, const QString& command, const ImMention& mention);
/// Adds `transport` (unless `skipAdd`), then sends the command mentioning it. The room may end
/// (sign-out, the IM session torn down) during any wait: the flow then stops with
/// `AddReturnedNull` and touches nothing of it.
Task<RoomAgentProvisionOutcome> provisionSelectedRoomAgent(RoomAgentChoice choice,
    QPointer<RoomChatController> controller, bool skipAdd, ImAgent transport);
/// Picks the transport agent (a mentionable member with `skipAdd`, the handed one, or the first
/// listed shared agent) and provisions `choice` with it; a room that ends meanwhile stops it as
/// above.
Task<RoomAgentProvisionOutcome> selectRoomAgentTransport(RoomAgentChoice choice,
    QPointer<RoomChatController> controller, AgentPageLoader loadPage, bool skipAdd,
    std::optional<ImAgent> transport);

/// The agent member removed last, when no agent is active and its leave seq is the single highest.
std::optional<ImMember> lastRemovedRoomAgent(const std::vector<ImMember>& members);
/// Adds the removed bound agent back (no command). Stale or forbidden states fail with
/// `RoomAgentChoiceException` texts made for the user. The flow keeps the gateway alive and
/// checks the room after each wait: a room that ended meanwhile stops it with
/// `AddReturnedNull`, untouched.
Task<RoomAgentProvisionOutcome> restoreBoundRoomAgent(QPointer<RoomChatController> controller,
    QString agentId, AgentPageLoader loadPage,
    std::shared_ptr<const RoomAgentChoiceGateway> gateway);

/// What the room info panel offers from the fetched choices.
struct RoomAgentChoiceViewState {
    bool canAdd = false;
    bool canResume = false;
    std::optional<RoomAgentChoices> choices;
    std::optional<QString> errorText;
    bool operator==(const RoomAgentChoiceViewState&) const = default;
};
RoomAgentChoiceViewState roomAgentChoiceViewState(
    bool hasGateway, bool enabled, bool hasAgentMember, const std::optional<RoomAgentChoices>& choices);

/// Trimmed, lower-cased query over display name, agent name, id and node; all for an empty one.
QList<RoomAgentChoice> filterRoomAgentChoices(const QList<RoomAgentChoice>& choices, const QString& query);
/// More bound rooms first, then display name, then id.
QList<RoomAgentChoice> orderRoomAgentBindable(QList<RoomAgentChoice> choices);
QString roomAgentChoiceMetaText(const RoomAgentChoice& choice);

} // namespace pelican
