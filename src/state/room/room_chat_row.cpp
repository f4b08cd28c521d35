/*
 * Gives the row and upload enums their text names and tells which special kind of row a
 * RoomChatRow is. The predicates work from the row's own fields at each call, so nothing has to be
 * kept in step with them.
 */
#include "state/room/room_chat_row.h"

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
    // Reached only by a value outside the enum; without a default case the compiler can warn about
    // a new unnamed state.
    return {};
}

QString toString(ImFileSendPhase phase)
{
    switch (phase) {
    case ImFileSendPhase::Queued:
        return u"ImFileSendPhase.queued"_s;
    case ImFileSendPhase::Uploading:
        return u"ImFileSendPhase.uploading"_s;
    case ImFileSendPhase::Resolving:
        return u"ImFileSendPhase.resolving"_s;
    case ImFileSendPhase::Sending:
        return u"ImFileSendPhase.sending"_s;
    case ImFileSendPhase::Sent:
        return u"ImFileSendPhase.sent"_s;
    case ImFileSendPhase::Failed:
        return u"ImFileSendPhase.failed"_s;
    case ImFileSendPhase::Ambiguous:
        return u"ImFileSendPhase.ambiguous"_s;
    case ImFileSendPhase::Cancelled:
        return u"ImFileSendPhase.cancelled"_s;
    }
    return {};
}

bool RoomChatRow::isManagementEvent() const
{
    return msgType == "management_event"_L1 && managementEvent.has_value();
}

bool RoomChatRow::isOpaqueManagementFrame() const
{
    // Requiring the event to be absent keeps this and isManagementEvent from both being true.
    return !managementEvent && (msgType == "management_event"_L1 || msgType == "restricted"_L1);
}

bool RoomChatRow::isSystemNotice() const
{
    return systemNotice.has_value() || senderPrincipal == u"agent:system"_s;
}

} // namespace pelican
