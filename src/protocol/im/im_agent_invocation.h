#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// Where an agent invocation stands.
enum class ImAgentInvocationStatusKind {
    Queued,
    Running,
    Succeeded,
    Failed,
    Cancelled,
    Unknown,
};

/// Exactly "queued", "running", "succeeded", "failed" or "cancelled" (case matters); `Unknown`
/// for every other text.
ImAgentInvocationStatusKind imAgentInvocationStatusKindOf(const QString& status);
/// "ImAgentInvocationStatusKind.queued" and so on.
QString toString(ImAgentInvocationStatusKind kind);

/// One invocation of an agent for the message that triggered it.
/// {"invocation_id":"inv-1","trigger_msg_id":88,"trigger_room_seq":40,"agent_id":"a1","agent_membership_epoch":2,
///  "status":"queued","wait_reason":"runtime_offline","attempt":1,"retryable":false,"updated_at":"…"}
struct ImAgentInvocation {
    QString invocationId;
    qint64 triggerMsgId = 0;
    qint64 triggerRoomSeq = 0;
    QString agentId;
    qint64 agentMembershipEpoch = 0;
    QString status;
    std::optional<QString> waitReason;
    /// What a retry sends as "expected_attempt".
    qint64 attempt = 0;
    bool retryable = false;
    std::optional<QString> failureCode;
    std::optional<QString> retryAfterAt;
    std::optional<qint64> replyMsgId;
    std::optional<qint64> replyRoomSeq;
    QString updatedAt;

    static ImAgentInvocation fromJson(const Json& json);
    /// Leaves out the optional keys that are not set.
    Json toJson() const;
    bool operator==(const ImAgentInvocation&) const = default;

    ImAgentInvocationStatusKind statusKind() const { return imAgentInvocationStatusKindOf(status); }
    /// Queued or running: the room keeps polling it.
    bool needsPolling() const;
    /// Failed and retryable; no other status can be retried.
    bool canRetry() const;
};

/// Answer of "/agent.invocation.retry". {"applied":true,"invocation":{…}}
struct ImAgentInvocationRetryResult {
    bool applied = false;
    /// Empty when the answer had no invocation object.
    ImAgentInvocation invocation;

    static ImAgentInvocationRetryResult fromJson(const Json& json);
};

} // namespace pelican
