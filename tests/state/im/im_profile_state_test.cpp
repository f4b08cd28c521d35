/*
 * Checks how a user's own chat profile is loaded, retried and kept, using a fake HTTP server for
 * the answers and a fake clock for the retry waits. The state is bound to an identity key, and a
 * refresh fills it only while that key, the caller's check and the local values are unchanged.
 * Advancing the clock fires a retry, but its request then needs the event loop, so tests advance
 * first and then run until the outcome arrives. The last test covers the separate function that
 * writes a signature.
 */
#include "core/errors.h"
#include "net/im/im_profile_client.h"
#include "protocol/im/im_api_exception.h"
#include "state/im/im_bearer_test_client.h"
#include "state/im/im_profile_state.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

const QString kProfilePath = u"/im/profile.get"_s;

// The default principal is the one in the fixture's key. The spaces inside the values are there to
// be trimmed.
FakeHttpReply profileReply(const char* principal = "staff:1")
{
    return FakeHttpReply::json(200,
        QByteArray(R"({"principal":")") + principal
            + R"(","avatar_url":" https://cdn.example/a.png ","signature":"  在忙  "})");
}

FakeHttpReply unavailableReply(const char* retryAfter = nullptr)
{
    auto reply = FakeHttpReply::json(503, R"({"error":"busy"})");
    if (retryAfter)
        reply.withHeader("Retry-After", retryAfter);
    return reply;
}

class ImProfileStateTest : public ::testing::Test {
protected:
    test::FakeClock fakeClock;
    test::ImBearerTestClient im;
    // A reference into the member above, so the test client has to be declared first.
    test::FakeHttpServer& server = im.server;
    std::shared_ptr<ImProfileApi> client = std::make_shared<ImProfileClient>(im.core);
    ImProfileState state;
    ImProfileIdentityKey key { server.url(u"/im"_s).toString(), 1, u"provider:crm:7"_s,
        u"staff:1"_s };
    // Read through the callback on each check, so a test can end the session while a request is
    // running.
    bool current = true;
    int changes = 0;
    QStringList errors;
    /// Fake time of each reported failure; fake time stands still while a request runs.
    QList<qint64> errorAtMs;

    void SetUp() override { state.bind(key); }

    // The callbacks are kept for the retries too: the later failures and changes are counted here
    // without another call to this method.
    Task<> refresh()
    {
        return state.refresh(
            client, [this] { return current; }, [this] { ++changes; },
            [this](std::exception_ptr error) {
                errorAtMs.append(fakeClock.nowMillis());
                // Rethrowing is the way to learn the type behind an exception_ptr. A failure
                // without an HTTP status is noted as 0.
                try {
                    std::rethrow_exception(error);
                } catch (const ImApiException& e) {
                    errors.append(u"status=%1"_s.arg(e.status().value_or(0)));
                } catch (...) {
                    errors.append(u"other"_s);
                }
            });
    }
    int profileRequests() const
    {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == kProfilePath;
        return n;
    }
    /// Whether the retry is still waiting after `ms` more (it fires synchronously in `advance`).
    bool stillWaitingAfter(qint64 ms)
    {
        fakeClock.advance(ms);
        return state.hasPendingRetry();
    }
};

TEST_F(ImProfileStateTest, LoadsTheOwnProfileTrimmedAndIgnoresAnotherPrincipal)
{
    server.route("GET", kProfilePath, profileReply());
    test::await(refresh());
    EXPECT_EQ(state.avatarUrl(), u"https://cdn.example/a.png"_s);
    EXPECT_EQ(state.signature(), u"在忙"_s);
    EXPECT_EQ(changes, 1);

    server.route("GET", kProfilePath, profileReply("staff:2"));
    test::await(refresh());
    EXPECT_EQ(changes, 1) << "an answer for someone else changes nothing";
    EXPECT_TRUE(errors.isEmpty()) << "and is no error";
    EXPECT_EQ(state.signature(), u"在忙"_s);
}

TEST_F(ImProfileStateTest, RetriesARetriableFailureAfterOneThreeAndTenSecondsThenStops)
{
    server.route("GET", kProfilePath, unavailableReply());
    test::await(refresh());
    EXPECT_EQ(errors.size(), 1);
    const qint64 waits[] = { 1000, 3000, 10000 };
    for (int retry = 0; retry < 3; ++retry) {
        // One millisecond short of the wait the retry is still pending, and the next millisecond
        // fires it, so each wait is checked exactly.
        EXPECT_TRUE(stillWaitingAfter(waits[retry] - 1)) << retry;
        fakeClock.advance(1);
        // The first refresh left one error, so retry 0 is done when there are two. Fake time does
        // not move here, which keeps the differences in errorAtMs exact.
        ASSERT_TRUE(test::runUntil([&] { return errors.size() == retry + 2; }));
        EXPECT_EQ(errorAtMs[retry + 1] - errorAtMs[retry], waits[retry]) << retry;
    }
    EXPECT_FALSE(state.hasPendingRetry()) << "three retries at most";
    // The first request and its three retries.
    EXPECT_EQ(profileRequests(), 4);
    EXPECT_EQ(errors, QStringList(4, u"status=503"_s)) << "every failure is reported";
}

TEST_F(ImProfileStateTest, ALongerRetryAfterWinsAndARetryCanSucceed)
{
    server.routeSequence("GET", kProfilePath, { unavailableReply("20"), profileReply() });
    test::await(refresh());
    // The usual first wait of 1 s would have ended long before; the longer of the two waits
    // counts.
    EXPECT_TRUE(stillWaitingAfter(19999)) << "the server asked for 20 s";
    EXPECT_FALSE(stillWaitingAfter(1));
    ASSERT_TRUE(test::runUntil([&] { return changes == 1; }));
    EXPECT_EQ(state.signature(), u"在忙"_s);
    EXPECT_FALSE(state.hasPendingRetry());
}

TEST_F(ImProfileStateTest, ANonRetriableFailureIsReportedButNotRetried)
{
    server.route("GET", kProfilePath, FakeHttpReply::json(400, R"({"error":"bad"})"));
    test::await(refresh());
    EXPECT_EQ(errors, QStringList { u"status=400"_s });
    EXPECT_FALSE(state.hasPendingRetry());
}

TEST_F(ImProfileStateTest, ALocalChangeCancelsThePendingRetryAndTheAnswerInFlight)
{
    server.route("GET", kProfilePath, unavailableReply());
    test::await(refresh());
    ASSERT_TRUE(state.hasPendingRetry());
    state.setAvatarUrl(u"https://cdn.example/new.png"_s);
    EXPECT_FALSE(state.hasPendingRetry());
    // Longer than the longest wait of 10 s, so a retry that was still alive would have sent a
    // second request.
    fakeClock.advance(20000);
    EXPECT_EQ(profileRequests(), 1);

    server.route("GET", kProfilePath, profileReply().held());
    auto loading = refresh();
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The answer is held at the server while the signature changes. It is then dropped whole: the
    // avatar it carries does not replace the local one either.
    state.setSignature(u"开会中"_s);
    server.release();
    test::await(std::move(loading));
    EXPECT_EQ(state.signature(), u"开会中"_s) << "the older answer never overwrites";
    EXPECT_EQ(state.avatarUrl(), u"https://cdn.example/new.png"_s);
    // Neither a local setter nor a dropped answer calls the change callback.
    EXPECT_EQ(changes, 0);
}

TEST_F(ImProfileStateTest, AnAnswerAfterTheSessionMovedIsDroppedAndItsFailureNotReported)
{
    server.route("GET", kProfilePath, unavailableReply().held());
    auto loading = refresh();
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The session ends while the 503 is on its way, so a failure that would otherwise be reported
    // and retried leaves no trace.
    current = false;
    server.release();
    test::await(std::move(loading));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_FALSE(state.hasPendingRetry());
}

TEST_F(ImProfileStateTest, BindingKeepsValuesForTheSameKeyOnly)
{
    server.route("GET", kProfilePath, profileReply());
    test::await(refresh());
    state.bind(key);
    EXPECT_EQ(state.signature(), u"在忙"_s);
    auto other = key;
    // One differing part of the key is enough to drop the values, even with the same server and
    // principal.
    other.identityEpoch = 2;
    state.bind(other);
    EXPECT_EQ(state.signature(), std::nullopt);
    EXPECT_EQ(state.avatarUrl(), std::nullopt);
    // Loaded again so that unbinding has values to drop.
    test::await(refresh());
    state.bind(std::nullopt);
    EXPECT_EQ(state.avatarUrl(), std::nullopt);

    const int before = profileRequests();
    test::await(refresh());
    EXPECT_EQ(profileRequests(), before) << "nothing bound, nothing loaded";
}

TEST_F(ImProfileStateTest, SignatureWritesGiveTheStoredTextAndRefuseAStaleAnswer)
{
    server.route("POST", u"/im/profile.signature.set"_s,
        FakeHttpReply::json(200, R"({"signature":"  出差中 "})"));
    // The result is the server's text, trimmed, and a null signature gives nullopt.
    EXPECT_EQ(test::await(setImProfileSignatureIfCurrent(
                  client, [] { return true; }, u"出差中"_s)),
        u"出差中"_s);
    server.route(
        "POST", u"/im/profile.signature.set"_s, FakeHttpReply::json(200, R"({"signature":null})"));
    EXPECT_EQ(test::await(setImProfileSignatureIfCurrent(
                  client, [] { return true; }, QString())),
        std::nullopt);
    // A stale answer throws rather than returning nullopt, since nullopt already means that the
    // stored signature is empty.
    try {
        test::await(setImProfileSignatureIfCurrent(
            client, [] { return false; }, u"x"_s));
        FAIL() << "a stale answer must be refused";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), u"stale profile signature response"_s);
    }
}

} // namespace
} // namespace pelican
