#include "core/json_object.h"
#include "core/json_read.h"
#include "net/agents/hub_client.h"
#include "protocol/agents/reply_inject_result_data.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_ws_server.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

constexpr qint64 kHubTestSecond = 1000000;

class HubClientTest : public ::testing::Test {
protected:
    void make(bool withTickets = true, QString url = {})
    {
        HubConfig config;
        config.hubUrl = url.isEmpty() ? server.url(u"/ws"_s).toString() : url;
        config.clientId = u"mobile-42"_s;
        config.userId = u"42"_s;
        config.token = u"configured"_s;
        HubTicketProvider provider;
        if (withTickets)
            provider = [this] { return nextTicket(this); };
        client = std::make_unique<HubClient>(
            config, [this](const QString&) { return control; },
            [this](const QString&) { return observe; }, provider);
        client->addEnvelopeListener([this](const Envelope& e) {
            heard.append(e.kind);
            destroyFrom("listener");
        });
        QObject::connect(client.get(), &HubClient::connectedChanged, client.get(),
            [this](bool connected) { destroyFrom(connected ? "connected" : "disconnected"); });
        QObject::connect(client.get(), &HubClient::enabledChanged, client.get(), [this](bool enabled) {
            if (!enabled)
                destroyFrom("disabled");
        });
        client->connect(
            [this] {
                ++authRejected;
                destroyFrom("authRejected");
            },
            [this](const Envelope& e) {
                snapshots.append(e.kind);
                destroyFrom("snapshot");
            },
            [this](const QString& t) {
                rejectedTokens.append(t);
                destroyFrom("ticketRejected");
            });
    }

    /// What the client has done so far, as the owner and the hub see it.
    std::array<qsizetype, 6> activity() const
    {
        return { ticketCalls, server.connectionCount(), authRejected, heard.size(), snapshots.size(),
            rejectedTokens.size() };
    }

    /// The owner destroying the client from inside the callback `destroyIn` names, once.
    void destroyFrom(const char* callback)
    {
        if (!client || !destroyIn || qstrcmp(callback, destroyIn) != 0)
            return;
        destroyIn = nullptr;
        client.reset();
        destroyedAt = activity();
    }

    static Task<std::optional<HubTicket>> nextTicket(HubClientTest* self)
    {
        ++self->ticketCalls;
        if (self->ticketFails)
            throw StateError(u"exchange down"_s);
        QString token = self->sameToken ? u"tok-1"_s : u"tok-%1"_s.arg(self->ticketCalls);
        co_return HubTicket { token, self->clock.nowMicros() + self->ticketLifeSeconds * kHubTestSecond };
    }

    /// Waits for connection `n` (1-based) and its hello; answers one frame so the link counts
    /// as connected.
    void connection(int n, bool greet = true)
    {
        ASSERT_TRUE(test::runUntil([&] { return server.connectionCount() >= n && helloCount() >= n; }));
        if (greet) {
            server.sendText(uR"({"device_id":"","kind":"hub_ready"})"_s, n - 1);
            ASSERT_TRUE(test::runUntil([&] { return client->isConnected(); }));
        }
    }

    int helloCount() const
    {
        int n = 0;
        for (const auto& frame : server.received())
            n += frame.contains(u"\"kind\":\"hello\"");
        return n;
    }

    Json lastFrame() const { return *json::parseJsonText(server.received().last()); }

    void answer(const QString& op, const char* rest)
    {
        const Json sent = lastFrame();
        const QString corr = json::stringText(sent["corr_id"]);
        server.sendText(uR"({"device_id":"d1","kind":"command_result","corr_id":"%1","payload":{"op":"%2",%3}})"_s
                .arg(corr, op, QString::fromUtf8(rest)));
    }

    test::FakeClock clock;
    test::FakeWsServer server;
    std::unique_ptr<HubClient> client;
    bool control = true;
    bool observe = true;
    bool ticketFails = false;
    bool sameToken = false;
    qint64 ticketLifeSeconds = 900;
    int ticketCalls = 0;
    int authRejected = 0;
    QStringList heard;
    QStringList snapshots;
    QStringList rejectedTokens;
    const char* destroyIn = nullptr;
    std::optional<std::array<qsizetype, 6>> destroyedAt;
};

TEST_F(HubClientTest, HelloThenRoutesProjectionAndOtherFrames)
{
    make();
    connection(1, false);
    const Json hello = *json::parseJsonText(server.received().first());
    EXPECT_EQ(hello["device_id"], "mobile-42");
    EXPECT_EQ(hello["payload"]["token"], "tok-1");
    EXPECT_EQ(hello["payload"]["user_id"], "42");
    EXPECT_EQ(hello["payload"]["role"], "client");
    EXPECT_EQ(hello["seq"], 0);
    EXPECT_EQ(hello["ts"], clock.nowMicros() / 1000);
    EXPECT_FALSE(client->isConnected());

    observe = false;
    server.sendText(u"not json"_s);
    server.sendText(uR"({"device_id":"","kind":"projection_begin","payload":{"projection_id":1}})"_s);
    server.sendText(uR"({"device_id":"d1","kind":"beacon_event","payload":{}})"_s);
    server.sendText(uR"({"device_id":"d1","kind":"transcript_chunk","payload":{"offset":0,"bytes":""}})"_s);
    server.sendText(uR"({"device_id":"d1","kind":"command_result","payload":{"op":"request_transcript","ok":true}})"_s);
    server.sendText(uR"({"device_id":"d1","kind":"command_result","payload":{"op":"session_close","ok":true}})"_s);
    server.sendText(uR"({"device_id":"","kind":"projection_end","payload":{"projection_id":1}})"_s);
    ASSERT_TRUE(test::runUntil([&] { return snapshots.size() == 2; }));
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(snapshots, (QStringList { u"projection_begin"_s, u"projection_end"_s }));
    EXPECT_EQ(heard, (QStringList { u"beacon_event"_s, u"command_result"_s }));
}

TEST_F(HubClientTest, ConfiguredTokenWithoutProvider)
{
    make(false);
    connection(1, false);
    EXPECT_EQ(lastFrame()["payload"]["token"], "configured");
}

TEST_F(HubClientTest, ListenerRemovingItselfDoesNotDisturbOthers)
{
    make();
    HubClient::ListenerId self = 0;
    int first = 0;
    int second = 0;
    self = client->addEnvelopeListener([&](const Envelope&) {
        ++first;
        client->removeEnvelopeListener(self);
    });
    client->addEnvelopeListener([&](const Envelope&) { ++second; });
    connection(1);
    server.sendText(uR"({"device_id":"d","kind":"beacon_event"})"_s);
    ASSERT_TRUE(test::runUntil([&] { return second == 2; }));
    EXPECT_EQ(first, 1);
}

TEST_F(HubClientTest, AnOwnerDestroyingTheClientFromACallbackEndsAllItsWork)
{
    const QString ready = uR"({"device_id":"","kind":"hub_ready"})"_s;
    const struct {
        const char* callback;
        bool withTickets;
        std::function<void(int connection)> trigger; ///< after the link came up
    } cases[] = {
        { "connected", true, {} },
        { "listener", true, {} },
        { "snapshot", true,
            [&](int n) { server.sendText(uR"({"device_id":"","kind":"full_snapshot","payload":{}})"_s, n); } },
        { "disconnected", true, [&](int n) { server.close(4000, u"gone"_s, n); } },
        { "ticketRejected", true, [&](int n) { server.close(1008, u"unauthorized"_s, n); } },
        { "disabled", false, [&](int n) { server.close(1008, u"unauthorized"_s, n); } },
        { "authRejected", false, [&](int n) { server.close(1008, u"unauthorized"_s, n); } },
    };
    int listenedAfterwards = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callback);
        destroyIn = c.callback;
        destroyedAt.reset();
        make(c.withTickets);
        client->addEnvelopeListener([&](const Envelope&) { listenedAfterwards += destroyedAt.has_value(); });
        const int n = server.connectionCount();
        ASSERT_TRUE(test::runUntil([&] { return server.connectionCount() > n && helloCount() > n; }));
        server.sendText(ready, n);
        ASSERT_TRUE(test::runUntil([&] { return !client || client->isConnected(); }));
        if (client && c.trigger)
            c.trigger(n);
        ASSERT_TRUE(test::runUntil([&] { return !client; }));
        clock.advance(60000);
        test::drainEvents();
        EXPECT_EQ(activity(), *destroyedAt) << "nothing happens after the destruction";
        EXPECT_EQ(listenedAfterwards, 0);
    }
}

TEST_F(HubClientTest, CommandsAnswerRefuseAndTimeOut)
{
    make();
    connection(1);
    auto reply = client->sendCommandForResult(u"session_close"_s, Json { { "source", "claude" } },
        u"d1"_s, u"s1"_s);
    ASSERT_TRUE(test::runUntil([&] { return server.received().size() == 2; }));
    const Json sent = lastFrame();
    EXPECT_EQ(sent["kind"], "session_close");
    EXPECT_EQ(sent["session_id"], "s1");
    EXPECT_TRUE(json::stringText(sent["corr_id"]).startsWith(u"c-"));
    answer(u"session_close"_s, R"("ok":true)");
    const auto result = test::await(std::move(reply));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->payloadBool("ok"), true);

    auto silent = client->sendCommandForResult(u"session_close"_s, Json::object(), u"d1"_s);
    clock.advance(30000);
    EXPECT_FALSE(test::await(std::move(silent)));

    control = false;
    const auto before = server.received().size();
    const auto refused =
        test::await(client->sendCommandForResult(u"session_close"_s, Json::object(), u"d1"_s, u"s"_s));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->corrId);
    EXPECT_EQ(refused->payloadString("error"), u"只读设备不可操作"_s);
    const auto typedRefusal = test::await(client->sendTypedCommandForResult<ReplyInjectResultData>(
        u"reply_inject"_s, Json::object(), ReplyInjectResultData::fromJson, u"d1"_s, 30000));
    EXPECT_EQ(typedRefusal.kind, HubTypedResultKind::Reply);
    EXPECT_FALSE(typedRefusal.ok());
    test::drainEvents();
    EXPECT_EQ(server.received().size(), before);
}

TEST_F(HubClientTest, TypedCommandsClassifyAnswers)
{
    make();
    auto offline = test::await(client->sendTypedCommandForResult<ReplyInjectResultData>(
        u"reply_inject"_s, Json::object(), ReplyInjectResultData::fromJson, u"d1"_s, 30000));
    EXPECT_EQ(offline.kind, HubTypedResultKind::Offline);
    connection(1);

    const std::pair<const char*, HubTypedResultKind> cases[] = {
        { R"("ok":true)", HubTypedResultKind::Unsupported },
        { R"("ok":true,"data":null)", HubTypedResultKind::Unsupported },
        { R"("ok":"yes")", HubTypedResultKind::Malformed },
        { R"("ok":true,"data":[1])", HubTypedResultKind::Malformed },
        { R"("ok":true,"data":{"disposition":"queued"})", HubTypedResultKind::Malformed },
        { R"("ok":false,"error":"nope")", HubTypedResultKind::Reply },
        { R"("ok":true,"data":{"disposition":"taken"})", HubTypedResultKind::Reply },
    };
    for (const auto& [rest, kind] : cases) {
        const auto sentBefore = server.received().size();
        auto pending = client->sendTypedCommandForResult<ReplyInjectResultData>(
            u"reply_inject"_s, Json::object(), ReplyInjectResultData::fromJson, u"d1"_s, 30000);
        ASSERT_TRUE(test::runUntil([&] { return server.received().size() > sentBefore; }));
        answer(u"reply_inject"_s, rest);
        const auto result = test::await(std::move(pending));
        EXPECT_EQ(result.kind, kind) << rest;
        if (kind == HubTypedResultKind::Reply && result.data) {
            EXPECT_EQ(result.data->disposition, u"taken");
        }
    }
}

TEST_F(HubClientTest, RejectedTicketIsReturnedThenReexchangedOnce)
{
    make();
    connection(1);
    server.close(1008, u"unauthorized"_s, 0);
    connection(2, false);
    EXPECT_EQ(rejectedTokens, QStringList { u"tok-1"_s });
    EXPECT_EQ(lastFrame()["payload"]["token"], "tok-2");
    EXPECT_EQ(authRejected, 0);

    server.sendText(uR"({"device_id":"","kind":"hub_ready"})"_s, 1);
    ASSERT_TRUE(test::runUntil([&] { return client->isConnected(); }));
    server.close(1008, u"unauthorized"_s, 1);
    ASSERT_TRUE(test::runUntil([&] { return authRejected == 1; }));
    EXPECT_EQ(rejectedTokens, (QStringList { u"tok-1"_s, u"tok-2"_s }));
    EXPECT_FALSE(client->isEnabled());
    clock.advance(60000);
    test::drainEvents();
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(authRejected, 1);
}

TEST_F(HubClientTest, ReexchangeReturningTheRejectedTokenStops)
{
    sameToken = true;
    make();
    connection(1);
    server.close(1008, u"unauthorized"_s, 0);
    ASSERT_TRUE(test::runUntil([&] { return authRejected == 1; }));
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(HubClientTest, OtherClosesOnlyBackOff)
{
    make();
    connection(1);
    server.close(1008, u"policy"_s, 0);
    ASSERT_TRUE(test::runUntil([&] { return !client->isConnected(); }));
    clock.advance(1000);
    connection(2);
    server.close(4000, u"unauthorized"_s, 1);
    ASSERT_TRUE(test::runUntil([&] { return !client->isConnected(); }));
    clock.advance(1000);
    connection(3);
    EXPECT_TRUE(rejectedTokens.isEmpty());
    EXPECT_EQ(authRejected, 0);
}

TEST_F(HubClientTest, BackoffDoublesToThirtyAndAFrameResetsIt)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const auto port = probe.serverPort();
    probe.close();
    make(true, u"ws://127.0.0.1:%1/ws"_s.arg(port));
    QList<qint64> seen;
    for (int i = 0; i < 7; ++i) {
        const qint64 expected = std::min<qint64>(qint64(1) << (i + 1), 30);
        ASSERT_TRUE(test::runUntil([&] { return client->backoffSeconds() == expected && ticketCalls == i + 1; }))
            << i;
        seen.append(client->backoffSeconds());
        clock.advance(std::min<qint64>(qint64(1) << i, 30) * 1000);
    }
    EXPECT_EQ(seen, (QList<qint64> { 2, 4, 8, 16, 30, 30, 30 }));

    // A forced reconnect starts over: the failure after it waits 1 s (the next one 2 s).
    ticketFails = true;
    client->forceReconnect();
    EXPECT_EQ(client->backoffSeconds(), 2);
}

TEST_F(HubClientTest, TicketFailureBacksOffUntilTheReexchangeIsUsed)
{
    ticketFails = true;
    make();
    ASSERT_TRUE(test::runUntil([&] { return client->backoffSeconds() == 2; }));
    EXPECT_EQ(authRejected, 0);
    ticketFails = false;
    clock.advance(1000);
    connection(1);
    EXPECT_EQ(client->backoffSeconds(), 1);
}

TEST_F(HubClientTest, WatchdogAndSilentCheck)
{
    make();
    connection(1);
    clock.advance(7900);
    EXPECT_FALSE(client->reconnectIfSilentFor());
    clock.advance(100);
    EXPECT_TRUE(client->reconnectIfSilentFor());
    connection(2);
    clock.advance(120000);
    test::drainEvents();
    EXPECT_EQ(server.connectionCount(), 2);
    clock.advance(15000);
    connection(3, false);
}

TEST_F(HubClientTest, ShortTicketsNeverReconnectInALoop)
{
    ticketLifeSeconds = 50;
    make();
    connection(1);
    clock.advance(0);
    connection(2, false);
    EXPECT_EQ(lastFrame()["payload"]["token"], "tok-2");
    clock.advance(29000);
    test::drainEvents();
    EXPECT_EQ(server.connectionCount(), 2);
    clock.advance(1000);
    connection(3, false);
    EXPECT_EQ(ticketCalls, 3);
}

TEST_F(HubClientTest, SuspensionIgnoresFramesAndRefusesSends)
{
    make();
    client->resumeAfterIdentityRefresh();
    connection(1);
    EXPECT_EQ(server.connectionCount(), 1);
    client->suspendForIdentityRefresh();
    EXPECT_FALSE(client->isEnabled());
    EXPECT_FALSE(client->isConnected());
    const auto refused = test::await(client->sendCommandForResult(u"x"_s, Json::object(), u"d1"_s));
    EXPECT_EQ(refused->payloadString("error"), u"只读设备不可操作"_s);
    client->resumeAfterIdentityRefresh();
    EXPECT_TRUE(client->isEnabled());
    connection(2);
    client->close();
    EXPECT_FALSE(client->isEnabled());
    clock.advance(60000);
    test::drainEvents();
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST(HubClientStaticTest, AuthRejection)
{
    EXPECT_TRUE(HubClient::isAuthRejected(1008, u"unauthorized"_s));
    EXPECT_FALSE(HubClient::isAuthRejected(1008, u"Unauthorized"_s));
    EXPECT_FALSE(HubClient::isAuthRejected(1000, u"unauthorized"_s));
}

} // namespace
} // namespace pelican
