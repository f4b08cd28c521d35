/*
 * Runs the captcha and login calls against the hub's HTTP base and turns their answers into a
 * LoginResult or an AuthException. Both calls build a body with bodyFor and go through post, which
 * handles transport, status and JSON checks. Login then hands the object to readLogin, which picks
 * between the two answer shapes. Local copies carry what is needed past a wait, since the client
 * may be destroyed meanwhile.
 */
#include "auth/signin/auth_api.h"

#include "auth/identity/auth_build_settings.h"
#include "auth/signin/bounded_http_send.h"
#include "auth/signin/gateway_action_request.h"
#include "auth/identity/hub_config.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/request_scope.h"
#include "core/uri.h"
#include "core/utf8.h"
#include "log/log.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

const QString kNetworkText = u"网络异常，请检查网络后重试"_s;
const QString kContractText = u"服务返回数据异常，请稍后再试"_s;
const QString kUnavailableText = u"服务暂不可用，请稍后再试"_s;
const QString kAgentOffText = u"Agent 能力未开通，请联系管理员"_s;

QString endpointName(AuthEndpoint endpoint)
{
    return endpoint == AuthEndpoint::Login ? u"login"_s : u"send-captcha"_s;
}

QString statusText(int status, AuthEndpoint endpoint)
{
    switch (status) {
    case 400:
        return u"请求参数有误"_s;
    case 401:
        return endpoint == AuthEndpoint::SendCaptcha ? u"该手机号无法登录"_s
                                                     : u"验证码不正确或已过期"_s;
    case 403:
        return kAgentOffText;
    case 429:
        return u"操作太频繁，请稍后再试"_s;
    default:
        // Other codes below 500 show their number, so 404 gives "登录失败（404）", also for a captcha
        // request. From 500 up the number is hidden.
        return status < 500 ? u"登录失败（"_s + QString::number(status) + u"）"_s
                            : kUnavailableText;
    }
}

/// The text shown for a non-2xx answer: the server's "error" text when it has one.
QString failureText(int status, const QByteArray& body, AuthEndpoint endpoint)
{
    QString serverText;
    if (const auto json = json::parseJson(body); json && json->is_object()) {
        if (const auto it = json->find("error"); it != json->end() && it->is_string())
            serverText = json::toQString(it->get_ref<const std::string&>());
    }
    // Covers a body that is not JSON, is not an object, or has a missing, empty or non-text
    // "error".
    if (serverText.isEmpty())
        return statusText(status, endpoint);
    // These server phrases are replaced by the same text that a plain 403 gives, whatever the
    // status was.
    if (serverText.contains(u"罗盘未开通"_s) || serverText.contains(u"罗盘能力未开通"_s))
        return kAgentOffText;
    return serverText;
}

QString nonEmptyText(const Json& answer, const char* key)
{
    QString text = json::requireString(answer, key);
    if (text.isEmpty())
        throw FormatError(QString::fromLatin1(key) + u": empty"_s);
    return text;
}

HubConfig hubCredentials(const Json& answer, const QString& baseUrl)
{
    HubConfig config;
    config.hubUrl = AuthApi::hubUrlFor(baseUrl);
    config.clientId = nonEmptyText(answer, "client_id");
    config.userId = nonEmptyText(answer, "user_id");
    config.token = nonEmptyText(answer, "token");
    // Unlike the three fields above, a missing speech token does not fail the login; it is stored
    // as empty text.
    config.asrToken = json::optionalString(answer, "asr_token").value_or(QString());
    config.asrBaseUrl = HubConfig::deriveAsrBaseUrl(config.hubUrl);
    return config;
}

bool hasAnyKey(const Json& answer, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        if (answer.contains(key))
            return true;
    }
    return false;
}

LoginResult readLogin(const Json& answer, const QString& baseUrl)
{
    // One of these keys is enough to choose the current shape. A partial answer then fails on its
    // missing field instead of being read as a team login.
    if (!hasAnyKey(answer, { "app_session", "identity_api_url", "me" }))
        return LoginResult::legacyTeam(hubCredentials(answer, baseUrl));
    LoginResult result = LoginResult::v2(json::requireString(answer, "app_session"),
        json::requireString(answer, "identity_api_url"), json::requireObject(answer, "me"));
    // Hub credentials are optional here, but all or nothing: with the capability on, "asr_token"
    // alone leads into hubCredentials, which throws for the missing "client_id" and fails the
    // whole login.
    if (result.me.capabilities.compass
        && hasAnyKey(answer, { "client_id", "user_id", "token", "asr_token" }))
        result.hubConfig = hubCredentials(answer, baseUrl);
    return result;
}

} // namespace

QString AuthApi::hubUrlFor(const QString& baseUrl)
{
    const Uri uri = Uri::parse(baseUrl);
    QString scheme = uri.scheme();
    if (scheme == u"https"_s)
        scheme = u"wss"_s;
    else if (scheme == u"http"_s)
        scheme = u"ws"_s;
    QString host = uri.host();
    // A host with colons is an IPv6 address and needs brackets, or its end would read as a port:
    // "::1" with port 8080 becomes "[::1]:8080".
    if (host.contains(u':'))
        host = u'[' + host + u']';
    if (uri.hasExplicitPort())
        host += u':' + QString::number(uri.port());
    return scheme + u"://"_s + host + u"/ws"_s;
}

AuthApi::AuthApi(QString baseUrl, QString appReviewMobile, std::shared_ptr<HttpClient> http)
    : m_baseUrl(std::move(baseUrl))
    , m_appReviewMobile(std::move(appReviewMobile))
    , m_http(http ? std::move(http) : std::make_shared<HttpClient>())
    , m_requests(std::make_unique<RequestScope>())
{
}

std::unique_ptr<AuthApi> AuthApi::fromBuildSettings()
{
    return std::make_unique<AuthApi>(
        HubConfig::authBaseFrom(AuthBuildSettings::defaultAgentHubUrl()),
        AuthBuildSettings::appReviewMobile());
}

// Defined here because the header only forward-declares RequestScope, and unique_ptr needs the
// complete type to delete it.
AuthApi::~AuthApi() = default;

Json AuthApi::bodyFor(const QString& mobile) const
{
    Json body = Json::object();
    body["contract_version"] = 2;
    body["mobile"] = json::fromQString(mobile);
    return body;
}

Task<> AuthApi::sendCaptcha(QString mobile)
{
    Json body = bodyFor(mobile);
    // The number is compared as exact text, so a differently spaced or prefixed form goes out as
    // an ordinary request.
    if (mobile == m_appReviewMobile)
        body["login_mode"] = "APP_REVIEW";
    co_await post(u"/auth/send-captcha"_s, std::move(body), AuthEndpoint::SendCaptcha);
}

Task<LoginResult> AuthApi::login(QString mobile, QString captcha)
{
    Json body = bodyFor(mobile);
    body["captcha"] = json::fromQString(captcha);
    if (mobile == m_appReviewMobile)
        body["login_mode"] = "APP_REVIEW";
    // Copied before the wait because readLogin needs it afterwards, when the client may be gone.
    const QString baseUrl = m_baseUrl;
    const auto answer = co_await post(u"/auth/login"_s, std::move(body), AuthEndpoint::Login);
    // Only reading the answer is covered. An AuthException from post is thrown before this block
    // and keeps its own status, while a FormatError, including one from hubUrlFor, becomes 502.
    try {
        if (!answer)
            throw FormatError(u"login answer is not an object"_s);
        co_return readLogin(*answer, baseUrl);
    } catch (const FormatError&) {
        Log::w(u"auth"_s, u"login answer unreadable status=502"_s);
        throw AuthException(502, kContractText);
    }
}

// Nothing below touches the client after its first wait: a call may outlive it.
Task<std::optional<Json>> AuthApi::post(QString path, Json body, AuthEndpoint endpoint)
{
    HttpRequest request = HttpRequest::post(QUrl(m_baseUrl + path, QUrl::StrictMode));
    request.setJsonBody(body);
    setOverallTimeout(request, kTimeoutMs);
    // This copy keeps the HTTP client alive across the wait even if the AuthApi is destroyed.
    const auto http = m_http;
    HttpResponse response;
    try {
        response
            = co_await sendBounded(http, std::move(request), kMaxAnswerBytes, m_requests.get());
    } catch (...) {
        // Whatever was thrown ends as status 0 with the network text; the log gets the exception's
        // type name, not its message.
        Log::w(u"auth"_s,
            u"request failed endpoint="_s + endpointName(endpoint) + u" error="_s
                + currentExceptionTypeName());
        throw AuthException(0, kNetworkText);
    }
    // Checked before the status, so a refusal with an undecodable body reports 0 and not its HTTP
    // code.
    if (!isValidUtf8(response.body)) {
        Log::w(u"auth"_s, u"answer not UTF-8 endpoint="_s + endpointName(endpoint));
        throw AuthException(0, kNetworkText);
    }
    if (!response.isSuccess()) {
        Log::w(u"auth"_s,
            u"request refused endpoint="_s + endpointName(endpoint) + u" status="_s
                + QString::number(response.status));
        throw AuthException(response.status, failureText(response.status, response.body, endpoint));
    }
    // Not an error at this level: sendCaptcha ignores the missing object, while login turns it
    // into 502.
    if (response.body.isEmpty())
        co_return std::nullopt;
    auto answer = json::parseJson(response.body);
    // A 2xx body that is not JSON fails with status 0 for both endpoints, so even sendCaptcha
    // throws on a plain-text answer.
    if (!answer) {
        Log::w(u"auth"_s, u"answer not JSON endpoint="_s + endpointName(endpoint));
        throw AuthException(0, kNetworkText);
    }
    if (!answer->is_object())
        co_return std::nullopt;
    co_return std::move(*answer);
}

} // namespace pelican
