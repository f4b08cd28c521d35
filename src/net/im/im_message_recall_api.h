#pragma once

#include "core/task.h"
#include "protocol/im/im_operation_results.h"

#include <QString>

namespace pelican {

/// Recalling one's own messages. The request id makes the command idempotent: the same id
/// confirms an ambiguous earlier outcome.
class ImMessageRecallApi {
public:
    virtual ~ImMessageRecallApi();
    virtual Task<ImMessageRecallResult> recallMessage(
        QString roomId, qint64 messageId, QString requestId)
        = 0;
};

} // namespace pelican
