/*
 * Describes a failed customer API call by kind, code and msgId, and translates it for the sign-in
 * screen. The exception's own message is the technical form; only toSignInFailure produces a text
 * for the person.
 */
#include "auth/signin/customer_api_exception.h"

#include "auth/signin/business_auth_exception.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Serves as both the base class message and toString, so the two agree. Absent values print as
// "null".
QString customerApiText(
    CustomerApiFailureKind kind, std::optional<int> code, const std::optional<QString>& msgId)
{
    // The msgId is a server code name, never a secret.
    return u"CustomerApiException(kind: "_s + toString(kind) + u", code: "_s
        + (code ? QString::number(*code) : u"null"_s) + u", msgId: "_s + msgId.value_or(u"null"_s)
        + u')';
}

} // namespace

QString toString(CustomerApiFailureKind kind)
{
    switch (kind) {
    case CustomerApiFailureKind::InvalidInput:
        return u"CustomerApiFailureKind.invalidInput"_s;
    case CustomerApiFailureKind::Unauthorized:
        return u"CustomerApiFailureKind.unauthorized"_s;
    case CustomerApiFailureKind::Forbidden:
        return u"CustomerApiFailureKind.forbidden"_s;
    case CustomerApiFailureKind::UnsupportedBusinessProduct:
        return u"CustomerApiFailureKind.unsupportedBusinessProduct"_s;
    case CustomerApiFailureKind::RateLimited:
        return u"CustomerApiFailureKind.rateLimited"_s;
    case CustomerApiFailureKind::Unavailable:
        return u"CustomerApiFailureKind.unavailable"_s;
    case CustomerApiFailureKind::BadResponse:
        return u"CustomerApiFailureKind.badResponse"_s;
    }
    return QString();
}

// The base is initialised before the members, so the text is built while `msgId` still holds its
// value; the move into m_msgId comes last.
CustomerApiException::CustomerApiException(
    CustomerApiFailureKind kind, std::optional<int> code, std::optional<QString> msgId)
    : DomainException(customerApiText(kind, code, msgId))
    , m_kind(kind)
    , m_code(code)
    , m_msgId(std::move(msgId))
{
}

QString CustomerApiException::toString() const { return customerApiText(m_kind, m_code, m_msgId); }

// Status numbers are chosen here by kind. The server's own code and msgId are not passed on.
BusinessAuthException CustomerApiException::toSignInFailure() const
{
    using Kind = BusinessAuthErrorKind;
    // Tested before the kind, so this msgId wins whatever the kind is. An absent msgId compares
    // unequal and goes on to the switch.
    if (m_msgId == u"pelican_no_available_enterprise"_s)
        return { Kind::Unavailable, u"当前手机号关联的企业均暂不可用，请确认账套和员工授权后重试"_s,
            503 };
    switch (m_kind) {
    case CustomerApiFailureKind::InvalidInput:
        return { Kind::InvalidInput, u"请检查手机号和验证码"_s, 400 };
    case CustomerApiFailureKind::Unauthorized:
        return { Kind::Unauthorized, u"验证码不正确或已过期"_s, 401 };
    case CustomerApiFailureKind::RateLimited:
        return { Kind::RateLimited, u"操作频繁，请稍后重试"_s, 429 };
    case CustomerApiFailureKind::UnsupportedBusinessProduct:
    case CustomerApiFailureKind::Forbidden:
        // Shares the Unauthorized kind with a wrong code; the text and 403 instead of 401 tell
        // them apart.
        return { Kind::Unauthorized, u"该账号不是桦树日记或黑貂批发版账号，不能登录鹈鹕"_s, 403 };
    case CustomerApiFailureKind::BadResponse:
        return { Kind::BadResponse, u"登录服务返回数据异常，请稍后重试"_s, 502 };
    case CustomerApiFailureKind::Unavailable:
        break;
    }
    // Serves Unavailable and any value outside the enum.
    return { Kind::Unavailable, u"登录失败，请检查网络后重试"_s, 503 };
}

} // namespace pelican
