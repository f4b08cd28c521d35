/*
 * Builds and submits the commands that add members, look up and add external people, and clear the
 * room's enterprise binding. Adding takes two steps: preparing mints the request id and submitting
 * sends the request, so the same request can be submitted again under the same id. The external
 * steps test the right each time, as roster and governance may change between them. A refused
 * ordinary add yields nullopt, while the external and enterprise calls throw CapabilityDenied.
 */
#include "state/room/room_chat_controller.h"

#include "net/im/im_enterprise_binding_api.h"
#include "net/im/im_external_person_api.h"
#include "net/im/im_group_management_api.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/staff_principal.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace pelican {

// An unknown own principal counts as not being staff.
bool RoomChatController::isCanonicalStaff() const
{
    return m_myPrincipal && canonicalStaffId(*m_myPrincipal).has_value();
}

std::optional<ImBatchAddRequest> RoomChatController::prepareAddMembersRequest(
    const QStringList& principals, bool shareRecentHistory)
{
    if (m_disposed || !m_setup.governanceClient || principals.isEmpty())
        return std::nullopt;
    if (!governanceAllows(&ImGroupCapabilities::canAddMembers, RoomManagementCommandKind::AddMembers))
        return std::nullopt;
    ImBatchAddRequest request;
    request.roomId = m_roomId;
    request.clientRequestId = mintManagementRequestId();
    request.shareRecentHistory = shareRecentHistory;
    // Repeated principals are dropped and the order is kept: a, b, a gives a, b.
    QSet<QString> seen;
    for (const QString& principal : principals) {
        if (!seen.contains(principal)) {
            seen.insert(principal);
            request.targets.push_back({ principal });
        }
    }
    return request;
}

Task<std::optional<ImBatchMutationResponse>> RoomChatController::submitAddMembersRequest(ImBatchAddRequest request)
{
    // A request prepared for another room is refused, since the command runs against this one.
    if (m_disposed || !m_setup.governanceClient || request.roomId != m_roomId)
        co_return std::nullopt;
    const auto client = m_setup.governanceClient;
    const QString requestId = request.clientRequestId;
    // The client and the request are captured by copy, so the callable does not lean on this
    // coroutine's parameters.
    auto command = executeBatchCommand([client, request] { return client->memberBatchAdd(request); },
        RoomManagementCommandKind::AddMembers, u"加入"_s, requestId);
    co_return co_await std::move(command);
}

// The answer is no while the roster loads, so a right is not granted on membership data about to
// be replaced.
bool RoomChatController::canAddExternalPerson() const
{
    if (m_disposed || m_rosterLoading || m_fatalKind)
        return false;
    const ImGroupCapabilities* caps = loadedCapabilities();
    return caps && caps->canAddMembers && isCanonicalStaff();
}

Task<ImExternalPerson> RoomChatController::lookupExternalPerson(QString mobile, std::optional<QString> enterpriseSn)
{
    if (!canAddExternalPerson() || !m_setup.externalPersonApi)
        throw ImApiException(ImErrorKind::CapabilityDenied);
    const auto life = token();
    // Taken before the wait and compared after it, so an answer is refused when the scope has
    // moved on, even if the right to add holds again.
    const quint64 scope = m_membershipScopeGeneration;
    const auto api = m_setup.externalPersonApi;
    auto lookup = api->externalPersonLookup(m_roomId, std::move(mobile), std::move(enterpriseSn));
    ImExternalPerson person = co_await std::move(lookup);
    // An answer for a membership (or a right) that no longer holds is dropped.
    if (!life || !canAddExternalPerson() || m_membershipScopeGeneration != scope)
        throw ImApiException(ImErrorKind::CapabilityDenied);
    co_return person;
}

ImExternalAddRequest RoomChatController::prepareExternalAdd(const ImExternalPerson& person, bool shareRecentHistory)
{
    if (!canAddExternalPerson() || !person.canAdd())
        throw ImApiException(ImErrorKind::CapabilityDenied);
    // A room already bound to an enterprise takes just people bound to the same one; a room
    // without a binding skips this test.
    if (m_governance && m_governance->externalEnterpriseSn
        && m_governance->externalEnterpriseSn != person.boundEnterpriseSn)
        throw ImApiException(ImErrorKind::CapabilityDenied);
    ImExternalAddRequest request;
    request.roomId = m_roomId;
    request.targetRef = person.targetRef;
    request.clientRequestId = mintManagementRequestId();
    // Asking to share history with someone for whom it is not allowed is no error; the request
    // goes out without sharing.
    request.shareRecentHistory = shareRecentHistory && person.historySharingAllowed;
    return request;
}

Task<std::optional<ImBatchMutationResponse>> RoomChatController::submitExternalAdd(ImExternalAddRequest request)
{
    if (!canAddExternalPerson() || request.roomId != m_roomId || !m_setup.externalPersonApi)
        throw ImApiException(ImErrorKind::CapabilityDenied);
    const auto api = m_setup.externalPersonApi;
    const QString requestId = request.clientRequestId;
    // Uses the same executor and command kind as the ordinary add; just the call inside differs.
    auto command = executeBatchCommand([api, request] { return api->externalMemberAdd(request); },
        RoomManagementCommandKind::AddMembers, u"加入"_s, requestId);
    co_return co_await std::move(command);
}

// The binding and a version above zero are both required, because clearExternalEnterprise
// dereferences the one and sends the other as the expected version.
bool RoomChatController::canClearExternalEnterprise() const
{
    if (m_disposed || m_rosterLoading || m_fatalKind || !m_governance)
        return false;
    return m_governance->canClearExternalEnterprise && m_governance->externalEnterpriseSn
        && m_governance->externalEnterpriseVersion > 0 && isCanonicalStaff();
}

Task<std::optional<ImEnterpriseClearResponse>> RoomChatController::clearExternalEnterprise()
{
    if (!canClearExternalEnterprise() || !m_setup.enterpriseApi)
        throw ImApiException(ImErrorKind::CapabilityDenied);
    ImEnterpriseClearRequest request;
    request.roomId = m_roomId;
    request.externalEnterpriseSn = *m_governance->externalEnterpriseSn;
    request.clientRequestId = mintManagementRequestId();
    request.expectedGovernanceVersion = m_governance->externalEnterpriseVersion;
    const quint64 scope = m_membershipScopeGeneration;
    const auto client = m_setup.enterpriseApi;
    // This callable captures the controller, unlike those for adding, because awaitEnterpriseClear
    // is its member. It also gets the scope as it stood when the command began.
    auto command = executeSimpleCommand<ImEnterpriseClearResponse>(
        [this, client, request, scope] { return awaitEnterpriseClear(client, request, scope); },
        RoomManagementCommandKind::ClearEnterprise, request.clientRequestId, u"企业绑定已清除"_s, nullptr, true);
    co_return co_await std::move(command);
}

} // namespace pelican
