/*
 * Puts input checks and texts for the person around the Sable user-centre client: each call is
 * checked locally, forwarded, and its SableConfcException translated by mapFailure(). When login()
 * returns account sets, the caller passes that outcome and the chosen set to selectTenant(), which
 * returns an outcome with the new session. Nothing is remembered between the two calls; the
 * outcome carries the session.
 */
#include "auth/signin/sable_business_auth_client.h"

#include "auth/signin/business_auth_exception.h"
#include "auth/identity/business_session_text.h"
#include "auth/signin/sable_confc_api.h"
#include "auth/signin/sable_confc_exception.h"
#include "core/text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// The code 400 is set locally, without a request; the kind is the same as when the user centre
// refuses the parameters.
void checkSableMobile(const QString& mobile)
{
    if (!business_session_text::isMobileNumber(mobile))
        throw BusinessAuthException(
            BusinessAuthErrorKind::InvalidInput, u"请输入正确的手机号"_s, 400);
}

} // namespace

SableBusinessAuthClient::SableBusinessAuthClient(std::shared_ptr<SableConfcApi> api)
    : m_api(std::move(api))
{
}

BusinessAuthException SableBusinessAuthClient::mapFailure(const SableConfcException& error)
{
    switch (error.kind()) {
    case SableConfcFailureKind::InvalidInput:
        return { BusinessAuthErrorKind::InvalidInput, u"请求参数有误"_s, error.code() };
    case SableConfcFailureKind::Unauthorized:
        return { BusinessAuthErrorKind::Unauthorized, u"验证码不正确或已过期"_s, error.code() };
    case SableConfcFailureKind::RateLimited:
        return { BusinessAuthErrorKind::RateLimited, u"操作太频繁，请稍后再试"_s, error.code() };
    case SableConfcFailureKind::Unavailable:
        // Leaves the switch for the return below, which also serves a value outside the
        // enumerators.
        break;
    case SableConfcFailureKind::BadResponse:
        return { BusinessAuthErrorKind::BadResponse, u"服务返回数据异常，请稍后再试"_s,
            error.code() };
    }
    return { BusinessAuthErrorKind::Unavailable, u"黑貂服务暂不可用，请稍后再试"_s, error.code() };
}

Task<> SableBusinessAuthClient::sendCaptcha(QString mobile)
{
    checkSableMobile(mobile);
    // The local copy keeps the API client alive until the call ends, even if this object is
    // destroyed during the wait.
    const auto api = m_api;
    try {
        co_await api->sendCaptcha(mobile);
    } catch (const SableConfcException& error) {
        // Only SableConfcException is translated; any other exception passes through unchanged.
        throw mapFailure(error);
    }
}

Task<BusinessLoginOutcome> SableBusinessAuthClient::login(QString mobile, QString captcha)
{
    checkSableMobile(mobile);
    // Only an entirely blank code is refused; any other goes on as typed, surrounding blanks
    // included.
    if (isUnicodeBlank(captcha))
        throw BusinessAuthException(BusinessAuthErrorKind::InvalidInput, u"请输入验证码"_s, 400);
    const auto api = m_api;
    try {
        SableLoginExchange exchange = co_await api->login(mobile, captcha);
        co_return BusinessLoginOutcome(SableBusinessLoginOutcome(
            std::move(exchange.session), std::move(exchange.accessibleTenants)));
    } catch (const SableConfcException& error) {
        throw mapFailure(error);
    }
}

Task<SableBusinessLoginOutcome> SableBusinessAuthClient::selectTenant(
    SableBusinessLoginOutcome outcome, SableAccessibleTenant tenant)
{
    // Sets are compared by bizUnitId alone, and the caller's `tenant`, not the matching candidate,
    // is sent on. An outcome without account sets therefore refuses every tenant.
    bool offered = false;
    for (const SableAccessibleTenant& candidate : outcome.accessibleTenants)
        offered = offered || candidate.bizUnitId == tenant.bizUnitId;
    if (!offered)
        throw BusinessAuthException(BusinessAuthErrorKind::InvalidInput, u"请选择有效账套"_s, 400);
    const auto api = m_api;
    try {
        SableBusinessSession session = co_await api->regenerateSession(outcome.session, tenant);
        co_return SableBusinessLoginOutcome(std::move(session));
    } catch (const SableConfcException& error) {
        throw mapFailure(error);
    }
}

} // namespace pelican
