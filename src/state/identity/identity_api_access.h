#pragma once

#include "auth/identity/me.h"
#include "auth/identity/stored_app_session.h"
#include "core/task.h"

#include <memory>

namespace pelican {

class HttpClient;
class ServiceTokenCache;

/// The identity service as the identity coordinator reaches it for one stored session.
class IdentityApiAccess {
public:
    virtual ~IdentityApiAccess();

    /// Who the session belongs to now; fails with `IdentityApiException`.
    virtual Task<Me> me(StoredAppSession session) = 0;
    /// A new token cache whose exchanges use the session, for its person.
    virtual std::shared_ptr<ServiceTokenCache> tokenCacheFor(const StoredAppSession& session) = 0;
};

/// The production access: one `VantorIdentityApi` per call (for `me`) and per token cache.
class VantorIdentityApiAccess final : public IdentityApiAccess {
public:
    explicit VantorIdentityApiAccess(std::shared_ptr<HttpClient> http = nullptr);

    Task<Me> me(StoredAppSession session) override;
    std::shared_ptr<ServiceTokenCache> tokenCacheFor(const StoredAppSession& session) override;

private:
    std::shared_ptr<HttpClient> m_http;
};

} // namespace pelican
