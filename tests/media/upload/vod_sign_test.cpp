/*
 * Pins down how an upload signature is obtained: which sign URLs are accepted, how the sign answer
 * is parsed or refused, how the expiry is read from a signature, and how VodSignCache shares,
 * keeps and drops signatures. The cache tests do not run the event loop. Their fetches wait on a
 * Completer that the test completes or fails, and the waiting calls are expected to have moved on
 * by the next line. Time comes from a fake clock, so expiry limits are checked to the second.
 */
#include "core/completer.h"
#include "media/upload/vod_sign.h"
#include "media/upload/vod_sign_cache.h"
#include "media/upload/vod_upload_exception.h"
#include "media/upload/vod_test_support.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TEST(VodSignUrlTest, AllowsOnlyTheGatewayOverHttps)
{
    const QString host = u"gateway.orbel.example"_s;
    struct Case {
        QString url;
        bool allowed;
    };
    // Scheme and host match regardless of case, and port 443 may be written out, yet 0443 is
    // refused although it is the same number. Surrounding spaces, user info, a trailing dot on the
    // host and a longer host that merely begins with the gateway's name are refused as well.
    const Case cases[] = {
        { u"https://gateway.orbel.example/api.do?apiKey=x"_s, true },
        { u"HTTPS://GATEWAY.orbel.example/api.do"_s, true },
        { u"https://gateway.orbel.example:443/api.do"_s, true },
        { u"https://gateway.orbel.example/api.do "_s, false },
        { u" https://gateway.orbel.example/api.do"_s, false },
        { u""_s, false },
        { u"http://gateway.orbel.example/api.do"_s, false },
        { u"https://gateway.orbel.example:8443/api.do"_s, false },
        { u"https://gateway.orbel.example:0443/api.do"_s, false },
        { u"https://user@gateway.orbel.example/api.do"_s, false },
        { u"https://user:pw@gateway.orbel.example/api.do"_s, false },
        { u"https://gateway.orbel.example./api.do"_s, false },
        { u"https://other.orbel.example/api.do"_s, false },
        { u"https://gateway.orbel.example.evil.example/api.do"_s, false },
        { u"https:///api.do"_s, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(isVodSignUrlAllowed(c.url), c.allowed) << c.url.toStdString();

    EXPECT_EQ(defaultVodSignUrl(), u"https://"_s + host + u"/api.do?apiKey=obn-txCloudSign-getSign"_s);
    // A blank setting counts as not set and gives the default. A setting with text in it is taken
    // as it stands, so a trailing space below gives nullopt and does not fall back to the default.
    EXPECT_EQ(resolveVodSignUrl(u"  "_s), defaultVodSignUrl());
    EXPECT_EQ(resolveVodSignUrl(u"https://gateway.orbel.example/x"_s), u"https://gateway.orbel.example/x"_s);
    EXPECT_EQ(resolveVodSignUrl(u"https://gateway.orbel.example/x "_s), std::nullopt);
    EXPECT_EQ(resolveVodSignUrl(u"https://gateway.orbel.example:8443/x"_s), std::nullopt);
    EXPECT_EQ(resolveVodSignUrl(), defaultVodSignUrl());
}

TEST(VodSignAnswerTest, ReadsTheSignatureOrNamesTheFault)
{
    // The code may be a number or a string, and spaces around the code and the signature are
    // dropped. A numeric signature is read as its text.
    EXPECT_EQ(parseVodSignResponse(u"{\"code\":\" 0 \",\"data\":{\"sign\":\" abc= \"}}"_s), u"abc="_s);
    EXPECT_EQ(parseVodSignResponse(u"{\"code\":0,\"data\":{\"sign\":12}}"_s), u"12"_s);
    struct Case {
        const char* text;
        const char* failure;
    };
    // Text that is not JSON is a malformed response, while JSON of the wrong shape is a malformed
    // envelope. A nonzero code is rejected even when data is absent. The service code is repeated
    // only for whole numbers of up to seven digits: -1234567 is shown, but 12345678, 1.5 and true
    // are left out.
    const Case cases[] = {
        { "<html>", "code=vod_sign_malformed_response stage=sign ambiguous=false" },
        { "null", "code=vod_sign_malformed_envelope stage=sign ambiguous=false" },
        { R"({"code":"0","data":{"sign":"   "}})", "code=vod_sign_missing stage=sign ambiguous=false" },
        { R"({"code":0,"data":"x"})", "code=vod_sign_malformed_envelope stage=sign ambiguous=false" },
        { R"({"code":4001,"msg":"denied"})", "code=vod_sign_envelope_rejected stage=sign service_code=4001 ambiguous=false" },
        { R"({"code":123456789})", "code=vod_sign_envelope_rejected stage=sign ambiguous=false" },
        { R"({"code":"12345678"})", "code=vod_sign_envelope_rejected stage=sign ambiguous=false" },
        { R"({"code":" -1234567 "})", "code=vod_sign_envelope_rejected stage=sign service_code=-1234567 ambiguous=false" },
        { R"({"code":1.5})", "code=vod_sign_envelope_rejected stage=sign ambiguous=false" },
        { R"({"code":true})", "code=vod_sign_envelope_rejected stage=sign ambiguous=false" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::vodDiagnosticOf([&] { parseVodSignResponse(QString::fromUtf8(c.text)); }),
            QString::fromLatin1(c.failure))
            << c.text;
}

TEST(VodSignAnswerTest, ReadsTheExpiryFromTheSignedParameters)
{
    EXPECT_EQ(parseVodSignExpireTime(test::vodSignatureExpiringAt(1767330245)), 1767330245);
    EXPECT_EQ(parseVodSignExpireTime(u" "_s + test::vodSignatureExpiringAt(5) + u" "_s), 5);
    EXPECT_EQ(parseVodSignExpireTime(u"not base64!"_s), std::nullopt);
    // This row and the next three decode as base64 but hold no usable expiry: nothing after the
    // filler, no expireTime key, a value with a letter in it, and bytes that are not UTF-8.
    EXPECT_EQ(parseVodSignExpireTime(QString::fromLatin1(QByteArray(20, 'x').toBase64())), std::nullopt);
    EXPECT_EQ(parseVodSignExpireTime(QString::fromLatin1((QByteArray(20, 'x') + "a=1").toBase64())), std::nullopt);
    EXPECT_EQ(parseVodSignExpireTime(QString::fromLatin1((QByteArray(20, 'x') + "expireTime=12x").toBase64())), std::nullopt);
    EXPECT_EQ(parseVodSignExpireTime(QString::fromLatin1((QByteArray(20, 'x') + "\xff\xfe").toBase64())), std::nullopt);
}

// One `get` started and observed without running the event loop.
struct VodSignCall {
    // Set after a lease and after an upload failure alike, so done with an empty lease means that
    // failure holds the code. Another exception type leaves it false.
    bool done = false;
    std::optional<VodSignLease> lease;
    QString failure;
};

std::shared_ptr<VodSignCall> startVodSignCall(Task<VodSignLease> task)
{
    auto call = std::make_shared<VodSignCall>();
    // The lambda captures nothing on purpose: its parameters are kept in the coroutine frame,
    // while captures would die with the temporary closure at the end of this statement. The shared
    // record lets the coroutine finish after this function has returned.
    [](Task<VodSignLease> t, std::shared_ptr<VodSignCall> c) -> Task<> {
        try {
            c->lease = co_await std::move(t);
        } catch (const VodUploadException& e) {
            c->failure = e.code();
        }
        c->done = true;
    }(std::move(task), call);
    return call;
}

// Turns a future into the Task that a fetch must return. The future is taken by value so that it
// lives in the coroutine frame.
Task<QString> awaitVodSignFuture(SharedFuture<QString> future) { co_return co_await future; }

struct VodSignCacheFixture : ::testing::Test {
    test::FakeClock fakeClock;
    VodSignCache cache;
    int fetches = 0;
    // In the order in which scripted fetches started, so pending[0] answers the first one.
    // Immediate fetches raise the counter but add nothing here.
    std::vector<Completer<QString>> pending;

    qint64 nowSeconds() const { return fakeClock.nowMicros() / 1000000; }

    // Each call of the fetch is one GET whose answer the test gives later.
    VodSignCache::Fetch scriptedFetch()
    {
        return [this] {
            ++fetches;
            pending.emplace_back();
            return awaitVodSignFuture(pending.back().future());
        };
    }
    VodSignCache::Fetch immediateFetch(QString signature)
    {
        return [this, signature] {
            ++fetches;
            Completer<QString> done;
            // Completed before anyone waits, so the awaiting side finds the value ready although
            // this Completer is gone by then.
            done.complete(signature);
            return awaitVodSignFuture(done.future());
        };
    }
};

TEST_F(VodSignCacheFixture, SharesOneFetchThenServesFromTheCache)
{
    auto a = startVodSignCall(cache.get(scriptedFetch()));
    // Joins the fetch already under way; its own fetch function is not called, which is why the
    // count stays at 1.
    auto b = startVodSignCall(cache.get(scriptedFetch()));
    EXPECT_EQ(fetches, 1);
    EXPECT_TRUE(cache.isFetching());
    const QString sig = test::vodSignatureExpiringAt(nowSeconds() + 36000);
    pending[0].complete(sig);
    ASSERT_TRUE(a->done && b->done);
    EXPECT_EQ(a->lease->signature, sig);
    EXPECT_FALSE(a->lease->fromCache);
    EXPECT_EQ(b->lease->signature, sig);
    // The second caller waited for a fetch as well, so its lease does not count as cached. That is
    // true only of the later call, which finds a stored signature.
    EXPECT_FALSE(b->lease->fromCache);
    // Ten hours ahead: kept for the four-hour limit.
    EXPECT_EQ(cache.cachedUntil(), double(nowSeconds() + vodSignCacheTtlSeconds));

    auto c = startVodSignCall(cache.get(scriptedFetch()));
    ASSERT_TRUE(c->done);
    EXPECT_TRUE(c->lease->fromCache);
    EXPECT_EQ(fetches, 1);
    // The text form leaves out the signature.
    EXPECT_EQ(c->lease->toString(), u"VodSignLease(fromCache=true)"_s);

    // Lands exactly on cachedUntil, and the next call must fetch again: the entry has ended at
    // that second, not one later.
    fakeClock.advance(vodSignCacheTtlSeconds * 1000);
    auto d = startVodSignCall(cache.get(immediateFetch(sig)));
    EXPECT_EQ(fetches, 2);
    EXPECT_FALSE(d->lease->fromCache);
}

TEST_F(VodSignCacheFixture, KeepsASignatureUntilFiveMinutesBeforeItExpires)
{
    const qint64 now = nowSeconds();
    struct Case {
        QString signature;
        std::optional<double> cachedUntil;
    };
    // The margin is 300 seconds: an expiry at now + 1000 is kept until now + 700, while now + 300
    // leaves nothing and is not kept. The last two rows have no readable expiry, so there is no
    // limit to keep them by.
    const Case cases[] = {
        { test::vodSignatureExpiringAt(now + 1000), double(now + 700) },
        { test::vodSignatureExpiringAt(now + 200), std::nullopt },
        { test::vodSignatureExpiringAt(now + 300), std::nullopt },
        { u"%%%"_s, std::nullopt },
        { QString::fromLatin1(QByteArray(20, 'x').toBase64()), std::nullopt },
    };
    for (const Case& c : cases) {
        // Without this, the signature kept by the first row would be served to the second, whose
        // fetch would never run.
        cache.invalidate();
        auto call = startVodSignCall(cache.get(immediateFetch(c.signature)));
        // Used for the upload that fetched it, whether or not it is kept.
        ASSERT_TRUE(call->lease) << c.signature.toStdString();
        EXPECT_EQ(call->lease->signature, c.signature);
        EXPECT_EQ(cache.cachedUntil(), c.cachedUntil) << c.signature.toStdString();
    }
}

TEST_F(VodSignCacheFixture, AFailedFetchCachesNothingAndReachesEveryWaiter)
{
    auto a = startVodSignCall(cache.get(scriptedFetch()));
    // This waiter's check passes, yet it gets the failure too, because the starter's upload is not
    // over and the fault lies in the fetch. The final count of 2 shows that it did not retry by
    // itself.
    auto b = startVodSignCall(cache.get(scriptedFetch(), [] { }));
    pending[0].fail(std::make_exception_ptr(
        VodUploadException(u"vod_sign_http_error"_s, u"sign"_s, false, 502)));
    EXPECT_EQ(a->failure, u"vod_sign_http_error"_s);
    EXPECT_EQ(b->failure, u"vod_sign_http_error"_s);
    EXPECT_FALSE(cache.isFetching());
    EXPECT_EQ(cache.cachedUntil(), std::nullopt);
    // A failure leaves no trace in the cache, so the next call starts a new fetch at once.
    auto c = startVodSignCall(cache.get(immediateFetch(test::vodSignatureExpiringAt(nowSeconds() + 3600))));
    EXPECT_EQ(fetches, 2);
    EXPECT_TRUE(c->lease);
}

TEST_F(VodSignCacheFixture, AFetchThatFailedForItsOwnUploadDoesNotFailTheOthers)
{
    bool starterLive = true;
    // A liveness check throws the upload's own failure once that upload is over and otherwise
    // returns quietly. The flag lets the test end the starter's upload later.
    const auto starterLiveness = [&starterLive] {
        if (!starterLive)
            throw VodUploadException::cancelled();
    };
    auto a = startVodSignCall(cache.get(scriptedFetch(), starterLiveness));
    auto b = startVodSignCall(cache.get(scriptedFetch(), [] { }));
    // A waiter whose own upload is over takes its own failure, not the starter's.
    auto c = startVodSignCall(cache.get(scriptedFetch(), [] {
        throw VodUploadException(u"vod_flow_deadline_exceeded"_s, u"sign"_s, false);
    }));
    ASSERT_EQ(fetches, 1);

    // Set before the fetch fails, so the starter's check already throws when the cache has to
    // decide whose failure this is.
    starterLive = false;
    pending[0].fail(std::make_exception_ptr(VodUploadException::cancelled()));
    EXPECT_EQ(a->failure, u"vod_upload_cancelled"_s);
    EXPECT_EQ(c->failure, u"vod_flow_deadline_exceeded"_s);
    // The live waiter started one fetch of its own; nothing else runs beside it.
    ASSERT_FALSE(b->done);
    EXPECT_EQ(fetches, 2);
    EXPECT_TRUE(cache.isFetching());
    const QString sig = test::vodSignatureExpiringAt(nowSeconds() + 3600);
    // Index 1 is the fetch that the live waiter started for itself; the starter's, at index 0, has
    // already failed.
    pending[1].complete(sig);
    ASSERT_TRUE(b->lease);
    EXPECT_EQ(b->lease->signature, sig);
}

} // namespace
} // namespace pelican
