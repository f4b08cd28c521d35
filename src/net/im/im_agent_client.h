#pragma once

#include "net/im/im_agent_api.h"
#include "net/im/im_agent_room_profile_api.h"

#include <memory>

namespace pelican {

class ImClient;

/// The agent operations over the IM request core.
class ImAgentClient final : public ImAgentApi, public ImAgentRoomProfileApi {
public:
    explicit ImAgentClient(std::shared_ptr<ImClient> core);

    Task<ImAgentPage> agentList(QString query, std::optional<QString> cursor, int limit) override;
    Task<ImAgentDirectResult> agentDirectEnsure(QString agentId) override;
    Task<ImAgentRoomAddResult> agentRoomAdd(QString roomId, QString agentId, QString clientRequestId) override;
    Task<ImAgentRoomRemoveResult> agentRoomRemove(
        QString roomId, QString agentId, qint64 expectedMembershipEpoch) override;
    /// "must contain 1..100 ids" (name "triggerMsgIds") before any request.
    Task<std::vector<ImAgentInvocation>> agentInvocationStatus(
        QString roomId, std::vector<qint64> triggerMsgIds) override;
    Task<ImAgentInvocationRetryResult> agentInvocationRetry(QString invocationId, qint64 expectedAttempt) override;
    /// A bad version or mode fails with "invalid Agent avatar request"; the URL is trimmed and
    /// sent only in mode "custom".
    Task<ImAgentRoomAvatarResult> agentRoomAvatarSet(QString roomId, QString agentId, QString mode,
        std::optional<QString> avatarUrl, qint64 expectedVersion, QString clientRequestId) override;

private:
    std::shared_ptr<ImClient> m_core;
};

} // namespace pelican
