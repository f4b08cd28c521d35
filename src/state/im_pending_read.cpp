/*
 * Turns a pending read record into JSON and back. Reading is strict about the fields that
 * isComplete() also demands and lenient about the optional epoch: a bad required field rejects the
 * whole record, a bad epoch is left out. Writing does not check completeness, so a record that
 * fails isComplete() still serializes but is refused when read back.
 */
#include "state/im_pending_read.h"

#include "core/json_read.h"

#include <nlohmann/json.hpp>

namespace pelican {

namespace {

std::optional<QString> pendingReadText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    // Absent, non-string and empty text all become none, so the caller needs a single test per
    // field.
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    QString text = json::stringText(*it);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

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

std::optional<ImPendingRead> ImPendingRead::tryFromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto principal = pendingReadText(value, "principal");
    auto roomId = pendingReadText(value, "room_id");
    auto requestId = pendingReadText(value, "client_request_id");
    const auto seqIt = value.find("pending_seq");
    const auto seq = seqIt == value.end() ? std::nullopt : json::integerLiteral(*seqIt);
    // A sequence of 0 or below is refused, in line with isComplete().
    if (!principal || !roomId || !requestId || !seq || *seq <= 0)
        return std::nullopt;
    ImPendingRead read;
    read.principal = std::move(*principal);
    read.roomId = std::move(*roomId);
    read.pendingSeq = *seq;
    read.clientRequestId = std::move(*requestId);
    if (const auto epochIt = value.find("membership_epoch"); epochIt != value.end()) {
        const auto epoch = json::integerLiteral(*epochIt);
        // An epoch of 0, or one that is no integer, leaves the field unset without failing the
        // record.
        if (epoch && *epoch >= 1)
            read.membershipEpoch = epoch;
    }
    return read;
}

} // namespace pelican
