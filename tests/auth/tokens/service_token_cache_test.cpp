/*
 * Tests ServiceTokenCache with an exchange whose answers the test releases by hand, on a clock it
 * moves itself. A test calls tokenFor, which starts an exchange or joins a running one, then
 * answers or fails that exchange by its index and awaits the tasks. Holding the answers back lets
 * invalidation, clearing and destruction fall in the middle of a running exchange. The last tests
 * cover what waiters and the exchange's callable go through when the cache itself is destroyed.
 */
#include "auth/tokens/service_token_cache.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeClock;
using namespace std::chrono_literals;

// One second in microseconds, the unit of nowMicros() and of the expiry times.
constexpr qint64 kSecond = 1000000;

/// An exchange the test answers by hand.
class FakeExchange {
public:
    struct Call {
        QString audience;
        Completer<ServiceToken> reply;
    };

    // Records the call at once and returns a task that waits for its reply, so count() goes up as
    // soon as the cache starts an exchange. The callable points to this object, which must outlive
    // the cache.
    ServiceTokenCache::Exchange fn()
    {
        return [this](QString audience) {
            auto call = std::make_shared<Call>();
            call->audience = audience;
            m_calls.push_back(call);
            return wait(call->reply.future());
        };
    }

    int count() const { return int(m_calls.size()); }
    Call& at(int i) { return *m_calls.at(size_t(i)); }
    // Echoes the requested audience, because the cache refuses a token made for another one.
    void answer(int i, QString token, qint64 expiresIn = 900)
    {
        at(i).reply.complete(ServiceToken { std::move(token), at(i).audience, expiresIn, {} });
    }

private:
    static Task<ServiceToken> wait(SharedFuture<ServiceToken> f) { co_return co_await f; }
    // Held by shared pointer, so a Call stays in place when the vector grows while its reply is
    // still awaited.
    std::vector<std::shared_ptr<Call>> m_calls;
};

class ServiceTokenCacheTest : public ::testing::Test {
protected:
    QString token(Task<ServiceToken>&& t) { return test::await(std::move(t)).accessToken; }

    FakeClock clock;
    // Declared before the cache, so it is destroyed after it.
    FakeExchange exchange;
    ServiceTokenCache cache { exchange.fn() };
};

TEST_F(ServiceTokenCacheTest, ConcurrentCallersJoinOneExchangePerAudience)
{
    auto a = cache.tokenFor(u"room-service"_s);
    auto b = cache.tokenFor(u"room-service"_s);
    auto other = cache.tokenFor(u"compass-hub"_s);
    // Three callers but two exchanges, one per audience. They are counted before anything is
    // awaited, so the joining happens in tokenFor itself.
    ASSERT_EQ(exchange.count(), 2);
    EXPECT_EQ(exchange.at(0).audience, u"room-service"_s);
    EXPECT_FALSE(a.isReady());

    exchange.answer(0, u"t-room"_s);
    exchange.answer(1, u"t-hub"_s);
    EXPECT_EQ(token(std::move(a)), u"t-room"_s);
    EXPECT_EQ(token(std::move(b)), u"t-room"_s);
    EXPECT_EQ(token(std::move(other)), u"t-hub"_s);
    // Every hit hands out the token and leaves it in the cache for the next one.
    for (int hit = 0; hit < 3; ++hit)
        EXPECT_EQ(token(cache.tokenFor(u"room-service"_s)), u"t-room"_s) << "hit " << hit;
    EXPECT_EQ(cache.useCurrentToken(u"room-service"_s, [](const ServiceToken& t) { return t.accessToken; }),
        u"t-room"_s);
    EXPECT_EQ(exchange.count(), 2) << "cached token reused";
}

TEST_F(ServiceTokenCacheTest, JoinedCallersShareTheOneFailureAndNothingStays)
{
    auto a = cache.tokenFor(u"beacon-hub"_s);
    auto b = cache.tokenFor(u"beacon-hub"_s);
    // One failure is passed on to both waiters, and each of them must see the original error.
    exchange.at(0).reply.fail(std::make_exception_ptr(StateError(u"identity down"_s)));
    for (auto* t : { &a, &b }) {
        try {
            test::await(std::move(*t));
            ADD_FAILURE();
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), u"identity down"_s);
        }
    }
    auto again = cache.tokenFor(u"beacon-hub"_s);
    ASSERT_EQ(exchange.count(), 2) << "a failed exchange leaves no flight";
    exchange.answer(1, u"t2"_s);
    EXPECT_EQ(token(std::move(again)), u"t2"_s);
}

TEST_F(ServiceTokenCacheTest, ReusedOnlyWhileMoreThanSixtySecondsRemain)
{
    const qint64 requested = clock.nowMicros();
    auto first = cache.tokenFor(u"obn-workflow"_s);
    // Numbers: requested at 0 s with a lifetime of 130 s, answered at 10 s, so the token expires
    // at 130 s and not at 140 s. At 69 s there are 61 s left and it is reused. At 70 s there are
    // exactly 60 s left, which is no longer enough.
    clock.advance(10000); // the answer arrives late; expiry still counts from the request
    exchange.answer(0, u"t1"_s, 130);
    EXPECT_EQ(token(std::move(first)), u"t1"_s);
    EXPECT_EQ(cache.expiresAtFor(u"obn-workflow"_s), requested + 130 * kSecond);

    clock.advance(59000); // 61 s left
    EXPECT_EQ(token(cache.tokenFor(u"obn-workflow"_s)), u"t1"_s);
    EXPECT_EQ(exchange.count(), 1);

    clock.advance(1000); // exactly 60 s left
    auto renewed = cache.tokenFor(u"obn-workflow"_s);
    ASSERT_EQ(exchange.count(), 2);
    exchange.answer(1, u"t2"_s);
    EXPECT_EQ(token(std::move(renewed)), u"t2"_s);
}

TEST_F(ServiceTokenCacheTest, InvalidateAllDuringAFlightDiscardsItsOutcome)
{
    for (bool exchangeFails : { false, true }) {
        SCOPED_TRACE(exchangeFails ? "exchange fails" : "exchange succeeds");
        // Index of this round's first exchange. Each round adds two, so the rounds use calls 0 and
        // 1, then 2 and 3.
        const int call = exchange.count();
        auto waiting = cache.tokenFor(u"room-service"_s);
        cache.invalidateAll();
        // A new generation starts its own exchange while the old one still runs.
        auto fresh = cache.tokenFor(u"room-service"_s);
        ASSERT_EQ(exchange.count(), call + 2);

        if (exchangeFails)
            exchange.at(call).reply.fail(std::make_exception_ptr(StateError(u"late"_s)));
        else
            exchange.answer(call, u"old"_s);
        // The waiter learns of the invalidation whether its exchange succeeded or failed: neither
        // the old token nor the late error gets through.
        EXPECT_THROW(test::await(std::move(waiting)), ServiceTokenCacheInvalidatedException);
        EXPECT_FALSE(cache.expiresAtFor(u"room-service"_s))
            << "old generation's token not installed";

        exchange.answer(call + 1, u"new"_s);
        EXPECT_EQ(token(std::move(fresh)), u"new"_s);
        // Drops the "new" token, so the next round starts from an empty cache and has to exchange
        // again.
        cache.invalidateAll();
    }
}

TEST_F(ServiceTokenCacheTest, ClearEndsTheCacheForGood)
{
    auto waiting = cache.tokenFor(u"compass-hub"_s);
    cache.clear();
    // The exchange succeeds after the clearing, but its token must not reach the waiter or the
    // cache.
    exchange.answer(0, u"t"_s);
    EXPECT_THROW(test::await(std::move(waiting)), ServiceTokenCacheClearedException);

    EXPECT_THROW(test::await(cache.tokenFor(u"compass-hub"_s)), ServiceTokenCacheClearedException);
    EXPECT_THROW(test::await(cache.tokenFor(u" compass-hub"_s)), ArgumentError)
        << "audience checked first";
    // Invalidating normally allows a new start, but it must not revive a cleared cache.
    cache.invalidateAll();
    EXPECT_TRUE(cache.isCleared());
    EXPECT_FALSE(cache.expiresAtFor(u"compass-hub"_s));
    EXPECT_FALSE(cache.useCurrentToken(
        u"compass-hub"_s, [](const ServiceToken& t) { return t.accessToken; }));
    EXPECT_EQ(exchange.count(), 1);
    EXPECT_EQ(
        ServiceTokenCacheClearedException().toString(), u"ServiceTokenCacheClearedException()"_s);
    EXPECT_EQ(ServiceTokenCacheInvalidatedException().toString(),
        u"ServiceTokenCacheInvalidatedException()"_s);
}

TEST_F(ServiceTokenCacheTest, MalformedAudiencesAreRejectedWithoutAnExchange)
{
    // Whitespace is refused at the ends and in the middle, including a tab and the ideographic
    // space U+3000.
    for (const auto& audience : { QString(), u" room-service"_s, u"room-service "_s,
             u"room service"_s, u"room\u3000service"_s, u"room\tservice"_s }) {
        SCOPED_TRACE(qPrintable(audience));
        try {
            test::await(cache.tokenFor(audience));
            ADD_FAILURE();
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), u"audience"_s);
            EXPECT_EQ(e.message(), u"must be one non-empty token"_s);
        }
        // The synchronous lookup applies the same check instead of just reporting that it has no
        // token.
        EXPECT_THROW(
            cache.useCurrentToken(audience, [](const ServiceToken&) { return 1; }), ArgumentError);
    }
    EXPECT_EQ(exchange.count(), 0);
}

TEST_F(ServiceTokenCacheTest, UnusableAnswersFailAndCacheNothing)
{
    struct Case {
        QString audience;
        qint64 expiresIn;
        QString message;
    };
    const Case cases[] = {
        { u"beacon-hub"_s, 0, u"service token expiry must be positive"_s },
        { u"beacon-hub"_s, -5, u"service token expiry must be positive"_s },
        { u"room-service"_s, 900, u"service token audience mismatch"_s },
    };
    for (const auto& c : cases) {
        auto t = cache.tokenFor(u"beacon-hub"_s);
        // Completes the reply directly, since answer() would copy the requested audience and the
        // mismatch case could not arise. The newest call is the right one because each refused
        // answer makes the next round exchange again.
        exchange.at(exchange.count() - 1)
            .reply.complete(ServiceToken { u"t"_s, c.audience, c.expiresIn, {} });
        try {
            test::await(std::move(t));
            ADD_FAILURE();
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_FALSE(cache.expiresAtFor(u"beacon-hub"_s));
    }
}

TEST_F(ServiceTokenCacheTest, CurrentTokenUseAndTargetedInvalidation)
{
    auto first = cache.tokenFor(u"room-service"_s);
    exchange.answer(0, u"t1"_s, 65);
    token(std::move(first));
    // With 5 s left, tokenFor would already renew. useCurrentToken does not apply the 60 s margin
    // and still hands out the token, unless the caller asks for more time than remains, as with 6
    // s.
    clock.advance(60000); // 5 s left

    const auto accessToken = [](const ServiceToken& t) { return t.accessToken; };
    EXPECT_EQ(cache.useCurrentToken(u"room-service"_s, accessToken), u"t1"_s);
    EXPECT_FALSE(cache.useCurrentToken(u"room-service"_s, accessToken, 6s));
    EXPECT_THROW(cache.useCurrentToken(u"room-service"_s, accessToken, -1ms), ArgumentError);
    EXPECT_EQ(exchange.count(), 1) << "never exchanges";

    // Forcing a refresh from inside the callback.
    cache.useCurrentToken(u"room-service"_s, [this](const ServiceToken& t) {
        // The callback drops the very token it was handed, so the cache has to cope with its entry
        // going away while the callback still runs.
        cache.invalidateIfCurrent(u"room-service"_s, t.accessToken);
        return 0;
    });
    EXPECT_FALSE(cache.expiresAtFor(u"room-service"_s));

    auto second = cache.tokenFor(u"room-service"_s);
    exchange.answer(1, u"t2"_s);
    token(std::move(second));
    // Only a matching token is dropped. The refusal concerns t1, and t2 has replaced it since, so
    // t2 must stay.
    cache.invalidateIfCurrent(u"room-service"_s, u"t1"_s); // a stale 401
    EXPECT_EQ(cache.useCurrentToken(u"room-service"_s, accessToken), u"t2"_s);
}

TEST(ServiceTokenCacheLifetimeTest, WaitersFailClearedOnTheNextTurnWhenTheCacheGoes)
{
    FakeClock clock;
    FakeExchange exchange;
    auto cache = std::make_unique<ServiceTokenCache>(exchange.fn());
    bool destroyed = false;
    bool failedInside = false;
    // The lambda captures nothing and takes pointers instead: it is a temporary that is gone once
    // the call returns, while the coroutine's parameters live on in its frame.
    auto waiting = [](ServiceTokenCache* c, bool* destroyed, bool* inside) -> Task<ServiceToken> {
        try {
            co_return co_await c->tokenFor(u"room-service"_s);
        } catch (const ServiceTokenCacheClearedException&) {
            *inside = !*destroyed;
            throw;
        }
    }(cache.get(), &destroyed, &failedInside);
    cache.reset();
    // Set right after the destructor returns. A waiter that resumed earlier would see false here
    // and set the inside flag.
    destroyed = true;
    EXPECT_THROW(test::await(std::move(waiting)), ServiceTokenCacheClearedException);
    EXPECT_FALSE(failedInside) << "a waiter resumed inside the cache's destructor";
    exchange.answer(0, u"late"_s); // the running exchange may still end
    test::drainEvents();
}

// Sign-out destroys the cache while an exchange runs. The exchange's callable, with what it
// captured, must live until that exchange ends (ASan reports the use after free otherwise).
TEST(ServiceTokenCacheLifetimeTest, ExchangeRunningAtSignOutKeepsItsCallable)
{
    FakeClock clock;
    Completer<ServiceToken> reply;
    // Its use count shows whether the callable is alive: one reference is held by the test,
    // another by the lambda's capture.
    const auto captured = std::make_shared<QString>(u"room-service"_s);
    std::optional<QString> readAfterWait;
    auto cache = std::make_unique<ServiceTokenCache>(
        [&reply, &readAfterWait, captured](QString) -> Task<ServiceToken> {
            // The capture is read after the wait, when the cache is already gone. It belongs to
            // the lambda object, so that object must still exist at this point.
            ServiceToken token = co_await reply.future();
            readAfterWait = *captured;
            co_return token;
        });
    auto waiting = cache->tokenFor(u"room-service"_s);
    cache.reset();
    EXPECT_GE(captured.use_count(), 2) << "the running exchange lost its callable";
    reply.complete(ServiceToken { u"late"_s, u"room-service"_s, 900, {} });
    EXPECT_EQ(readAfterWait, u"room-service"_s);
    EXPECT_THROW(test::await(std::move(waiting)), ServiceTokenCacheClearedException);
    test::drainEvents();
    // Back to the test's own reference: the callable is kept until the exchange ends and released
    // after that, not leaked.
    EXPECT_EQ(captured.use_count(), 1);
}

} // namespace
} // namespace pelican
