/*
 * Sends JSON requests to the IM server and turns the answers into typed results or an
 * ImApiException. Most operations go through request(), which builds the URL, lets
 * sendAuthenticated() add headers and a token, retries once after a refused cached token and hands
 * other failures to failFor(). The revoke by lease calls the transport itself, because it carries
 * no token. A life token is taken before waiting and tested afterwards; when it is false, the call
 * ends as "client closed".
 */
#include "net/im_client.h"

#include "auth/service_token_cache.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/utf8.h"
#include "log/log.h"
#include "protocol/im_decode.h"
#include "net/im_request_checks.h"

#include <nlohmann/json.hpp>

#include <QUrlQuery>

namespace pelican {

namespace {

std::shared_ptr<const Json> detailsOf(const Json& object)
{
    // Details that are not an object count as absent. The copy is needed because the parsed
    // document dies when errorOf() returns.
    auto it = object.find("details");
    if (it != object.end() && it->is_object())
        return std::make_shared<const Json>(*it);
    return nullptr;
}

struct ErrorBody {
    std::optional<QString> error;
    std::optional<QString> code;
    std::shared_ptr<const Json> details;
    std::vector<ImForwardInvalidItem> invalidItems;
};

ErrorBody errorOf(const QString& rawBody)
{
    const QString body = rawBody.trimmed();
    // A blank body leaves each field empty, so the status alone describes the failure.
    if (body.isEmpty())
        return {};
    try {
        const Json json = Json::parse(body.toStdString());
        if (json.is_object()) {
            ErrorBody out;
            // "error" wins over "message": a body with only "message" set to "no" gives the error
            // "no".
            out.error = im::optText(json, "error");
            if (!out.error)
                out.error = im::optText(json, "message");
            out.code = im::optText(json, "code");
            out.details = detailsOf(json);
            // A top-level list wins over the one in details, and a top-level null counts as
            // absent. If decoding throws, the fields read so far are lost too, the code included,
            // and the raw text is used instead.
            auto top = json.find("invalid_items");
            if (top != json.end() && !top->is_null())
                out.invalidItems = ImForwardInvalidItem::decodeList(*top);
            else if (out.details && out.details->contains("invalid_items"))
                out.invalidItems = ImForwardInvalidItem::decodeList((*out.details)["invalid_items"]);
            return out;
        }
    } catch (const std::exception&) {
        // Not JSON, or invalid items that cannot be read: the body's text is the error.
    }
    // Also reached by valid JSON that is not an object, such as [1].
    ErrorBody out;
    // Caps the text at 200 UTF-16 units, so a long error page is not carried along whole.
    out.error = body.size() > 200 ? body.left(200) : body;
    return out;
}

std::optional<qint64> retryAfterSeconds(const ImHttpResponse& response, const Json* details)
{
    // The header wins when it is a whole number of at least 0: " 30 " gives 30. The date form that
    // HTTP also allows does not parse and falls through to the details.
    if (auto header = response.header(QStringLiteral("Retry-After"))) {
        bool ok = false;
        const qint64 value = header->trimmed().toLongLong(&ok, 10);
        if (ok && value >= 0)
            return value;
    }
    if (details) {
        auto it = details->find("retry_after_seconds");
        if (it != details->end() && it->is_number()) {
            // A fraction is cut towards zero, so 2.9 becomes 2.
            if (it->is_number_float())
                return qint64(it->get<double>());
            return it->get<std::int64_t>();
        }
    }
    return std::nullopt;
}

// Shares the kind Network with a transport failure; only the text tells the two apart.
ImApiException closedClient()
{
    return ImApiException(ImErrorKind::Network, std::nullopt, QStringLiteral("client closed"));
}

} // namespace

std::optional<QString> ImHttpResponse::header(const QString& name) const
{
    // HTTP header names ignore case, so the comparison does too. The first match is returned.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

ImTransport httpImTransport(std::shared_ptr<HttpClient> http)
{
    // This coroutine reads its captured client from the function object, not from its own frame. A
    // caller must therefore keep the function object alive until the task has finished.
    return [http](QByteArray method, QUrl url, QList<QPair<QString, QString>> headers,
               std::optional<QByteArray> body, qint64 timeoutMs) -> Task<ImHttpResponse> {
        HttpRequest request(method, url);
        for (const auto& [name, value] : headers)
            request.addHeader(name.toUtf8(), value.toUtf8());
        if (body)
            request.body = *body;
        // The same limit is set for connecting, for the response and for idle time separately, not
        // once for the whole exchange.
        request.connectTimeoutMs = timeoutMs;
        request.responseTimeoutMs = timeoutMs;
        request.idleTimeoutMs = timeoutMs;
        const HttpResponse response = co_await http->send(std::move(request));
        // Undecodable bytes fail the call here; both callers in this class then report that as a
        // Network failure.
        auto text = decodeUtf8Strict(response.body);
        if (!text)
            throw FormatError(QStringLiteral("response body is not UTF-8"));
        ImHttpResponse out;
        out.status = response.status;
        out.body = *text;
        for (const auto& [name, value] : response.headers) {
            const QString key = QString::fromLatin1(name);
            bool merged = false;
            // Repeated headers are joined with a comma under the first spelling seen. Two
            // Retry-After values 5 and 7 become "5,7", which no longer parses as a number.
            for (auto& existing : out.headers) {
                if (existing.first.compare(key, Qt::CaseInsensitive) == 0) {
                    existing.second += QLatin1Char(',') + QString::fromUtf8(value);
                    merged = true;
                    break;
                }
            }
            if (!merged)
                out.headers.append({ key, QString::fromUtf8(value) });
        }
        co_return out;
    };
}

// Pairs the answer with the token it was sent with, so that a 401 can be blamed on exactly that
// token. The token is empty for a request sent without one.
struct ImClient::Sent {
    ImHttpResponse response;
    std::optional<QString> token;
};

// The credentials choose the mode: a fixed access token, a token cache, or neither, which sends no
// Authorization header. An empty transport is replaced by one over a new HTTP client.
ImClient::ImClient(QString baseUrl, RoomClientMetadata metadata, std::shared_ptr<ServiceTokenCache> tokens,
    std::optional<QString> accessToken, qint64 timeoutMs, ImTransport transport)
    : m_baseUrl(normalizeBase(baseUrl))
    , m_metadata(std::move(metadata))
    , m_tokens(std::move(tokens))
    , m_accessToken(std::move(accessToken))
    , m_timeoutMs(timeoutMs)
    , m_transport(transport ? std::move(transport) : httpImTransport(std::make_shared<HttpClient>()))
{
}

ImClient::~ImClient() = default;

std::shared_ptr<ImClient> ImClient::bearer(QString baseUrl, std::optional<RoomClientMetadata> metadata,
    std::shared_ptr<ServiceTokenCache> tokens, ImTransport transport)
{
    // A null cache would otherwise produce a client that quietly sends its requests without a
    // token.
    if (!tokens)
        throw ArgumentError(QStringLiteral("tokens"), QStringLiteral("must not be null"));
    return std::shared_ptr<ImClient>(new ImClient(std::move(baseUrl), metadata.value_or(RoomClientMetadata::fallback()),
        std::move(tokens), std::nullopt, kBearerTimeoutMs, std::move(transport)));
}

// With neither a cache nor a fixed token, requests go out without Authorization and a 401 is not
// retried.
std::shared_ptr<ImClient> ImClient::leaseOnly(QString baseUrl, RoomClientMetadata metadata, ImTransport transport)
{
    return std::shared_ptr<ImClient>(
        new ImClient(std::move(baseUrl), std::move(metadata), nullptr, std::nullopt, kLeaseTimeoutMs, std::move(transport)));
}

// Refuses each call; the parameters are unnamed because nothing reads them.
std::shared_ptr<ImClient> ImClient::devSession(QString, RoomClientMetadata)
{
    throw StateError(QStringLiteral("legacy IM session auth is disabled in release builds"));
}

// Paths are appended with their own leading slash, so trailing ones are removed here: " host/im//
// " becomes "host/im".
QString ImClient::normalizeBase(const QString& baseUrl)
{
    QString out = baseUrl.trimmed();
    while (out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

QUrl ImClient::buildUrl(const QString& path, const QMap<QString, QString>& query) const
{
    QUrl url(m_baseUrl + path, QUrl::StrictMode);
    // Without parameters no query is set. QMap iterates in key order, so parameters appear sorted
    // by key, not in the order they were added.
    if (!query.isEmpty()) {
        QUrlQuery q;
        for (auto it = query.begin(); it != query.end(); ++it)
            q.addQueryItem(it.key(), it.value());
        url.setQuery(q);
    }
    return url;
}

Task<ImClient::Sent> ImClient::sendAuthenticated(
    QByteArray method, QString path, QUrl url, std::optional<QByteArray> body)
{
    // Taken before the first wait, so that it can show afterwards whether the client was closed in
    // between.
    const auto life = m_life.token();
    auto headers = m_metadata.headers();
    headers.append({ QStringLiteral("Accept"), QStringLiteral("application/json") });
    if (body)
        headers.append({ QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8") });

    std::optional<QString> token;
    // A fixed token wins over the cache and is not affected by suspension.
    if (m_accessToken) {
        token = m_accessToken;
    } else if (m_tokens) {
        // Fails before the cache or the network is used. A request already past this point is not
        // stopped by a later suspension.
        if (m_suspended)
            throw ImApiException(ImErrorKind::AuthUnavailable);
        // The local reference keeps this cache alive during the wait, even if
        // resumeAfterIdentityRefresh() replaces the member meanwhile.
        auto tokens = m_tokens;
        try {
            token = (co_await tokens->tokenFor(QString::fromLatin1(kAudience))).accessToken;
        } catch (...) {
            // Logs the type of the exception only, not its message.
            Log::w(QStringLiteral("im"), QStringLiteral("service token unavailable: ") + currentExceptionTypeName());
            throw ImApiException(ImErrorKind::AuthUnavailable);
        }
        if (!life)
            throw closedClient();
    }
    if (token)
        headers.append({ QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token });

    try {
        // The copy keeps the function object, and whatever it captured, alive in this coroutine
        // until the transport has finished.
        auto transport = m_transport;
        ImHttpResponse response = co_await transport(method, url, headers, body, m_timeoutMs);
        if (!life)
            throw closedClient();
        co_return Sent { std::move(response), token };
    } catch (const ImApiException&) {
        // Lets the "client closed" failure thrown above pass unchanged instead of being relabelled
        // by the handler below.
        throw;
    } catch (...) {
        const QString type = currentExceptionTypeName();
        // Tested before logging, so a call cut off by closing leaves no transport warning.
        if (!life)
            throw closedClient();
        Log::w(QStringLiteral("im"),
            QStringLiteral("http ") + QString::fromLatin1(method) + QLatin1Char(' ') + path
                + QStringLiteral(" transport failed: ") + type);
        throw ImApiException(ImErrorKind::Network);
    }
}

// Ends in a throw on each path, and its callers rely on that: request() has no return after it.
// The log line holds the method, path and status, but not the body.
void ImClient::failFor(const QByteArray& method, const QString& path, const ImHttpResponse& response, bool log) const
{
    ErrorBody body = errorOf(response.body);
    // Computed while the details are still in the parsed body, since they are one of its two
    // sources.
    const auto retry = retryAfterSeconds(response, body.details.get());
    if (log)
        Log::w(QStringLiteral("im"),
        QStringLiteral("http ") + QString::fromLatin1(method) + QLatin1Char(' ') + path
            + QStringLiteral(" failed status=") + QString::number(response.status));
    throw ImApiException(ImApiException::kindFor(response.status, body.code), response.status, body.error,
        body.code, body.details, retry, std::move(body.invalidItems));
}

Task<std::optional<Json>> ImClient::request(
    QByteArray method, QString path, std::optional<Json> body, QMap<QString, QString> query)
{
    const auto life = m_life.token();
    const QUrl url = buildUrl(path, query);
    std::optional<QByteArray> encoded;
    // Bytes that are not valid UTF-8 are replaced instead of making dump() throw. Encoding once
    // means the retry sends the same bytes.
    if (body)
        encoded = QByteArray::fromStdString(body->dump(-1, ' ', false, Json::error_handler_t::replace));

    Sent sent = co_await sendAuthenticated(method, path, url, encoded);
    // Retries once, and only with a cached token. For example, token A gets a 401, is invalidated
    // and the request is sent again with token B. A client with a fixed token has no cache, so its
    // 401 goes straight to failFor().
    if (sent.response.status == 401 && sent.token && m_tokens) {
        // Names the refused token, so that the cache can tell it from a newer one obtained during
        // the wait.
        m_tokens->invalidateIfCurrent(QString::fromLatin1(kAudience), *sent.token);
        sent = co_await sendAuthenticated(method, path, url, encoded);
        if (!life)
            throw closedClient();
        // A second refusal drops that token as well, so a later call does not start with it. There
        // is no third attempt.
        if (sent.response.status == 401 && sent.token && m_tokens)
            m_tokens->invalidateIfCurrent(QString::fromLatin1(kAudience), *sent.token);
    }

    const auto& response = sent.response;
    if (response.status >= 200 && response.status <= 299) {
        // No body is a success without a value, which callers can tell from a JSON null. A body of
        // blanks is not empty and fails to parse below.
        if (response.body.isEmpty())
            co_return std::nullopt;
        try {
            co_return Json::parse(response.body.toStdString());
        } catch (const std::exception&) {
            Log::w(QStringLiteral("im"),
                QStringLiteral("http ") + QString::fromLatin1(method) + QLatin1Char(' ') + path
                    + QStringLiteral(" 2xx with unparsable body"));
            // Keeps the 2xx status in the exception, which shows that the server did accept the
            // request.
            throw ImApiException(ImErrorKind::Unknown, response.status);
        }
    }
    // Takes each status outside 200 to 299, redirects included.
    failFor(method, path, response);
}

// Has no effect on a client without a cache, because such a client needs no refreshed identity
// token.
void ImClient::suspendForIdentityRefresh()
{
    if (m_tokens)
        m_suspended = true;
}

bool ImClient::resumeAfterIdentityRefresh(std::shared_ptr<ServiceTokenCache> tokens)
{
    // A refused call changes nothing, so a suspended client stays suspended until it is given a
    // cache.
    if (!m_tokens || !tokens)
        return false;
    m_tokens = std::move(tokens);
    m_suspended = false;
    return true;
}

namespace {

/// Revokes through a client it holds (the captured one, or the bearer client itself).
class CapturedPushRevoker final : public PushInstallationRevoker {
public:
    explicit CapturedPushRevoker(std::shared_ptr<ImClient> client)
        : m_client(std::move(client))
    {
    }
    Task<bool> revokePushInstallation(QString appInstanceId) override
    {
        // Keeps the client alive for the call even if this revoker is destroyed while it waits.
        auto client = m_client;
        co_return co_await client->revokePushInstallation(std::move(appInstanceId));
    }

private:
    std::shared_ptr<ImClient> m_client;
};

} // namespace

std::shared_ptr<PushInstallationRevoker> ImClient::capturePushRevoker()
{
    // A client on the token cache must pin its present token, so that the revoke still uses it
    // after the cache has moved on. Other clients have no changing token and can serve as the
    // revoker themselves.
    if (!m_accessToken && m_tokens) {
        auto captured = m_tokens->useCurrentToken(
            QString::fromLatin1(kAudience),
            [this](const ServiceToken& token) {
                // The pinned client gets the token as its fixed one and no cache, so a 401 is
                // final for it.
                return std::shared_ptr<ImClient>(
                    new ImClient(m_baseUrl, m_metadata, nullptr, token.accessToken, kLeaseTimeoutMs, m_transport));
            },
            std::chrono::seconds(6));
        // Without a usable token there is nothing to pin, and the caller gets null.
        if (!captured)
            return nullptr;
        return std::make_shared<CapturedPushRevoker>(*captured);
    }
    // Requires that a shared_ptr owns this client, as the factory functions ensure.
    return std::make_shared<CapturedPushRevoker>(shared_from_this());
}

Task<PushInstallationResult> ImClient::upsertPushInstallation(PushInstallationUpsert upsert)
{
    auto answer = co_await request(QByteArrayLiteral("POST"), QStringLiteral("/push.installation.upsert"), upsert.toJson());
    // An answer that is missing or not an object is decoded as an empty object.
    co_return PushInstallationResult::fromJson(answer && answer->is_object() ? *answer : Json::object());
}

Task<bool> ImClient::revokePushInstallation(QString appInstanceId)
{
    const QString id = im::requireNonEmpty(appInstanceId, QStringLiteral("appInstanceId"));
    Json body = Json::object();
    body["app_instance_id"] = id.toStdString();
    auto answer = co_await request(QByteArrayLiteral("POST"), QStringLiteral("/push.installation.revoke"), body);
    // Only the boolean true counts. A missing answer, a missing field or the number 1 all give
    // false.
    co_return answer && answer->is_object() && answer->value("revoked", Json()) == Json(true);
}

Task<bool> ImClient::revokePushInstallationWithLease(QString appInstanceId, QString revokeLease)
{
    const auto life = m_life.token();
    const QString id = im::requireNonEmpty(appInstanceId, QStringLiteral("appInstanceId"));
    // Both arguments are checked before anything is sent, and the trimmed values are what goes
    // out.
    const QString lease = im::requireNonEmpty(revokeLease, QStringLiteral("revokeLease"));
    const QString path = QStringLiteral("/push.installation.revoke.lease");
    Json body = Json::object();
    body["app_instance_id"] = id.toStdString();
    body["revoke_lease"] = lease.toStdString();
    const QByteArray encoded = QByteArray::fromStdString(body.dump());
    const QByteArray method = QByteArrayLiteral("POST");

    // No token: the lease is the credential, so an unauthorised answer is final.
    auto headers = m_metadata.headers();
    headers.append({ QStringLiteral("Accept"), QStringLiteral("application/json") });
    headers.append({ QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8") });
    ImHttpResponse response;
    try {
        auto transport = m_transport;
        // Uses the lease timeout whatever timeout the client was built with, and copies the
        // transport first to keep it alive.
        response = co_await transport(method, buildUrl(path, {}), headers, encoded, kLeaseTimeoutMs);
    } catch (...) {
        // Journaled revokes run quietly: no log line, no retry.
        if (!life)
            throw closedClient();
        throw ImApiException(ImErrorKind::Network);
    }
    // Must come before failFor(), which is a member function.
    if (!life)
        throw closedClient();
    if (response.status < 200 || response.status > 299)
        failFor(method, path, response, false);
    try {
        // Unlike in request(), an empty 2xx body is a failure here: it does not parse and ends as
        // Unknown.
        const Json answer = Json::parse(response.body.toStdString());
        co_return answer.is_object() && answer.value("revoked", Json()) == Json(true);
    } catch (const nlohmann::json::exception&) {
        throw ImApiException(ImErrorKind::Unknown, response.status);
    }
}

Task<ConversationGroupSnapshot> ImClient::getConversationGroups()
{
    auto answer = co_await request(QByteArrayLiteral("POST"), QStringLiteral("/conversation.group.get"), Json::object());
    // A missing answer reaches the decoder as JSON null, not as an empty object.
    co_return ConversationGroupSnapshot::fromJson(answer.value_or(Json()));
}

Task<ConversationGroupSnapshot> ImClient::setConversationGroups(Json body)
{
    auto answer = co_await request(QByteArrayLiteral("POST"), QStringLiteral("/conversation.group.set"), std::move(body));
    co_return ConversationGroupSnapshot::fromJson(answer.value_or(Json()));
}

Task<std::vector<ImReactionSnapshot>> ImClient::listReactions(QString roomId, std::vector<qint64> msgIds)
{
    const QString room = im::requireWireId(roomId, QStringLiteral("roomId"));
    // An empty request is answered locally, but only after the room id has passed its check.
    if (msgIds.empty())
        co_return {};
    // Allows 1 to 100 ids, each at least 1; one bad id fails the whole call.
    if (msgIds.size() > 100 || std::any_of(msgIds.begin(), msgIds.end(), [](qint64 id) { return id < 1; }))
        throw ArgumentError(QStringLiteral("msgIds"), QStringLiteral("invalid reaction message ids"));
    Json body = Json::object();
    body["room_id"] = room.toStdString();
    body["msg_ids"] = msgIds;
    auto answer = co_await request(QByteArrayLiteral("POST"), QStringLiteral("/message.reaction.list"), body);
    const Json json = answer && answer->is_object() ? *answer : Json::object();

    const auto invalid = [] { return FormatError(QStringLiteral("invalid reaction response")); };
    auto messages = json.find("messages");
    const auto revision = im::integerLiteralAt(json, "revision");
    // A missing room id compares unequal to the requested one, so it is rejected like a wrong one.
    if (im::optText(json, "room_id") != room || messages == json.end() || !messages->is_array() || !revision
        || *revision < 0)
        throw invalid();
    const qint64 rev = *revision;

    std::map<qint64, ImReactionSnapshot> byId;
    for (const auto& element : *messages) {
        auto snapshot = ImReactionSnapshot::fromJson(element.is_object() ? element : Json::object());
        // One message that was not asked for fails the whole answer. If the server repeats a
        // message, the last entry wins.
        if (std::find(msgIds.begin(), msgIds.end(), snapshot.messageId) == msgIds.end())
            throw FormatError(QStringLiteral("unexpected reaction message"));
        byId[snapshot.messageId] = std::move(snapshot);
    }
    std::vector<ImReactionSnapshot> out;
    out.reserve(msgIds.size());
    // Follows the request, not the answer. Asking for 7, 9, 7 when only 9 comes back gives an
    // empty snapshot for 7 at the list's revision, then 9, then the empty 7 again.
    for (qint64 id : msgIds) {
        auto it = byId.find(id);
        out.push_back(it != byId.end() ? it->second : ImReactionSnapshot { id, rev, {} });
    }
    co_return out;
}

Task<ImReactionSnapshot> ImClient::setReaction(QString roomId, qint64 msgId, QString kind, QString content,
    std::optional<QString> color, bool present, std::optional<qint64> expectedMembershipEpoch)
{
    Json body = Json::object();
    body["room_id"] = roomId.toStdString();
    body["msg_id"] = msgId;
    body["kind"] = kind.toStdString();
    body["content"] = content.toStdString();
    // An absent colour or epoch is left out of the body, not sent as null.
    if (color)
        body["color"] = color->toStdString();
    body["present"] = present;
    if (expectedMembershipEpoch)
        body["expected_membership_epoch"] = *expectedMembershipEpoch;
    auto answer = co_await request(QByteArrayLiteral("POST"), QStringLiteral("/message.reaction.set"), body);
    const Json json = answer && answer->is_object() ? *answer : Json::object();
    // The answer must name the same room and message, so an empty one fails too. The server may
    // already have made the change by then.
    if (im::optText(json, "room_id") != roomId || im::integerLiteralAt(json, "msg_id") != msgId)
        throw FormatError(QStringLiteral("unexpected reaction response"));
    co_return ImReactionSnapshot::fromJson(json);
}

} // namespace pelican
