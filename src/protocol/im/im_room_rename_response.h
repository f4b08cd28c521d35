#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// The rename in force.
/// {"schema_version":1,"client_request_id":"c1","room_id":"r1","title":"面料群","room_seq":42,"management_event_id":"me-4"}
struct ImRoomRenameResult {
    qint64 schemaVersion = 0;
    QString clientRequestId;
    QString roomId;
    QString title;
    qint64 roomSeq = 0;
    QString managementEventId;

    static ImRoomRenameResult fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImRoomRenameResult&) const = default;
};

/// Answer of "/room.rename": still being applied (ask again with the same client request id
/// after the hint) or the result. An answer without a status counts as finalized.
/// {"schema_version":1,"client_request_id":"c1","request_status":"applying","retry_after_ms":500}
struct ImRoomRenameResponse {
    qint64 schemaVersion = 0;
    QString clientRequestId;
    QString requestStatus;
    std::optional<qint64> retryAfterMs;
    std::optional<ImRoomRenameResult> result;

    static ImRoomRenameResponse fromJson(const Json& json);
    Json toJson() const;
    bool isApplying() const { return requestStatus == u"applying"; }
    bool isFinalized() const { return requestStatus == u"finalized" && result.has_value(); }
    bool operator==(const ImRoomRenameResponse&) const = default;
};

} // namespace pelican
