#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// One read acknowledgement seen on screen but not yet confirmed by the IM server. Immutable
/// value. File form:
/// {"principal":"staff:7","room_id":"r1","pending_seq":12,
///  "client_request_id":"mobile-read-1767294245000000-0","membership_epoch":3}
struct ImPendingRead {
    QString principal;
    QString roomId;
    /// Highest room sequence seen; above 0.
    qint64 pendingSeq = 0;
    QString clientRequestId;
    /// 1 or more when known.
    std::optional<qint64> membershipEpoch;

    /// All five fields equal (two absent epochs are equal).
    bool sameTuple(const ImPendingRead& other) const { return *this == other; }
    /// Non-empty texts and a sequence above 0.
    bool isComplete() const;

    /// "membership_epoch" only when present.
    Json toJson() const;
    /// None unless an object with non-empty "principal", "room_id", "client_request_id" and an
    /// integer "pending_seq" above 0; an epoch that is not an integer of 1 or more reads as absent.
    static std::optional<ImPendingRead> tryFromJson(const Json& value);

    bool operator==(const ImPendingRead&) const = default;
};

} // namespace pelican
