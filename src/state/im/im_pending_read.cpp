/*
 * Converts a pending read acknowledgement to and from its JSON form, with isComplete as the gate
 * that parsing must pass.
 */
#include "state/im/im_pending_read.h"

#include "core/json_object.h"
#include "core/json_read.h"

namespace pelican {

bool ImPendingRead::isComplete() const
{
    return !principal.isEmpty() && !roomId.isEmpty() && !clientRequestId.isEmpty()
        && pendingSeq > 0;
}

Json ImPendingRead::toJson() const
{
    Json out = Json::object();
    out["principal"] = json::toStd(principal);
    out["room_id"] = json::toStd(roomId);
    out["pending_seq"] = pendingSeq;
    out["client_request_id"] = json::toStd(clientRequestId);
    if (membershipEpoch)
        out["membership_epoch"] = *membershipEpoch;
    return out;
}

// Lenient getters stand in for missing fields, and the single completeness check then rejects the
// whole record, so pending_seq 0 or an empty room_id gives none.
std::optional<ImPendingRead> ImPendingRead::tryFromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    ImPendingRead read;
    read.principal = json::stringOr(value, "principal");
    read.roomId = json::stringOr(value, "room_id");
    read.pendingSeq = json::intOr(value, "pending_seq");
    read.clientRequestId = json::stringOr(value, "client_request_id");
    if (!read.isComplete())
        return std::nullopt;
    // The epoch is optional: 0 or a negative number leaves it unset without rejecting the record.
    if (const qint64 epoch = json::intOr(value, "membership_epoch"); epoch >= 1)
        read.membershipEpoch = epoch;
    return read;
}

} // namespace pelican
