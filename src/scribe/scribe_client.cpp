/*
 * Sends one session's requests to the gateway and the AI service and turns their envelopes into
 * `data` or an exception. `call`, `ai` and `transcribe` go through `exchange`, which limits time
 * and size and registers each request so that `close` can abort it; `voiceSocket` opens its own
 * connection, and `ask` leaves the request to the stream it returns. AI answers are judged by
 * `aiResult`. The client may be destroyed during a wait, so coroutines take a life token
 * beforehand and test it before touching members again.
 */
#include "scribe/scribe_client.h"

#include "auth/signin/gateway_action_request.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/request_scope.h"
#include "core/utf8.h"
#include "core/ws_connection.h"
#include "media/files/im_file_types.h"
#include "scribe/scribe_ask_stream.h"
#include "scribe/scribe_exception.h"
#include "scribe/scribe_readers.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

const QString kScribeGatewayAction = u"obn-vantor-meetingNoteApp-call"_s;
constexpr qint64 kScribeLostSessionCode = 46101;
constexpr qint64 kScribeSocketCloseWaitMs = 2000;

[[noreturn]] void scribeThrow(const char16_t* text) { throw ScribeException(QStringView(text).toString()); }

/// A transport failure reads as the session's end once the client is gone or inactive, else as
/// `text`.
[[noreturn]] void scribeTransportFailure(
    const LifeToken& life, const ScribeClient& client, const char16_t* text)
{
    // The token is tested first, because `client` may refer to an object that no longer exists.
    if (!life)
        throw ScribeException::sessionEnded();
    client.requireActive();
    scribeThrow(text);
}

// `call` sends the session text to this address, so plain http is refused. A path "/x/api.do"
// passes; "/x/api.do/" and "/x/api.do?a=1" do not.
bool scribeValidGateway(const QUrl& gateway)
{
    return gateway.isValid() && gateway.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0
        && !gateway.host().isEmpty() && gateway.path().endsWith(u"/api.do"_s)
        && gateway.userInfo().isEmpty() && !gateway.hasQuery() && !gateway.hasFragment();
}

/// A number equal to `expected` (an integer or a real such as 0.0); texts never match.
bool scribeCodeIs(const Json& code, double expected)
{
    return code.is_number() && code.get<double>() == expected;
}

} // namespace

ScribeClient::ScribeClient(
    QString appSession, QUrl gateway, IsCurrent isCurrent, QString sub, ScribeHostInputs hosts)
    : m_gateway(std::move(gateway))
    , m_appSession(std::move(appSession))
    , m_sub(std::move(sub))
    , m_isCurrent(std::move(isCurrent))
    , m_hosts(std::move(hosts))
{
    if (!scribeValidGateway(m_gateway))
        scribeThrow(u"笔录登录地址无效");
    m_http = std::make_unique<HttpClient>();
}

ScribeClient::~ScribeClient()
{
    // Killed before the aborts, so a coroutine they resume sees a dead token and keeps off the
    // members.
    m_life.kill();
    close();
}

// Without an `IsCurrent` function only `close` ends the session.
bool ScribeClient::isActive() const { return !m_closed && (!m_isCurrent || m_isCurrent()); }

void ScribeClient::requireActive() const
{
    if (!isActive())
        throw ScribeException::sessionEnded();
}

void ScribeClient::close()
{
    m_closed = true;
    // Walks a copy, since an aborted request may erase its own scope from `m_requests` while the
    // loop runs. `m_closed` is already set, so whatever resumes finds the client inactive.
    const auto requests = m_requests;
    for (RequestScope* scope : requests)
        scope->abortAll();
}

HttpHeaders ScribeClient::sessionHeaders() const
{
    requireActive();
    (void)m_hosts.environmentFor(m_gateway);
    const QByteArray environment
        = m_hosts.isTestGateway(m_gateway) ? QByteArrayLiteral("test") : QByteArrayLiteral("release");
    return { { QByteArrayLiteral("X-App-Session"), m_appSession.toUtf8() },
        { QByteArrayLiteral("X-Vantor-Environment"), environment } };
}

QUrl ScribeClient::aiUrl(const QString& path) const
{
    // A relative path replaces what follows the base's last slash: "/api/v1/scribe-app/" with
    // "qa/ask" gives "/api/v1/scribe-app/qa/ask", while a base without the final slash would lose
    // "scribe-app".
    return m_hosts.aiBase.resolved(QUrl(path, QUrl::StrictMode));
}

HttpRequest ScribeClient::aiRequest(const QString& path) const
{
    HttpRequest request = HttpRequest::post(aiUrl(path));
    for (const auto& [name, value] : sessionHeaders())
        request.setHeader(name, value);
    return request;
}

Task<HttpResponse> ScribeClient::exchange(HttpRequest request, qint64 readMs)
{
    const auto life = m_life.token();
    requireActive();
    request.connectTimeoutMs = readMs;
    request.bodyTimeoutMs = readMs;
    request.responseTimeoutMs = 0;
    request.idleTimeoutMs = 0;
    auto body = std::make_shared<QByteArray>();
    std::function<void(QByteArray)> onChunk = [body](QByteArray chunk) {
        // Checked before appending, so the buffer never grows past the limit.
        if (body->size() + chunk.size() > kMaxAnswerBytes)
            throw FormatError(u"response body too large"_s);
        body->append(chunk);
    };
    // Lives in this coroutine's frame while `m_requests` holds its address, so both the failing
    // and the normal path must erase it. With the client gone the set is gone too, hence the token
    // test.
    RequestScope scope;
    m_requests.insert(&scope);
    HttpResponse response;
    try {
        auto streamed = m_http->stream(std::move(request), std::move(onChunk), &scope);
        response = co_await std::move(streamed);
    } catch (...) {
        if (life)
            m_requests.erase(&scope);
        throw;
    }
    if (life)
        m_requests.erase(&scope);
    // A success body came through `onChunk`; a failure's body is already in the response and needs
    // its own size check.
    if (response.isSuccess())
        response.body = std::move(*body);
    else if (response.body.size() > kMaxAnswerBytes)
        throw FormatError(u"response body too large"_s);
    co_return response;
}

Task<Json> ScribeClient::call(QString operation) { return call(std::move(operation), Json::object()); }

Task<Json> ScribeClient::call(QString operation, Json params)
{
    const auto life = m_life.token();
    requireActive();
    Json jsonParam = Json::object();
    jsonParam["app_session"] = json::toStd(m_appSession);
    jsonParam["operation"] = json::toStd(operation);
    // Parameters that are not an object are replaced by an empty one.
    jsonParam["params"] = params.is_object() ? std::move(params) : Json::object();
    HttpResponse response;
    try {
        auto request = gatewayActionRequest(m_gateway, kScribeGatewayAction, jsonParam, kCallTimeoutMs);
        auto sent = exchange(std::move(request), kCallTimeoutMs);
        response = co_await std::move(sent);
    } catch (const ScribeException&) {
        // Session messages pass unchanged; the handler below would replace them with the network
        // text.
        throw;
    } catch (...) {
        scribeTransportFailure(life, *this, u"网络连接中断，请重试");
    }
    if (!life)
        throw ScribeException::sessionEnded();
    requireActive();
    if (response.status != 200)
        scribeThrow(u"笔录服务暂不可用，请稍后重试");
    // Bytes that are not valid UTF-8 are treated like broken JSON, and the user sees the
    // connection message.
    const std::optional<Json> parsed
        = decodeUtf8Strict(response.body) ? json::parseJson(response.body) : std::nullopt;
    if (!parsed)
        scribeThrow(u"网络连接中断，请重试");
    // Not an object: every field reads as null.
    const Json& envelope = *parsed;
    const Json& code = json::fieldOrNull(envelope, "code");
    if (!scribeCodeIs(code, 0)) {
        if (scribeCodeIs(code, kScribeLostSessionCode)) {
            // Closing ends the client for good: overlapping requests are aborted and later calls
            // refused.
            close();
            scribeThrow(u"登录状态已失效，请重新登录");
        }
        const QString msg = scribeText(json::fieldOrNull(envelope, "msg"));
        throw ScribeException(msg.isEmpty() ? u"操作未完成，请重试"_s : msg);
    }
    const Json& data = json::fieldOrNull(envelope, "data");
    if (!data.is_object())
        scribeThrow(u"笔录响应格式错误，请重试");
    // Checks the fields these operations must return, so a "detail" whose id is 0 is refused;
    // other operations pass with any `data` object.
    if (operation == u"list"_s) {
        if (!json::fieldOrNull(data, "rows").is_array()
            || !json::fieldOrNull(data, "total").is_number())
            scribeThrow(u"笔录响应不完整，请重试");
    } else if (operation == u"create"_s || operation == u"upload"_s || operation == u"detail"_s) {
        if (scribeInt(json::fieldOrNull(data, "id")) <= 0)
            scribeThrow(u"笔录响应不完整，请重试");
    }
    co_return data;
}

Json ScribeClient::aiResult(int status, const QByteArray& body)
{
    requireActive();
    // Judged before the body is decoded, so a 401 with an unreadable body still closes the client.
    if (status == 401) {
        close();
        scribeThrow(u"登录状态已失效，请重新登录");
    }
    if (!decodeUtf8Strict(body))
        throw FormatError(u"AI answer is not UTF-8"_s);
    const Json envelope = json::parseJsonOrThrow(body);
    // Both must hold: status 200 with code 7 fails, and so does status 500 with code 0.
    if (status == 200 && scribeCodeIs(json::fieldOrNull(envelope, "code"), 0)) {
        const Json& data = json::fieldOrNull(envelope, "data");
        if (!data.is_object())
            scribeThrow(u"AI 响应格式错误");
        return data;
    }
    const QString msg = scribeText(json::fieldOrNull(envelope, "msg"));
    throw ScribeException(msg.isEmpty() ? u"AI 服务暂不可用"_s : msg);
}

Task<Json> ScribeClient::ai(QString path, Json body, qint64 timeoutMs)
{
    const auto life = m_life.token();
    HttpRequest request = aiRequest(path);
    request.setJsonBody(body, QByteArrayLiteral("application/json"));
    try {
        auto sent = exchange(std::move(request), timeoutMs);
        const HttpResponse response = co_await std::move(sent);
        if (!life)
            throw ScribeException::sessionEnded();
        // Judged inside the `try`, so a `FormatError` for a malformed body turns into the
        // connection message here, whereas `transcribe` lets it through.
        co_return aiResult(response.status, response.body);
    } catch (const ScribeException&) {
        throw;
    } catch (...) {
        scribeTransportFailure(life, *this, u"AI 连接中断，请重试");
    }
}

Task<QString> ScribeClient::transcribe(QString filePath)
{
    const auto life = m_life.token();
    HttpRequest request = aiRequest(u"transcribe"_s);
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(u"audio file unreadable"_s);
    // The length first: a file that grows while it is read is cut there.
    const qint64 length = file.size();
    // The limit, 100 MiB, is tested before reading, because the whole file is then held in memory.
    if (length > kMaxTranscribeBytes)
        throw RangeError(u"audio file too large"_s);
    HttpFormPart part;
    part.name = QByteArrayLiteral("file");
    part.data = file.read(length);
    part.fileName = fileNameOfPath(filePath);
    part.contentType = QByteArrayLiteral("application/octet-stream");
    file.close();
    request.setMultipartBody({ part });
    auto sent = exchange(std::move(request), kTranscribeTimeoutMs);
    const HttpResponse response = co_await std::move(sent);
    if (!life)
        throw ScribeException::sessionEnded();
    const Json data = aiResult(response.status, response.body);
    co_return scribeText(json::fieldOrNull(data, "text"));
}

Task<std::unique_ptr<WsConnection>> ScribeClient::voiceSocket()
{
    const auto life = m_life.token();
    const HttpHeaders headers = sessionHeaders();
    QUrl url = aiUrl(u"transcribe-stream"_s);
    // The socket follows the base: http becomes ws, any other scheme wss.
    url.setScheme(url.scheme() == u"http"_s ? u"ws"_s : u"wss"_s);
    auto socket = std::make_unique<WsConnection>();
    auto opened = socket->open(url, headers, kSocketConnectTimeoutMs);
    co_await std::move(opened);
    if (life && isActive())
        co_return socket;
    // The session ended while connecting: close politely, bounded, then refuse.
    auto closed = std::make_shared<Completer<>>();
    // The signal and the timer share one completer, so the wait ends at whichever comes first,
    // after about two seconds at the latest.
    QObject::connect(socket.get(), &WsConnection::disconnected, socket.get(),
        [closed] { closed->complete(); }, Qt::SingleShotConnection);
    Timer guard;
    guard.start(kScribeSocketCloseWaitMs, [closed] { closed->complete(); });
    // Called only after the signal is connected, so a disconnect reported from inside `close` is
    // not missed.
    socket->close();
    co_await closed->future();
    throw ScribeException::sessionEnded();
}

std::unique_ptr<ScribeAskStream> ScribeClient::ask(
    qint64 recordId, QString question, bool deepThink, ScribeCancelSignal cancel)
{
    // The stream gets a life token with the pointer, since its caller may keep it longer than this
    // client.
    return std::make_unique<ScribeAskStream>(
        this, m_life.token(), recordId, std::move(question), deepThink, std::move(cancel));
}

} // namespace pelican
