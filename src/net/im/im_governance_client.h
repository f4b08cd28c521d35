/*
 * Declares the client that carries out group governance calls over a shared request core, with its
 * checks and decoding kept in the source file.
 */
#pragma once

#include "net/im/im_group_management_api.h"

#include <memory>

namespace pelican {

class ImClient;

/// Group governance and terminal events over the IM request core.
class ImGovernanceClient final : public ImGroupManagementApi {
public:
    // Needs a non-null core, since every operation sends through it.
    explicit ImGovernanceClient(std::shared_ptr<ImClient> core);

    // Takes a bare id, as `terminalGet` does; the commands take a whole request record.
    Task<ImGroupManagementView> groupManagementGet(QString roomId) override;
    Task<ImBatchMutationResponse> memberBatchAdd(ImBatchAddRequest request) override;
    Task<ImBatchMutationResponse> memberBatchRemove(ImBatchRemoveRequest request) override;
    Task<ImMemberRoleSetResult> memberRoleSet(ImMemberRoleSetRequest request) override;
    Task<ImOwnerTransferResult> roomOwnerTransfer(ImOwnerTransferRequest request) override;
    Task<ImMemberLeaveResult> memberLeave(ImMemberLeaveRequest request) override;
    Task<ImRoomDisbandResult> roomDisband(ImRoomDisbandRequest request) override;
    Task<ImRoomRenameResponse> roomRename(ImRoomRenameRequest request) override;
    Task<ImTerminalReceipt> terminalGet(QString terminalEventId) override;
    Task<ImTerminalAckResult> terminalAck(ImTerminalAckRequest request) override;

private:
    // Shared ownership: a call in progress holds its own reference.
    std::shared_ptr<ImClient> m_core;
};

} // namespace pelican
