/*
 * Builds workbench request failures and sorts them into kinds that tell a caller whether another
 * try makes sense. The factories pair a status and a code with fixed display text, and kind()
 * works out the kind from that pair on each call, so isTransient() follows it.
 */
#include "net/workbench/sdui_request_exception.h"

namespace pelican {

using namespace Qt::StringLiterals;

SduiRequestException::SduiRequestException(int status, QString code, QString message)
    : DomainException(std::move(message))
    , m_status(status)
    , m_code(std::move(code))
{
}

SduiRequestException SduiRequestException::noToken()
{
    return SduiRequestException(401, u"no_token"_s, u"登录状态已刷新，请稍后重试。"_s);
}

SduiRequestException SduiRequestException::network()
{
    return SduiRequestException(0, u"network"_s, u"网络连接失败，请检查网络后重试。"_s);
}

SduiRequestException SduiRequestException::badResponse(int status)
{
    return SduiRequestException(status, u"bad_response"_s, u"服务返回的数据无法解析，请稍后重试。"_s);
}

SduiErrorKind SduiRequestException::kind() const
{
    // Status 0 has to be tested first, because it is also below 500 and would otherwise end as
    // Other.
    if (m_status == 0 || m_code == u"network"_s)
        return SduiErrorKind::Network;
    if (m_status == 401 || m_code == u"no_token"_s)
        return SduiErrorKind::Auth;
    // The code goes before the status range, so a 200 answer with an unreadable body is Parse, not
    // Other.
    if (m_code == u"bad_response"_s)
        return SduiErrorKind::Parse;
    if (m_status < 500)
        return SduiErrorKind::Other;
    return SduiErrorKind::Server;
}

bool SduiRequestException::isTransient() const
{
    const SduiErrorKind k = kind();
    return k == SduiErrorKind::Network || k == SduiErrorKind::Server || k == SduiErrorKind::Parse;
}

QString SduiRequestException::toString() const
{
    return u"SduiRequestException("_s + QString::number(m_status) + u'/' + m_code + u')';
}

} // namespace pelican
