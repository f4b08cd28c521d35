/*
 * Checks the providers that turn a service token from ServiceTokenCache into a hub ticket. A
 * scripted exchange counts its calls and numbers its tokens, so "tok-2" proves that a second
 * exchange took place. A cleared cache, a refused exchange or an identity that is no longer
 * current yields no ticket, while other errors pass through to the caller.
 */
#include "auth/tokens/hub_ticket.h"
#include "auth/tokens/service_token_cache.h"
#include "core/completer.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// Counts exchanges and answers each with a new token; `hold` keeps the next answer back.
struct HubTicketExchange {
    int calls = 0;
    qint64 expiresIn = 900;
    bool refuse = false;
    std::shared_ptr<Completer<>> hold;

    // The callable keeps a raw pointer to this object, so the object must outlive the cache that
    // holds it.
    ServiceTokenCache::Exchange fn()
    {
        return [this](QString audience) { return run(this, audience); };
    }
    // Static, with its inputs as parameters: they are kept in the coroutine frame and do not
    // depend on the lambda that started it.
    static Task<ServiceToken> run(HubTicketExchange* self, QString audience)
    {
        ++self->calls;
        if (self->refuse)
            throw ArgumentError(u"audience"_s, u"no service-token exchange is permitted for this identity"_s);
        const int n = self->calls;
        // The local copy keeps the completer alive while this coroutine waits on it.
        if (auto h = self->hold)
            co_await h->future();
        co_return ServiceToken { u"tok-%1"_s.arg(n), audience, self->expiresIn, {} };
    }
};

class HubTicketTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    HubTicketExchange exchange;
    std::shared_ptr<ServiceTokenCache> cache = std::make_shared<ServiceTokenCache>(exchange.fn());
    bool current = true;
    std::function<bool()> isCurrent = [this] { return current; };
};

TEST_F(HubTicketTest, CompassTicketCarriesTokenAndExpiry)
{
    auto provider = compassHubTicketProvider(isCurrent, cache);
    const auto ticket = test::await(provider());
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->token, u"tok-1");
    // 900 s are 900,000,000 microseconds on the fake clock.
    EXPECT_EQ(ticket->expiresAtMicros, clock.nowMicros() + 900 * 1000000LL);
    EXPECT_EQ(test::await(provider())->token, u"tok-1");
    EXPECT_EQ(exchange.calls, 1);
}

TEST_F(HubTicketTest, NoTicketWhenClearedRefusedOrNoLongerCurrent)
{
    auto provider = compassHubTicketProvider(isCurrent, cache);
    cache->clear();
    EXPECT_FALSE(test::await(provider()));
    EXPECT_EQ(exchange.calls, 0);

    // A cleared cache stays cleared, so the remaining cases need a new one.
    auto fresh = std::make_shared<ServiceTokenCache>(exchange.fn());
    exchange.refuse = true;
    EXPECT_FALSE(test::await(compassHubTicketProvider(isCurrent, fresh)()));
    exchange.refuse = false;

    exchange.hold = std::make_shared<Completer<>>();
    auto pending = compassHubTicketProvider(isCurrent, fresh)();
    // Changes while the exchange is held, so the provider must check again after the wait.
    current = false;
    exchange.hold->complete();
    EXPECT_FALSE(test::await(std::move(pending)));
}

TEST_F(HubTicketTest, OtherFailuresPropagate)
{
    auto failing = std::make_shared<ServiceTokenCache>(
        [](QString) -> Task<ServiceToken> { throw StateError(u"boom"_s); });
    EXPECT_THROW(test::await(compassHubTicketProvider(isCurrent, failing)()), StateError);
}

TEST_F(HubTicketTest, BeaconForceRefreshNeverReturnsTheCachedToken)
{
    auto provider = beaconHubTicketProvider(isCurrent, cache);
    EXPECT_EQ(test::await(provider(false))->token, u"tok-1");
    EXPECT_EQ(test::await(provider(false))->token, u"tok-1");
    EXPECT_EQ(test::await(provider(true))->token, u"tok-2");
    EXPECT_EQ(exchange.calls, 2);
}

} // namespace
} // namespace pelican
