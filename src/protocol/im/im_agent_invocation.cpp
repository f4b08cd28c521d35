/*
 * Carries the state of one agent invocation between JSON and a struct, and derives from it whether
 * to keep polling and whether a retry is allowed. The status is stored as the text received and is
 * turned into a kind on each question, so there is no second copy to keep in step. The retry
 * answer wraps the same struct and reuses its decoder.
 */
#include "protocol/im/im_agent_invocation.h"

#include "core/json_object.h"
#include "protocol/im/im_decode.h"

namespace pelican {

// A status outside the five texts becomes Unknown, for which both needsPolling and canRetry answer
// false.
ImAgentInvocationStatusKind imAgentInvocationStatusKindOf(const QString& status)
{
    if (status == u"queued")
        return ImAgentInvocationStatusKind::Queued;
    if (status == u"running")
        return ImAgentInvocationStatusKind::Running;
    if (status == u"succeeded")
        return ImAgentInvocationStatusKind::Succeeded;
    if (status == u"failed")
        return ImAgentInvocationStatusKind::Failed;
    if (status == u"cancelled")
        return ImAgentInvocationStatusKind::Cancelled;
    return ImAgentInvocationStatusKind::Unknown;
}

QString toString(ImAgentInvocationStatusKind kind)
{
    // Preset so that Unknown, and a value outside the enumeration, still give a printable name.
    // With no default label, a compiler can warn when a new enumerator has no case.
    const char* name = "unknown";
    switch (kind) {
    case ImAgentInvocationStatusKind::Queued:
        name = "queued";
        break;
    case ImAgentInvocationStatusKind::Running:
        name = "running";
        break;
    case ImAgentInvocationStatusKind::Succeeded:
        name = "succeeded";
        break;
    case ImAgentInvocationStatusKind::Failed:
        name = "failed";
        break;
    case ImAgentInvocationStatusKind::Cancelled:
        name = "cancelled";
        break;
    case ImAgentInvocationStatusKind::Unknown:
        break;
    }
    return QStringLiteral("ImAgentInvocationStatusKind.") + QLatin1String(name);
}

ImAgentInvocation ImAgentInvocation::fromJson(const Json& json)
{
    ImAgentInvocation r;
    r.invocationId = im::text(json, "invocation_id");
    r.triggerMsgId = im::reqInt(json, "trigger_msg_id");
    r.triggerRoomSeq = im::reqInt(json, "trigger_room_seq");
    r.agentId = im::text(json, "agent_id");
    r.agentMembershipEpoch = im::reqInt(json, "agent_membership_epoch");
    // Kept as raw text, so toJson writes back even a status that has no kind of its own.
    r.status = im::text(json, "status");
    r.waitReason = im::optText(json, "wait_reason");
    r.attempt = im::reqInt(json, "attempt");
    r.retryable = im::flag(json, "retryable");
    r.failureCode = im::optText(json, "failure_code");
    r.retryAfterAt = im::optText(json, "retry_after_at");
    // The reply ids are optional, which keeps "no reply yet" apart from an id of 0; toJson then
    // leaves the unset ones out.
    r.replyMsgId = im::optInt(json, "reply_msg_id");
    r.replyRoomSeq = im::optInt(json, "reply_room_seq");
    r.updatedAt = im::text(json, "updated_at");
    return r;
}

Json ImAgentInvocation::toJson() const
{
    Json out = Json::object();
    out["invocation_id"] = im::toJson(invocationId);
    out["trigger_msg_id"] = triggerMsgId;
    out["trigger_room_seq"] = triggerRoomSeq;
    out["agent_id"] = im::toJson(agentId);
    out["agent_membership_epoch"] = agentMembershipEpoch;
    out["status"] = im::toJson(status);
    // An unset value drops its key instead of writing null; the required keys around it are
    // written even when empty or 0.
    if (waitReason)
        out["wait_reason"] = im::toJson(*waitReason);
    out["attempt"] = attempt;
    out["retryable"] = retryable;
    if (failureCode)
        out["failure_code"] = im::toJson(*failureCode);
    if (retryAfterAt)
        out["retry_after_at"] = im::toJson(*retryAfterAt);
    if (replyMsgId)
        out["reply_msg_id"] = *replyMsgId;
    if (replyRoomSeq)
        out["reply_room_seq"] = *replyRoomSeq;
    out["updated_at"] = im::toJson(updatedAt);
    return out;
}

bool ImAgentInvocation::needsPolling() const
{
    const auto kind = statusKind();
    // The remaining four kinds stop the polling, Unknown included, so a new status that should be
    // polled must be added both here and to the text mapping.
    return kind == ImAgentInvocationStatusKind::Queued || kind == ImAgentInvocationStatusKind::Running;
}

bool ImAgentInvocation::canRetry() const
{
    // The flag alone is not enough: a cancelled invocation with retryable set to true still gives
    // false.
    return statusKind() == ImAgentInvocationStatusKind::Failed && retryable;
}

ImAgentInvocationRetryResult ImAgentInvocationRetryResult::fromJson(const Json& json)
{
    // The applied flag is read whether or not an invocation came with it, so true does not prove
    // that the invocation is filled.
    const Json* invocation = im::objectAt(json, "invocation");
    return { im::flag(json, "applied"), ImAgentInvocation::fromJson(invocation ? *invocation : im::emptyObject()) };
}

} // namespace pelican
