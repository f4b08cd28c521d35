/*
 * Adds agents to the room and removes them through the agent API. Both operations capture the
 * call's answer or failure as a value, drop it when the controller is no longer usable, and
 * otherwise record a failure in `m_agentError` before throwing it. After a success they refresh
 * the roster so that the member list follows the change. `m_pendingAgentAdds` carries request ids
 * from a failed add to the next attempt.
 */
#include "state/room_chat_controller.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "net/im_agent_api.h"
#include "protocol/im_api_exception.h"


using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// The answer of an agent call, or its API failure.
template <typename T> struct RoomAgentsOutcome {
    std::optional<T> result;
    std::optional<ImApiException> failure;
};

// Only `ImApiException` becomes a value; other exceptions still leave the awaiting caller. Having
// the failure as a value lets the callers check that they are still usable before they touch
// members or throw.
template <typename T> Task<RoomAgentsOutcome<T>> roomAgentsCapture(Task<T> task)
{
    RoomAgentsOutcome<T> out;
    try {
        out.result.emplace(co_await std::move(task));
    } catch (const ImApiException& e) {
        out.failure = e;
    }
    co_return out;
}

} // namespace

bool RoomChatController::canRemoveAgents() const
{
    if (m_rosterLoading)
        return false;
    const ImGroupCapabilities* caps = loadedCapabilities();
    return caps && caps->canRemoveMembers;
}

Task<std::optional<ImAgentRoomAddResult>> RoomChatController::addAgent(
    ImAgent agent, std::optional<QString> clientRequestId)
{
    if (m_disposed || m_fatalKind || !m_membersLoaded || !agent.shared || agent.agentId.isEmpty() || !m_setup.agentApi)
        co_return std::nullopt;
    const auto life = token();
    // `life` comes first so that, once it has lapsed, the short circuit leaves the members unread.
    const auto usable = [&] { return life && !m_disposed && !m_fatalKind; };
    // An id left by a failed add wins over the one passed in; `clientRequestId` counts only when
    // none is pending for this agent.
    QString requestId = m_pendingAgentAdds.value(agent.agentId);
    if (requestId.isEmpty()) {
        requestId = clientRequestId.value_or(mintRoomRequestId(u"mobile-agent-add-"_s));
        m_pendingAgentAdds.insert(agent.agentId, requestId);
    }
    const auto api = m_setup.agentApi;
    auto add = roomAgentsCapture(api->agentRoomAdd(m_roomId, agent.agentId, requestId));
    auto [result, failure] = co_await std::move(add);
    // An empty answer here means the outcome was dropped, not that the add failed.
    if (!usable())
        co_return std::nullopt;
    if (failure) {
        // The pending id stays: a repeated add confirms the same one.
        m_agentError = roomErrorText(failure->kind());
        notifyChanged();
        throw *failure;
    }
    m_pendingAgentAdds.remove(agent.agentId);
    m_agentError.reset();
    auto refresh = refreshRoster();
    co_await std::move(refresh);
    if (!usable())
        co_return std::nullopt;
    co_return result;
}

// The epoch tells memberships apart: if epoch 4 was removed and the same principal is listed with
// epoch 5, that is another membership and does not count.
bool RoomChatController::agentRemovalStillListed(
    const ImMember& member, qint64 epoch, const ImAgentRoomRemoveResult& result) const
{
    if (!result.removed)
        return false;
    for (const auto& listed : rosterMembers()) {
        if (listed.principal == member.principal && listed.membershipEpoch == epoch && !listed.leaveSeq)
            return true;
    }
    return false;
}

Task<std::optional<ImAgentRoomRemoveResult>> RoomChatController::removeAgent(ImMember member)
{
    const std::optional<QString> agentId = member.agentId();
    const std::optional<qint64> epoch = member.membershipEpoch;
    if (m_disposed || m_fatalKind || !canRemoveAgents() || !m_membersLoaded || !member.canMentionAgent() || !agentId
        || !epoch || !m_setup.agentApi)
        co_return std::nullopt;
    const auto life = token();
    const auto usable = [&] { return life && !m_disposed && !m_fatalKind; };
    const auto api = m_setup.agentApi;
    auto remove = roomAgentsCapture(api->agentRoomRemove(m_roomId, *agentId, *epoch));
    auto [result, failure] = co_await std::move(remove);
    if (!usable())
        co_return std::nullopt;
    if (failure) {
        m_agentError = roomErrorText(failure->kind());
        notifyChanged();
        // On a conflict the roster is read again first, so the caller sees the exception only
        // after that refresh.
        if (failure->kind() == ImErrorKind::Conflict) {
            auto refresh = refreshRoster();
            co_await std::move(refresh);
        }
        throw *failure;
    }
    m_agentError.reset();
    auto refresh = refreshRoster();
    co_await std::move(refresh);
    if (!usable())
        co_return std::nullopt;
    // A member list read before the removal landed would still show the agent; ask once more.
    if (!m_membersLoaded || !m_governanceLoaded || agentRemovalStillListed(member, *epoch, *result)) {
        auto again = refreshRoster();
        co_await std::move(again);
        if (!usable())
            co_return std::nullopt;
    }
    if (agentRemovalStillListed(member, *epoch, *result)) {
        // Clearing this also makes `addAgent` and `removeAgent` return early until the members are
        // loaded again. The removal itself still counts as done, so its result is returned.
        m_membersLoaded = false;
        m_membersError = u"Agent 已移除，成员列表尚未更新，请刷新重试"_s;
        notifyChanged();
    }
    co_return result;
}

} // namespace pelican
