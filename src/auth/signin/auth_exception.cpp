/*
 * Carries a failed sign-in call's status and shown text; toString puts both together for
 * diagnostics, while message() stays the bare text.
 */
#include "auth/signin/auth_exception.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

AuthException::AuthException(int statusCode, QString message)
    : DomainException(std::move(message))
    , m_statusCode(statusCode)
{
}

QString AuthException::toString() const
{
    return u"AuthException("_s + QString::number(m_statusCode) + u"): "_s + message();
}

} // namespace pelican
