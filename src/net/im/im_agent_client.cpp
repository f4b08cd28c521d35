/*
 * Turns each agent operation into one JSON POST through the shared ImClient and decodes the answer
 * into a typed result. The methods follow one path: copy the core, check the arguments while
 * building the body, hand it to `postAgentCall`, decode what comes back. The checks come before
 * the wait, so a rejected call sends nothing. The core pointer is the only state and no method
 * changes it.
 */
#include "net/im/im_agent_client.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "net/im/im_client.h"
#include "net/im/im_governance_checks.h"
#include "net/im/im_request_checks.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"

namespace pelican {

namespace {

// `co_return` copies the object out of the local `answer`, so the result does not depend on this
// frame. Exceptions from `request` pass through to the caller unchanged.
Task<Json> postAgentCall(std::shared_ptr<ImClient> core, QString path, Json body)
{
    const auto answer = co_await core->request(QByteArrayLiteral("POST"), std::move(path), std::move(body));
    co_return im::answerObject(answer);
}

} // namespace

ImAgentClient::ImAgentClient(std::shared_ptr<ImClient> core)
    : m_core(std::move(core))
{
}

Task<ImAgentPage> ImAgentClient::agentList(QString query, std::optional<QString> cursor, int limit)
{
    // Copied into the coroutine's frame so the core outlives the wait even when this object is
    // destroyed meanwhile; nothing after the `co_await` reads a member. The other methods rely on
    // the same copy.
    auto core = m_core;
    Json body = Json::object();
    if (!query.isEmpty())
        body["query"] = json::toStd(query);
    // A cursor that is set but empty counts as no cursor: in both cases the key is left out.
    if (cursor && !cursor->isEmpty())
        body["cursor"] = json::toStd(*cursor);
    body["limit"] = limit;
    const Json answer = co_await postAgentCall(core, QStringLiteral("/agent.list"), std::move(body));
    co_return ImAgentPage::fromJson(answer);
}

Task<ImAgentDirectResult> ImAgentClient::agentDirectEnsure(QString agentId)
{
    auto core = m_core;
    Json body = Json::object();
    body["agent_id"] = json::toStd(im::requireNonEmpty(agentId, QStringLiteral("agentId")));
    const Json answer = co_await postAgentCall(core, QStringLiteral("/agent.direct.ensure"), std::move(body));
    co_return ImAgentDirectResult::fromJson(answer);
}

Task<ImAgentRoomAddResult> ImAgentClient::agentRoomAdd(QString roomId, QString agentId, QString clientRequestId)
{
    auto core = m_core;
    Json body = Json::object();
    body["room_id"] = json::toStd(im::requireNonEmpty(roomId, QStringLiteral("roomId")));
    body["agent_id"] = json::toStd(im::requireNonEmpty(agentId, QStringLiteral("agentId")));
    body["client_request_id"] = json::toStd(im::requireNonEmpty(clientRequestId, QStringLiteral("clientRequestId")));
    const Json answer = co_await postAgentCall(core, QStringLiteral("/agent.room.add"), std::move(body));
    co_return ImAgentRoomAddResult::fromJson(answer);
}

Task<ImAgentRoomRemoveResult> ImAgentClient::agentRoomRemove(
    QString roomId, QString agentId, qint64 expectedMembershipEpoch)
{
    auto core = m_core;
    // Runs before the id checks, so with a bad epoch and an empty room id the epoch is the one
    // reported.
    im::requirePositive(expectedMembershipEpoch, QStringLiteral("expectedMembershipEpoch"));
    Json body = Json::object();
    body["room_id"] = json::toStd(im::requireNonEmpty(roomId, QStringLiteral("roomId")));
    body["agent_id"] = json::toStd(im::requireNonEmpty(agentId, QStringLiteral("agentId")));
    body["expected_membership_epoch"] = expectedMembershipEpoch;
    const Json answer = co_await postAgentCall(core, QStringLiteral("/agent.room.remove"), std::move(body));
    co_return ImAgentRoomRemoveResult::fromJson(answer);
}

Task<std::vector<ImAgentInvocation>> ImAgentClient::agentInvocationStatus(
    QString roomId, std::vector<qint64> triggerMsgIds)
{
    auto core = m_core;
    // 1 and 100 ids pass; an empty list and 101 ids both fail, the latter reporting "101 ids".
    // This comes before the room id check.
    if (triggerMsgIds.empty() || triggerMsgIds.size() > 100)
        throw ArgumentError(QStringLiteral("triggerMsgIds"), QStringLiteral("must contain 1..100 ids"),
            QStringLiteral("%1 ids").arg(triggerMsgIds.size()));
    Json body = Json::object();
    body["room_id"] = json::toStd(im::requireNonEmpty(roomId, QStringLiteral("roomId")));
    body["trigger_msg_ids"] = triggerMsgIds;
    const Json answer = co_await postAgentCall(core, QStringLiteral("/agent.invocation.status"), std::move(body));
    // An answer without `invocations` gives an empty list and not an error, so a caller cannot
    // tell it from an answer that lists none.
    const Json* invocations = im::valueAt(answer, "invocations");
    co_return invocations ? im::decodeList<ImAgentInvocation>(*invocations, &ImAgentInvocation::fromJson)
                          : std::vector<ImAgentInvocation> {};
}

Task<ImAgentInvocationRetryResult> ImAgentClient::agentInvocationRetry(QString invocationId, qint64 expectedAttempt)
{
    auto core = m_core;
    im::requirePositive(expectedAttempt, QStringLiteral("expectedAttempt"));
    Json body = Json::object();
    body["invocation_id"] = json::toStd(im::requireNonEmpty(invocationId, QStringLiteral("invocationId")));
    body["expected_attempt"] = expectedAttempt;
    const Json answer = co_await postAgentCall(core, QStringLiteral("/agent.invocation.retry"), std::move(body));
    co_return ImAgentInvocationRetryResult::fromJson(answer);
}

Task<ImAgentRoomAvatarResult> ImAgentClient::agentRoomAvatarSet(QString roomId, QString agentId, QString mode,
    std::optional<QString> avatarUrl, qint64 expectedVersion, QString clientRequestId)
{
    auto core = m_core;
    // The comparison is exact and case-sensitive: "Custom" is neither mode and fails below.
    // Version 0 is accepted, -1 is not.
    const bool custom = mode == u"custom";
    if (expectedVersion < 0 || (!custom && mode != u"default"))
        throw ArgumentError(QString(), QStringLiteral("invalid Agent avatar request"));
    // Trimmed before both checks, so a URL of blanks counts as none: it is rejected in mode
    // "custom" and accepted in mode "default", where a real URL is rejected instead.
    const QString url = avatarUrl ? unicodeTrim(*avatarUrl) : QString();
    if (custom && url.isEmpty())
        throw ArgumentError(QStringLiteral("avatarUrl"), QStringLiteral("must not be empty"), avatarUrl.value_or(QString()));
    if (!custom && !url.isEmpty())
        throw ArgumentError(QStringLiteral("avatarUrl"), QStringLiteral("must be absent"), url);
    Json body = Json::object();
    body["room_id"] = json::toStd(im::requireNonEmpty(roomId, QStringLiteral("roomId")));
    body["agent_id"] = json::toStd(im::requireNonEmpty(agentId, QStringLiteral("agentId")));
    body["mode"] = json::toStd(mode);
    if (custom)
        body["avatar_url"] = json::toStd(url);
    body["expected_version"] = expectedVersion;
    body["client_request_id"] = json::toStd(im::requireNonEmpty(clientRequestId, QStringLiteral("clientRequestId")));
    const Json answer = co_await postAgentCall(core, QStringLiteral("/agent.room.avatar.set"), std::move(body));
    co_return ImAgentRoomAvatarResult::fromJson(answer);
}

} // namespace pelican
