#pragma once

#include "core/task.h"
#include "protocol/im/im_operation_results.h"

#include <QString>

#include <vector>

namespace pelican {

/// Forwarding messages to another room, one by one or as one chat-record bundle. The request
/// id makes each command idempotent.
class ImForwardApi {
public:
    virtual ~ImForwardApi();
    virtual Task<ImForwardResult> forwardMessage(
        QString sourceRoomId, qint64 sourceMsgId, QString targetRoomId, QString requestId)
        = 0;
    /// Each of 1 to 100 messages forwarded on its own.
    virtual Task<ImForwardBatchResult> forwardBatch(QString sourceRoomId,
        std::vector<qint64> sourceMsgIds, QString targetRoomId, QString requestId)
        = 0;
    /// 2 to 100 messages as one bundle message in the target room.
    virtual Task<ImForwardResult> forwardBundle(QString sourceRoomId,
        std::vector<qint64> sourceMsgIds, QString targetRoomId, QString requestId)
        = 0;
};

} // namespace pelican
