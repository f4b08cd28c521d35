/*
 * Checks the HTTP client of the room service, and the smaller clients built on it, against a local
 * fake server. A test sets a route, sends a call through the fixture's helpers, and then looks at
 * the answer or at the request the server recorded. The token caches count their exchanges, which
 * shows when a token was reused, dropped or never asked for. Several tests stop a call halfway, at
 * its token or at its answer, and change the identity or close the client before letting it go on.
 * The last test covers the argument checks without a network.
 */
#include "auth/tokens/service_token_cache.h"
#include "core/completer.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "net/im/im_client.h"
#include "net/im/im_conversation_group_client.h"
#include "net/push/im_push_client.h"
#include "net/im/im_reaction_client.h"
#include "net/im/im_request_checks.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;

/// A token cache whose exchange hands out "tok-1", "tok-2", … valid for an hour.
struct CountingTokens {
    // Raised before the token is named, so the number in a token is the count including itself. A
    // test may preset it to make the tokens of one cache recognisable.
    int exchanges = 0;
    // The exchange captures this struct, so the struct must stay where it was made for as long as
    // the cache may be asked.
    std::shared_ptr<ServiceTokenCache> cache = std::make_shared<ServiceTokenCache>(
        [this](QString audience) -> Task<ServiceToken> {
            ++exchanges;
            co_return ServiceToken { QStringLiteral("tok-%1").arg(exchanges), audience, 3600, {} };
        });
};

class ImClientTest : public ::testing::Test {
protected:
    std::shared_ptr<ImClient> bearer(IdentityEpoch epoch = {})
    {
        // The base ends in `/im//  `, two slashes and two spaces. The routes below start with
        // `/im/` and a name, so they match only if the client cleans that end.
        return ImClient::bearer(server.url(QStringLiteral("/im/")).toString() + QStringLiteral("/  "),
            RoomClientMetadata(27, QStringLiteral("2.3.0")), tokens.cache, http, epoch);
    }

    ImApiException failure(Task<std::optional<Json>> task)
    {
        // Other exception types pass through and fail the test. If nothing is thrown, the test is
        // marked failed and goes on with a stand-alone Unknown failure.
        try {
            test::await(std::move(task));
        } catch (const ImApiException& e) {
            return e;
        }
        ADD_FAILURE() << "no ImApiException";
        return ImApiException(ImErrorKind::Unknown);
    }

    // The body has text outside ASCII, so the tests also see how it is encoded. `client` is taken
    // by reference and must live until the task ends.
    Task<std::optional<Json>> post(ImClient& client, const char* path)
    {
        return client.request(QByteArrayLiteral("POST"), QString::fromLatin1(path), Json::parse(R"({"a":"面料"})"));
    }

    FakeHttpServer server;
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    CountingTokens tokens;
};

TEST_F(ImClientTest, SendsMetadataBearerAndJsonBody)
{
    // The path is found only when the doubled slash of the fixture's base address has been
    // removed.
    server.route("POST", QStringLiteral("/im/room.read"), FakeHttpReply::json(200, R"({"ok":true})"));
    auto client = bearer();
    const auto answer = test::await(post(*client, "/room.read"));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], true);

    const auto request = server.lastRequest();
    // The three room headers come from the metadata given in `bearer()`: build 27 and version
    // 2.3.0.
    EXPECT_EQ(request.header("X-Room-Client"), "pelican");
    EXPECT_EQ(request.header("X-Room-Version"), "2.3.0");
    EXPECT_EQ(request.header("X-Room-Build"), "27");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(QString::fromUtf8(request.body), QStringLiteral(R"({"a":"面料"})"));
}

TEST_F(ImClientTest, QueryValuesArePercentEncodedInTheGivenOrder)
{
    server.route("GET", QStringLiteral("/im/history.paginate"), FakeHttpReply::json(200, ""));
    auto client = bearer();
    // No body is given, and therefore no Content-Type may be sent.
    const auto answer = test::await(client->request(QByteArrayLiteral("GET"), QStringLiteral("/history.paginate"),
        std::nullopt,
        { { QStringLiteral("room_id"), QStringLiteral("r 1+2") }, { QStringLiteral("limit"), QStringLiteral("20") },
            { QStringLiteral("a"), QStringLiteral("&=面") } }));
    EXPECT_FALSE(answer) << "an empty 2xx body gives no value";
    const auto request = server.lastRequest();
    // The pairs keep their order and are not sorted. A space becomes `%20`, the plus sign `%2B`,
    // and the last character its three UTF-8 bytes E9 9D A2; an unescaped plus could be read as a
    // space.
    EXPECT_EQ(request.query, "room_id=r%201%2B2&limit=20&a=%26%3D%E9%9D%A2");
    EXPECT_FALSE(request.hasHeader("Content-Type"));
}

TEST_F(ImClientTest, BaseAddressTrimIncludesTheByteOrderMark)
{
    // U+FEFF is a format character and not a space, so `QString::trimmed` would leave it in place.
    const QString bom(QChar(0xFEFF));
    // Marks and spaces are mixed at both ends, so the trim has to take them in either order before
    // the trailing slashes can be seen and removed.
    EXPECT_EQ(ImClient::normalizeBase(bom + QStringLiteral(" https://im.example/im// ") + bom),
        QStringLiteral("https://im.example/im"));
    // An address made of slashes alone leaves an empty base.
    EXPECT_EQ(ImClient::normalizeBase(QStringLiteral("//")), QString());
}

TEST_F(ImClientTest, UnauthorisedIsRetriedOnceWithAFreshToken)
{
    // The route gives its answers in turn: the first try is refused, the second accepted.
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
    // Had the refused token stayed in the cache, the retry would have sent `tok-1` again and the
    // count would be 1.
    EXPECT_EQ(tokens.exchanges, 2) << "the rejected token was dropped from the cache";
}

TEST_F(ImClientTest, TwoUnauthorisedAnswersAreSessionInvalidAndNeverAThirdTry)
{
    // This route refuses each request, however fresh the token.
    server.route("POST", QStringLiteral("/im/room.read"), FakeHttpReply::json(401, R"({"error":"expired"})"));
    auto client = bearer();
    const auto e = failure(post(*client, "/room.read"));
    EXPECT_EQ(e.kind(), ImErrorKind::SessionInvalid);
    EXPECT_EQ(e.status(), 401);
    // One try and one retry, then the call gives up.
    EXPECT_EQ(server.requestCount(), 2);
    // Both tokens were dropped: the next call exchanges again.
    server.route("POST", QStringLiteral("/im/room.read"), FakeHttpReply::json(200, "{}"));
    test::await(post(*client, "/room.read"));
    // `tok-1` and `tok-2` were used up by the refused call, so this one needs `tok-3`.
    EXPECT_EQ(tokens.exchanges, 3);
}

TEST_F(ImClientTest, FailureKindsFromStatusAndServerCode)
{
    // One server answer with the kind and the retry advice expected for it.
    struct Case {
        int status;
        QByteArray body;
        ImErrorKind kind;
        bool retriable;
    };
    // A code in the body can decide the kind where the status alone does not. An empty 403 means
    // not a member, while a 403 with an unknown code means a denied capability. A redirect is not
    // followed and has no kind of its own, and 418 stands for a client error without a special
    // rule.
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
        // Replaces the route of the previous case; the same client serves all cases, so one
        // failure must not affect the next call.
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
    // With its tags the page is 5013 characters long, well over what an error text keeps.
    const QByteArray html = "<html>" + QByteArray(5000, 'x') + "</html>";
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::text(502, html, "text/html"));
    auto e = failure(post(*client, "/x"));
    // The text is cut to 200 characters: the 6 of the opening tag and 194 of the filling.
    EXPECT_EQ(e.error(), QString::fromLatin1(html.left(200)));
    EXPECT_EQ(e.code(), std::nullopt);

    // Both places give a time. The header wins, so the result is 7 and not the 9 from the body.
    server.route("POST", QStringLiteral("/im/x"),
        FakeHttpReply::json(429, R"({"message":"slow down","details":{"retry_after_seconds":9.7}})")
            .withHeader("Retry-After", "7"));
    e = failure(post(*client, "/x"));
    EXPECT_EQ(e.retryAfterSeconds(), 7);
    EXPECT_EQ(e.error(), QStringLiteral("slow down"));
    ASSERT_NE(e.details(), nullptr);

    // A negative number and a date are not usable as seconds. The body is used instead, where 9.7
    // is cut to 9.
    for (const char* header : { "-1", "Wed, 21 Oct 2026 07:28:00 GMT" }) {
        server.route("POST", QStringLiteral("/im/x"),
            FakeHttpReply::json(429, R"({"details":{"retry_after_seconds":9.7}})").withHeader("Retry-After", header));
        EXPECT_EQ(failure(post(*client, "/x")).retryAfterSeconds(), 9) << header;
    }

    // The key at the top is present but is no list. It still hides the list in the details, and
    // the result is empty.
    server.route("POST", QStringLiteral("/im/x"),
        FakeHttpReply::json(400, R"({"invalid_items":"x","details":{"invalid_items":[{"source_msg_id":1},{"source_msg_id":2}]}})"));
    EXPECT_TRUE(failure(post(*client, "/x")).invalidItems().empty()) << "the top-level key wins";
    // Without a key at the top the details are read, and the id 2.9 is cut to 2.
    server.route("POST", QStringLiteral("/im/x"),
        FakeHttpReply::json(400, R"({"details":{"invalid_items":[{"source_msg_id":1,"reason_code":"r"},{"source_msg_id":2.9}]}})"));
    const auto items = failure(post(*client, "/x")).invalidItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].sourceMsgId, 2);
    EXPECT_EQ(items[0].reasonCode, QStringLiteral("r"));

    // A huge number of seconds is no retry time (it once became the lowest 64-bit integer).
    for (const char* huge : { "1e300", "-1e300", "18446744073709551615" }) {
        // The last value is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one,
        // so it needs a range check of its own besides the floating-point values.
        server.route("POST", QStringLiteral("/im/x"),
            FakeHttpReply::json(429, QByteArray(R"({"details":{"retry_after_seconds":)") + huge + "}}"));
        EXPECT_EQ(failure(post(*client, "/x")).retryAfterSeconds(), std::nullopt) << huge;
    }

    // The body is trimmed with the Unicode trim, which removes a leading byte-order mark.
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::json(403, "\xEF\xBB\xBF {\"code\":\"OTHER\"}"));
    // An empty 403 would give `NotMember`, so this kind shows that the code behind the mark was
    // read.
    EXPECT_EQ(failure(post(*client, "/x")).kind(), ImErrorKind::CapabilityDenied);

    // Unlike the plain text "x" above, this is a real list, but one with an id that is no number.
    // Then even the server's own message "bad" gives way to the whole body.
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::json(400, R"({"error":"bad","invalid_items":[{"source_msg_id":"z"}]})"));
    e = failure(post(*client, "/x"));
    EXPECT_EQ(e.error(), QStringLiteral(R"({"error":"bad","invalid_items":[{"source_msg_id":"z"}]})"))
        << "unreadable invalid items make the body text the error";
}

TEST_F(ImClientTest, UnparsableSuccessAndBrokenBodies)
{
    auto client = bearer();
    // A success status does not help when the body is not JSON. The failure keeps the status 200,
    // which tells it from a network failure.
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::text(200, "ok"));
    auto e = failure(post(*client, "/x"));
    EXPECT_EQ(e.kind(), ImErrorKind::Unknown);
    EXPECT_EQ(e.status(), 200);

    // The byte 0xFF cannot occur in UTF-8. This counts as a damaged transfer, unlike readable text
    // that is not JSON.
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::json(200, "{\"a\":\"\xff\"}"));
    EXPECT_EQ(failure(post(*client, "/x")).kind(), ImErrorKind::Network) << "a body that is not UTF-8";

    // The JSON is well formed, but 100000 levels deep; a reader that recursed without a bound
    // could run out of stack.
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::json(200, QByteArray(100000, '[') + QByteArray(100000, ']')));
    EXPECT_EQ(failure(post(*client, "/x")).kind(), ImErrorKind::Unknown) << "nesting beyond the bound";

    // The transfer breaks off, so no status is reported for it.
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::broken(R"({"a":1})"));
    e = failure(post(*client, "/x"));
    EXPECT_EQ(e.kind(), ImErrorKind::Network);
    EXPECT_EQ(e.status(), std::nullopt);
}

TEST_F(ImClientTest, SuspendedClientNeverTouchesTheNetwork)
{
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::json(200, "{}"));
    auto client = bearer();
    // From here on a call fails before it asks for a token, which the two zero counts below
    // confirm.
    client->suspendForIdentityRefresh();
    EXPECT_EQ(failure(post(*client, "/x")).kind(), ImErrorKind::AuthUnavailable);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(tokens.exchanges, 0);

    CountingTokens fresh;
    // Makes the first token of this cache `tok-41`, so the header shows that the call used the new
    // cache and not the old one.
    fresh.exchanges = 40;
    EXPECT_TRUE(client->resumeAfterIdentityRefresh(fresh.cache));
    test::await(post(*client, "/x"));
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer tok-41");

    // A client of this kind works without tokens and has nothing to resume with, so it refuses the
    // cache.
    auto lease = ImClient::leaseOnly(server.url().toString(), RoomClientMetadata::fallback(), http);
    EXPECT_FALSE(lease->resumeAfterIdentityRefresh(fresh.cache));
}

TEST_F(ImClientTest, TokenFailureIsAuthUnavailable)
{
    // The `co_return` after the throw is never reached, but it makes the lambda a coroutine. The
    // exception is then stored in the task instead of leaving the call itself.
    auto cache = std::make_shared<ServiceTokenCache>([](QString) -> Task<ServiceToken> {
        throw std::runtime_error("identity down");
        co_return ServiceToken {};
    });
    // The base has no path here, so the route is `/x` without the `/im` prefix.
    auto client = ImClient::bearer(server.url().toString(), std::nullopt, cache, http);
    server.route("POST", QStringLiteral("/x"), FakeHttpReply::json(200, "{}"));
    EXPECT_EQ(failure(post(*client, "/x")).kind(), ImErrorKind::AuthUnavailable);
    // Without a token the call is not sent at all, not even without an Authorization header.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ImClientTest, TimeoutOnTheFakeClockIsANetworkFailure)
{
    test::FakeClock clock;
    // The server holds this answer back, so only the time limit can end the call.
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::json(200, "{}").held());
    auto client = bearer();
    auto task = post(*client, "/x");
    // The request must have reached the server before the clock moves, so that the limit is
    // already running.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // One millisecond past the limit.
    clock.advance(ImClient::kBearerTimeoutMs + 1);
    EXPECT_EQ(failure(std::move(task)).kind(), ImErrorKind::Network);
    server.release();
}

TEST_F(ImClientTest, LeaseRevokeSendsNoTokenAndNeedsAJsonAnswer)
{
    // The trailing slash of the base is removed here too, or the path would start with two.
    auto lease = std::make_shared<ImPushClient>(
        ImClient::leaseOnly(server.url().toString() + QStringLiteral("/"), RoomClientMetadata::fallback(), http));
    server.route("POST", QStringLiteral("/push.installation.revoke.lease"), FakeHttpReply::json(200, R"({"revoked":true})"));
    // The spaces around the id are trimmed before it is sent, as the body below shows.
    EXPECT_TRUE(test::await(lease->revokePushInstallationWithLease(QStringLiteral(" inst "), QStringLiteral("L"))));
    const auto request = server.lastRequest();
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(request.body, R"({"app_instance_id":"inst","revoke_lease":"L"})");

    // An empty success is normally just no value. This call needs a JSON answer as proof, so it
    // fails, with the status kept.
    server.route("POST", QStringLiteral("/push.installation.revoke.lease"), FakeHttpReply::json(200, ""));
    try {
        test::await(lease->revokePushInstallationWithLease(QStringLiteral("inst"), QStringLiteral("L")));
        ADD_FAILURE();
    } catch (const ImApiException& e) {
        EXPECT_EQ(e.kind(), ImErrorKind::Unknown);
        EXPECT_EQ(e.status(), 200);
    }
    // An id that is blank after trimming is refused as a wrong argument.
    EXPECT_THROW(test::await(lease->revokePushInstallationWithLease(QStringLiteral(" "), QStringLiteral("L"))), ArgumentError);
}

TEST_F(ImClientTest, CapturedRevokerNeedsATokenThatOutlivesSixSeconds)
{
    test::FakeClock clock;
    // The token lives for 65 seconds, enough at first and too little after the advance below.
    auto shortLived = std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
        co_return ServiceToken { QStringLiteral("short"), audience, 65, {} };
    });
    auto core = ImClient::bearer(server.url().toString(), std::nullopt, shortLived, http);
    auto client = std::make_shared<ImPushClient>(core);
    // Capturing uses what the cache holds and does not fetch a token for the purpose.
    EXPECT_EQ(client->capturePushRevoker(), nullptr) << "no token cached";

    server.route("POST", QStringLiteral("/x"), FakeHttpReply::json(200, "{}"));
    // This call has no other use than to bring a token into the cache.
    test::await(post(*core, "/x"));
    auto revoker = client->capturePushRevoker();
    ASSERT_NE(revoker, nullptr);
    server.route("POST", QStringLiteral("/push.installation.revoke"), FakeHttpReply::json(401, "{}"));
    // The revoker keeps the one token it was captured with, so it has no fresh one to retry with.
    // The count of 2 is the call to `/x` and this single attempt.
    EXPECT_THROW(test::await(revoker->revokePushInstallation(QStringLiteral("inst"))), ImApiException);
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer short");
    EXPECT_EQ(server.requestCount(), 2) << "a captured client does not retry an unauthorised answer";

    // 60 of the 65 seconds are gone. The token has not expired yet, but it could do so before a
    // revocation is through.
    clock.advance(60 * 1000);
    EXPECT_EQ(client->capturePushRevoker(), nullptr) << "5 s left is not enough";
}

TEST_F(ImClientTest, ReactionListFillsMissingSnapshots)
{
    // The server reports on message 5 only, although 3 and 5 are asked for below.
    server.route("POST", QStringLiteral("/im/message.reaction.list"),
        FakeHttpReply::json(200, R"({"room_id":"r1","revision":4,"messages":[{"msg_id":5,"revision":4,"reactions":[]}]})"));
    ImReactionClient client(bearer());
    const auto list = test::await(client.listReactions(QStringLiteral("r1"), { 3, 5 }));
    ASSERT_EQ(list.size(), 2u);
    // The gap is filled with an empty snapshot at the revision of the whole answer, 4. The result
    // follows the order of the question, so message 3 comes first.
    EXPECT_EQ(list[0], (ImReactionSnapshot { 3, 4, {} }));
    EXPECT_EQ(list[1].messageId, 5);
    EXPECT_EQ(server.lastRequest().body, R"({"room_id":"r1","msg_ids":[3,5]})");
    // An id of 0 is refused before sending, which leaves the request count at 1.
    EXPECT_THROW(test::await(client.listReactions(QStringLiteral("r1"), { 0 })), ArgumentError);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(ImClientTest, SetReactionSendsItsKeysInOrderAndChecksTheAnswer)
{
    // The answer to a set is the full state of the one message, and it must name the same message
    // as the request.
    const QByteArray snapshot
        = R"({"room_id":"r1","msg_id":42,"revision":5,"reactions":[{"kind":"text","content":"收到","principal":"staff:7","display_name":"王芳","color":"green"}]})";
    server.route("POST", QStringLiteral("/im/message.reaction.set"), FakeHttpReply::json(200, snapshot));
    ImReactionClient client(bearer());
    const auto result = test::await(client.setReaction(QStringLiteral("r1"), 42, QStringLiteral("text"),
        QStringLiteral("收到"), QStringLiteral("green"), true, 3));
    EXPECT_EQ(result.messageId, 42);
    EXPECT_EQ(result.revision, 5);
    ASSERT_EQ(result.reactions.size(), 1u);
    EXPECT_EQ(result.reactions[0].displayName, QStringLiteral("王芳"));
    // Compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(QString::fromUtf8(server.lastRequest().body),
        QStringLiteral(R"({"room_id":"r1","msg_id":42,"kind":"text","content":"收到","color":"green","present":true,"expected_membership_epoch":3})"));

    // The colour and the epoch are left out here. Their keys must then be absent from the body,
    // not sent as null.
    test::await(client.setReaction(QStringLiteral("r1"), 42, QStringLiteral("text"), QStringLiteral("收到"),
        std::nullopt, false, std::nullopt));
    EXPECT_EQ(QString::fromUtf8(server.lastRequest().body),
        QStringLiteral(R"({"room_id":"r1","msg_id":42,"kind":"text","content":"收到","present":false})"));

    // Speaks of message 43 although 42 was changed. Accepting it would put one message's reactions
    // on another.
    server.route("POST", QStringLiteral("/im/message.reaction.set"),
        FakeHttpReply::json(200, R"({"room_id":"r1","msg_id":43,"revision":5,"reactions":[]})"));
    EXPECT_EQ(test::messageOf([&] {
        test::await(client.setReaction(QStringLiteral("r1"), 42, QStringLiteral("emoji"), QStringLiteral("👍"),
            std::nullopt, true, std::nullopt));
    }),
        QStringLiteral("unexpected reaction response"));
}

TEST_F(ImClientTest, PushUpsertOverTheWire)
{
    server.route("POST", QStringLiteral("/im/push.installation.upsert"),
        FakeHttpReply::json(200, R"({"installation_id":7,"provider_ready":true,"binding_id":"b-1"})"));
    ImPushClient client(bearer());
    // The package, the environment and the sound setting are not filled in, so the body shows
    // their defaults: an empty text, "production" and true.
    PushInstallationUpsert upsert;
    upsert.appInstanceId = QStringLiteral("inst");
    upsert.platform = QStringLiteral("windows");
    upsert.provider = QStringLiteral("wns");
    upsert.token = QStringLiteral("push-token");
    upsert.revokeLease = QStringLiteral("L");
    const auto result = test::await(client.upsertPushInstallation(upsert));
    EXPECT_TRUE(result.providerReady);
    EXPECT_EQ(result.bindingId, QStringLiteral("b-1"));
    const auto request = server.lastRequest();
    EXPECT_EQ(request.body,
        R"({"app_instance_id":"inst","platform":"windows","provider":"wns","token":"push-token","package_id":"","environment":"production","notification_sound_enabled":true,"revoke_lease":"L"})");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");

    // The status is 200, but without an installation id the answer proves nothing and is refused.
    server.route("POST", QStringLiteral("/im/push.installation.upsert"), FakeHttpReply::json(200, "{}"));
    EXPECT_EQ(test::messageOf([&] { test::await(client.upsertPushInstallation(upsert)); }),
        QStringLiteral("push installation_id is missing"));
}

TEST_F(ImClientTest, ConversationGroupsOverTheWire)
{
    // Used for both routes, since reading and changing each answer with a whole snapshot.
    const QByteArray document = R"({"revision":4,"groups":[{"id":"g1","name":"供应商","order":2}],"assignments":{"r1":["g1"]}})";
    server.route("POST", QStringLiteral("/im/conversation.group.get"), FakeHttpReply::json(200, document));
    server.route("POST", QStringLiteral("/im/conversation.group.set"), FakeHttpReply::json(200, document));
    ImConversationGroupClient client(bearer());
    const auto got = test::await(client.getConversationGroups());
    EXPECT_EQ(got.revision, 4);
    EXPECT_EQ(got.groups, (std::vector<ConversationGroup> { { QStringLiteral("g1"), QStringLiteral("供应商"), 2 } }));
    // A call without arguments still sends an empty JSON object and not an empty body.
    EXPECT_EQ(server.lastRequest().body, "{}");

    // The operation is passed on as it is, with its keys in the given order. It carries the
    // revision it is based on, 3, while the answer is already at 4.
    const auto set = test::await(client.setConversationGroups(
        test::parse(R"({"op":"assign","room_id":"r1","group_ids":["g1"],"base_revision":3})")));
    EXPECT_EQ(set.assignments.value(QStringLiteral("r1")), QStringList { QStringLiteral("g1") });
    EXPECT_EQ(server.lastRequest().body, R"({"op":"assign","room_id":"r1","group_ids":["g1"],"base_revision":3})");

    // An empty body is no value for the core client, and this client has to turn that into a
    // failure.
    server.route("POST", QStringLiteral("/im/conversation.group.get"), FakeHttpReply::json(200, ""));
    EXPECT_EQ(test::messageOf([&] { test::await(client.getConversationGroups()); }),
        QStringLiteral("Invalid conversation group snapshot"))
        << "no answer is no snapshot";
}

/// A token cache whose exchange waits until the test lets it finish.
struct HeldTokens {
    // Once this has grown the gate exists too, as there is no pause between the two steps. Tests
    // wait for it before they call `release()`.
    int exchanges = 0;
    std::optional<Completer<>> gate;
    std::shared_ptr<ServiceTokenCache> cache = std::make_shared<ServiceTokenCache>(
        [this](QString audience) -> Task<ServiceToken> {
            ++exchanges;
            // Each exchange makes a gate of its own, so one release lets one exchange finish.
            gate.emplace();
            auto wait = gate->future();
            co_await wait;
            co_return ServiceToken { QStringLiteral("held-%1").arg(exchanges), audience, 3600, {} };
        });
    // Must not be called before an exchange has started, because the gate is still empty then.
    void release() { gate->complete(); }
};

TEST_F(ImClientTest, ACallWaitingForItsTokenNeverGoesOutAfterASuspension)
{
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::json(200, "{}"));
    HeldTokens held;
    auto client = ImClient::bearer(server.url(QStringLiteral("/im")).toString(), std::nullopt, held.cache, http);
    // Starts the call, which then stops at its token. The suspension below falls exactly into that
    // gap.
    auto call = post(*client, "/x");
    ASSERT_TRUE(test::runUntil([&] { return held.exchanges == 1; }));
    client->suspendForIdentityRefresh();
    held.release();
    // The token did arrive and was valid, so the client has to check the identity again after
    // waiting and before sending.
    EXPECT_EQ(failure(std::move(call)).kind(), ImErrorKind::AuthUnavailable);
    EXPECT_EQ(server.requestCount(), 0);

    // The same when the identity moves while the token is on its way.
    IdentityEpoch epoch;
    // A second cache, so that its count and gate start anew.
    HeldTokens other;
    // The client is given the epoch and notices when the test advances it later. It is not
    // suspended in this half.
    auto second = ImClient::bearer(server.url(QStringLiteral("/im")).toString(), std::nullopt, other.cache, http, epoch);
    auto late = post(*second, "/x");
    ASSERT_TRUE(test::runUntil([&] { return other.exchanges == 1; }));
    epoch.advance();
    other.release();
    EXPECT_EQ(failure(std::move(late)).kind(), ImErrorKind::AuthUnavailable);
    EXPECT_EQ(server.requestCount(), 0);
    // Has to use the token that is already cached: a new exchange would wait at a gate that nobody
    // opens.
    test::await(post(*second, "/x"));
    EXPECT_EQ(server.requestCount(), 1) << "a call started after the change goes out";
}

TEST_F(ImClientTest, ARetryAfter401NeverUsesATokenOfAnotherIdentity)
{
    // The first answer is held, which leaves time to change the identity while the request is on
    // its way.
    server.routeSequence("POST", QStringLiteral("/im/x"),
        { FakeHttpReply::json(401, "{}").held(), FakeHttpReply::json(200, "{}") });
    auto client = bearer();
    auto call = post(*client, "/x");
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    CountingTokens next;
    // Suspending and resuming in one go leaves the client usable again when the 401 arrives.
    // Checking for a suspension alone would therefore miss the change.
    client->suspendForIdentityRefresh();
    ASSERT_TRUE(client->resumeAfterIdentityRefresh(next.cache));
    server.release();
    // A retry would send the old identity's request with the new identity's token, so the call
    // ends here instead.
    EXPECT_EQ(failure(std::move(call)).kind(), ImErrorKind::AuthUnavailable);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(next.exchanges, 0) << "the new identity's cache was never asked";

    // With the identity unchanged the retry takes a fresh token of the same cache.
    server.routeSequence("POST", QStringLiteral("/im/x"), { FakeHttpReply::json(401, "{}"), FakeHttpReply::json(200, "{}") });
    test::await(post(*client, "/x"));
    // The client now uses the new cache, whose first token was refused in this exchange and whose
    // second one was accepted.
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer tok-2");
}

TEST_F(ImClientTest, DisposeAbortsTheCallOnTheWireAndLaterCalls)
{
    // 16 MiB: more than the socket buffers hold, so the rest cannot be parked in the kernel while the client's
    // network thread has yet to close the connection.
    QList<QByteArray> chunks { QByteArray("{\"a\":\"") };
    // 256 chunks of 64 KiB make the 16 MiB.
    for (int i = 0; i < 256; ++i)
        chunks.append(QByteArray(64 * 1024, 'x'));
    chunks.append(QByteArray("\"}"));
    // Not a compressible type: the server must really write every byte.
    server.route("POST", QStringLiteral("/im/x"), FakeHttpReply::chunked(chunks).heldBetweenChunks());
    auto client = bearer();
    auto call = post(*client, "/x");
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; })) << "the first chunk is on its way";
    // The call is in the middle of its answer here, with one chunk sent and the server holding the
    // rest.
    client->dispose();
    const auto e = failure(std::move(call));
    EXPECT_EQ(e.kind(), ImErrorKind::Network);
    // The text tells a client closed on purpose from a connection that was lost, as both have the
    // same kind.
    EXPECT_EQ(e.error(), QStringLiteral("client closed"));

    // Only once the client's end is closed: a network thread slow to close it would otherwise
    // read the whole answer away first.
    ASSERT_TRUE(test::runUntil([&] { return server.clientConnections() == 0; }, 60000)) << "the client closed its end";
    // Allows as many steps as there are chunks, 258 with the opening and closing ones, so the
    // server does not pause again.
    server.release(int(chunks.size()));
    // Writing 16 MiB into a closed connection takes long on a loaded machine.
    EXPECT_TRUE(test::runUntil([&] { return server.brokenWrites() == 1; }, 60000))
        << "the connection was dropped: the rest of the answer found no reader";
    // A closed client stays closed: the new call fails, and the server still counts only the first
    // request.
    EXPECT_EQ(failure(post(*client, "/x")).kind(), ImErrorKind::Network);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST(ImRequestChecksTest, Limits)
{
    // A required text is trimmed and accepted, while a wire id with a space around it is refused
    // and not repaired.
    EXPECT_EQ(im::requireNonEmpty(QStringLiteral("  a "), QStringLiteral("x")), QStringLiteral("a"));
    EXPECT_THROW(im::requireWireId(QStringLiteral(" a"), QStringLiteral("x")), ArgumentError);
    // The trim of wire ids and required texts removes U+FEFF too.
    const QString bom(QChar(0xFEFF));
    EXPECT_EQ(im::requireNonEmpty(bom + QStringLiteral("a") + bom, QStringLiteral("x")), QStringLiteral("a"));
    // The mark alone counts as empty.
    EXPECT_THROW(im::requireNonEmpty(bom, QStringLiteral("x")), ArgumentError);
    EXPECT_THROW(im::requireWireId(bom + QStringLiteral("a"), QStringLiteral("x")), ArgumentError);
    // A principal follows the wire id rule: a mark at its end is refused, not removed.
    EXPECT_THROW(im::requireBatchTargets({ { QStringLiteral("a") + bom, std::nullopt } }), ArgumentError);
    // The limit is counted in UTF-8 bytes, not in characters. 128 ASCII letters are 128 bytes and
    // pass, but 43 characters of 3 bytes each are 129 and fail.
    EXPECT_NO_THROW(im::requireClientRequestId(QString(128, QLatin1Char('a'))));
    EXPECT_THROW(im::requireClientRequestId(QString(43, QChar(0x4E2D))), ArgumentError);

    Json body = Json::object();
    // The limit covers the whole written object: 65528 letters and 8 bytes of framing make exactly
    // 65536, which still passes.
    body["k"] = std::string(65536 - 8, 'x'); // {"k":"…"} is 8 bytes of framing
    EXPECT_NO_THROW(im::requireGovernancePayload(body));
    // One letter more makes 65537 bytes, the first size that is refused.
    body["k"] = std::string(65536 - 7, 'x');
    EXPECT_THROW(im::requireGovernancePayload(body), ArgumentError);

    try {
        // The two entries differ in their second value, but the principal alone decides what a
        // duplicate is.
        im::requireBatchTargets({ { QStringLiteral("a"), 1 }, { QStringLiteral("a"), std::nullopt } });
        ADD_FAILURE();
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), QStringLiteral("target.principal"));
        EXPECT_EQ(e.message(), QStringLiteral("must not be duplicated"));
    }
    // The second value may be absent, as above, but it may not be 0.
    EXPECT_THROW(im::requireBatchTargets({ { QStringLiteral("a"), 0 } }), ArgumentError);
}

} // namespace
} // namespace pelican
