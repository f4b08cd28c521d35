/*
 * Sends JSON calls to the IM server and turns each outcome into parsed JSON or an
 * `ImApiException`. `request` takes a ticket, `sendAuthenticated` finds the token, `exchange` does
 * the transport and `failFor` maps statuses outside 2xx. Calls share the life token, the identity
 * epoch and the token cache: suspending or resuming makes outstanding tickets stale, and disposing
 * kills the client. Since any wait may end after such a change, a check follows it before members
 * are used again.
 */
#include "net/im/im_client.h"

#include "auth/tokens/service_token_cache.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/request_scope.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/spawn.h"
#include "log/log.h"
#include "net/im/im_room_channel.h"
#include "protocol/im/im_decode.h"

namespace pelican {

namespace {

std::shared_ptr<const Json> detailsOf(const Json& object)
{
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

// Reads a failure body in two ways. A JSON object gives its fields, with `message` standing in
// when `error` is absent; anything else gives its trimmed text as the error. An empty body leaves
// all fields empty.
ErrorBody errorOf(const QString& rawBody)
{
    const QString body = unicodeTrim(rawBody);
    if (body.isEmpty())
        return {};
    try {
        const auto json = json::parseJsonText(body);
        if (json && json->is_object()) {
            ErrorBody out;
            out.error = im::optText(*json, "error");
            if (!out.error)
                out.error = im::optText(*json, "message");
            out.code = im::optText(*json, "code");
            out.details = detailsOf(*json);
            // A list at the top level wins over one in `details`; an explicit null there counts as
            // absent, so `details` is still consulted.
            auto top = json->find("invalid_items");
            if (top != json->end() && !top->is_null())
                out.invalidItems = ImForwardInvalidItem::decodeList(*top);
            else if (out.details && out.details->contains("invalid_items"))
                out.invalidItems = ImForwardInvalidItem::decodeList((*out.details)["invalid_items"]);
            return out;
        }
    } catch (const std::exception&) {
        // Invalid items that cannot be read: the body's text is the error.
    }
    // Also reached by valid JSON that is not an object, such as an array. A text of 250 characters
    // is cut to its first 200.
    ErrorBody out;
    out.error = body.size() > 200 ? body.left(200) : body;
    return out;
}

// The header wins when it is a whole number of 0 or more: "30" gives 30. A negative value or the
// date form of the header does not count, and `details` is tried next.
std::optional<qint64> retryAfterSeconds(const ImHttpResponse& response, const Json* details)
{
    if (auto header = response.header(QStringLiteral("Retry-After"))) {
        bool ok = false;
        const qint64 value = unicodeTrim(*header).toLongLong(&ok, 10);
        if (ok && value >= 0)
            return value;
    }
    if (details) {
        auto it = details->find("retry_after_seconds");
        if (it != details->end())
            return json::truncatedInteger(*it);
    }
    return std::nullopt;
}

ImApiException closedClient()
{
    return ImApiException(ImErrorKind::Network, std::nullopt, QStringLiteral("client closed"));
}

QString callName(const QByteArray& method, const QString& path)
{
    return QStringLiteral("http ") + QString::fromLatin1(method) + QLatin1Char(' ') + path;
}

} // namespace

std::optional<QString> ImHttpResponse::header(const QString& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// One answer together with the credentials it was asked with. `tokens` stays null when a fixed
// access token or no token was used, which is how `request` knows that a 401 is not worth a retry.
struct ImClient::Sent {
    ImHttpResponse response;
    std::optional<QString> token;
    /// The cache that issued `token`: a 401 drops the token there, not in a later one.
    std::shared_ptr<ServiceTokenCache> tokens;
};

/// What a call keeps of the client: dead after dispose, not current after a suspension or a
/// new token cache, and the identity it started under.
struct ImClient::CallTicket {
    LifeToken life;
    IdentityEpoch::Ticket identity;

    bool isStale() const { return !life.isCurrent() || !identity.isCurrent(); }
    /// After a wait: gone, or acting for another identity now.
    void check() const
    {
        // Tested before staleness so that a disposed client reports "client closed" and not an
        // auth failure.
        if (!life)
            throw closedClient();
        if (isStale())
            throw ImApiException(ImErrorKind::AuthUnavailable);
    }
};

// A null `http` is replaced by a client of its own, so `m_http` is set from the start.
ImClient::ImClient(QString baseUrl, RoomClientMetadata metadata, std::shared_ptr<ServiceTokenCache> tokens,
    std::optional<QString> accessToken, qint64 timeoutMs, std::shared_ptr<HttpClient> http, IdentityEpoch epoch)
    : m_baseUrl(normalizeBase(baseUrl))
    , m_metadata(std::move(metadata))
    , m_tokens(std::move(tokens))
    , m_accessToken(std::move(accessToken))
    , m_timeoutMs(timeoutMs)
    , m_http(http ? std::move(http) : std::make_shared<HttpClient>())
    , m_epoch(std::move(epoch))
    , m_requests(std::make_unique<RequestScope>())
{
}

ImClient::~ImClient() { dispose(); }

// A null cache is refused here because the send path would otherwise go out without an
// Authorization header.
std::shared_ptr<ImClient> ImClient::bearer(QString baseUrl, std::optional<RoomClientMetadata> metadata,
    std::shared_ptr<ServiceTokenCache> tokens, std::shared_ptr<HttpClient> http, IdentityEpoch epoch)
{
    if (!tokens)
        throw ArgumentError(QStringLiteral("tokens"), QStringLiteral("must not be null"));
    return std::shared_ptr<ImClient>(new ImClient(std::move(baseUrl),
        metadata.value_or(RoomClientMetadata::fallback()), std::move(tokens), std::nullopt, kBearerTimeoutMs,
        std::move(http), std::move(epoch)));
}

// Has neither a fixed token nor a cache, so its calls carry no Authorization header and the
// suspend and resume methods leave it alone.
std::shared_ptr<ImClient> ImClient::leaseOnly(
    QString baseUrl, RoomClientMetadata metadata, std::shared_ptr<HttpClient> http)
{
    return std::shared_ptr<ImClient>(new ImClient(std::move(baseUrl), std::move(metadata), nullptr, std::nullopt,
        kLeaseTimeoutMs, std::move(http), IdentityEpoch()));
}

std::shared_ptr<ImClient> ImClient::devSession(QString, RoomClientMetadata)
{
    throw StateError(QStringLiteral("legacy IM session auth is disabled in release builds"));
}

// " base// " becomes "base", so appending a path that starts with a slash does not double it.
QString ImClient::normalizeBase(const QString& baseUrl)
{
    QString out = unicodeTrim(baseUrl);
    while (out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

QUrl ImClient::buildUrl(const QString& path, const ImQuery& query) const
{
    QUrl url(m_baseUrl + path, QUrl::StrictMode);
    if (!query.isEmpty()) {
        // Encoded by hand: QUrlQuery leaves "+" as is, which servers read as a blank.
        QByteArray encoded;
        // With key "q" and value "a+b" this yields "q=a%2Bb". The encoded bytes are plain ASCII,
        // so the Latin-1 conversion below loses nothing.
        for (const auto& [key, value] : query) {
            if (!encoded.isEmpty())
                encoded += '&';
            encoded += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
        }
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    return url;
}

ImClient::CallTicket ImClient::takeTicket() const { return { m_life.token(), m_epoch.ticket() }; }

QList<QPair<QString, QString>> ImClient::baseHeaders(bool withBody) const
{
    auto headers = m_metadata.headers();
    headers.append({ QStringLiteral("Accept"), QStringLiteral("application/json") });
    if (withBody)
        headers.append({ QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8") });
    return headers;
}

// One HTTP round trip without any auth logic. A status such as 404 is returned as a normal
// response; only a failed send or a body that is not valid UTF-8 becomes a Network error.
Task<ImHttpResponse> ImClient::exchange(QByteArray method, QString path, QUrl url,
    QList<QPair<QString, QString>> headers, std::optional<QByteArray> body, qint64 timeoutMs, bool logFailure)
{
    // A copy in the frame, still readable after the client is destroyed during the wait.
    const auto life = m_life.token();
    HttpRequest request(method, url);
    for (const auto& [name, value] : headers)
        request.addHeader(name.toUtf8(), value.toUtf8());
    if (body)
        request.body = *body;
    request.connectTimeoutMs = timeoutMs;
    request.responseTimeoutMs = timeoutMs;
    request.idleTimeoutMs = timeoutMs;

    // The failure is only recorded in the handler, so the life check runs first and a call aborted
    // by `dispose` reports a closed client without logging.
    std::optional<QString> failure;
    HttpResponse response;
    try {
        // This copy keeps the HTTP client alive during the send even if `m_http` goes away. The
        // scope passed along lets `dispose` abort the call.
        auto http = m_http;
        response = co_await http->send(std::move(request), m_requests.get());
    } catch (...) {
        failure = currentExceptionTypeName();
    }
    // The client may be gone: nothing of it is touched before this check.
    if (!life)
        throw closedClient();
    std::optional<QString> text;
    if (!failure) {
        text = decodeUtf8Strict(response.body);
        if (!text)
            failure = QStringLiteral("FormatError");
    }
    if (failure) {
        if (logFailure)
            Log::w(QStringLiteral("im"), callName(method, path) + QStringLiteral(" transport failed: ") + *failure);
        throw ImApiException(ImErrorKind::Network);
    }

    ImHttpResponse out;
    out.status = response.status;
    out.body = std::move(*text);
    for (const auto& [name, value] : response.headers) {
        const QString key = QString::fromLatin1(name);
        const QString v = QString::fromLatin1(value);
        // Repeated headers are joined under the first spelling seen: "X: a" and "x: b" become "X"
        // with "a,b". `header` can therefore stop at its first match.
        auto existing = std::find_if(out.headers.begin(), out.headers.end(),
            [&](const auto& h) { return h.first.compare(key, Qt::CaseInsensitive) == 0; });
        if (existing != out.headers.end())
            existing->second += QLatin1Char(',') + v;
        else
            out.headers.append({ key, v });
    }
    co_return out;
}

// Uses the fixed access token if there is one, else a token from the cache, else none. The ticket
// is checked on entry, after the token wait and after the exchange.
Task<ImClient::Sent> ImClient::sendAuthenticated(
    QByteArray method, QString path, QUrl url, std::optional<QByteArray> body, CallTicket ticket)
{
    ticket.check();
    auto headers = baseHeaders(body.has_value());
    Sent sent;
    if (m_accessToken) {
        sent.token = m_accessToken;
    } else if (m_tokens) {
        // A ticket taken during a suspension is still current, because the bump came earlier, so
        // the flag has to be tested separately.
        if (m_suspended)
            throw ImApiException(ImErrorKind::AuthUnavailable);
        // `resumeAfterIdentityRefresh` may replace `m_tokens` during the wait; the copy keeps the
        // issuing cache alive and on record for a later 401.
        sent.tokens = m_tokens;
        std::optional<QString> failure;
        try {
            sent.token = (co_await sent.tokens->tokenFor(QString::fromLatin1(kAudience))).accessToken;
        } catch (...) {
            failure = currentExceptionTypeName();
        }
        // A token that arrives after a suspension or an identity change is never sent.
        ticket.check();
        if (failure) {
            Log::w(QStringLiteral("im"), QStringLiteral("service token unavailable: ") + *failure);
            throw ImApiException(ImErrorKind::AuthUnavailable);
        }
    }
    if (sent.token)
        headers.append({ QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *sent.token });

    sent.response = co_await exchange(method, path, url, headers, body, m_timeoutMs, true);
    // An answer that arrives after the identity changed is dropped, even a 2xx, so this failure
    // does not prove that the server ignored the call.
    ticket.check();
    co_return sent;
}

// Always throws; the callers count on that and carry on below as if the status were 2xx.
void ImClient::failFor(const QByteArray& method, const QString& path, const ImHttpResponse& response, bool log)
{
    ErrorBody body = errorOf(response.body);
    const auto retry = retryAfterSeconds(response, body.details.get());
    if (log)
        Log::w(QStringLiteral("im"), callName(method, path) + QStringLiteral(" failed status=") + QString::number(response.status));
    throw ImApiException(ImApiException::kindFor(response.status, body.code), response.status, body.error,
        body.code, body.details, retry, std::move(body.invalidItems));
}

// Gives the parsed answer, or nothing for a 2xx with an empty body. A 401 on a cached token leads
// to one more attempt, so a 401 followed by a 200 returns the second answer.
Task<std::optional<Json>> ImClient::request(QByteArray method, QString path, std::optional<Json> body, ImQuery query)
{
    const CallTicket ticket = takeTicket();
    if (!ticket.life)
        throw closedClient();
    const QUrl url = buildUrl(path, query);
    std::optional<QByteArray> encoded;
    // The `replace` handler swaps invalid UTF-8 in strings for the replacement character, where
    // the default one would throw.
    if (body)
        encoded = QByteArray::fromStdString(body->dump(-1, ' ', false, Json::error_handler_t::replace));

    const QString audience = QString::fromLatin1(kAudience);
    Sent sent = co_await sendAuthenticated(method, path, url, encoded, ticket);
    if (sent.response.status == 401 && sent.token && sent.tokens) {
        sent.tokens->invalidateIfCurrent(audience, *sent.token);
        // The retry runs under the same ticket, so it never takes a token of another identity.
        sent = co_await sendAuthenticated(method, path, url, encoded, ticket);
        // A second 401 drops the new token too, and the status check below then reports the
        // failure; there is no third attempt.
        if (sent.response.status == 401 && sent.token && sent.tokens)
            sent.tokens->invalidateIfCurrent(audience, *sent.token);
    }

    const auto& response = sent.response;
    if (response.status < 200 || response.status > 299)
        failFor(method, path, response, true);
    if (response.body.isEmpty())
        co_return std::nullopt;
    auto answer = json::parseJsonText(response.body);
    if (!answer) {
        Log::w(QStringLiteral("im"), callName(method, path) + QStringLiteral(" 2xx with unparsable body"));
        throw ImApiException(ImErrorKind::Unknown, response.status);
    }
    co_return std::move(*answer);
}

// Sends no Authorization header even when the client holds a token. It takes no ticket, so a
// suspension does not stop it, while a dispose still does. A 2xx answer that parses but is not an
// object becomes an empty object.
Task<Json> ImClient::requestWithoutToken(QByteArray method, QString path, Json body)
{
    if (isDisposed())
        throw closedClient();
    const QByteArray encoded = QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    // Quiet: no log line, no retry.
    const ImHttpResponse response
        = co_await exchange(method, path, buildUrl(path, {}), baseHeaders(true), encoded, kLeaseTimeoutMs, false);
    if (response.status < 200 || response.status > 299)
        failFor(method, path, response, false);
    auto answer = json::parseJsonText(response.body);
    if (!answer)
        throw ImApiException(ImErrorKind::Unknown, response.status);
    co_return answer->is_object() ? std::move(*answer) : Json::object();
}

// The flag refuses new calls and the bump makes running ones fail with AuthUnavailable at their
// next check. Clients without a cache have nothing to refresh and are left as they are.
void ImClient::suspendForIdentityRefresh()
{
    if (!m_tokens)
        return;
    m_suspended = true;
    m_life.bump();
}

// With a null cache nothing changes, so a suspended client stays suspended. On success the bump
// also invalidates tickets taken before the swap, which keeps a call from starting on one cache
// and finishing on the other.
bool ImClient::resumeAfterIdentityRefresh(std::shared_ptr<ServiceTokenCache> tokens)
{
    if (!m_tokens || !tokens)
        return false;
    m_tokens = std::move(tokens);
    m_suspended = false;
    m_life.bump();
    return true;
}

// Makes a separate client bound to the current token, or null when this one has no cache or the
// cache yields no token. The new client shares `m_http` but has its own life, epoch and request
// scope: suspending or disposing this one does not affect it, and a 401 there is not retried.
std::shared_ptr<ImClient> ImClient::captureCurrentToken(std::chrono::milliseconds minimumRemaining)
{
    if (m_accessToken || !m_tokens)
        return nullptr;
    auto captured = m_tokens->useCurrentToken(
        QString::fromLatin1(kAudience),
        [this](const ServiceToken& token) {
            return std::shared_ptr<ImClient>(new ImClient(m_baseUrl, m_metadata, nullptr, token.accessToken,
                kLeaseTimeoutMs, m_http, IdentityEpoch()));
        },
        minimumRemaining);
    return captured ? *captured : nullptr;
}

// The result may refer into `answer`, which must outlive it; do not pass a temporary and keep the
// reference. A missing or non-object answer reads as an empty object.
const Json& ImClient::answerObject(const std::optional<Json>& answer)
{
    return answer && answer->is_object() ? *answer : im::emptyObject();
}

bool ImClient::adoptChannel(std::weak_ptr<ImRoomChannel> channel)
{
    if (isDisposed())
        return false;
    // Channels are held weakly, so they can die on their own; clearing dead entries on each
    // adoption keeps the list from growing.
    std::erase_if(m_channels, [](const auto& weak) { return weak.expired(); });
    m_channels.push_back(std::move(channel));
    return true;
}

// Safe to repeat: later calls, including the one from the destructor, return at once. The
// channels' closing is spawned because this method cannot wait for it.
void ImClient::dispose()
{
    if (isDisposed())
        return;
    // Kill first, so the calls the aborts resume see a dead client.
    m_life.kill();
    m_requests->dispose();
    // A channel left open would ask a dead client for tickets forever.
    for (const auto& weak : std::exchange(m_channels, {})) {
        if (auto channel = weak.lock())
            spawn(channel->close());
    }
}

Task<> ImClient::close()
{
    // Strong references taken before `dispose`, which empties the list, so it does not spawn a
    // second close of the same channels. They also keep the channels alive until each has closed,
    // one after another.
    std::vector<std::shared_ptr<ImRoomChannel>> open;
    for (const auto& weak : std::exchange(m_channels, {})) {
        if (auto channel = weak.lock())
            open.push_back(std::move(channel));
    }
    dispose();
    // Nothing of the client is touched from here on: it may be gone before the channels are.
    for (const auto& channel : open)
        co_await channel->close();
}

} // namespace pelican
