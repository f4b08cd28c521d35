#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// One share of a report into an IM room.
/// {"share_id":"sh1","room_id":"r1","room_name":"销售群","state":"room_accepted","shared_version_no":2}
struct ReportShareInfo {
    QString shareId;
    QString roomId;
    std::optional<QString> roomName;
    QString state;
    std::optional<qint64> sharedVersionNo;

    static ReportShareInfo fromJson(const Json& object);
    /// The share's card reached the room (exact "room_accepted").
    bool isDelivered() const;
};

} // namespace pelican
