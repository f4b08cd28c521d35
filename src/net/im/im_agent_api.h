#pragma once

#include "core/task.h"
#include "protocol/im/im_agent.h"
#include "protocol/im/im_agent_invocation.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// The agent directory, agents in rooms and their invocations. Argument errors come before any
/// request; failures of the call are `ImApiException`s.
class ImAgentApi {
public:
    virtual ~ImAgentApi();
    /// One page of the directory; an empty query and an empty cursor are not sent.
    virtual Task<ImAgentPage> agentList(QString query, std::optional<QString> cursor, int limit) = 0;
    /// The direct room with an agent, made when missing.
    virtual Task<ImAgentDirectResult> agentDirectEnsure(QString agentId) = 0;
    virtual Task<ImAgentRoomAddResult> agentRoomAdd(QString roomId, QString agentId, QString clientRequestId) = 0;
    virtual Task<ImAgentRoomRemoveResult> agentRoomRemove(
        QString roomId, QString agentId, qint64 expectedMembershipEpoch) = 0;
    /// The invocations triggered by 1 to 100 messages.
    virtual Task<std::vector<ImAgentInvocation>> agentInvocationStatus(
        QString roomId, std::vector<qint64> triggerMsgIds) = 0;
    virtual Task<ImAgentInvocationRetryResult> agentInvocationRetry(QString invocationId, qint64 expectedAttempt) = 0;
};

} // namespace pelican
