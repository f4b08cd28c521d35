/*
 * Carries the group governance calls to the IM server and turns each answer into a typed result.
 * The two reads check an id and send it in the query of a GET. The other calls build a JSON body
 * from their request and hand it to postGovernance, which posts it and parses the answer. The
 * shared state is the ImClient core, which deals with tokens, the retry and failed answers, so a
 * failed exchange reaches the caller as an exception from there.
 */
#include "net/im_governance_client.h"

#include "net/im_client.h"
#include "net/im_governance_checks.h"
#include "net/im_request_checks.h"

#include <nlohmann/json.hpp>

namespace pelican {

namespace {

// Result needs a static fromJson that accepts what im::answerObject returns. The parameters are
// taken by value because a coroutine keeps such copies in its own frame; references could dangle
// once the caller's locals are gone.
template<typename Result>
Task<Result> postGovernance(std::shared_ptr<ImClient> core, QString path, Json body)
{
    const auto answer = co_await core->request(QByteArrayLiteral("POST"), std::move(path), std::move(body));
    co_return Result::fromJson(im::answerObject(answer));
}

// Builds a query with one entry, for example room_id mapped to the given id. The key passes
// through fromLatin1, so it must be Latin-1 text.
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
    // This copy keeps the core alive while the request is suspended, even if this object is
    // destroyed meanwhile. Nothing after the await may use a member.
    auto core = m_core;
    // The return value is dropped, so a refused id can only show as an exception, raised before
    // the request is made.
    im::requireWireId(roomId, QStringLiteral("roomId"));
    const auto answer = co_await core->request(QByteArrayLiteral("GET"), QStringLiteral("/group.management.get"),
        std::nullopt, governanceQuery("room_id", roomId));
    co_return ImGroupManagementView::fromJson(im::answerObject(answer));
}

Task<ImBatchMutationResponse> ImGovernanceClient::memberBatchAdd(ImBatchAddRequest request)
{
    auto core = m_core;
    // The body is built before the posting task exists, so an exception from this step means
    // nothing was sent. The calls below keep the same order.
    Json body = im::checkedBody(request);
    auto task = postGovernance<ImBatchMutationResponse>(std::move(core), QStringLiteral("/member.batch.add"), std::move(body));
    co_return co_await std::move(task);
}

Task<ImBatchMutationResponse> ImGovernanceClient::memberBatchRemove(ImBatchRemoveRequest request)
{
    auto core = m_core;
    Json body = im::checkedBody(request);
    auto task = postGovernance<ImBatchMutationResponse>(std::move(core), QStringLiteral("/member.batch.remove"), std::move(body));
    co_return co_await std::move(task);
}

Task<ImMemberRoleSetResult> ImGovernanceClient::memberRoleSet(ImMemberRoleSetRequest request)
{
    auto core = m_core;
    Json body = im::checkedBody(request);
    auto task = postGovernance<ImMemberRoleSetResult>(std::move(core), QStringLiteral("/member.role.set"), std::move(body));
    co_return co_await std::move(task);
}

Task<ImOwnerTransferResult> ImGovernanceClient::roomOwnerTransfer(ImOwnerTransferRequest request)
{
    auto core = m_core;
    Json body = im::checkedBody(request);
    auto task = postGovernance<ImOwnerTransferResult>(std::move(core), QStringLiteral("/room.owner.transfer"), std::move(body));
    co_return co_await std::move(task);
}

Task<ImMemberLeaveResult> ImGovernanceClient::memberLeave(ImMemberLeaveRequest request)
{
    auto core = m_core;
    Json body = im::checkedBody(request);
    auto task = postGovernance<ImMemberLeaveResult>(std::move(core), QStringLiteral("/member.leave"), std::move(body));
    co_return co_await std::move(task);
}

Task<ImRoomDisbandResult> ImGovernanceClient::roomDisband(ImRoomDisbandRequest request)
{
    auto core = m_core;
    Json body = im::checkedBody(request);
    auto task = postGovernance<ImRoomDisbandResult>(std::move(core), QStringLiteral("/room.disband"), std::move(body));
    co_return co_await std::move(task);
}

Task<ImRoomRenameResponse> ImGovernanceClient::roomRename(ImRoomRenameRequest request)
{
    auto core = m_core;
    Json body = im::checkedBody(request);
    auto task = postGovernance<ImRoomRenameResponse>(std::move(core), QStringLiteral("/room.rename"), std::move(body));
    co_return co_await std::move(task);
}

Task<ImTerminalReceipt> ImGovernanceClient::terminalGet(QString terminalEventId)
{
    auto core = m_core;
    im::requireWireId(terminalEventId, QStringLiteral("terminalEventId"));
    const auto answer = co_await core->request(QByteArrayLiteral("GET"), QStringLiteral("/terminal.get"), std::nullopt,
        governanceQuery("terminal_event_id", terminalEventId));
    co_return ImTerminalReceipt::fromJson(im::answerObject(answer));
}

Task<ImTerminalAckResult> ImGovernanceClient::terminalAck(ImTerminalAckRequest request)
{
    auto core = m_core;
    Json body = im::checkedBody(request);
    // After this move the helper's frame, not this one, owns the reference that keeps the core
    // alive until the answer is parsed.
    auto task = postGovernance<ImTerminalAckResult>(std::move(core), QStringLiteral("/terminal.ack"), std::move(body));
    co_return co_await std::move(task);
}

} // namespace pelican
