/*
 * Adapts the Birch API to the shared sign-in interface. Both login forms meet in
 * loginWithPassword, which wraps the session in the common outcome type and sends
 * BirchSimException through mapFailure. Other exceptions pass through unchanged.
 */
#include "auth/signin/birch_business_auth_client.h"

#include "auth/signin/birch_sim_api.h"
#include "auth/signin/birch_sim_exception.h"
#include "auth/signin/business_auth_exception.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

BirchBusinessAuthClient::BirchBusinessAuthClient(std::shared_ptr<BirchSimApi> api)
    : m_api(std::move(api))
{
}

BusinessAuthException BirchBusinessAuthClient::mapFailure(const BirchSimException& error)
{
    // Starting from Unavailable gives a defined result for a kind that no case covers.
    BusinessAuthErrorKind kind = BusinessAuthErrorKind::Unavailable;
    switch (error.kind()) {
    case BirchSimFailureKind::InvalidInput:
        kind = BusinessAuthErrorKind::InvalidInput;
        break;
    case BirchSimFailureKind::Unauthorized:
    // A conflict shares its kind with a refused login; the last constructor argument below is what
    // tells them apart, so callers offering a takeover must test that flag.
    case BirchSimFailureKind::SessionConflict:
        kind = BusinessAuthErrorKind::Unauthorized;
        break;
    case BirchSimFailureKind::RateLimited:
        kind = BusinessAuthErrorKind::RateLimited;
        break;
    case BirchSimFailureKind::Unavailable:
        kind = BusinessAuthErrorKind::Unavailable;
        break;
    case BirchSimFailureKind::BadResponse:
        kind = BusinessAuthErrorKind::BadResponse;
        break;
    }
    return BusinessAuthException(kind, error.message(), error.statusCode(),
        error.kind() == BirchSimFailureKind::SessionConflict);
}

Task<> BirchBusinessAuthClient::sendCaptcha(QString)
{
    throw BusinessAuthException(
        BusinessAuthErrorKind::InvalidInput, u"桦树使用账号密码登录，无需发送验证码"_s, 400);
    // Makes this function a coroutine although it is not reached, so the exception goes through
    // the Task's promise instead of leaving the call directly.
    co_return;
}

Task<BusinessLoginOutcome> BirchBusinessAuthClient::login(QString mobile, QString captcha)
{
    // The captcha argument is used as the password. Force stays off, so this path cannot request a
    // takeover.
    return loginWithPassword(std::move(mobile), std::move(captcha), false);
}

Task<BusinessLoginOutcome> BirchBusinessAuthClient::loginWithPassword(
    QString account, QString password, bool force)
{
    // The local copy keeps the API object alive through the wait, independently of this client.
    const auto api = m_api;
    try {
        BirchBusinessSession session = co_await api->login(account, password, force);
        co_return BusinessLoginOutcome(BirchBusinessLoginOutcome(std::move(session)));
    } catch (const BirchSimException& error) {
        throw mapFailure(error);
    }
}

} // namespace pelican
