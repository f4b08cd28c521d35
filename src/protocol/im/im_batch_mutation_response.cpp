/*
 * Converts the answer to a batch mutation between JSON and typed values. The request status picks
 * the shape on reading: "finalized" decodes the whole object as a result with its summary and
 * target lists, while another status is read as a pending answer with an optional retry delay.
 * Writing picks the shape by whether a result is held, not by the status text.
 */
#include "protocol/im/im_batch_mutation_response.h"

#include "core/json_object.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"

namespace pelican {

ImBatchMutationSummary ImBatchMutationSummary::fromJson(const Json& json)
{
    // The values are matched to the fields by position, so this order and the declared order must
    // change together; the target types below rely on the same rule.
    return { im::reqInt(json, "requested"), im::reqInt(json, "succeeded"), im::reqInt(json, "failed") };
}

Json ImBatchMutationSummary::toJson() const
{
    Json out = Json::object();
    out["requested"] = requested;
    out["succeeded"] = succeeded;
    out["failed"] = failed;
    return out;
}

ImBatchMutationSucceededTarget ImBatchMutationSucceededTarget::fromJson(const Json& json)
{
    return { im::text(json, "principal"), im::text(json, "display_name_snapshot"),
        im::reqInt(json, "membership_epoch"), im::optInt(json, "join_seq"), im::optInt(json, "leave_seq") };
}

Json ImBatchMutationSucceededTarget::toJson() const
{
    Json out = Json::object();
    out["principal"] = im::toJson(principal);
    out["display_name_snapshot"] = im::toJson(displayNameSnapshot);
    out["membership_epoch"] = membershipEpoch;
    // The key is written even when joinSeq is unset; im::toJson supplies what stands for the unset
    // value, here and for leaveSeq.
    out["join_seq"] = im::toJson(joinSeq);
    out["leave_seq"] = im::toJson(leaveSeq);
    return out;
}

ImBatchMutationFailedTarget ImBatchMutationFailedTarget::fromJson(const Json& json)
{
    return { im::text(json, "principal"), im::optInt(json, "expected_membership_epoch"), im::text(json, "code"),
        im::text(json, "message") };
}

Json ImBatchMutationFailedTarget::toJson() const
{
    Json out = Json::object();
    out["principal"] = im::toJson(principal);
    out["expected_membership_epoch"] = im::toJson(expectedMembershipEpoch);
    out["code"] = im::toJson(code);
    out["message"] = im::toJson(message);
    return out;
}

ImBatchMutationResult ImBatchMutationResult::fromJson(const Json& json)
{
    ImBatchMutationResult r;
    r.schemaVersion = im::reqInt(json, "schema_version");
    r.clientRequestId = im::text(json, "client_request_id");
    r.operation = im::text(json, "operation");
    r.requestStatus = im::text(json, "request_status");
    const Json* summary = im::objectAt(json, "summary");
    // A missing summary is read as an empty object, so it meets the same reqInt handling as a
    // summary that lacks its keys.
    r.summary = ImBatchMutationSummary::fromJson(summary ? *summary : im::emptyObject());
    // Without the key, the list stays as it was constructed, and the same holds for "failed"
    // below.
    if (const Json* list = im::valueAt(json, "succeeded"))
        r.succeeded = im::decodeList<ImBatchMutationSucceededTarget>(*list, &ImBatchMutationSucceededTarget::fromJson);
    if (const Json* list = im::valueAt(json, "failed"))
        r.failed = im::decodeList<ImBatchMutationFailedTarget>(*list, &ImBatchMutationFailedTarget::fromJson);
    r.managementEventId = im::optText(json, "management_event_id");
    return r;
}

Json ImBatchMutationResult::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = schemaVersion;
    out["client_request_id"] = im::toJson(clientRequestId);
    out["operation"] = im::toJson(operation);
    out["request_status"] = im::toJson(requestStatus);
    out["summary"] = summary.toJson();
    // Begins as an array so that a result without succeeded targets still writes a list.
    Json ok = Json::array();
    for (const auto& target : succeeded)
        ok.push_back(target.toJson());
    out["succeeded"] = std::move(ok);
    Json refused = Json::array();
    for (const auto& target : failed)
        refused.push_back(target.toJson());
    out["failed"] = std::move(refused);
    out["management_event_id"] = im::toJson(managementEventId);
    return out;
}

ImBatchMutationResponse ImBatchMutationResponse::fromJson(const Json& json)
{
    ImBatchMutationResponse r;
    r.requestStatus = im::text(json, "request_status");
    if (r.requestStatus == u"finalized") {
        // The result is decoded from the same top-level object, not from a nested one, so its
        // fields lie beside "request_status".
        auto result = ImBatchMutationResult::fromJson(json);
        r.schemaVersion = result.schemaVersion;
        r.clientRequestId = result.clientRequestId;
        // Moved only after the version and request id were copied out, since result must not be
        // read after the move. retryAfterMs is left unset on this path.
        r.result = std::move(result);
        return r;
    }
    // From here on r.result stays unset, which is what makes toJson() choose the pending form
    // later.
    r.schemaVersion = im::reqInt(json, "schema_version");
    r.clientRequestId = im::text(json, "client_request_id");
    r.retryAfterMs = im::optInt(json, "retry_after_ms");
    return r;
}

Json ImBatchMutationResponse::toJson() const
{
    // An answer read with status "pending" and a delay of 500 holds no result, so it is written
    // with the four keys of imPendingAnswerJson. A response built by hand with "finalized" but no
    // result would take that form as well.
    return result ? result->toJson() : imPendingAnswerJson(schemaVersion, clientRequestId, requestStatus, retryAfterMs);
}

Json imPendingAnswerJson(
    qint64 schemaVersion, const QString& clientRequestId, const QString& requestStatus, std::optional<qint64> retryAfterMs)
{
    Json out = Json::object();
    out["schema_version"] = schemaVersion;
    out["client_request_id"] = im::toJson(clientRequestId);
    out["request_status"] = im::toJson(requestStatus);
    // The key is written with or without a delay.
    out["retry_after_ms"] = im::toJson(retryAfterMs);
    return out;
}

} // namespace pelican
