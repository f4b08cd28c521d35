#pragma once

#include "core/task.h"
#include "protocol/im/im_governance_request.h"
#include "protocol/im/im_governance_results.h"
#include "protocol/im/im_room_summary.h"

#include <QString>

namespace pelican {

/// What an open room of the v2 room list asks about the user's membership: the authoritative
/// room list, and the receipt of the event that ended the membership and its acknowledgement.
/// Failures of the call are `ImApiException`s.
class ImRoomMembershipApi {
public:
    virtual ~ImRoomMembershipApi();
    virtual Task<ImRoomListV2> roomListV2() = 0;
    virtual Task<ImTerminalReceipt> terminalGet(QString terminalEventId) = 0;
    virtual Task<ImTerminalAckResult> terminalAck(ImTerminalAckRequest request) = 0;
};

} // namespace pelican
