/*
 * Validates group commands and turns them into the JSON bodies that are sent. Each `checkedBody`
 * overload checks ids first, then the fields special to its command, and measures the size last,
 * because that needs the finished JSON. The first failing check throws, so its order decides which
 * error a caller sees. Announcements have a byte limit of their own instead of the shared
 * governance limit.
 */
#include "net/im/im_governance_checks.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_write.h"
#include "core/text.h"
#include "net/im/im_request_checks.h"
#include "protocol/im/im_governance_request.h"
#include "protocol/im/im_group_announcement.h"

namespace pelican::im {

namespace {

void checkRoomAndRequestId(const QString& roomId, const QString& clientRequestId)
{
    requireWireId(roomId, QStringLiteral("roomId"));
    requireClientRequestId(clientRequestId);
}

// Hands the body back unchanged once the shared payload check has let it pass.
Json governanceSized(Json body)
{
    requireGovernancePayload(body);
    return body;
}

} // namespace

const Json& answerObject(const std::optional<Json>& answer)
{
    // Static, so the reference stays valid after the return. In the other case the reference
    // points into `answer`, which must then outlive its use.
    static const Json empty = Json::object();
    return answer && answer->is_object() ? *answer : empty;
}

Json checkedBody(const ImBatchAddRequest& request)
{
    checkRoomAndRequestId(request.roomId, request.clientRequestId);
    std::vector<BatchTarget> targets;
    targets.reserve(request.targets.size());
    // Additions have no membership epoch yet, so the shared target check gets none.
    for (const auto& target : request.targets)
        targets.push_back({ target.principal, std::nullopt });
    requireBatchTargets(targets);
    return governanceSized(request.toJson());
}

Json checkedBody(const ImBatchRemoveRequest& request)
{
    checkRoomAndRequestId(request.roomId, request.clientRequestId);
    std::vector<BatchTarget> targets;
    targets.reserve(request.targets.size());
    // Removals name the membership they mean, so the expected epoch goes through the target check
    // too.
    for (const auto& target : request.targets)
        targets.push_back({ target.principal, target.expectedMembershipEpoch });
    requireBatchTargets(targets);
    return governanceSized(request.toJson());
}

Json checkedBody(const ImMemberRoleSetRequest& request)
{
    checkRoomAndRequestId(request.roomId, request.clientRequestId);
    requireWireId(request.targetPrincipal, QStringLiteral("targetPrincipal"));
    requirePositive(request.expectedMembershipEpoch, QStringLiteral("expectedMembershipEpoch"));
    // The comparison is exact: "Admin" and "owner" are both refused. Ownership moves through the
    // transfer command.
    if (request.newGroupRole != u"admin" && request.newGroupRole != u"member")
        throw ArgumentError(QStringLiteral("newGroupRole"), QStringLiteral("must be admin or member"),
            request.newGroupRole);
    return governanceSized(request.toJson());
}

Json checkedBody(const ImOwnerTransferRequest& request)
{
    checkRoomAndRequestId(request.roomId, request.clientRequestId);
    requireWireId(request.targetPrincipal, QStringLiteral("targetPrincipal"));
    requirePositive(request.expectedTargetMembershipEpoch, QStringLiteral("expectedTargetMembershipEpoch"));
    requirePositive(request.expectedOwnerVersion, QStringLiteral("expectedOwnerVersion"));
    return governanceSized(request.toJson());
}

Json checkedBody(const ImMemberLeaveRequest& request)
{
    checkRoomAndRequestId(request.roomId, request.clientRequestId);
    requirePositive(request.expectedMembershipEpoch, QStringLiteral("expectedMembershipEpoch"));
    return governanceSized(request.toJson());
}

Json checkedBody(const ImRoomDisbandRequest& request)
{
    checkRoomAndRequestId(request.roomId, request.clientRequestId);
    requirePositive(request.expectedOwnerVersion, QStringLiteral("expectedOwnerVersion"));
    return governanceSized(request.toJson());
}

Json checkedBody(const ImRoomRenameRequest& request)
{
    checkRoomAndRequestId(request.roomId, request.clientRequestId);
    const QString& title = request.newTitle;
    // Padding is refused, not trimmed away, so " Team" fails. Length counts code points, not
    // UTF-16 units: 80 emoji of one surrogate pair each pass although `size()` would be 160.
    if (title.isEmpty() || title != unicodeTrim(title) || codePointCount(title) > kMaxRoomTitleCodePoints)
        throw ArgumentError(QStringLiteral("newTitle"),
            QStringLiteral("must be trimmed and contain 1 to 80 Unicode characters"), title);
    return governanceSized(request.toJson());
}

Json checkedBody(const ImTerminalAckRequest& request)
{
    // The event id is checked between the two others, so with a bad event id and a bad request id
    // the event id is reported.
    requireWireId(request.roomId, QStringLiteral("roomId"));
    requireWireId(request.terminalEventId, QStringLiteral("terminalEventId"));
    requireClientRequestId(request.clientRequestId);
    return governanceSized(request.toJson());
}

Json checkedBody(const ImGroupAnnouncementSetRequest& request)
{
    checkRoomAndRequestId(request.roomId, request.clientRequestId);
    const QString& content = request.content;
    // Revision 0 is accepted here, unlike the epochs and versions above, which must be positive.
    // One error covers all these conditions, so it names no argument.
    if (request.expectedRevision < 0 || codePointCount(content) > ImGroupAnnouncement::kMaxContentCodePoints
        || !imAnnouncementTextIsWellFormed(content) || content != unicodeTrim(content))
        throw ArgumentError(QString(), QStringLiteral("invalid announcement content or revision"));
    // Runs after the plain text has passed, as the rich content is checked against it.
    if (request.richContent)
        request.richContent->validateForContent(content);
    Json body = request.toJson();
    // Counts encoded bytes, not characters: a body of exactly 98,304 bytes passes and one of
    // 98,305 fails.
    if (json::writeCompact(body).size() > kMaxAnnouncementRequestBytes)
        throw ArgumentError(QString(), QStringLiteral("announcement request must not exceed 96 KiB"));
    return body;
}

} // namespace pelican::im
