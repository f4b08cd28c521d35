#pragma once

#include "core/task.h"
#include "protocol/im/im_batch_mutation_response.h"
#include "protocol/im/im_governance_request.h"
#include "protocol/im/im_governance_results.h"
#include "protocol/im/im_group_management_view.h"
#include "protocol/im/im_room_rename_response.h"

#include <QString>

namespace pelican {

/// Group governance and terminal events of the IM server. Requests are checked before anything
/// is sent (`ArgumentError`); failures of the call are `ImApiException`s. Repeating a command
/// with the same client request id confirms an ambiguous or "applying" outcome.
class ImGroupManagementApi {
public:
    virtual ~ImGroupManagementApi();
    virtual Task<ImGroupManagementView> groupManagementGet(QString roomId) = 0;
    virtual Task<ImBatchMutationResponse> memberBatchAdd(ImBatchAddRequest request) = 0;
    virtual Task<ImBatchMutationResponse> memberBatchRemove(ImBatchRemoveRequest request) = 0;
    virtual Task<ImMemberRoleSetResult> memberRoleSet(ImMemberRoleSetRequest request) = 0;
    virtual Task<ImOwnerTransferResult> roomOwnerTransfer(ImOwnerTransferRequest request) = 0;
    virtual Task<ImMemberLeaveResult> memberLeave(ImMemberLeaveRequest request) = 0;
    virtual Task<ImRoomDisbandResult> roomDisband(ImRoomDisbandRequest request) = 0;
    virtual Task<ImRoomRenameResponse> roomRename(ImRoomRenameRequest request) = 0;
    /// The event that ended a room for the caller.
    virtual Task<ImTerminalReceipt> terminalGet(QString terminalEventId) = 0;
    virtual Task<ImTerminalAckResult> terminalAck(ImTerminalAckRequest request) = 0;
};

} // namespace pelican
