/*
 * Hands out hub tickets made from cached service tokens. Each provider is a callable that holds
 * the identity check and the shared cache; a call runs fetchHubTicket(), which awaits the token,
 * checks the identity again and pairs the token with its expiry. The two hubs differ in audience,
 * ticket type and the option to force a refresh.
 */
#include "auth/tokens/hub_ticket.h"

#include "auth/tokens/service_token_cache.h"
#include "core/errors.h"

namespace pelican {

namespace {

struct HubTicketParts {
    QString token;
    qint64 expiresAtMicros = 0;
};

Task<std::optional<HubTicketParts>> fetchHubTicket(QString audience,
    std::function<bool()> isCurrent, std::shared_ptr<ServiceTokenCache> cache, bool forceRefresh)
{
    if (!isCurrent() || !cache)
        co_return std::nullopt;
    if (forceRefresh) {
        // The callback gets a copy of the token, so erasing the cache entry inside it is fine. It
        // returns true only because useCurrentToken() needs a result to wrap.
        cache->useCurrentToken(audience, [&](const ServiceToken& t) {
            cache->invalidateIfCurrent(audience, t.accessToken);
            return true;
        });
    }
    std::optional<ServiceToken> token;
    try {
        token = co_await cache->tokenFor(audience);
    } catch (const ServiceTokenCacheClearedException&) {
        co_return std::nullopt;
    } catch (const ArgumentError& e) {
        // An ArgumentError on the audience also means that this identity may not exchange for it;
        // token then stays empty and the result is none.
        if (e.name() != u"audience")
            throw;
    }
    // The identity may have changed during the wait.
    if (!token || !isCurrent())
        co_return std::nullopt;
    const auto expiresAt = cache->expiresAtFor(audience);
    if (!expiresAt)
        co_return std::nullopt;
    co_return HubTicketParts { token->accessToken, *expiresAt };
}

Task<std::optional<HubTicket>> fetchCompassHubTicket(
    std::function<bool()> isCurrent, std::shared_ptr<ServiceTokenCache> cache)
{
    auto parts = co_await fetchHubTicket(
        QStringLiteral("compass-hub"), std::move(isCurrent), std::move(cache), false);
    if (!parts)
        co_return std::nullopt;
    co_return HubTicket { parts->token, parts->expiresAtMicros };
}

Task<std::optional<BeaconHubTicket>> fetchBeaconHubTicket(
    std::function<bool()> isCurrent, std::shared_ptr<ServiceTokenCache> cache, bool forceRefresh)
{
    auto parts = co_await fetchHubTicket(
        QStringLiteral("beacon-hub"), std::move(isCurrent), std::move(cache), forceRefresh);
    if (!parts)
        co_return std::nullopt;
    co_return BeaconHubTicket { parts->token, parts->expiresAtMicros };
}

} // namespace

HubTicketProvider compassHubTicketProvider(
    std::function<bool()> isCurrent, std::shared_ptr<ServiceTokenCache> cache)
{
    return [isCurrent = std::move(isCurrent), cache = std::move(cache)] {
        // Passes copies, so the provider can be called again and a running fetch does not depend
        // on it.
        return fetchCompassHubTicket(isCurrent, cache);
    };
}

BeaconHubTicketProvider beaconHubTicketProvider(
    std::function<bool()> isCurrent, std::shared_ptr<ServiceTokenCache> cache)
{
    return [isCurrent = std::move(isCurrent), cache = std::move(cache)](bool forceRefresh) {
        return fetchBeaconHubTicket(isCurrent, cache, forceRefresh);
    };
}

} // namespace pelican
