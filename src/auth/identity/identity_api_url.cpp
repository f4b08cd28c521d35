/*
 * Tests whether a text can serve as an identity service address; the text is taken as given, and
 * LoginResult::v2 trims it before calling.
 */
#include "auth/identity/identity_api_url.h"

#include "core/uri.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

bool isIdentityApiUrl(const QString& text)
{
    const auto uri = Uri::tryParse(text);
    if (!uri)
        return false;
    const QString scheme = uri->scheme();
    return (scheme == u"https"_s || scheme == u"http"_s) && !uri->host().isEmpty()
        && uri->path().endsWith(u"/api.do"_s) && uri->userInfo().isEmpty() && !uri->hasQuery()
        && !uri->hasFragment();
}

} // namespace pelican
