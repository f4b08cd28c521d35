/*
 * Adapts AuthApi to the common sign-in contract. Calls are passed on unchanged, and an
 * AuthException comes back as a BusinessAuthException with the same text and status, its kind
 * chosen by crmKindOf.
 */
#include "auth/signin/crm_business_auth_client.h"

#include "auth/signin/auth_api.h"
#include "auth/signin/auth_exception.h"
#include "auth/signin/business_auth_exception.h"
#include "core/errors.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Also compared with incoming failure texts in crmKindOf, so changing it changes how a 502 is
// classified.
const QString kCrmBadAnswerText = u"服务返回数据异常，请稍后再试"_s;

BusinessAuthErrorKind crmKindOf(int status, const QString& text)
{
    if (status == 0)
        return BusinessAuthErrorKind::Unavailable;
    if (status == 400)
        return BusinessAuthErrorKind::InvalidInput;
    if (status == 401 || status == 403)
        return BusinessAuthErrorKind::Unauthorized;
    if (status == 429)
        return BusinessAuthErrorKind::RateLimited;
    // Separates a 502 for unreadable data from other 502s, which fall through to Unavailable.
    if (status == 502 && text == kCrmBadAnswerText)
        return BusinessAuthErrorKind::BadResponse;
    // Of the remaining statuses, 404 becomes BadResponse and 503 Unavailable.
    return status < 500 ? BusinessAuthErrorKind::BadResponse : BusinessAuthErrorKind::Unavailable;
}

} // namespace

CrmBusinessAuthClient::CrmBusinessAuthClient(std::shared_ptr<AuthApi> api)
    : m_api(std::move(api))
{
}

BusinessAuthException CrmBusinessAuthClient::mapFailure(const AuthException& error)
{
    return BusinessAuthException(
        crmKindOf(error.statusCode(), error.message()), error.message(), error.statusCode());
}

Task<> CrmBusinessAuthClient::sendCaptcha(QString mobile)
{
    // The local copy keeps the API alive across the co_await, even if this client is destroyed
    // meanwhile.
    const auto api = m_api;
    try {
        co_await api->sendCaptcha(mobile);
    } catch (const AuthException& error) {
        throw mapFailure(error);
    }
}

Task<BusinessLoginOutcome> CrmBusinessAuthClient::login(QString mobile, QString captcha)
{
    const auto api = m_api;
    try {
        LoginResult result = co_await api->login(mobile, captcha);
        co_return BusinessLoginOutcome(CrmBusinessLoginOutcome(std::move(result)));
    } catch (const AuthException& error) {
        throw mapFailure(error);
    } catch (const FormatError&) {
        // A FormatError has no status of its own, so 502 is supplied.
        throw BusinessAuthException(BusinessAuthErrorKind::BadResponse, kCrmBadAnswerText, 502);
    }
}

} // namespace pelican
