#pragma once

#include <QString>

namespace pelican {

/// True for an absolute "http" or "https" address with a host, no user info, no query and no
/// fragment, whose path ends with "/api.do" (the identity gateway of a CRM session).
bool isIdentityApiUrl(const QString& text);

} // namespace pelican
