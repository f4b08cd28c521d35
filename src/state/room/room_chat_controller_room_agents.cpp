/*
 * Adds agents to a room, removes them and sets their room avatar. The three operations return
 * nullopt when a precondition fails, await the API through roomAgentsCapture, and after a
 * successful answer reread the roster so that the shown members follow the server. The controller
 * can be destroyed, disposed or turned fatal while a coroutine is suspended, so members are
 * touched again only after a fresh check. An API failure reaches the user through m_agentError and
 * the caller as a rethrown exception.
 */
#include "state/room/room_chat_controller.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "media/upload/doc_upload_client.h"
#include "media/upload/doc_upload_exception.h"
#include "media/upload/im_upload_request.h"
#include "net/im/im_agent_api.h"
#include "net/im/im_agent_room_profile_api.h"
#include "protocol/im/im_api_exception.h"

#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// The answer of an agent call, or its API failure.
template <typename T> struct RoomAgentsOutcome {
    std::optional<T> result;
    std::optional<ImApiException> failure;
};

// Turns a thrown ImApiException into a value, because C++ forbids co_await inside a catch handler
// and settleAgentAnswer has to await a roster refresh before it rethrows. Other exception types
// pass through. On return exactly one of result and failure is set.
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

// Refused while a governance pass is running, since its answer may change the capabilities;
// without loaded capabilities the answer is also no.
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
    // life has to come first: once the controller is destroyed, the && stops before any member is
    // read.
    const auto usable = [&] { return life && !m_disposed && !m_fatalKind; };
    // A stored id wins over clientRequestId, which wins over a new one: after a failed add with id
    // X, a second call that passes Y still sends X.
    QString requestId = m_pendingAgentAdds.value(agent.agentId);
    if (requestId.isEmpty()) {
        requestId = clientRequestId.value_or(mintRoomRequestId(u"mobile-agent-add-"_s));
        m_pendingAgentAdds.insert(agent.agentId, requestId);
    }
    const auto api = m_setup.agentApi;
    auto add = roomAgentsCapture(api->agentRoomAdd(m_roomId, agent.agentId, requestId));
    auto [result, failure] = co_await std::move(add);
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

// Shared end of a removal and an avatar change. It returns normally only when there was no
// failure, so callers may dereference their result afterwards; each failure path ends in a throw.
Task<> RoomChatController::settleAgentAnswer(std::optional<ImApiException> failure)
{
    const auto life = token();
    if (!failure) {
        m_agentError.reset();
        auto refresh = refreshRoster();
        co_await std::move(refresh);
        co_return;
    }
    // A conflict means the agent's membership or profile moved on: read the roster again first,
    // since a loaded member list clears the agent error and would wipe the text at once.
    if (failure->kind() == ImErrorKind::Conflict) {
        auto refresh = refreshRoster();
        co_await std::move(refresh);
        if (!life || m_disposed)
            throw *failure;
    }
    m_agentError = roomErrorText(failure->kind());
    notifyChanged();
    throw *failure;
}

// Matches principal and epoch together: after epoch 3 was removed, an entry with epoch 4 is a
// newer membership of the same agent and does not count, nor does one that has a leaveSeq. An
// answer with removed unset gives false, as there is no departure to wait for.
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
    auto settling = settleAgentAnswer(std::move(failure));
    co_await std::move(settling);
    if (!usable())
        co_return std::nullopt;
    // A member list read before the removal landed would still show the agent; ask once more.
    if (!m_membersLoaded || !m_governanceLoaded || agentRemovalStillListed(member, *epoch, *result)) {
        auto again = refreshRoster();
        co_await std::move(again);
        if (!usable())
            co_return std::nullopt;
    }
    // The second check is the last; there is no loop. Marking the list as not loaded blocks
    // further agent adds, removals and mentions until a refresh succeeds.
    if (agentRemovalStillListed(member, *epoch, *result)) {
        m_membersLoaded = false;
        m_membersError = u"Agent 已移除，成员列表尚未更新，请刷新重试"_s;
        notifyChanged();
    }
    co_return result;
}

// A file is uploaded first and its URL sent with "custom"; without a file the call sends "default"
// and no URL. Upload failures leave as DocUploadException, API failures as ImApiException.
Task<std::optional<ImAgentRoomAvatarResult>> RoomChatController::setAgentAvatar(
    QString agentId, qint64 expectedVersion, std::optional<LocalFile> file)
{
    if (m_disposed || m_fatalKind || unicodeTrim(agentId).isEmpty() || expectedVersion < 0
        || m_agentAvatarsInFlight.contains(agentId) || !m_setup.agentProfileApi)
        co_return std::nullopt;
    const auto life = token();
    const auto usable = [&] { return life && !m_disposed && !m_fatalKind; };
    // The entry stays through the upload, the API call and the roster refresh, so a second change
    // for the same agent returns nullopt until all three are over.
    m_agentAvatarsInFlight.insert(agentId);
    // Every way out, thrown or not, frees the agent for the next change.
    const auto release = qScopeGuard([&] {
        if (!life || m_disposed)
            return;
        m_agentAvatarsInFlight.remove(agentId);
        notifyChanged();
    });
    const QString requestId = mintRoomRequestId(u"mobile-agent-avatar-"_s);
    std::optional<QString> avatarUrl;
    if (file) {
        ImUploadRequest request;
        request.filePath = file->path;
        request.fileName = file->name;
        request.mime = file->mime;
        try {
            auto upload = uploaders().inlineImage(std::move(request));
            DocUploadResult uploaded = co_await std::move(upload);
            if (!usable())
                co_return std::nullopt;
            avatarUrl = uploaded.url;
        } catch (const DocUploadException& e) {
            if (life && !m_disposed) {
                m_agentError = docUploadFailureText(e);
                notifyChanged();
            }
            throw;
        }
    }
    const auto api = m_setup.agentProfileApi;
    auto set = roomAgentsCapture(api->agentRoomAvatarSet(
        m_roomId, agentId, file ? u"custom"_s : u"default"_s, avatarUrl, expectedVersion, requestId));
    auto [result, failure] = co_await std::move(set);
    if (!usable())
        co_return std::nullopt;
    auto settling = settleAgentAnswer(std::move(failure));
    co_await std::move(settling);
    if (!usable())
        co_return std::nullopt;
    co_return result;
}

} // namespace pelican
