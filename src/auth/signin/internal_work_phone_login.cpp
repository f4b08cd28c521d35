/*
 * Signs a device in by its serial number: login() gets the serial from phoneSn(), posts it to the
 * CRM gateway and lets readAnswer() turn the answer into a LoginResult. Detection runs once per
 * object, in a spawned task whose future the callers of phoneSn() share. What login() needs after
 * its first wait is copied into locals beforehand. Failures of the post or its answer are logged
 * by type name and leave as one BusinessAuthException.
 */
#include "auth/signin/internal_work_phone_login.h"

#include "auth/identity/auth_build_settings.h"
#include "auth/signin/bounded_http_send.h"
#include "auth/signin/business_auth_exception.h"
#include "auth/signin/gateway_action_request.h"
#include "auth/signin/phone_serial_source.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/request_scope.h"
#include "core/spawn.h"
#include "log/log.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Takes the source and the completer by value, so the spawned task owns what it needs and does not
// depend on the login object.
Task<> detectInto(std::shared_ptr<PhoneSerialSource> source, Completer<std::optional<QString>> done)
{
    std::optional<QString> serial;
    try {
        serial = co_await source->detect();
    } catch (...) {
        Log::w(u"auth"_s, u"work-phone serial unavailable error="_s + currentExceptionTypeName());
    }
    // Runs after a failed detection too, with no serial; otherwise the callers waiting on the
    // shared future would not resume.
    done.complete(serial);
}

LoginResult readAnswer(const HttpResponse& response, const QString& gatewayUrl)
{
    const auto answer = json::parseJson(response.body);
    // The body is examined before the status, so an error page that is not JSON is reported as
    // "not an object" whatever its status.
    if (!answer || !answer->is_object())
        throw FormatError(u"answer is not an object"_s);
    if (response.status != 200)
        throw FormatError(u"status is not 200"_s);
    if (json::requireInt(*answer, "code") != 0)
        throw FormatError(u"code is not 0"_s);
    const Json& data = json::requireObject(*answer, "data");
    LoginResult result = LoginResult::v2(json::requireString(data, "app_session", u"data"),
        gatewayUrl, json::requireObject(data, "me", u"data"));
    // A well-formed answer with code 0 still fails here when its principal is of another type.
    if (result.me.principal.principalType != u"staff"_s)
        throw FormatError(u"identity is not staff"_s);
    return result;
}

} // namespace

QString InternalWorkPhoneLogin::failureText()
{
    return u"工作机快捷登录失败，请确认设备已绑定在职员工并检查网络，或使用手机号登录"_s;
}

// A null `serials` becomes the source that finds nothing and a null `http` a new client, so the
// methods use both without a check.
InternalWorkPhoneLogin::InternalWorkPhoneLogin(QString gatewayUrl, QStringList allowedGateways,
    std::shared_ptr<PhoneSerialSource> serials, std::shared_ptr<HttpClient> http)
    : m_gatewayUrl(std::move(gatewayUrl))
    , m_allowedGateways(std::move(allowedGateways))
    , m_serials(serials ? std::move(serials) : std::make_shared<NoPhoneSerialSource>())
    , m_http(http ? std::move(http) : std::make_shared<HttpClient>())
    , m_requests(std::make_unique<RequestScope>())
{
}

std::unique_ptr<InternalWorkPhoneLogin> InternalWorkPhoneLogin::forDesktop()
{
    return std::make_unique<InternalWorkPhoneLogin>(AuthBuildSettings::crmGatewayUrl(),
        AuthBuildSettings::allowedCrmGateways(), std::make_shared<NoPhoneSerialSource>());
}

InternalWorkPhoneLogin::~InternalWorkPhoneLogin() = default;

Task<std::optional<QString>> InternalWorkPhoneLogin::phoneSn()
{
    // The future is stored before the task is spawned, so a call that arrives during detection
    // waits for the same result. A failed detection is kept as "none" and not tried again.
    if (!m_serial) {
        Completer<std::optional<QString>> done;
        m_serial = done.future();
        spawn(detectInto(m_serials, done));
    }
    // The local copy keeps the future alive through the wait even if the object, and m_serial with
    // it, is destroyed meanwhile.
    const auto serial = *m_serial;
    co_return co_await serial;
}

// Nothing below touches the object after its first wait: a call may outlive it.
Task<std::optional<LoginResult>> InternalWorkPhoneLogin::login()
{
    const QString gatewayUrl = m_gatewayUrl;
    const bool allowed = m_allowedGateways.contains(gatewayUrl);
    const auto http = m_http;
    // The QPointer becomes null once the scope is destroyed with the object, which is how the code
    // after the wait notices that.
    const QPointer<RequestScope> scope = m_requests.get();

    const auto serial = co_await phoneSn();
    // Leaves before the gateway check, so a gateway that is not allowed is no error on a device
    // without a serial.
    if (!serial)
        co_return std::nullopt;
    try {
        // Thrown inside the try block so that the caller gets the same exception as for a network
        // failure.
        if (!allowed)
            throw StateError(u"gateway not allowed"_s);
        if (!scope)
            throw StateError(u"client gone"_s);
        Json params = Json::object();
        params["phone_sn"] = json::fromQString(*serial);
        HttpRequest request = gatewayActionRequest(QUrl(gatewayUrl, QUrl::StrictMode),
            u"obn-vantor-auth-workPhoneLogin"_s, params, kTimeoutMs);
        const HttpResponse response
            = co_await sendBounded(http, std::move(request), kMaxAnswerBytes, scope.data());
        co_return readAnswer(response, gatewayUrl);
    } catch (...) {
        Log::w(u"auth"_s, u"work-phone login failed error="_s + currentExceptionTypeName());
        throw BusinessAuthException(BusinessAuthErrorKind::Unavailable, failureText());
    }
}

} // namespace pelican
