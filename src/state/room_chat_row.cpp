/*
 * Names row states and sorts rows by message type and payload. A management event needs its
 * payload and an opaque frame needs it absent, so no row is both.
 */
#include "state/room_chat_row.h"

using namespace Qt::StringLiterals;

namespace pelican {

QString toString(RoomRowState state)
{
    switch (state) {
    case RoomRowState::Pending:
        return u"RoomRowState.pending"_s;
    case RoomRowState::Sent:
        return u"RoomRowState.sent"_s;
    case RoomRowState::Failed:
        return u"RoomRowState.failed"_s;
    }
    return {};
}

bool RoomChatRow::isManagementEvent() const
{
    return msgType == "management_event"_L1 && managementEvent.has_value();
}

bool RoomChatRow::isOpaqueManagementFrame() const
{
    // A "restricted" row that does carry a payload is neither kind.
    return !managementEvent && (msgType == "management_event"_L1 || msgType == "restricted"_L1);
}

bool RoomChatRow::isSystemNotice() const
{
    return systemNotice.has_value() || senderPrincipal == u"agent:system"_s;
}

} // namespace pelican
