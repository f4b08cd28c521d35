#pragma once

#include "auth/identity/me.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace pelican {

class ServiceTokenCache;
class VantorIdentityApi;

/// The scopes a token of `audience` is exchanged with for this identity; none when no exchange
/// is permitted: "compass-hub" needs `compass`, "room-service" needs `im` (and adds
/// "agent.visibility.manage" with `compass`), "beacon-hub" and "obn-workflow" always; any
/// other audience none.
std::optional<QStringList> serviceTokenScopesFor(const Me& me, const QString& audience);

/// A new token cache for the signed-in identity whose exchanges go to `api` with the scopes
/// of `serviceTokenScopesFor`. An audience without scopes fails with `ArgumentError` on
/// "audience" and sends nothing; failures of the exchange pass through unchanged.
std::shared_ptr<ServiceTokenCache> sharedServiceTokenCache(
    std::shared_ptr<VantorIdentityApi> api, Me me);

} // namespace pelican
