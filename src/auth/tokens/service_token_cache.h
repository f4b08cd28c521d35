#pragma once

#include "auth/identity/service_token.h"
#include "core/completer.h"
#include "core/errors.h"
#include "core/life_guard.h"
#include "core/task.h"

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

namespace pelican {

/// `tokenFor` of a cache that was cleared for good (sign-out, identity change).
class ServiceTokenCacheClearedException : public DomainException {
public:
    ServiceTokenCacheClearedException();
    QString toString() const override;
};

/// `tokenFor` whose exchange belonged to a generation that `invalidateAll` ended.
class ServiceTokenCacheInvalidatedException : public DomainException {
public:
    ServiceTokenCacheInvalidatedException();
    QString toString() const override;
};

/// The service tokens of one signed-in identity, by audience ("room-service", "compass-hub",
/// "beacon-hub", "obn-workflow"). A token is reused while more than 60 s remain; concurrent
/// requests of one audience in one generation share a single exchange. UI thread only.
class ServiceTokenCache {
public:
    /// Exchanges the app session for a token of the audience (the identity service's call).
    using Exchange = std::function<Task<ServiceToken>(QString audience)>;

    static constexpr std::chrono::seconds kRefreshMargin { 60 };

    explicit ServiceTokenCache(Exchange exchange);
    /// Callers still waiting for an exchange fail with `ServiceTokenCacheClearedException` on the
    /// next turn of the event loop; a running exchange goes on with its own copy of `Exchange`.
    ~ServiceTokenCache();
    ServiceTokenCache(const ServiceTokenCache&) = delete;
    ServiceTokenCache& operator=(const ServiceTokenCache&) = delete;

    /// The audience's token, cached or freshly exchanged. Fails with `ArgumentError` on
    /// "audience", `ServiceTokenCacheClearedException`, `ServiceTokenCacheInvalidatedException`,
    /// `StateError` for an unusable answer, or the exchange's own failure.
    Task<ServiceToken> tokenFor(QString audience);

    /// Runs `fn` on the cached token when more than `minimumRemaining` of it is left; none
    /// otherwise. Never exchanges. `fn` may call `invalidateIfCurrent`. Throws `ArgumentError`
    /// for a negative `minimumRemaining` or a malformed audience.
    template <typename F>
    auto useCurrentToken(const QString& audience, F&& fn,
        std::chrono::milliseconds minimumRemaining = std::chrono::milliseconds::zero())
        -> std::optional<std::invoke_result_t<F, const ServiceToken&>>
    {
        auto token = currentToken(audience, minimumRemaining);
        if (!token)
            return std::nullopt;
        return std::forward<F>(fn)(*token);
    }

    /// Forgets the audience's cached token only while it still is `accessToken` (after a 401).
    void invalidateIfCurrent(const QString& audience, const QString& accessToken);
    /// Expiry of the cached token in epoch microseconds; none when cleared or not cached.
    std::optional<qint64> expiresAtFor(const QString& audience) const;
    /// Starts a new generation: forgets every token and flight (identity refresh).
    void invalidateAll();
    /// Ends the cache for good (sign-out).
    void clear();

    bool isCleared() const { return m_cleared; }
    quint64 generation() const { return m_generation; }

private:
    struct CacheEntry {
        ServiceToken token;
        qint64 expiresAtMicros = 0;
    };
    struct Flight {
        quint64 generation = 0;
        Completer<std::optional<CacheEntry>> result;
    };

    std::optional<ServiceToken> currentToken(
        const QString& audience, std::chrono::milliseconds minimumRemaining) const;
    Task<> runExchange(QString audience, std::shared_ptr<Flight> flight, qint64 requestMicros);
    void dropFlight(const QString& audience, const std::shared_ptr<Flight>& flight);
    [[noreturn]] void throwEnded() const;

    Exchange m_exchange;
    std::map<QString, CacheEntry> m_tokens;
    std::map<QString, std::shared_ptr<Flight>> m_flights;
    quint64 m_generation = 0;
    bool m_cleared = false;
    LifeGuard m_life;
};

} // namespace pelican
