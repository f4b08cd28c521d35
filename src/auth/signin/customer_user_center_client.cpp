/*
 * Turns each user-centre operation into one posted action, and its answer into a record or a
 * `CustomerApiException`. A public method checks its input where it has rules, builds the params
 * and a `ConfcCall` over the shared URL, HTTP client and request scope, and awaits
 * `customerAction`. That helper tests transport, HTTP status and envelope in this order and hands
 * back the bare `data`. The decode helpers then read sessions, tenants or shops from it. No
 * session is kept between calls, so the caller passes one in each time.
 */
#include "auth/signin/customer_user_center_client.h"

#include "auth/identity/business_session_text.h"
#include "auth/signin/confc_envelope.h"
#include "auth/signin/customer_api_exception.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/request_scope.h"
#include "core/text.h"
#include "log/log.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

constexpr auto kCustomerProduct = "pelican";

// The first match decides: the exact `msgId` values come before the word search in `probe`, and
// the searches run from top to bottom. A probe holding both "session" and "rate" therefore gives
// `Unauthorized`, not `RateLimited`. Reordering the tests changes the kind for such texts.
CustomerApiFailureKind customerKindOf(const std::optional<QString>& msgId, const QString& probe)
{
    if (msgId == u"pelican_no_business_enterprise"_s)
        return CustomerApiFailureKind::UnsupportedBusinessProduct;
    if (msgId == u"gateway_sessionid_illegal"_s)
        return CustomerApiFailureKind::Unauthorized;
    if (msgId == u"external_app_request_invalid"_s)
        return CustomerApiFailureKind::InvalidInput;
    const auto has = [&probe](const char16_t* word) { return probe.contains(QStringView(word)); };
    if (has(u"forbidden") || has(u"无权") || has(u"not_admin"))
        return CustomerApiFailureKind::Forbidden;
    // Captcha failures share a kind with a lost session, so callers can't tell the two apart by
    // kind alone; `msgId` is kept in the exception for that.
    if (has(u"session") || has(u"未登录") || has(u"captcha") || has(u"验证码"))
        return CustomerApiFailureKind::Unauthorized;
    if (has(u"频繁") || has(u"rate"))
        return CustomerApiFailureKind::RateLimited;
    if (has(u"参数"))
        return CustomerApiFailureKind::InvalidInput;
    // A refusal that matches no rule still has to be some failure, and it ends up as the same kind
    // as a missing answer.
    return CustomerApiFailureKind::Unavailable;
}

// Being `[[noreturn]]` lets the decode helpers end in a catch block without a return value.
[[noreturn]] void customerBad() { throw CustomerApiException(CustomerApiFailureKind::BadResponse); }

void checkCustomerMobile(const QString& mobile)
{
    if (!business_session_text::isMobileNumber(mobile))
        throw CustomerApiException(CustomerApiFailureKind::InvalidInput);
}

Json sessionParams(const CustomerSession& session)
{
    Json params = Json::object();
    params["sessionId"] = json::fromQString(session.sessionId);
    return params;
}

// The parameters are taken by value because the coroutine frame must own them while the post is
// suspended; references could dangle by then.
Task<Json> customerAction(ConfcCall call, QString action, Json params, bool allowEmptyData)
{
    const auto answer = co_await confcPostOrNone(std::move(call), action, std::move(params));
    // Without an answer there is no status to report, so `code` stays empty here, unlike in the
    // status check below.
    if (!answer)
        throw CustomerApiException(CustomerApiFailureKind::Unavailable);
    const ConfcHttpResponse& response = *answer;
    // The status goes along as `code`: 429 gives `RateLimited` with 429, while 503 gives
    // `Unavailable` with 503. The body of such an answer is not read.
    if (response.statusCode < 200 || response.statusCode > 299)
        throw CustomerApiException(response.statusCode == 429 ? CustomerApiFailureKind::RateLimited
                                                              : CustomerApiFailureKind::Unavailable,
            response.statusCode);
    const auto envelope = json::parseJsonText(response.body);
    if (!envelope || !envelope->is_object())
        customerBad();
    // A 2xx answer can still carry a refusal. Here `code` is the envelope's own number, not the
    // HTTP status.
    if (!confc_envelope::isSuccess(*envelope)) {
        const auto msgId = confc_envelope::msgId(*envelope);
        throw CustomerApiException(customerKindOf(msgId, confc_envelope::probeText(*envelope)),
            confc_envelope::code(*envelope), msgId);
    }
    const auto data = envelope->find("data");
    // An absent `data` and a null one count as the same. With `allowEmptyData` they become an
    // empty object, which suits `sendCaptcha` and `logout` since both ignore the result; for calls
    // that need a record they are `BadResponse`.
    if (data == envelope->end() || data->is_null()) {
        if (!allowEmptyData)
            customerBad();
        co_return Json::object();
    }
    co_return *data;
}

// Plain functions, not lambdas handed to a helper: GCC 12 mishandles lambda temporaries in
// coroutine bodies. Format errors of the records are `badResponse`.
CustomerSession decodeCustomerSession(const Json& data)
{
    // Only `FormatError` is translated, so callers see one exception type for a malformed record;
    // other exceptions pass through unchanged.
    try {
        return CustomerSession::fromJson(data);
    } catch (const FormatError&) {
        customerBad();
    }
}

QList<CustomerTenant> decodeCustomerTenants(const Json& data)
{
    try {
        return CustomerTenant::decodeAccessible(data);
    } catch (const FormatError&) {
        customerBad();
    }
}

QList<CustomerShop> decodeCustomerShops(const Json& data)
{
    try {
        return CustomerShop::decodeList(data);
    } catch (const FormatError&) {
        customerBad();
    }
}

} // namespace

// The parts are joined without a separator, so `baseUrl` must bring its final slash. A null `http`
// is replaced by a client of its own.
CustomerUserCenterClient::CustomerUserCenterClient(
    QString baseUrl, std::shared_ptr<HttpClient> http)
    : m_url(baseUrl + u"api.do"_s, QUrl::StrictMode)
    , m_http(http ? std::move(http) : std::make_shared<HttpClient>())
    , m_requests(std::make_unique<RequestScope>())
{
}

// Defined here because `RequestScope` is only forward-declared in the header and `unique_ptr`
// needs the full type to delete it. Members die in reverse order, so the request scope goes before
// the HTTP client reference.
CustomerUserCenterClient::~CustomerUserCenterClient() = default;

Task<> CustomerUserCenterClient::sendCaptcha(QString mobile)
{
    checkCustomerMobile(mobile);
    Json params = Json::object();
    params["mobile"] = json::fromQString(mobile);
    params["productCode"] = kCustomerProduct;
    // Named: GCC 12 mishandles a braced temporary inside a co_await expression.
    const ConfcCall call { m_http, m_url, m_requests.get() };
    co_await customerAction(
        call, u"obn-confc-obnSmsCaptcha-sendCaptcha"_s, std::move(params), true);
}

Task<CustomerSession> CustomerUserCenterClient::login(QString mobile, QString captcha)
{
    checkCustomerMobile(mobile);
    // The blank test only refuses; it doesn't trim, so spaces around a code are sent along.
    if (isUnicodeBlank(captcha))
        throw CustomerApiException(CustomerApiFailureKind::InvalidInput);
    Json params = Json::object();
    params["saasId"] = "29";
    params["code"] = json::fromQString(mobile);
    params["captcha"] = json::fromQString(captcha);
    params["productCode"] = kCustomerProduct;
    const ConfcCall call { m_http, m_url, m_requests.get() };
    const Json data = co_await customerAction(
        call, u"obn-confc-obnUserAuthc-userCaptchaLogin"_s, std::move(params), false);
    co_return decodeCustomerSession(data);
}

Task<QList<CustomerTenant>> CustomerUserCenterClient::accessibleTenants(CustomerSession session)
{
    const ConfcCall call { m_http, m_url, m_requests.get() };
    Json params = sessionParams(session);
    const Json data = co_await customerAction(
        call, u"obn-confc-obnUserTenant-findAccessibleTenantsBySaas"_s, std::move(params), false);
    co_return decodeCustomerTenants(data);
}

Task<CustomerSession> CustomerUserCenterClient::selectTenant(
    CustomerSession session, qint64 tenantId)
{
    if (tenantId < 1)
        throw CustomerApiException(CustomerApiFailureKind::InvalidInput);
    Json params = sessionParams(session);
    // The id is sent as text: 42 becomes "42".
    params["tenantId"] = json::toStd(QString::number(tenantId));
    const ConfcCall call { m_http, m_url, m_requests.get() };
    const Json data = co_await customerAction(
        call, u"obn-confc-obnAuthc-selectTenant"_s, std::move(params), false);
    const CustomerSession selected = decodeCustomerSession(data);
    // The answer must be for the same person and for the tenant asked for. If tenant 9 was
    // requested and the session names tenant 7, it is refused as `BadResponse` instead of being
    // used for the wrong tenant.
    if (selected.guid != session.guid || selected.tenantId != tenantId)
        customerBad();
    co_return selected;
}

Task<> CustomerUserCenterClient::logout(CustomerSession session)
{
    const ConfcCall call { m_http, m_url, m_requests.get() };
    Json params = sessionParams(session);
    co_await customerAction(call, u"obn-confc-obnAuthc-logout"_s, std::move(params), true);
}

Task<QList<CustomerShop>> CustomerUserCenterClient::currentUserShops(CustomerSession session)
{
    const ConfcCall call { m_http, m_url, m_requests.get() };
    Json params = sessionParams(session);
    const Json data = co_await customerAction(
        call, u"obn-confc-obnSaasStaff-findCurrentUserShops"_s, std::move(params), false);
    co_return decodeCustomerShops(data);
}

} // namespace pelican
