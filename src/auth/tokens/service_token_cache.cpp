/*
 * Keeps one token per audience and runs the exchanges that fill the gaps. tokenFor() answers from
 * m_tokens, joins a running flight or starts runExchange(), whose outcome reaches the waiters
 * through the flight's completer: an entry, a failure, or none when the flight's generation or the
 * cache has ended. invalidateAll() and clear() raise the generation, which makes older exchanges
 * worthless without stopping them. After a wait the life token must be tested before a member is
 * touched, because the cache may have been destroyed.
 */
#include "auth/tokens/service_token_cache.h"

#include "core/clock.h"
#include "core/deferred.h"
#include "core/spawn.h"
#include "core/text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

constexpr qint64 kMicrosPerSecond = 1000000;

void checkAudience(const QString& audience)
{
    bool ok = !audience.isEmpty();
    for (char32_t c : audience.toUcs4())
        ok = ok && !isUnicodeWhiteSpace(c);
    if (!ok)
        throw ArgumentError(u"audience"_s, u"must be one non-empty token"_s, audience);
}

} // namespace

ServiceTokenCacheClearedException::ServiceTokenCacheClearedException()
    : DomainException(QString())
{
}

QString ServiceTokenCacheClearedException::toString() const
{
    return u"ServiceTokenCacheClearedException()"_s;
}

ServiceTokenCacheInvalidatedException::ServiceTokenCacheInvalidatedException()
    : DomainException(QString())
{
}

QString ServiceTokenCacheInvalidatedException::toString() const
{
    return u"ServiceTokenCacheInvalidatedException()"_s;
}

ServiceTokenCache::ServiceTokenCache(Exchange exchange)
    : m_exchange(std::move(exchange))
{
}

ServiceTokenCache::~ServiceTokenCache()
{
    // Comes first, so that coroutines resuming later find the cache dead and leave its members
    // alone.
    m_life.kill();
    // Waiters resume on the next loop turn, never inside this destructor.
    for (auto& [audience, flight] : m_flights)
        runDeferred([result = flight->result]() mutable { result.complete(std::nullopt); });
}

void ServiceTokenCache::throwEnded() const
{
    // The cleared flag is tested first because clear() raises the generation as well.
    if (m_cleared)
        throw ServiceTokenCacheClearedException();
    throw ServiceTokenCacheInvalidatedException();
}

Task<ServiceToken> ServiceTokenCache::tokenFor(QString audience)
{
    checkAudience(audience);
    if (m_cleared)
        throw ServiceTokenCacheClearedException();

    // Both are taken before the wait: the generation to notice an invalidation, the time as the
    // start of the token's lifetime.
    const quint64 generation = m_generation;
    const qint64 now = clock().nowMicros();
    const qint64 margin
        = std::chrono::duration_cast<std::chrono::microseconds>(kRefreshMargin).count();
    // The comparison is strict: with exactly 60 s left a new exchange starts, with 61 s the token
    // is reused.
    if (auto it = m_tokens.find(audience);
        it != m_tokens.end() && it->second.expiresAtMicros > now + margin) {
        // A copy: co_return moves from what it names, which would empty the kept one.
        ServiceToken kept = it->second.token;
        co_return kept;
    }

    SharedFuture<std::optional<CacheEntry>> pending;
    if (auto it = m_flights.find(audience);
        it != m_flights.end() && it->second->generation == generation) {
        pending = it->second->result.future();
    } else {
        auto flight = std::make_shared<Flight>();
        flight->generation = generation;
        // Registered before the exchange is spawned, so that dropFlight() finds it even if the
        // exchange ends at once.
        m_flights[audience] = flight;
        pending = flight->result.future();
        spawn(runExchange(audience, flight, now));
    }

    const auto life = m_life.token();
    std::optional<CacheEntry> entry;
    bool failed = false;
    try {
        entry = co_await pending;
    } catch (...) {
        failed = true;
    }
    if (!life)
        throw ServiceTokenCacheClearedException();
    // Awaiting the same future again rethrows its stored failure. If the generation has moved on,
    // the caller learns that instead.
    if (failed) {
        // Every caller of one shared exchange sees its one failure while the generation holds.
        if (m_generation == generation)
            co_await pending;
        throwEnded();
    }
    // An entry alone is not enough, since the cache may be invalidated between the completion and
    // this resumption.
    if (!m_cleared && m_generation == generation && entry)
        co_return entry->token;
    throwEnded();
}

// Each path must complete or fail the flight, or its waiters would hang.
Task<> ServiceTokenCache::runExchange(
    QString audience, std::shared_ptr<Flight> flight, qint64 requestMicros)
{
    const auto life = m_life.token();
    // The exchange's callable (and what it captured) lives as long as this call, not only as
    // long as the cache: a sign-out may destroy the cache while the exchange runs.
    const Exchange exchange = m_exchange;
    try {
        ServiceToken token = co_await exchange(audience);
        if (!life) {
            flight->result.complete(std::nullopt);
            co_return;
        }
        // A token from an ended generation must not enter the cache.
        if (m_generation != flight->generation) {
            dropFlight(audience, flight);
            flight->result.complete(std::nullopt);
            co_return;
        }
        // This throw and the next land in the catch below, which fails the flight for all its
        // waiters.
        if (token.audience != audience)
            throw StateError(u"service token audience mismatch"_s);
        if (token.expiresIn < 1)
            throw StateError(u"service token expiry must be positive"_s);
        // The lifetime counts from before the request, so the time spent on the exchange shortens
        // it: asked at 1000 s with 300 s to live, the token expires at 1300 s and is reused until
        // just before 1240 s.
        CacheEntry entry { token, requestMicros + token.expiresIn * kMicrosPerSecond };
        m_tokens[audience] = entry;
        dropFlight(audience, flight);
        flight->result.complete(std::move(entry));
    } catch (...) {
        if (life) {
            dropFlight(audience, flight);
            if (m_generation == flight->generation) {
                flight->result.fail(std::current_exception());
                co_return;
            }
        }
        flight->result.complete(std::nullopt);
    }
}

void ServiceTokenCache::dropFlight(const QString& audience, const std::shared_ptr<Flight>& flight)
{
    // Compares the flight itself, so that a late exchange cannot remove a newer flight of the same
    // audience.
    if (auto it = m_flights.find(audience); it != m_flights.end() && it->second == flight)
        m_flights.erase(it);
}

std::optional<ServiceToken> ServiceTokenCache::currentToken(
    const QString& audience, std::chrono::milliseconds minimumRemaining) const
{
    if (minimumRemaining.count() < 0)
        throw ArgumentError(u"minimumRemaining"_s, u"must not be negative"_s,
            QString::number(minimumRemaining.count()) + u"ms"_s);
    checkAudience(audience);
    if (m_cleared)
        return std::nullopt;
    const auto it = m_tokens.find(audience);
    const qint64 needed = clock().nowMicros()
        + std::chrono::duration_cast<std::chrono::microseconds>(minimumRemaining).count();
    // With a minimum of zero, a token that expires right now already counts as gone.
    if (it == m_tokens.end() || it->second.expiresAtMicros <= needed)
        return std::nullopt;
    return it->second.token;
}

void ServiceTokenCache::invalidateIfCurrent(const QString& audience, const QString& accessToken)
{
    // Comparing the token keeps a late 401 for an old token from discarding its replacement.
    if (auto it = m_tokens.find(audience);
        it != m_tokens.end() && it->second.token.accessToken == accessToken)
        m_tokens.erase(it);
}

// Reports the stored expiry even if it has passed; only currentToken() and tokenFor() compare it
// with the clock.
std::optional<qint64> ServiceTokenCache::expiresAtFor(const QString& audience) const
{
    if (m_cleared)
        return std::nullopt;
    const auto it = m_tokens.find(audience);
    if (it == m_tokens.end())
        return std::nullopt;
    return it->second.expiresAtMicros;
}

void ServiceTokenCache::invalidateAll()
{
    if (m_cleared)
        return;
    ++m_generation;
    m_tokens.clear();
    // The exchanges still hold their flights and complete them with none, so the waiters fail with
    // the invalidated exception.
    m_flights.clear();
}

void ServiceTokenCache::clear()
{
    if (m_cleared)
        return;
    // Never reset, so later tokenFor() calls fail and waiters get the cleared exception.
    m_cleared = true;
    ++m_generation;
    m_tokens.clear();
    m_flights.clear();
}

} // namespace pelican
