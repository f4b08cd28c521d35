/*
 * Formats a token for diagnostics with its scopes listed by name and a placeholder for the token.
 */
#include "auth/service_token.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

QString ServiceToken::toString() const
{
    return u"ServiceToken(accessToken: <redacted>, audience: "_s + audience + u", expiresIn: "_s
        + QString::number(expiresIn) + u", scopes: ["_s + scopes.join(u", "_s) + u"])"_s;
}

} // namespace pelican
