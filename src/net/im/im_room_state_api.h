#pragma once

#include "core/task.h"
#include "protocol/im/im_operation_results.h"

#include <QString>

#include <optional>

namespace pelican {

/// What one "/room.setting" call changes; absent fields stay as they are.
struct ImRoomSettingChange {
    std::optional<bool> pinned;
    std::optional<bool> muted;
    std::optional<bool> hidden;
    /// Required with `hidden` true, and only then: the last room sequence the user has seen.
    std::optional<qint64> observedLastSeq;
};

/// The read state and per-user settings of rooms.
class ImRoomStateApi {
public:
    virtual ~ImRoomStateApi();
    /// Marks the room read up to `seq`.
    virtual Task<ImRoomReadResult> roomRead(QString roomId, qint64 seq) = 0;
    virtual Task<ImRoomSetting> roomSetting(QString roomId, ImRoomSettingChange change) = 0;
};

} // namespace pelican
