#pragma once

#include "core/task.h"
#include "protocol/im/im_agent.h"

#include <QString>

#include <optional>

namespace pelican {

/// An agent's avatar in one room.
class ImAgentRoomProfileApi {
public:
    virtual ~ImAgentRoomProfileApi();
    /// `mode` "custom" (with a URL) or "default" (without one); `expectedVersion` is the profile
    /// version last seen (0 or more).
    virtual Task<ImAgentRoomAvatarResult> agentRoomAvatarSet(QString roomId, QString agentId, QString mode,
        std::optional<QString> avatarUrl, qint64 expectedVersion, QString clientRequestId) = 0;
};

} // namespace pelican
