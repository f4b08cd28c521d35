/*
 * Shares one upload signature, and the fetch that renews it, among the callers of get(). A fresh
 * signature comes straight from State; otherwise the caller awaits the Flight recorded there,
 * which runFetch settles and removes. When a shared fetch fails, its waiters use the owner's
 * liveness check to tell whether the failure concerns them. State has no lock, so the calls must
 * stay on one thread.
 */
#include "media/upload/vod_sign_cache.h"

#include "core/clock.h"
#include "core/completer.h"
#include "media/upload/vod_sign.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

struct VodSignCache::Flight {
    SharedFuture<QString> result;
    VodSignCache::Liveness ownerLive;

    // The check reports by throwing, so an exception of whatever type means that the owner is out.
    // Without a check the owner counts as live, and its failure goes to every waiter.
    bool isOwnerLive() const
    {
        if (!ownerLive)
            return true;
        try {
            ownerLive();
            return true;
        } catch (...) {
            return false;
        }
    }
};

struct VodSignCache::State {
    std::function<double()> wallSeconds;
    std::optional<QString> signature;
    double expiresAt = 0;
    std::shared_ptr<Flight> inflight;

    double now() const
    {
        return wallSeconds ? wallSeconds() : double(clock().nowMicros() / 1000) / 1000.0;
    }
};

QString VodSignLease::toString() const
{
    return fromCache ? u"VodSignLease(fromCache=true)"_s : u"VodSignLease(fromCache=false)"_s;
}

VodSignCache::VodSignCache(std::function<double()> wallSeconds)
    : m_state(std::make_shared<State>())
{
    m_state->wallSeconds = std::move(wallSeconds);
}

VodSignCache::~VodSignCache() = default;

void VodSignCache::invalidate()
{
    m_state->signature.reset();
    m_state->expiresAt = 0;
}

std::optional<double> VodSignCache::cachedUntil() const
{
    if (!m_state->signature)
        return std::nullopt;
    return m_state->expiresAt;
}

bool VodSignCache::isFetching() const { return m_state->inflight != nullptr; }

Task<VodSignLease> VodSignCache::get(Fetch fetch, Liveness ensureLive)
{
    // An own reference to the state, so that a cache destroyed during the await still leaves this
    // coroutine valid data.
    const std::shared_ptr<State> state = m_state;
    for (;;) {
        if (state->signature && state->expiresAt > state->now())
            co_return VodSignLease { *state->signature, true };
        std::shared_ptr<Flight> flight = state->inflight;
        const bool mine = !flight;
        if (mine) {
            // Recorded before the fetch runs, so every caller that asks meanwhile joins it.
            Completer<QString> done;
            flight = std::make_shared<Flight>(Flight { done.future(), ensureLive });
            state->inflight = flight;
            runFetch(state, flight, done, fetch);
        }
        try {
            const SharedFuture<QString> result = flight->result;
            QString signature = co_await result;
            co_return VodSignLease { std::move(signature), false };
        } catch (...) {
            // A genuine failure reaches every waiter; one that only says the starting upload
            // was cancelled or ran out of time does not concern the others.
            if (mine || flight->isOwnerLive())
                throw;
        }
        // A waiter that is itself finished throws its own failure here; a live one goes round and
        // finds a cached signature, a newer flight or neither.
        if (ensureLive)
            ensureLive();
    }
}

Task<> VodSignCache::runFetch(std::shared_ptr<State> state, std::shared_ptr<Flight> flight,
    Completer<QString> done, Fetch fetch)
{
    QString signature;
    try {
        auto task = fetch();
        signature = co_await std::move(task);
    } catch (...) {
        // The flight is cleared before the waiters wake; otherwise one that loops round would join
        // the same failed flight again.
        if (state->inflight == flight)
            state->inflight.reset();
        done.fail(std::current_exception());
        co_return;
    }
    const double now = state->now();
    double keep = 0;
    // With expiry 10000 and now 1000, 10000 - 1000 - 300 keeps the signature for 8700 seconds; an
    // expiry 20000 seconds away is cut to 14400.
    if (const auto expiry = parseVodSignExpireTime(signature))
        keep = std::min(double(*expiry) - now - 300.0, double(vodSignCacheTtlSeconds));
    if (keep > 0) {
        state->signature = signature;
        state->expiresAt = now + keep;
    } else {
        // No readable expiry, or 300 seconds or less left: the waiters still get this signature,
        // but the next caller fetches again.
        state->signature.reset();
        state->expiresAt = 0;
    }
    if (state->inflight == flight)
        state->inflight.reset();
    done.complete(signature);
}

VodSignCache& defaultVodSignCache()
{
    static VodSignCache cache;
    return cache;
}

} // namespace pelican
