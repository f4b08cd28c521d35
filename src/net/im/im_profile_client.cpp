/*
 * Reads and changes the user's own profile through the shared request core. Each call copies the
 * core pointer into its coroutine, awaits one request and decodes the answer object. The setters
 * return what the answer says was stored, which may differ from the text sent.
 */
#include "net/im/im_profile_client.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "net/im/im_client.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"

namespace pelican {

ImProfileClient::ImProfileClient(std::shared_ptr<ImClient> core)
    : m_core(std::move(core))
{
}

Task<ImProfile> ImProfileClient::profileGet()
{
    auto core = m_core;
    const auto answer
        = co_await core->request(QByteArrayLiteral("GET"), QStringLiteral("/profile.get"));
    co_return ImProfile::fromJson(ImClient::answerObject(answer));
}

Task<std::optional<QString>> ImProfileClient::profileSignatureSet(QString signature)
{
    auto core = m_core;
    Json body = Json::object();
    body["signature"] = json::toStd(signature);
    const auto answer = co_await core->request(
        QByteArrayLiteral("POST"), QStringLiteral("/profile.signature.set"), body);
    const Json* stored = im::valueAt(ImClient::answerObject(answer), "signature");
    // Missing and null are kept apart: only an explicit null confirms a cleared signature. The
    // null test must also come before the string test, which would reject null as invalid.
    if (!stored)
        throw FormatError(QStringLiteral("profile.signature.set missing signature"));
    if (stored->is_null())
        co_return std::nullopt;
    if (!stored->is_string())
        throw FormatError(QStringLiteral("profile.signature.set invalid signature"));
    const QString normalized = im::normalizeImSignature(json::stringText(*stored));
    // A text that normalizes to nothing joins the null case, so callers see a single form of "no
    // signature".
    if (normalized.isEmpty())
        co_return std::nullopt;
    co_return normalized;
}

Task<QString> ImProfileClient::profileAvatarSet(QString avatarUrl)
{
    auto core = m_core;
    Json body = Json::object();
    body["avatar_url"] = json::toStd(avatarUrl);
    const auto answer = co_await core->request(
        QByteArrayLiteral("POST"), QStringLiteral("/profile.avatar.set"), body);
    // `avatarUrl` is a by-value parameter held in the coroutine frame, so it is still there as the
    // fallback after the await.
    co_return im::optText(ImClient::answerObject(answer), "avatar_url").value_or(avatarUrl);
}

} // namespace pelican
