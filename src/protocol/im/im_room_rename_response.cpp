/*
 * Decodes and encodes the answer to a room rename, which has a finalized and a pending shape.
 * `ImRoomRenameResponse::fromJson` chooses by the status, and `toJson` chooses by whether `result`
 * is set.
 */
#include "protocol/im/im_room_rename_response.h"

#include "core/json_object.h"
#include "protocol/im/im_batch_mutation_response.h"
#include "protocol/im/im_decode.h"

namespace pelican {

ImRoomRenameResult ImRoomRenameResult::fromJson(const Json& json)
{
    return { im::reqInt(json, "schema_version"), im::text(json, "client_request_id"), im::text(json, "room_id"),
        im::text(json, "title"), im::reqInt(json, "room_seq"), im::text(json, "management_event_id") };
}

Json ImRoomRenameResult::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = schemaVersion;
    out["client_request_id"] = im::toJson(clientRequestId);
    out["room_id"] = im::toJson(roomId);
    out["title"] = im::toJson(title);
    out["room_seq"] = roomSeq;
    out["management_event_id"] = im::toJson(managementEventId);
    return out;
}

ImRoomRenameResponse ImRoomRenameResponse::fromJson(const Json& json)
{
    ImRoomRenameResponse r;
    const auto status = im::optText(json, "request_status");
    // The result's fields lie in the same flat object as the status, so the whole object is
    // decoded again as the result.
    if (!status || *status == u"finalized") {
        auto result = ImRoomRenameResult::fromJson(json);
        // These copies must come before the move below, which may leave the texts of `result`
        // empty.
        r.schemaVersion = result.schemaVersion;
        r.clientRequestId = result.clientRequestId;
        r.requestStatus = QStringLiteral("finalized");
        r.result = std::move(result);
        return r;
    }
    r.schemaVersion = im::reqInt(json, "schema_version");
    r.clientRequestId = im::text(json, "client_request_id");
    // Any other status is kept as it came; one besides "applying" makes both `isApplying` and
    // `isFinalized` false.
    r.requestStatus = *status;
    r.retryAfterMs = im::optInt(json, "retry_after_ms");
    return r;
}

Json ImRoomRenameResponse::toJson() const
{
    // A result is written without "request_status"; reading it back still gives a finalized
    // answer.
    return result ? result->toJson() : imPendingAnswerJson(schemaVersion, clientRequestId, requestStatus, retryAfterMs);
}

} // namespace pelican
