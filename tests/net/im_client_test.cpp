/*
 * Checks the IM HTTP client from the outside: a test routes a reply on a local fake server, makes
 * a call, then looks at the request that arrived or the exception that came out. Tokens come from
 * a counting exchange, so the number in the Authorization header tells how often the cache had to
 * fetch a new one. A routed reply stays in force until the next route for the same path, so a
 * retry meets the same answer unless a sequence was given. The last test calls the request checks
 * directly and needs no server.
 */
#include "auth/service_token_cache.h"
#include "net/im_client.h"
#include "net/im_request_checks.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;

/// A token cache whose exchange hands out "tok-1", "tok-2", … valid for an hour.
struct CountingTokens {
    // Raised before the token name is formed, so a test can set it ahead: 40 makes the next token
    // "tok-41".
    int exchanges = 0;
    // The exchange captures this, so the struct has to stay in place while its cache is in use. A
    // copy would share the cache but leave the counting to the original.
    std::shared_ptr<ServiceTokenCache> cache = std::make_shared<ServiceTokenCache>(
        [this](QString audience) -> Task<ServiceToken> {
            ++exchanges;
            co_return ServiceToken { QStringLiteral("tok-%1").arg(exchanges), audience, 3600, {} };
        });
};

class ImClientTest : public ::testing::Test {
protected:
    std::shared_ptr<ImClient> bearer()
    {
        // The base ends in "/im//" and two spaces. Requests must still arrive under /im/ with
        // single slashes, so the client has to trim both.
        return ImClient::bearer(server.url(QStringLiteral("/im/")).toString() + QStringLiteral("/  "),
            RoomClientMetadata(27, QStringLiteral("2.3.0")), tokens.cache);
    }

    // Awaits the task and hands back its ImApiException so that the fields can be checked. If
    // nothing is thrown it records a failure and returns a placeholder of kind Unknown, so the
    // test goes on; an exception of another type passes through to the test.
    ImApiException failure(Task<std::optional<Json>> task)
    {
        try {
            test::await(std::move(task));
        } catch (const ImApiException& e) {
            return e;
        }
        ADD_FAILURE() << "no ImApiException";
        return ImApiException(ImErrorKind::Unknown);
    }

    Task<std::optional<Json>> post(ImClient& client, const char* path)
    {
        return client.request(QByteArrayLiteral("POST"), QString::fromLatin1(path), Json::parse(R"({"a":"面料"})"));
    }

    FakeHttpServer server;
    CountingTokens tokens;
};

TEST_F(ImClientTest, SendsMetadataBearerAndJsonBody)
{
    server.route("POST", QStringLiteral("/im/room.read"), FakeHttpReply::json(200, R"({"ok":true})"));
    auto client = bearer();
    const auto answer = test::await(post(*client, "/room.read"));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], true);

    const auto request = server.lastRequest();
    EXPECT_EQ(request.header("X-Room-Client"), "pelican");
    // The text of RoomClientMetadata goes out as the version and its number as the build.
    EXPECT_EQ(request.header("X-Room-Version"), "2.3.0");
    EXPECT_EQ(request.header("X-Room-Build"), "27");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(QString::fromUtf8(request.body), QStringLiteral(R"({"a":"面料"})"));
}

TEST_F(ImClientTest, QueryMapReplacesTheQuery)
{
    server.route("GET", QStringLiteral("/im/history.paginate"), FakeHttpReply::json(200, ""));
    auto client = bearer();
    const auto answer = test::await(client->request(QByteArrayLiteral("GET"), QStringLiteral("/history.paginate"),
        std::nullopt, { { QStringLiteral("room_id"), QStringLiteral("r 1") }, { QStringLiteral("limit"), QStringLiteral("20") } }));
    EXPECT_FALSE(answer) << "an empty 2xx body gives no value";
    const auto request = server.lastRequest();
    // The parameters come out sorted by key, limit before room_id, although they were passed the
    // other way round, and the space is written as %20. With no body there is no Content-Type
    // either.
    EXPECT_EQ(request.query, "limit=20&room_id=r%201");
    EXPECT_FALSE(request.hasHeader("Content-Type"));
}

TEST_F(ImClientTest, UnauthorisedIsRetriedOnceWithAFreshToken)
{
    // tok-1 has an hour left when it is refused, so the retry can carry tok-2 only if the client
    // drops the cached token first.
    server.routeSequence("POST", QStringLiteral("/im/room.read"),
        { FakeHttpReply::json(401, "{}"), FakeHttpReply::json(200, R"({"n":2})") });
    auto client = bearer();
    const auto answer = test::await(post(*client, "/room.read"));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["n"], 2);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-2");
    EXPECT_EQ(tokens.exchanges, 2) << "the rejected token was dropped from the cache";
}

TEST_F(ImClientTest, TwoUnauthorisedAnswersAreSessionInvalidAndNeverAThirdTry)
{
    server.route("POST", QStringLiteral("/im/room.read"), FakeHttpReply::json(401, R"({"error":"expired"})"));
    auto client = bearer();
    const auto e = failure(post(*client, "/room.read"));
    EXPECT_EQ(e.kind(), ImErrorKind::SessionInvalid);
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(server.requestCount(), 2);
    // Both tokens were dropped: the next call exchanges again.
    server.route("POST", QStringLiteral("/im/room.read"), FakeHttpReply::json(200, "{}"));
    // Had the second refused token stayed in the cache, this call would reuse tok-2 and the count
    // would remain at 2.
    test::await(post(*client, "/room.read"));
    EXPECT_EQ(tokens.exchanges, 3);
}

// Runs one status and body per row through a real request and checks the kind, the retry flag and
// the status kept in the exception.
TEST_F(ImClientTest, FailureKindsFromStatusAndServerCode)
{
    struct Case {
        int status;
        QByteArray body;
        ImErrorKind kind;
        bool retriable;
    };
    // The server code can change what the status alone would give: a bare 403 means NotMember, but
    // a 403 with the code OTHER means CapabilityDenied. Among the 5xx rows 503 stands apart as
    // AuthUnavailable, while 500 and 502 are Server. A 418 falls back to BadRequest, and 302,
    // neither a success nor an error status, to Unknown.
    const Case cases[] = {
        { 403, R"({"code":"NOT_MEMBER"})", ImErrorKind::NotMember, false },
        { 403, "", ImErrorKind::NotMember, false },
        { 403, R"({"code":"OTHER"})", ImErrorKind::CapabilityDenied, false },
        { 409, R"({"code":"STALE_OWNER_VERSION"})", ImErrorKind::StaleState, false },
        { 404, R"({"code":"room_unavailable"})", ImErrorKind::RoomUnavailable, false },
        { 503, "", ImErrorKind::AuthUnavailable, true },
        { 500, "", ImErrorKind::Server, true },
        { 502, "", ImErrorKind::Server, true },
        { 302, "", ImErrorKind::Unknown, false },
        { 418, "", ImErrorKind::BadRequest, false },
        { 429, "", ImErrorKind::RateLimited, true },
    };
    auto client = bearer();
    for (const auto& c : cases) {
        // The same path is routed anew in each round, so the reply of the previous row cannot leak
        // into this one.
        server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::json(c.status, c.body));
        const auto e = failure(post(*client, "/x"));
        EXPECT_EQ(e.kind(), c.kind) << c.status << " " << c.body.constData();
        EXPECT_EQ(e.isRetriable(), c.retriable) << c.status;
        EXPECT_EQ(e.status(), c.status);
    }
}

TEST_F(ImClientTest, ErrorBodiesHtmlPagesAndRetryAfter)
{
    auto client = bearer();
    const QByteArray html = "<html>" + QByteArray(5000, 'x') + "</html>";
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::text(502, html, "text/html"));
    auto e = failure(post(*client, "/x"));
    // A body that is not JSON becomes the error text, cut to 200 characters: here "<html>" and 194
    // of the 5000 x. It has no code.
    EXPECT_EQ(e.error(), QString::fromLatin1(html.left(200)));
    EXPECT_EQ(e.code(), std::nullopt);

    // Both sources of the delay are present, and the header's 7 wins over the 9.7 in the body.
    server.route("POST", QStringLiteral("/im/x"),
        FakeHttpReply::json(429, R"({"message":"slow down","details":{"retry_after_seconds":9.7}})")
            .withHeader("Retry-After", "7"));
    e = failure(post(*client, "/x"));
    EXPECT_EQ(e.retryAfterSeconds(), 7);
    EXPECT_EQ(e.error(), QStringLiteral("slow down"));
    ASSERT_NE(e.details(), nullptr);

    // A negative number and a date are not usable as seconds, so the body value takes over, and
    // 9.7 is cut to 9, not rounded to 10.
    for (const char* header : { "-1", "Wed, 21 Oct 2026 07:28:00 GMT" }) {
        server.route("POST", QStringLiteral("/im/x"),
            FakeHttpReply::json(429, R"({"details":{"retry_after_seconds":9.7}})").withHeader("Retry-After", header));
        EXPECT_EQ(failure(post(*client, "/x")).retryAfterSeconds(), 9) << header;
    }

    // The top-level value is a string and yields no items, but its presence alone hides the two
    // items under details.
    server.route("POST", QStringLiteral("/im/x"),
        FakeHttpReply::json(400, R"({"invalid_items":"x","details":{"invalid_items":[{"source_msg_id":1},{"source_msg_id":2}]}})"));
    EXPECT_TRUE(failure(post(*client, "/x")).invalidItems().empty()) << "the top-level key wins";
    // Without a top-level key the list under details is read. The fractional id 2.9 is cut to 2
    // and does not spoil the list.
    server.route("POST", QStringLiteral("/im/x"),
        FakeHttpReply::json(400, R"({"details":{"invalid_items":[{"source_msg_id":1,"reason_code":"r"},{"source_msg_id":2.9}]}})"));
    const auto items = failure(post(*client, "/x")).invalidItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].sourceMsgId, 2);
    EXPECT_EQ(items[0].reasonCode, QStringLiteral("r"));

    // The id "z" is not a number. The whole body then replaces the "bad" that would otherwise be
    // the error.
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::json(400, R"({"error":"bad","invalid_items":[{"source_msg_id":"z"}]})"));
    e = failure(post(*client, "/x"));
    EXPECT_EQ(e.error(), QStringLiteral(R"({"error":"bad","invalid_items":[{"source_msg_id":"z"}]})"))
        << "unreadable invalid items make the body text the error";
}

TEST_F(ImClientTest, UnparsableSuccessAndBrokenBodies)
{
    auto client = bearer();
    // A 2xx answer whose body is not JSON is still a failure, and the exception keeps the status
    // 200.
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::text(200, "ok"));
    auto e = failure(post(*client, "/x"));
    EXPECT_EQ(e.kind(), ImErrorKind::Unknown);
    EXPECT_EQ(e.status(), 200);

    // The byte FF occurs in no valid UTF-8. The failure counts as Network, unlike the readable but
    // unparsable "ok" above.
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::json(200, "{\"a\":\"\xff\"}"));
    EXPECT_EQ(failure(post(*client, "/x")).kind(), ImErrorKind::Network) << "a body that is not UTF-8";

    // A reply that breaks in transit leaves no status in the exception.
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::broken(R"({"a":1})"));
    e = failure(post(*client, "/x"));
    EXPECT_EQ(e.kind(), ImErrorKind::Network);
    EXPECT_EQ(e.status(), std::nullopt);
}

TEST_F(ImClientTest, SuspendedClientNeverTouchesTheNetwork)
{
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::json(200, "{}"));
    auto client = bearer();
    // Suspension has to stop the call before the token exchange as well as before the request,
    // which is why both counters are checked.
    client->suspendForIdentityRefresh();
    EXPECT_EQ(failure(post(*client, "/x")).kind(), ImErrorKind::AuthUnavailable);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(tokens.exchanges, 0);

    // A separate cache with its own count: tok-41 proves that the client switched over, since the
    // old cache would have handed out tok-1.
    CountingTokens fresh;
    fresh.exchanges = 40;
    EXPECT_TRUE(client->resumeAfterIdentityRefresh(fresh.cache));
    test::await(post(*client, "/x"));
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer tok-41");

    // A client that works by lease alone refuses a token cache and reports that with false.
    auto lease = ImClient::leaseOnly(server.url().toString(), RoomClientMetadata::fallback());
    EXPECT_FALSE(lease->resumeAfterIdentityRefresh(fresh.cache));
}

TEST_F(ImClientTest, TokenFailureIsAuthUnavailable)
{
    auto cache = std::make_shared<ServiceTokenCache>([](QString) -> Task<ServiceToken> {
        throw std::runtime_error("identity down");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself and not come through the awaited Task.
        co_return ServiceToken {};
    });
    auto client = ImClient::bearer(server.url().toString(), std::nullopt, cache);
    server.route("POST", QStringLiteral("/x"), FakeHttpReply::json(200, "{}"));
    EXPECT_EQ(failure(post(*client, "/x")).kind(), ImErrorKind::AuthUnavailable);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ImClientTest, TimeoutOnTheFakeClockIsANetworkFailure)
{
    // Created before the request, so that the timeout is measured in fake time and the test does
    // not really wait.
    test::FakeClock clock;
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::json(200, "{}").held());
    auto client = bearer();
    auto task = post(*client, "/x");
    // The request must have reached the server before time moves, so that the timeout hits a call
    // in flight.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    clock.advance(ImClient::kBearerTimeoutMs + 1);
    EXPECT_EQ(failure(std::move(task)).kind(), ImErrorKind::Network);
    // Released after the failure was read; an earlier release could let the reply win over the
    // timeout.
    server.release();
}

TEST_F(ImClientTest, LeaseRevokeSendsNoTokenAndNeedsAJsonAnswer)
{
    auto lease = ImClient::leaseOnly(server.url().toString() + QStringLiteral("/"), RoomClientMetadata::fallback());
    server.route("POST", QStringLiteral("/push.installation.revoke.lease"), FakeHttpReply::json(200, R"({"revoked":true})"));
    // The spaces around the instance id are trimmed before it is sent. The lease in the body takes
    // the place of a bearer token.
    EXPECT_TRUE(test::await(lease->revokePushInstallationWithLease(QStringLiteral(" inst "), QStringLiteral("L"))));
    const auto request = server.lastRequest();
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(request.body, R"({"app_instance_id":"inst","revoke_lease":"L"})");

    // An empty 200, which a plain request accepts as "no value", is an Unknown failure here,
    // because the revoke needs an answer to read.
    server.route("POST", QStringLiteral("/push.installation.revoke.lease"), FakeHttpReply::json(200, ""));
    try {
        test::await(lease->revokePushInstallationWithLease(QStringLiteral("inst"), QStringLiteral("L")));
        ADD_FAILURE();
    } catch (const ImApiException& e) {
        EXPECT_EQ(e.kind(), ImErrorKind::Unknown);
        EXPECT_EQ(e.status(), 200);
    }
    EXPECT_THROW(test::await(lease->revokePushInstallationWithLease(QStringLiteral(" "), QStringLiteral("L"))), ArgumentError);
}

TEST_F(ImClientTest, CapturedRevokerNeedsATokenThatOutlivesSixSeconds)
{
    test::FakeClock clock;
    // The token lives for 65 seconds, so it is good enough at the start and too short-lived once
    // the clock has moved by 60.
    auto shortLived = std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
        co_return ServiceToken { QStringLiteral("short"), audience, 65, {} };
    });
    auto client = ImClient::bearer(server.url().toString(), std::nullopt, shortLived);
    EXPECT_EQ(client->capturePushRevoker(), nullptr) << "no token cached";

    server.route("POST", QStringLiteral("/x"), FakeHttpReply::json(200, "{}"));
    // Made for its side effect: capturing takes a token that is already cached and does not fetch
    // one, so a normal call has to fill the cache first.
    test::await(post(*client, "/x"));
    auto revoker = client->capturePushRevoker();
    ASSERT_NE(revoker, nullptr);
    server.route("POST", QStringLiteral("/push.installation.revoke"), FakeHttpReply::json(401, "{}"));
    EXPECT_THROW(test::await(revoker->revokePushInstallation(QStringLiteral("inst"))), ImApiException);
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer short");
    // One request from the post and one from the revoke. A retry after the 401 would make it 3.
    EXPECT_EQ(server.requestCount(), 2) << "a captured client does not retry an unauthorised answer";

    // Of the 65 seconds 5 remain, less than the six a captured token has to outlive.
    clock.advance(60 * 1000);
    EXPECT_EQ(client->capturePushRevoker(), nullptr) << "5 s left is not enough";
}

TEST_F(ImClientTest, ReactionListFillsMissingSnapshots)
{
    // The answer covers message 5 alone although 3 and 5 are asked for. Message 3 is filled in
    // with no reactions and the revision 4 of the whole answer, and the result follows the order
    // of the ids asked for.
    server.route("POST", QStringLiteral("/im/message.reaction.list"),
        FakeHttpReply::json(200, R"({"room_id":"r1","revision":4,"messages":[{"msg_id":5,"revision":4,"reactions":[]}]})"));
    auto client = bearer();
    const auto list = test::await(client->listReactions(QStringLiteral("r1"), { 3, 5 }));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (ImReactionSnapshot { 3, 4, {} }));
    EXPECT_EQ(list[1].messageId, 5);
    // An id of 0 is refused before anything is sent, so the request count stays at 1.
    EXPECT_THROW(test::await(client->listReactions(QStringLiteral("r1"), { 0 })), ArgumentError);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST(ImRequestChecksTest, Limits)
{
    EXPECT_EQ(im::requireNonEmpty(QStringLiteral("  a "), QStringLiteral("x")), QStringLiteral("a"));
    // A wire id with a space around it is refused, whereas requireNonEmpty trims its text and
    // returns the rest.
    EXPECT_THROW(im::requireWireId(QStringLiteral(" a"), QStringLiteral("x")), ArgumentError);
    // The trim of wire ids and required texts removes U+FEFF too.
    const QString bom(QChar(0xFEFF));
    EXPECT_EQ(im::requireNonEmpty(bom + QStringLiteral("a") + bom, QStringLiteral("x")), QStringLiteral("a"));
    EXPECT_THROW(im::requireNonEmpty(bom, QStringLiteral("x")), ArgumentError);
    EXPECT_THROW(im::requireWireId(bom + QStringLiteral("a"), QStringLiteral("x")), ArgumentError);
    EXPECT_THROW(im::requireBatchTargets({ { QStringLiteral("a") + bom, std::nullopt } }), ArgumentError);
    // The limit of 128 counts UTF-8 bytes, not characters: 128 ASCII letters just fit, while 43
    // characters of three bytes make 129 and are refused.
    EXPECT_NO_THROW(im::requireClientRequestId(QString(128, QLatin1Char('a'))));
    EXPECT_THROW(im::requireClientRequestId(QString(43, QChar(0x4E2D))), ArgumentError);

    Json body = Json::object();
    // The limit includes the framing: 65528 + 8 = 65536 bytes pass, and one more x gives 65537 and
    // fails.
    body["k"] = std::string(65536 - 8, 'x'); // {"k":"…"} is 8 bytes of framing
    EXPECT_NO_THROW(im::requireGovernancePayload(body));
    body["k"] = std::string(65536 - 7, 'x');
    EXPECT_THROW(im::requireGovernancePayload(body), ArgumentError);

    try {
        // The two targets differ in their second value, 1 against none, yet count as duplicates:
        // the principal alone decides.
        im::requireBatchTargets({ { QStringLiteral("a"), 1 }, { QStringLiteral("a"), std::nullopt } });
        ADD_FAILURE();
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), QStringLiteral("target.principal"));
        EXPECT_EQ(e.message(), QStringLiteral("must not be duplicated"));
    }
    // A second value may be left out, but 0 is refused even for a single target.
    EXPECT_THROW(im::requireBatchTargets({ { QStringLiteral("a"), 0 } }), ArgumentError);
}

} // namespace
} // namespace pelican
