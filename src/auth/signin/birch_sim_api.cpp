/*
 * Signs a Birch account in with one JSON post and turns the answer into a session or a
 * BirchSimException. BirchSimApi::login checks the input, builds the endpoint, has the transport
 * send the body, then judges the answer in a fixed order: JSON object, HTTP status, "code",
 * "data", "status", required fields. The transport knows nothing of these rules and hands back any
 * status with its decoded text. The helpers above login read single fields and choose failure
 * kinds.
 */
#include "auth/signin/birch_sim_api.h"

#include "auth/signin/birch_sim_exception.h"
#include "auth/signin/bounded_http_send.h"
#include "auth/signin/gateway_action_request.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/request_scope.h"
#include "core/text.h"
#include "core/uri.h"
#include "core/utf8.h"
#include "log/log.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

const QString kBirchBadAnswerText = u"桦树登录服务返回数据异常，请稍后再试"_s;

// Counts the invisible U+200B and U+FEFF as padding alongside ECMAScript white space.
bool isBirchPasswordPadding(QChar c)
{
    return isEcmaWhiteSpace(c.unicode()) || c.unicode() == 0x200B || c.unicode() == 0xFEFF;
}

// Strips padding from both ends and keeps it inside: " a b " gives start 1 and end 4, so mid(1, 3)
// is "a b". A password of padding alone becomes empty, which login refuses.
QString normalisedBirchPassword(const QString& password)
{
    qsizetype start = 0;
    qsizetype end = password.size();
    while (start < end && isBirchPasswordPadding(password.at(start)))
        ++start;
    while (end > start && isBirchPasswordPadding(password.at(end - 1)))
        --end;
    return password.mid(start, end - start);
}

/// A server text fit to show: text, not blank, at most 200 characters before trimming.
std::optional<QString> birchServerText(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    const QString text = json::stringText(*it);
    // An overlong text is dropped, not cut, so the caller's value_or fallback is shown instead.
    if (codePointCount(text) > 200 || isUnicodeBlank(text))
        return std::nullopt;
    return unicodeTrim(text);
}

// The 502 is set here and is not the server's status: an HTTP 200 answer without "sessionId" also
// ends as 502.
[[noreturn]] void birchBad()
{
    throw BirchSimException(BirchSimFailureKind::BadResponse, kBirchBadAnswerText, 502);
}

// Needs `data` to be an object, which login has checked before calling. A missing, non-text or
// blank field fails the whole login.
QString birchRequiredText(const Json& data, const char* key)
{
    const auto it = data.find(key);
    if (it == data.end() || !it->is_string() || isUnicodeBlank(json::stringText(*it)))
        birchBad();
    return unicodeTrim(json::stringText(*it));
}

// Called for statuses outside 200 to 299 only. What is left below 500 counts as InvalidInput, so
// 404 and 302 do too, while 503 is Unavailable.
BirchSimFailureKind birchKindOfStatus(int status)
{
    if (status == 401 || status == 403)
        return BirchSimFailureKind::Unauthorized;
    if (status == 429)
        return BirchSimFailureKind::RateLimited;
    return status < 500 ? BirchSimFailureKind::InvalidInput : BirchSimFailureKind::Unavailable;
}

} // namespace

IoBirchJsonTransport::IoBirchJsonTransport(std::shared_ptr<HttpClient> http)
    : m_http(http ? std::move(http) : std::make_shared<HttpClient>())
    , m_requests(std::make_unique<RequestScope>())
{
}

// Defined here because the header only forward-declares RequestScope, and unique_ptr needs the
// complete type to delete it.
IoBirchJsonTransport::~IoBirchJsonTransport() = default;

Task<BirchHttpResponse> IoBirchJsonTransport::postJson(QUrl uri, Json body)
{
    HttpRequest request = HttpRequest::post(std::move(uri));
    request.setJsonBody(body);
    request.setHeader("accept", "application/json");
    // The overall limit is also the limit for the head, so a slow head eats into the body's time:
    // after 40 s only 5 s of the 45 s remain, not the body's own 30 s.
    setPhaseTimeouts(request, kConnectTimeoutMs, kOverallTimeoutMs, kBodyTimeoutMs, kOverallTimeoutMs);
    const HttpResponse response
        = co_await sendBounded(m_http, std::move(request), kMaxAnswerBytes, m_requests.get());
    const auto text = decodeUtf8Strict(response.body);
    if (!text)
        throw FormatError(u"answer is not UTF-8"_s);
    co_return BirchHttpResponse { response.status, *text };
}

BirchSimApi::BirchSimApi(
    QString apiBaseUrl, QString erpBaseUrl, std::shared_ptr<IoBirchJsonTransport> transport)
    : m_apiBaseUrl(std::move(apiBaseUrl))
    , m_erpBaseUrl(std::move(erpBaseUrl))
    , m_transport(transport ? std::move(transport) : std::make_shared<IoBirchJsonTransport>())
{
}

// Members are read only before the co_await; afterwards the coroutine works on its parameters and
// local copies. Keep it so, since the BirchSimApi may be gone when the answer arrives.
Task<BirchBusinessSession> BirchSimApi::login(QString account, QString password, bool force)
{
    const QString trimmedAccount = unicodeTrim(account);
    const QString normalised = normalisedBirchPassword(password);
    if (trimmedAccount.isEmpty())
        throw BirchSimException(BirchSimFailureKind::InvalidInput, u"请输入桦树账号"_s, 400);
    if (normalised.isEmpty())
        throw BirchSimException(BirchSimFailureKind::InvalidInput, u"请输入密码"_s, 400);
    const QString apiBaseUrl = m_apiBaseUrl;
    const auto base = Uri::tryParse(apiBaseUrl);
    // No request has been made yet, so this failure carries no status code.
    if (!base || !base->hasAuthority() || base->host().isEmpty()
        || (base->scheme() != u"https"_s && base->scheme() != u"http"_s))
        throw BirchSimException(BirchSimFailureKind::Unavailable, u"桦树服务地址配置错误"_s);
    QUrl endpoint = base->toUrl();
    endpoint.setPath(u"/api/sim/login"_s);
    endpoint.setQuery(QString());
    endpoint.setFragment(QString());

    Json body = Json::object();
    body["baseUrl"] = json::fromQString(m_erpBaseUrl);
    body["account"] = json::fromQString(trimmedAccount);
    body["password"] = json::fromQString(normalised);
    // Without `force` the key is left out, not sent as false.
    if (force)
        body["force"] = true;

    // This copy keeps the transport alive during the wait, because destroying it would abort the
    // post.
    const auto transport = m_transport;
    BirchHttpResponse response;
    try {
        response = co_await transport->postJson(endpoint, std::move(body));
    } catch (const BirchSimException&) {
        // Rethrown first, or the catch-all below would replace its kind and text.
        throw;
    } catch (const HttpException& error) {
        Log::w(u"auth"_s, u"birch login failed kind="_s + httpErrorKindName(error.kind()));
        if (error.kind() == HttpErrorKind::Timeout)
            throw BirchSimException(
                BirchSimFailureKind::Unavailable, u"桦树登录超时，请稍后再试"_s);
        throw BirchSimException(
            BirchSimFailureKind::Unavailable, u"桦树服务暂不可用，请稍后再试"_s);
    } catch (...) {
        // The FormatError for an oversized or non-UTF-8 answer becomes Unavailable, not
        // BadResponse. Only the type name is logged.
        Log::w(u"auth"_s, u"birch login failed error="_s + currentExceptionTypeName());
        throw BirchSimException(
            BirchSimFailureKind::Unavailable, u"桦树服务暂不可用，请稍后再试"_s);
    }

    // Comes before the status check, because the error text is read from this object. A 503 with
    // an HTML page is therefore BadResponse, not Unavailable.
    const auto answer = json::parseJsonText(response.body);
    if (!answer || !answer->is_object())
        birchBad();
    if (response.statusCode < 200 || response.statusCode > 299)
        throw BirchSimException(birchKindOfStatus(response.statusCode),
            birchServerText(*answer, "message").value_or(u"桦树登录失败，请稍后再试"_s),
            response.statusCode);
    const auto code = answer->find("code");
    const auto data = answer->find("data");
    // Comparing as a double accepts 0 and 0.0, while the text "0" fails. The object check must
    // precede the look-up of "status" in `data`.
    if (code == answer->end() || !code->is_number() || code->get<double>() != 0.0
        || data == answer->end() || !data->is_object())
        birchBad();
    const auto status = data->find("status");
    const QString statusText
        = status != data->end() && status->is_string() ? json::stringText(*status) : QString();
    // A conflict arrives as a successful answer with code 0, so the 409 is supplied here.
    if (statusText == u"session_kicked"_s)
        throw BirchSimException(BirchSimFailureKind::SessionConflict,
            birchServerText(*data, "message").value_or(u"该账号已在其他设备登录，是否强制接管？"_s),
            409);
    if (statusText != u"ok"_s)
        birchBad();
    // The session takes the ERP address from the answer, not the one sent in the request.
    const QString erpBaseUrl = birchRequiredText(*data, "baseUrl");
    const QString sessionId = birchRequiredText(*data, "sessionId");
    const QString simSessionId = birchRequiredText(*data, "simSessionId");
    try {
        co_return BirchBusinessSession::make(
            trimmedAccount, apiBaseUrl, erpBaseUrl, sessionId, simSessionId);
    } catch (const FormatError&) {
        // Values the session type rejects with FormatError are reported like a missing field.
        birchBad();
    }
}

} // namespace pelican
