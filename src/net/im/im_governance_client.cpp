/*
 * Sends the group governance and terminal event operations through the shared request core. The
 * two reads are GETs with a checked id in the query. The commands go through `postChecked`, which
 * validates and serialises the record, and then `postGovernance`, which posts it and decodes the
 * answer. Check failures and call failures both surface through the returned task.
 */
#include "net/im/im_governance_client.h"

#include "core/json_object.h"
#include "net/im/im_client.h"
#include "net/im/im_governance_checks.h"
#include "net/im/im_request_checks.h"

namespace pelican {

namespace {

// The parameters are taken by value because the coroutine frame must own them across the wait;
// references could dangle once the caller has returned.
template <typename Result>
Task<Result> postGovernance(std::shared_ptr<ImClient> core, QString path, Json body)
{
    const auto answer
        = co_await core->request(QByteArrayLiteral("POST"), std::move(path), std::move(body));
    co_return Result::fromJson(im::answerObject(answer));
}

// Checks the request record inside the task, so a refused request fails the task and sends nothing.
template <typename Result, typename Request>
Task<Result> postChecked(std::shared_ptr<ImClient> core, QString path, Request request)
{
    // The type of `Request` selects the `checkedBody` overload and with it the rules that apply.
    Json body = im::checkedBody(request);
    auto task = postGovernance<Result>(std::move(core), std::move(path), std::move(body));
    co_return co_await std::move(task);
}

// Builds a query of one pair; the value stays raw here because the core percent-encodes it.
ImQuery governanceQuery(const char* key, const QString& value)
{
    return { { QString::fromLatin1(key), value } };
}

} // namespace

ImGovernanceClient::ImGovernanceClient(std::shared_ptr<ImClient> core)
    : m_core(std::move(core))
{
}

Task<ImGroupManagementView> ImGovernanceClient::groupManagementGet(QString roomId)
{
    // Keeps the core alive across the wait, independent of this client.
    auto core = m_core;
    // Throws inside the coroutine, so a bad id fails the task before any request.
    im::requireWireId(roomId, QStringLiteral("roomId"));
    const auto answer = co_await core->request(QByteArrayLiteral("GET"),
        QStringLiteral("/group.management.get"), std::nullopt, governanceQuery("room_id", roomId));
    // A missing or non-object answer is decoded as an empty object.
    co_return ImGroupManagementView::fromJson(im::answerObject(answer));
}

Task<ImBatchMutationResponse> ImGovernanceClient::memberBatchAdd(ImBatchAddRequest request)
{
    // This method and the other commands are no coroutines: they copy `m_core` into the task,
    // which therefore does not need this client to stay alive.
    return postChecked<ImBatchMutationResponse>(
        m_core, QStringLiteral("/member.batch.add"), std::move(request));
}

Task<ImBatchMutationResponse> ImGovernanceClient::memberBatchRemove(ImBatchRemoveRequest request)
{
    return postChecked<ImBatchMutationResponse>(
        m_core, QStringLiteral("/member.batch.remove"), std::move(request));
}

Task<ImMemberRoleSetResult> ImGovernanceClient::memberRoleSet(ImMemberRoleSetRequest request)
{
    return postChecked<ImMemberRoleSetResult>(
        m_core, QStringLiteral("/member.role.set"), std::move(request));
}

Task<ImOwnerTransferResult> ImGovernanceClient::roomOwnerTransfer(ImOwnerTransferRequest request)
{
    return postChecked<ImOwnerTransferResult>(
        m_core, QStringLiteral("/room.owner.transfer"), std::move(request));
}

Task<ImMemberLeaveResult> ImGovernanceClient::memberLeave(ImMemberLeaveRequest request)
{
    return postChecked<ImMemberLeaveResult>(
        m_core, QStringLiteral("/member.leave"), std::move(request));
}

Task<ImRoomDisbandResult> ImGovernanceClient::roomDisband(ImRoomDisbandRequest request)
{
    return postChecked<ImRoomDisbandResult>(
        m_core, QStringLiteral("/room.disband"), std::move(request));
}

Task<ImRoomRenameResponse> ImGovernanceClient::roomRename(ImRoomRenameRequest request)
{
    return postChecked<ImRoomRenameResponse>(
        m_core, QStringLiteral("/room.rename"), std::move(request));
}

Task<ImTerminalReceipt> ImGovernanceClient::terminalGet(QString terminalEventId)
{
    auto core = m_core;
    // Same pattern as `groupManagementGet`: the id is checked first and then travels in the query,
    // with no body.
    im::requireWireId(terminalEventId, QStringLiteral("terminalEventId"));
    const auto answer
        = co_await core->request(QByteArrayLiteral("GET"), QStringLiteral("/terminal.get"),
            std::nullopt, governanceQuery("terminal_event_id", terminalEventId));
    co_return ImTerminalReceipt::fromJson(im::answerObject(answer));
}

Task<ImTerminalAckResult> ImGovernanceClient::terminalAck(ImTerminalAckRequest request)
{
    // The body comes from the overload that also checks the terminal event id.
    return postChecked<ImTerminalAckResult>(
        m_core, QStringLiteral("/terminal.ack"), std::move(request));
}

} // namespace pelican
