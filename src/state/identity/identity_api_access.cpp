/*
 * Reaches the identity service for a stored session by building a new client from that session for
 * each call or token cache, all over the same HTTP client.
 */
#include "state/identity/identity_api_access.h"

#include "auth/tokens/service_token_cache.h"
#include "auth/tokens/service_token_scopes.h"
#include "auth/signin/vantor_identity_api.h"
#include "core/http_client.h"

namespace pelican {

IdentityApiAccess::~IdentityApiAccess() = default;

VantorIdentityApiAccess::VantorIdentityApiAccess(std::shared_ptr<HttpClient> http)
    : m_http(std::move(http))
{
}

// Takes the session by value, so the coroutine frame holds its own copy.
Task<Me> VantorIdentityApiAccess::me(StoredAppSession session)
{
    // The client lives as long as its one call.
    const auto api = std::make_shared<VantorIdentityApi>(
        session.appSession, session.identityApiUrl, m_http);
    co_return co_await api->me();
}

std::shared_ptr<ServiceTokenCache> VantorIdentityApiAccess::tokenCacheFor(
    const StoredAppSession& session)
{
    return sharedServiceTokenCache(
        std::make_shared<VantorIdentityApi>(session.appSession, session.identityApiUrl, m_http),
        session.me);
}

} // namespace pelican
