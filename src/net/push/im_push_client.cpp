/*
 * Sends the push installation calls of the IM server through a shared ImClient core. Upsert and
 * plain revoke go through the core's authenticated request, while the lease revoke uses the call
 * without a token. capturePushRevoker wraps a second ImPushClient in a small revoker, so a revoke
 * can still be made later with a token captured now.
 */
#include "net/push/im_push_client.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "net/im/im_client.h"
#include "net/im/im_request_checks.h"

namespace pelican {

namespace {

// Only a JSON true counts; a missing key, 1 or "true" gives false. The object test comes first
// because value throws on other types.
bool revokedIn(const Json& answer) { return answer.is_object() && answer.value("revoked", Json()) == Json(true); }

/// Revokes through the push client it holds (over a captured core, or the caller's own).
class CapturedPushRevoker final : public PushInstallationRevoker {
public:
    explicit CapturedPushRevoker(std::shared_ptr<ImPushClient> client)
        : m_client(std::move(client))
    {
    }
    Task<bool> revokePushInstallation(QString appInstanceId) override
    {
        // Keeps the push client alive until the revoke ends, even if this revoker is released
        // first.
        auto client = m_client;
        co_return co_await client->revokePushInstallation(std::move(appInstanceId));
    }

private:
    std::shared_ptr<ImPushClient> m_client;
};

} // namespace

ImPushClient::ImPushClient(std::shared_ptr<ImClient> core)
    : m_core(std::move(core))
{
}

Task<PushInstallationResult> ImPushClient::upsertPushInstallation(PushInstallationUpsert upsert)
{
    auto core = m_core;
    const auto answer
        = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/push.installation.upsert"), upsert.toJson());
    // A missing or non-object answer becomes an empty object, leaving fromJson to decide about
    // absent fields.
    co_return PushInstallationResult::fromJson(answer && answer->is_object() ? *answer : Json::object());
}

Task<bool> ImPushClient::revokePushInstallation(QString appInstanceId)
{
    auto core = m_core;
    const QString id = im::requireNonEmpty(appInstanceId, QStringLiteral("appInstanceId"));
    Json body = Json::object();
    body["app_instance_id"] = json::toStd(id);
    const auto answer = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/push.installation.revoke"), body);
    co_return answer && revokedIn(*answer);
}

Task<bool> ImPushClient::revokePushInstallationWithLease(QString appInstanceId, QString revokeLease)
{
    auto core = m_core;
    const QString id = im::requireNonEmpty(appInstanceId, QStringLiteral("appInstanceId"));
    const QString lease = im::requireNonEmpty(revokeLease, QStringLiteral("revokeLease"));
    Json body = Json::object();
    body["app_instance_id"] = json::toStd(id);
    body["revoke_lease"] = json::toStd(lease);
    const Json answer = co_await core->requestWithoutToken(
        QByteArrayLiteral("POST"), QStringLiteral("/push.installation.revoke.lease"), std::move(body));
    co_return revokedIn(answer);
}

std::shared_ptr<PushInstallationRevoker> ImPushClient::capturePushRevoker()
{
    // Without a token cache there is nothing to capture, so the revoker shares this client's own
    // core.
    if (!m_core->hasTokenCache())
        return std::make_shared<CapturedPushRevoker>(std::make_shared<ImPushClient>(m_core));
    auto captured = m_core->captureCurrentToken(std::chrono::seconds(6));
    // Callers must expect null here: no token could be captured for the requested six seconds.
    if (!captured)
        return nullptr;
    return std::make_shared<CapturedPushRevoker>(std::make_shared<ImPushClient>(std::move(captured)));
}

} // namespace pelican
