#pragma once

#include "auth/tokens/service_token_cache.h"
#include "core/http_client.h"
#include "net/im/im_client.h"
#include "support/fake_http_server.h"

#include <memory>

namespace pelican::test {

/// An IM request core with a fixed bearer token over a fake server whose IM base is "/im".
struct ImBearerTestClient {
    FakeHttpServer server;
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    std::shared_ptr<ServiceTokenCache> tokens
        = std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
              co_return ServiceToken { QStringLiteral("tok"), audience, 3600, {} };
          });
    std::shared_ptr<ImClient> core = ImClient::bearer(
        server.url(QStringLiteral("/im")).toString(), std::nullopt, tokens, http);
};

} // namespace pelican::test
