/*
 * Tests how a push registration is posted to the hub with a ticket as its bearer. The object under
 * test gets its surroundings as callbacks: whether the identity is current, where tickets come
 * from, and whom to tell about a refused ticket or a hub without this feature. The fixture's
 * fields steer the answers of these callbacks and record their calls, so a test sets a field, runs
 * an upsert and reads the counters. An upsert needs a current identity and a live ticket before it
 * posts, may repeat once after a 401, and checks the answer before returning it.
 */
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/task_timeout.h"
#include "net/push/hub_push_api.h"
#include "protocol/push/push_installation.h"
#include "protocol/im/im_api_exception.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;

const QString kHubPushPath = u"/auth/compass/push/installation.upsert"_s;
// An answer that passes the checks; its binding id is 32 lower-case hex digits. Other tests pad it
// or imitate it with one field broken.
const QByteArray kHubPushOk = R"({"installation_id":3,"provider_ready":true,"binding_id":"0123456789abcdef0123456789abcdef"})";

class HubPushApiTest : public ::testing::Test {
protected:
    std::unique_ptr<HubPushApi> api()
    {
        // The hub is given by its WebSocket address. The HTTP address is derived from it, with the
        // scheme changed and /hub/ws replaced by the path of the upsert.
        const QString hub = u"ws://127.0.0.1:"_s + QString::number(server.port()) + u"/hub/ws"_s;
        // The callbacks read the fixture when they are called, so current and ticketLifeMicros can
        // still be changed after the object was built.
        return std::make_unique<HubPushApi>(
            hub, [this] { return current; },
            [this]() -> Task<std::optional<HubTicket>> { return ticket(); },
            [this](const QString& token) { rejected.append(token); }, [this] { ++unavailable; }, http);
    }

    // Tickets are numbered, so "ticket-2" in a header proves a second fetch. The expiry is counted
    // from the fake clock, and a life of 0 gives a ticket that has already run out.
    Task<std::optional<HubTicket>> ticket()
    {
        ++tickets;
        co_return HubTicket { u"ticket-"_s + QString::number(tickets), clock.nowMicros() + ticketLifeMicros };
    }

    // Gives the same values on each call, so a test can compare the body sent with the JSON of a
    // second copy.
    PushInstallationUpsert upsert() const
    {
        PushInstallationUpsert u;
        u.appInstanceId = QString(32, u'c');
        u.token = u"push-token"_s;
        u.revokeLease = QString(43, u'L');
        return u;
    }

    // Awaits the task and returns the expected exception for inspection. A different exception is
    // reported by type and thrown on. If there was none, it throws as well, since there is no E to
    // return.
    template <typename E> E failure(Task<PushInstallationResult> task)
    {
        try {
            test::await(std::move(task));
        } catch (const E& e) {
            return e;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "other failure: " << exceptionTypeName(e).toStdString();
            throw;
        }
        ADD_FAILURE() << "no failure";
        throw std::runtime_error("no failure");
    }

    test::FakeClock clock;
    FakeHttpServer server;
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    bool current = true;
    int tickets = 0;
    qint64 ticketLifeMicros = 60'000'000;
    QStringList rejected;
    int unavailable = 0;
};

TEST_F(HubPushApiTest, PostsTheUpsertWithTheTicketToTheAuthBase)
{
    server.route("POST", kHubPushPath, FakeHttpReply::json(200, kHubPushOk));
    auto hub = api();
    EXPECT_EQ(hub->upsertUrl().path(), kHubPushPath);
    const auto result = test::await(hub->upsertPushInstallation(upsert()));
    EXPECT_TRUE(result.providerReady);
    EXPECT_EQ(result.bindingId, u"0123456789abcdef0123456789abcdef"_s);
    const auto request = server.lastRequest();
    EXPECT_EQ(request.header("Authorization"), "Bearer ticket-1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body.toStdString(), upsert().toJson().dump());
    // No reply is routed for a revoke, and the call gives false where it might have thrown.
    EXPECT_FALSE(test::await(hub->revokePushInstallation(QString(32, u'c'))));
}

TEST_F(HubPushApiTest, OneMoreAttemptOnlyAfterAFirst401)
{
    server.routeSequence("POST", kHubPushPath, { FakeHttpReply::json(401, "{}"), FakeHttpReply::json(200, kHubPushOk) });
    auto hub = api();
    EXPECT_TRUE(test::await(hub->upsertPushInstallation(upsert())).providerReady);
    // The refused ticket has to be reported, or its owner could hand out the same one for the
    // second attempt.
    EXPECT_EQ(rejected, QStringList { u"ticket-1"_s });
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer ticket-2");

    rejected.clear();
    server.route("POST", kHubPushPath, FakeHttpReply::json(401, "{}"));
    // Both attempts meet a 401 now: the first reports its ticket, the second becomes the
    // exception. With two requests from the call above, the total is 4.
    const auto e = failure<ImApiException>(hub->upsertPushInstallation(upsert()));
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(rejected.size(), 1) << "the second 401 is the answer";
    EXPECT_EQ(server.requestCount(), 4);
}

TEST_F(HubPushApiTest, UnavailableOnlyFor404AndTheMarked503)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        bool unavailable;
    };
    // A 503 means "unavailable" only when it names the error and also says that nothing was
    // committed. With not_committed false, or a body that is not JSON, it stays an ordinary
    // failure of its status.
    const Case cases[] = {
        { "not found", 404, "{}", true },
        { "marked 503", 503, R"({"error":"compass_notifications_unavailable","not_committed":true})", true },
        { "503 committed", 503, R"({"error":"compass_notifications_unavailable","not_committed":false})", false },
        { "503 not JSON", 503, "busy", false },
        { "plain 500", 500, "{}", false },
    };
    auto hub = api();
    for (const auto& c : cases) {
        // The counter belongs to the fixture and would otherwise add up over the rows.
        unavailable = 0;
        server.route("POST", kHubPushPath, FakeHttpReply::json(c.status, c.body));
        const auto e = failure<ImApiException>(hub->upsertPushInstallation(upsert()));
        EXPECT_EQ(unavailable, c.unavailable ? 1 : 0) << c.name;
        if (c.unavailable) {
            // The unavailable answers are turned into a kind that must not be retried, whereas a
            // plain 503 is retriable by its status.
            EXPECT_EQ(e.kind(), ImErrorKind::CapabilityDenied) << c.name;
            EXPECT_FALSE(e.isRetriable()) << c.name;
        } else {
            EXPECT_EQ(e.status(), c.status) << c.name;
            EXPECT_EQ(e.kind(), ImApiException::kindFor(c.status, std::nullopt)) << c.name;
        }
    }
}

TEST_F(HubPushApiTest, RefusesAnswersThatAreNotAHubRegistration)
{
    struct Case {
        const char* name;
        QByteArray body;
        QString message;
    };
    QByteArray padded = kHubPushOk;
    // The spaces go in right after the opening brace, so the text remains valid JSON and its size
    // of 4097 bytes is the sole reason to refuse it.
    padded.insert(1, QByteArray(4097 - padded.size(), ' '));
    const Case cases[] = {
        { "4097 bytes of valid JSON", padded, u"invalid push registration result"_s },
        { "upper-case binding", R"({"installation_id":3,"provider_ready":true,"binding_id":"0123456789ABCDEF0123456789ABCDEF"})",
            u"invalid push registration result"_s },
        { "provider_ready not a boolean", R"({"installation_id":3,"provider_ready":1,"binding_id":"0123456789abcdef0123456789abcdef"})",
            u"invalid push registration result"_s },
        { "no installation id", R"({"provider_ready":false,"binding_id":"0123456789abcdef0123456789abcdef"})",
            u"push installation_id is missing"_s },
    };
    auto hub = api();
    for (const auto& c : cases) {
        server.route("POST", kHubPushPath, FakeHttpReply::json(200, c.body));
        EXPECT_EQ(failure<FormatError>(hub->upsertPushInstallation(upsert())).message(), c.message) << c.name;
    }
    // Removing one space brings it to 4096 bytes, the largest size accepted, which shows that the
    // limit is inclusive.
    padded.remove(1, 1);
    ASSERT_EQ(padded.size(), 4096);
    server.route("POST", kHubPushPath, FakeHttpReply::json(200, padded));
    EXPECT_TRUE(test::await(hub->upsertPushInstallation(upsert())).providerReady) << "4096 bytes are allowed";
}

TEST_F(HubPushApiTest, NoRequestWithoutACurrentIdentityOrALiveTicket)
{
    server.route("POST", kHubPushPath, FakeHttpReply::json(200, kHubPushOk));
    auto hub = api();
    // The ticket expires at the very moment it is issued and already counts as dead.
    ticketLifeMicros = 0;
    EXPECT_EQ(failure<ImApiException>(hub->upsertPushInstallation(upsert())).kind(), ImErrorKind::CapabilityDenied);
    ticketLifeMicros = 60'000'000;
    current = false;
    EXPECT_EQ(failure<ImApiException>(hub->upsertPushInstallation(upsert())).kind(), ImErrorKind::CapabilityDenied);
    // Both refusals happen before anything is sent, although the route would have answered with
    // success.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(HubPushApiTest, ASlowBodyOrTicketRunsOutAfterTenSeconds)
{
    // The first chunk arrives and the rest is held back, so the time limit is shown to cover the
    // reading of the body and not just the wait for a reply.
    server.route("POST", kHubPushPath,
        FakeHttpReply::chunked({ R"({"installation_id":3,)", R"("provider_ready":true})" }, "application/json")
            .heldBetweenChunks());
    auto hub = api();
    auto task = hub->upsertPushInstallation(upsert());
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    clock.advance(HubPushApi::kTimeoutMs);
    const auto e = failure<HttpException>(std::move(task));
    EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
    server.release(5);

    auto slowTicket = std::make_unique<HubPushApi>(
        u"wss://hub.invalid/ws"_s, [] { return true; },
        []() -> Task<std::optional<HubTicket>> {
            // Qualified because the fixture's own member named clock hides the function here. The
            // delay is far longer than the time limit.
            co_await pelican::clock().delay(60'000);
            co_return std::nullopt;
        },
        [](const QString&) {}, [] {}, http);
    auto waiting = slowTicket->upsertPushInstallation(upsert());
    clock.advance(HubPushApi::kTimeoutMs);
    // The ticket alone uses up the time and no request was started, so the failure is a
    // TimeoutError and not an HttpException as above.
    failure<TimeoutError>(std::move(waiting));
    clock.advance(60'000); // the late ticket arrives and is dropped
    EXPECT_EQ(slowTicket->upsertUrl().toString(), u"https://hub.invalid/auth/compass/push/installation.upsert"_s);
}

} // namespace
} // namespace pelican
