/*
 * Serves the membership interface by forwarding the room list to a room client and the terminal
 * calls to a governance client.
 */
#include "net/im/im_room_membership_client.h"

namespace pelican {

// The core is copied into the first client and moved into the second. Members are initialised in
// declaration order, so swapping the two fields would hand the room client an emptied pointer.
ImRoomMembershipClient::ImRoomMembershipClient(std::shared_ptr<ImClient> core)
    : m_rooms(std::make_shared<ImRoomClient>(core))
    , m_governance(std::make_shared<ImGovernanceClient>(std::move(core)))
{
}

// The calls may outlive this object: each keeps its client alive while it runs.
Task<ImRoomListV2> ImRoomMembershipClient::roomListV2()
{
    const auto rooms = m_rooms;
    co_return co_await rooms->roomListV2();
}

Task<ImTerminalReceipt> ImRoomMembershipClient::terminalGet(QString terminalEventId)
{
    const auto governance = m_governance;
    co_return co_await governance->terminalGet(std::move(terminalEventId));
}

Task<ImTerminalAckResult> ImRoomMembershipClient::terminalAck(ImTerminalAckRequest request)
{
    const auto governance = m_governance;
    co_return co_await governance->terminalAck(std::move(request));
}

} // namespace pelican
