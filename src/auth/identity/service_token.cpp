/*
 * Formats a token for diagnostics, giving the number of scopes instead of their names and a
 * placeholder for the token.
 */
#include "auth/identity/service_token.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

QString ServiceToken::toString() const
{
    return u"ServiceToken(audience: "_s + audience + u", expiresIn: "_s + QString::number(expiresIn)
        + u", scopes: "_s + QString::number(scopes.size()) + u", accessToken: <redacted>)"_s;
}

} // namespace pelican
