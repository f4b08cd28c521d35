#pragma once

#include "net/im/im_governance_client.h"
#include "net/im/im_room_client.h"
#include "net/im/im_room_membership_api.h"

#include <memory>

namespace pelican {

class ImClient;

/// The membership reads of one room over the IM request core: the room list of the room
/// client and the terminal calls of the governance client, on the same core.
class ImRoomMembershipClient final : public ImRoomMembershipApi {
public:
    explicit ImRoomMembershipClient(std::shared_ptr<ImClient> core);

    Task<ImRoomListV2> roomListV2() override;
    Task<ImTerminalReceipt> terminalGet(QString terminalEventId) override;
    Task<ImTerminalAckResult> terminalAck(ImTerminalAckRequest request) override;

private:
    std::shared_ptr<ImRoomClient> m_rooms;
    std::shared_ptr<ImGovernanceClient> m_governance;
};

} // namespace pelican
