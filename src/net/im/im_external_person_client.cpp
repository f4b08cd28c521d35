/*
 * Looks up and adds external people and clears a room's enterprise binding, each as one POST over
 * the shared request core. Ids are checked inside the coroutine before the request, so a refused
 * argument fails the task and nothing is sent.
 */
#include "net/im/im_external_person_client.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "net/im/im_client.h"
#include "net/im/im_governance_checks.h"
#include "net/im/im_request_checks.h"

namespace pelican {

ImExternalPersonClient::ImExternalPersonClient(std::shared_ptr<ImClient> core)
    : m_core(std::move(core))
{
}

Task<ImExternalPerson> ImExternalPersonClient::externalPersonLookup(
    QString roomId, QString mobile, std::optional<QString> enterpriseSn)
{
    // Held in the coroutine so the core outlives this client while the answer is awaited.
    auto core = m_core;
    Json body = Json::object();
    body["room_id"] = json::toStd(im::requireWireId(roomId, QStringLiteral("roomId")));
    body["mobile"] = json::toStd(mobile);
    if (enterpriseSn)
        body["enterprise_sn"] = json::toStd(im::requireWireId(*enterpriseSn, QStringLiteral("enterpriseSN")));
    const auto answer
        = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/external-person.lookup"), std::move(body));
    // An answer that is not an object reaches `fromJson` as an empty one, so the decoder alone
    // decides how missing fields are treated.
    co_return ImExternalPerson::fromJson(im::answerObject(answer));
}

Task<ImBatchMutationResponse> ImExternalPersonClient::externalMemberAdd(ImExternalAddRequest request)
{
    auto core = m_core;
    // Must stay ahead of the request: the id is what lets a repeated command be recognised.
    im::requireClientRequestId(request.clientRequestId);
    const auto answer
        = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/member.external.add"), request.toJson());
    co_return ImBatchMutationResponse::fromJson(im::answerObject(answer));
}

Task<ImEnterpriseClearResponse> ImExternalPersonClient::clearEnterpriseBinding(ImEnterpriseClearRequest request)
{
    auto core = m_core;
    im::requireClientRequestId(request.clientRequestId);
    const auto answer
        = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/room.enterprise.clear"), request.toJson());
    co_return ImEnterpriseClearResponse::fromJson(im::answerObject(answer));
}

} // namespace pelican
