/*
 * Checks how a room's agent choices are fetched over HTTP from the hub and how the answer is read.
 * The fixture hands the gateway three callbacks, for the hub address, the ticket and the HTTP
 * client, and records what they are asked while a local fake server plays the hub. Tests change
 * the server's route or the address between fetches on one gateway and compare the failure or the
 * recorded requests. The stalled answer runs on a fake clock, and the last test reads JSON
 * directly without a server.
 */
#include "core/http_client.h"
#include "net/beacon/room_agent_choice_gateway.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

const QString kChoicesPath = u"/control/v1/room-agent-choices"_s;

class RoomAgentChoiceGatewayTest : public ::testing::Test {
protected:
    test::FakeClock fakeClock;
    test::FakeHttpServer server;
    // The `force` flag of each ticket request, in order.
    std::vector<bool> ticketForces;
    int clientsMade = 0;
    // Needs the server's port, so it must be declared after `server`. The `ws` scheme and the path
    // of its own let a test see that neither is carried into the HTTP request.
    std::optional<QString> hubUrl = u"ws://127.0.0.1:%1/beacon/ws"_s.arg(server.port());

    // The callbacks capture the fixture and read it at the time of the call, so a test may change
    // `hubUrl` after making the gateway.
    RoomAgentChoiceGateway gateway()
    {
        return RoomAgentChoiceGateway(
            [this]() -> Task<std::optional<QString>> {
                const std::optional<QString> copy = hubUrl; // a member named in co_return is moved out
                co_return copy;
            },
            [this](bool force) -> Task<std::optional<BeaconHubTicket>> {
                ticketForces.push_back(force);
                // The two names make the Authorization header show which kind of ticket was used.
                co_return BeaconHubTicket { force ? u"fresh"_s : u"cached"_s, 0 };
            },
            [this] {
                ++clientsMade;
                return std::make_shared<HttpClient>();
            });
    }

    /// The failure of one fetch: its message and status.
    std::pair<QString, std::optional<int>> failureOf(const RoomAgentChoiceGateway& g)
    {
        // Only this exception type is caught; a `FormatError` passes through and fails the test
        // unless the test expects it.
        try {
            test::await(g.fetch(u"r 1"_s));
        } catch (const RoomAgentChoiceException& e) {
            return { e.message(), e.status() };
        }
        // Marks the test failed but goes on, so the caller still gets an empty pair to compare.
        ADD_FAILURE() << "no RoomAgentChoiceException";
        return {};
    }
};

TEST_F(RoomAgentChoiceGatewayTest, AskedOnTheHubsHttpBaseWithOneForcedTicketAfterA401)
{
    // The first request is refused and the second accepted, so success is possible only through a
    // retry.
    server.routeSequence("GET", kChoicesPath,
        { FakeHttpReply::json(401, "{}"),
            FakeHttpReply::json(200,
                R"({"occupied":false,"restore_available":true,"templates":[{"agent_id":"t1","agent_type":"template","agent_name":"sales"}],
                    "bindable":[{"agent_id":"a1","agent_type":"claude","display_name":"小鹈","host_node_id":"n7","bound_room_count":2.9,"staff_id":"9"}]})") });
    const auto g = gateway();
    // The space and the ampersand must be escaped, giving `r%201%26x`; a bare `&` would start a
    // second query parameter.
    const RoomAgentChoices choices = test::await(g.fetch(u"r 1&x"_s));

    ASSERT_EQ(server.requests().size(), 2);
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.path, kChoicesPath) << "the hub URL's path never reaches the request";
        EXPECT_EQ(r.query, QByteArray("room_id=r%201%26x"));
        EXPECT_EQ(r.header("accept"), QByteArray("application/json"));
    }
    EXPECT_EQ(server.requests()[0].header("authorization"), QByteArray("Bearer cached"));
    EXPECT_EQ(server.requests()[1].header("authorization"), QByteArray("Bearer fresh"));
    EXPECT_EQ(ticketForces, (std::vector<bool> { false, true }));
    EXPECT_EQ(clientsMade, 2) << "a fresh client per request";

    EXPECT_FALSE(choices.occupied);
    EXPECT_EQ(choices.restoreAvailable, true);
    ASSERT_EQ(choices.templates.size(), 1);
    EXPECT_TRUE(choices.templates[0].isTemplate());
    // The entry has the agent name "sales" but no display name; the id is used, not the agent
    // name.
    EXPECT_EQ(choices.templates[0].displayName, u"t1"_s) << "no display name: the id";
    ASSERT_EQ(choices.bindable.size(), 1);
    // The fraction is cut off, not rounded: 2.9 becomes 2.
    EXPECT_EQ(choices.bindable[0].boundRoomCount, 2);
    EXPECT_EQ(choices.bindable[0].hostNodeId, u"n7"_s);
}

TEST_F(RoomAgentChoiceGatewayTest, FailuresNameTheirCause)
{
    const auto g = gateway();
    server.route("GET", kChoicesPath, FakeHttpReply::json(500, "{}"));
    EXPECT_EQ(failureOf(g), (std::pair<QString, std::optional<int>> { u"http 500"_s, 500 }));
    EXPECT_EQ(server.requests().size(), 1) << "no retry after a 500";

    // Every request now gets a 401, so the retry with a forced ticket is refused as well and the
    // status is reported.
    server.route("GET", kChoicesPath, FakeHttpReply::json(401, "{}"));
    EXPECT_EQ(failureOf(g), (std::pair<QString, std::optional<int>> { u"http 401"_s, 401 }));

    // Valid JSON, but a list where an object is needed.
    server.route("GET", kChoicesPath, FakeHttpReply::json(200, "[1]"));
    EXPECT_EQ(failureOf(g).first, u"invalid body"_s);

    // The byte 0xFF never occurs in UTF-8. The failure carries no status although the server
    // answered 200.
    server.route("GET", kChoicesPath, FakeHttpReply::json(200, QByteArray("{\"occupied\":\"\xff\"}")));
    EXPECT_EQ(failureOf(g), (std::pair<QString, std::optional<int>> { u"network"_s, std::nullopt }))
        << "malformed UTF-8";

    server.route("GET", kChoicesPath, FakeHttpReply::redirect(302, "/elsewhere"));
    EXPECT_EQ(failureOf(g).first, u"http 302"_s) << "redirects are not followed";

    // Text that is not JSON leaves as a `FormatError`, not as the gateway's own exception, so a
    // caller has to expect both types.
    server.route("GET", kChoicesPath, FakeHttpReply::json(200, "{not json"));
    EXPECT_THROW(test::await(g.fetch(u"r1"_s)), FormatError);

    // An empty id in one entry fails the whole fetch.
    server.route("GET", kChoicesPath, FakeHttpReply::json(200, R"({"templates":[{"agent_id":"","agent_type":"x"}]})"));
    EXPECT_THROW(test::await(g.fetch(u"r1"_s)), FormatError);

    const int before = int(server.requests().size());
    // An unusable address and an absent one end in the same message, before a request is made.
    hubUrl = u"not a url"_s;
    EXPECT_EQ(failureOf(g).first, u"beacon hub url unavailable"_s);
    hubUrl.reset();
    EXPECT_EQ(failureOf(g).first, u"beacon hub url unavailable"_s);
    EXPECT_EQ(int(server.requests().size()), before) << "nothing is asked without a hub";
}

TEST_F(RoomAgentChoiceGatewayTest, AHubThatStallsMidBodyFailsAsNetworkAfterFifteenSeconds)
{
    // The server pauses before the head and again between the two chunks, and each `release()`
    // below lets one pause go.
    server.route("GET", kChoicesPath,
        FakeHttpReply::chunked({ "{\"occupied\":", "true}" }, "application/json").held().heldBetweenChunks());
    const auto g = gateway();
    std::optional<QString> failure;
    bool done = false;
    // The coroutine reaches `failure` and `done` through this closure, so the closure has a name
    // and lives as long as the task.
    auto run = [&]() -> Task<> {
        try {
            co_await g.fetch(u"r1"_s);
        } catch (const RoomAgentChoiceException& e) {
            failure = e.message();
        }
        done = true;
    };
    auto task = run();
    // The clock may move only once the request has arrived; an earlier advance could pass before
    // the limit was set.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // 10 s pass before the head: the head's own limit (due at 15 s) tells it apart from the body's.
    fakeClock.advance(10000);
    server.release();
    // `waiting()` was 1 before the release too, so the clock tells the two pauses apart. At 10 s
    // the head's limit is 5 s away, whereas a body limit that started now is due at 25 s, 15 s
    // away.
    ASSERT_TRUE(test::runUntil([&] {
        return server.waiting() == 1 && fakeClock.nextDueMicros() > fakeClock.nowMicros() + 10000000;
    })) << "the head arrived and the body stalls";
    // Now at 24 s, 14 s into the body. Draining the events gives a limit that fired too early the
    // chance to show.
    fakeClock.advance(14000);
    test::drainEvents();
    EXPECT_FALSE(done) << "still within the limit";
    // Reaches 25.5 s, past the body's limit at 25 s.
    fakeClock.advance(1500);
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    EXPECT_EQ(failure, u"network"_s);
}

TEST(RoomAgentChoicesTest, LenientFieldsAndStrictIds)
{
    const auto read = [](const char* json) { return RoomAgentChoices::fromJson(Json::parse(json)); };
    const auto onlyOccupied = read(R"({"occupied":true})");
    EXPECT_TRUE(onlyOccupied.occupied);
    EXPECT_TRUE(onlyOccupied.templates.isEmpty());
    EXPECT_FALSE(onlyOccupied.restoreAvailable);
    // The texts "true" and "yes" are not booleans and count as false.
    EXPECT_FALSE(read(R"({"occupied":"true","restore_available":"yes"})").occupied);
    EXPECT_FALSE(read(R"({"restore_available":null})").restoreAvailable);

    // Entries that are not objects are skipped, leaving one of three, and an object in place of a
    // list reads as an empty list.
    const auto mixed = read(R"({"templates":[3,"x",{"agent_id":"t","agent_type":"template"}],"bindable":{"a":1}})");
    EXPECT_EQ(mixed.templates.size(), 1);
    EXPECT_TRUE(mixed.bindable.isEmpty());

    // A negative count becomes 0 and a name of the wrong type becomes empty, but the ids below
    // must be present and be texts.
    const auto negative = RoomAgentChoice::fromJson(Json::parse(R"({"agent_id":"a","agent_type":"b","bound_room_count":-3,"agent_name":5})"));
    EXPECT_EQ(negative.boundRoomCount, 0);
    EXPECT_EQ(negative.agentName, QString());
    EXPECT_FALSE(negative.hostNodeId);
    EXPECT_THROW(RoomAgentChoice::fromJson(Json::parse(R"({"agent_id":"a"})")), FormatError);
    EXPECT_THROW(RoomAgentChoice::fromJson(Json::parse(R"({"agent_id":1,"agent_type":"b"})")), FormatError);
    EXPECT_EQ(RoomAgentChoiceException(u"network"_s).toString(), u"RoomAgentChoiceException(network)"_s);
}

} // namespace
} // namespace pelican
