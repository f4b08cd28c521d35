/*
 * Tests the hub client's connection life against a fake WebSocket server: opening, commands,
 * subscription, tickets, timeouts and closing. A test calls make(), starts a request through
 * test::watch so that it runs without blocking, waits for the frames to arrive, and answers with
 * the correlation id read from the command. Limits and back-offs run on the fake clock, so nothing
 * expires until a test moves it. The server's list of received frames spans connections, so frame
 * indexes keep counting after a reconnect. One test uses a hand-written peer instead, because it
 * needs a connection that is never read.
 */
#include "net/beacon/beacon_hub_client.h"

#include "core/ws_connection.h"
#include "net/beacon/beacon_hub_test_support.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_ws_server.h"

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace beacon_hub_client_test {

// The fake clock and the ticket expiry count in microseconds, while the client's own limits are in
// milliseconds.
constexpr qint64 kSecondMicros = 1000000;

/// Upgrades connections by hand and then never reads again: a peer that ignores the close.
class DeafWsPeer : public QObject {
public:
    // Port 0 lets the system pick a free port, which url() then reads back from the server.
    DeafWsPeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
            }
        });
    }
    QString url() const { return u"ws://127.0.0.1:%1/ws"_s.arg(m_server.serverPort()); }
    int upgraded = 0;

private:
    void onRead(QTcpSocket* socket)
    {
        if (socket->property("upgraded").toBool())
            return; // deaf from now on
        // The request may arrive in pieces, so bytes are gathered until the blank line that ends
        // the headers. The buffer is shared by the peer's sockets, which works for one handshake
        // at a time.
        m_buffer += socket->readAll();
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        QByteArray key;
        for (const QByteArray& line : m_buffer.left(end).split('\n')) {
            // Header names are compared in lower case, but the key is cut from the original line
            // because Base64 is case-sensitive. The 18 is the length of the header name with its
            // colon; trimming also removes the "\r" left by the split.
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(18).trimmed();
        }
        // The WebSocket protocol fixes this answer: SHA-1 over the key and this constant, in
        // Base64. A client rejects the upgrade if it does not match.
        const QByteArray accept = QCryptographicHash::hash(
            key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
                                      .toBase64();
        socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Accept: "
            + accept + "\r\n\r\n");
        // The mark is kept on the socket itself, so each connection goes deaf after its own
        // handshake.
        socket->setProperty("upgraded", true);
        // Stops taking bytes off the wire: what the client writes piles up on its side.
        socket->setReadBufferSize(1024);
        m_buffer.clear();
        // Counted last, so a test that sees the count knows the upgrade reply has been written.
        ++upgraded;
    }

    QTcpServer m_server;
    QByteArray m_buffer;
};

class BeaconHubClientTest : public ::testing::Test {
protected:
    // The clock and the server are declared before the client. Members are destroyed in reverse
    // order, so both outlive it.
    test::FakeClock clock;
    test::FakeWsServer server;
    std::unique_ptr<BeaconHubClient> client;
    test::EventLog log;
    // Holds the force flag of each call to the provider in order, which shows whether the client
    // asked for a refresh.
    QList<bool> ticketAsks;
    // Handed out from the front, one for each ask. Once the list is empty the provider answers
    // that it has no ticket.
    QList<BeaconHubTicket> tickets;

    // Replaces any earlier client but keeps the server, its frames and its connection count.
    // Without tickets the provider stays empty and the client uses the token stored in the
    // credential. An empty URL means the fake server.
    void make(bool withTickets = false, QString url = {})
    {
        BeaconHubTicketProvider provider;
        if (withTickets) {
            provider = [this](bool force) -> Task<std::optional<BeaconHubTicket>> {
                ticketAsks.append(force);
                if (tickets.isEmpty())
                    co_return std::nullopt;
                co_return tickets.takeFirst();
            };
        }
        client = std::make_unique<BeaconHubClient>(
            test::beaconCredential(url.isEmpty() ? server.url(u"/ws"_s).toString() : url), provider);
        // Each new client has to be attached to the log again.
        log.listen(client.get());
    }

    // The expiry is counted from the fake clock's present: 120 seconds means now plus 120000000
    // microseconds.
    BeaconHubTicket ticketLiving(qint64 seconds, const QString& token = u"ticket"_s)
    {
        return BeaconHubTicket { token, clock.nowMicros() + seconds * kSecondMicros };
    }

    // The frame must already have arrived, so call awaitFrames first.
    Json frame(int i) const { return *json::parseJsonText(server.received().at(i)); }
    Json lastFrame() const { return frame(int(server.received().size()) - 1); }
    // The number is the total since the server started, not the number still to come. A failed
    // ASSERT here leaves only this helper; the calling test goes on.
    void awaitFrames(qsizetype n)
    {
        ASSERT_TRUE(test::runUntil([&] { return server.received().size() >= n; }));
    }

    static QString text(const Json& value) { return json::stringText(value); }

    // Builds the answer to a command by copying its correlation id. Unless another op is given,
    // the command's own kind is used, as a matching result needs. With routed set to false the
    // routing key is left out.
    void sendResult(const Json& command, bool ok, Json data = Json(), bool routed = true,
        std::optional<QString> op = std::nullopt, int connection = -1)
    {
        Json frame = Json::object();
        frame["kind"] = "command_result";
        frame["corr_id"] = command["corr_id"];
        frame["seq"] = 1;
        frame["ts"] = 1;
        if (routed)
            frame["routing_key"] = "compass:staff:42";
        Json payload = Json::object();
        payload["op"] = op ? json::toStd(*op) : command["kind"].get<std::string>();
        payload["ok"] = ok;
        payload["data"] = std::move(data);
        frame["payload"] = std::move(payload);
        server.sendText(QString::fromUtf8(json::writeCompact(frame)), connection);
    }

    // Builds a complete, acceptable event, which the bad-frame cases then spoil in one place. The
    // correlation id has to be that of the live subscription.
    Json chatEvent(const QString& correlationId, const char* event, const QString& eventId = u"e1"_s)
    {
        Json frame = Json::object();
        frame["kind"] = "beacon_chat_event";
        frame["routing_key"] = "compass:staff:42";
        frame["corr_id"] = json::toStd(correlationId);
        frame["node_id"] = "n1";
        frame["epoch"] = 3;
        frame["seq"] = 9;
        frame["ts"] = 9;
        Json payload = Json::object();
        payload["staff_id"] = "42";
        payload["event_id"] = json::toStd(eventId);
        payload["event"] = event;
        payload["conversation_id"] = "c1";
        payload["turn_id"] = "t1";
        payload["data"] = Json { { "message", "hi" } };
        frame["payload"] = std::move(payload);
        return frame;
    }
    void sendJson(const Json& frame) { server.sendText(QString::fromUtf8(json::writeCompact(frame))); }

    /// Subscribes the client and answers the subscription; the subscription command's frame.
    Json subscribe()
    {
        auto subscribing = test::watch(client->ensureEventSubscription());
        const qsizetype before = server.received().size();
        // The kind alone would not do: with an earlier subscription frame still last in the list,
        // the wait would end at once. The hello that opens a new connection is passed over by the
        // kind check.
        EXPECT_TRUE(test::runUntil([&] {
            return server.received().size() > before && text(lastFrame()["kind"]) == u"beacon_chat_events_sub"_s;
        }));
        const Json command = lastFrame();
        // The subscription call finishes only when the hub confirms it, so the answer must go out
        // before the wait.
        sendResult(command, true);
        EXPECT_TRUE(test::runUntil([&] { return subscribing->done; }));
        EXPECT_FALSE(subscribing->error);
        return command;
    }
};

TEST_F(BeaconHubClientTest, RefusesBadCallsBeforeAnySocket)
{
    make();
    struct Case {
        QString kind;
        Json payload;
        qint64 timeout;
        QString argument;
    };
    // An unknown kind, a payload that sets staff_id or routing_key itself, and a timeout of zero
    // are refused. The exception names the argument at fault.
    const QList<Case> cases {
        { u"beacon_chat_delete"_s, Json::object(), 1000, u"kind"_s },
        { u"beacon_chat_send"_s, Json { { "staff_id", "7" } }, 1000, u"payload"_s },
        { u"beacon_chat_send"_s, Json { { "routing_key", "x" } }, 1000, u"payload"_s },
        { u"beacon_chat_send"_s, Json::object(), 0, u"timeout"_s },
    };
    for (const Case& c : cases) {
        try {
            test::await(client->request(c.kind, c.payload, c.timeout));
            // Reached only if the call did not throw.
            ADD_FAILURE() << c.argument.toStdString();
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), c.argument);
        }
    }
    // Lets a connection that was started by mistake show up before the count is read.
    test::drainEvents();
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(BeaconHubClientTest, HelloFirstSharedOpenAndSequenceNeverReset)
{
    make();
    auto first = test::watch(client->request(u"beacon_chat_history"_s, Json { { "limit", 1 } }));
    auto second = test::watch(client->request(u"status_request"_s, Json::object()));
    // The frames are one hello and two commands: requests made before the connection is up share a
    // single opening.
    awaitFrames(3);
    EXPECT_EQ(server.connectionCount(), 1);
    const Json hello = frame(0);
    EXPECT_EQ(text(hello["kind"]), u"hello"_s);
    // The hello has sequence 0 and the commands count on from 1.
    EXPECT_EQ(hello["seq"], 0);
    EXPECT_EQ(text(hello["payload"]["token"]), u"stored-token"_s);
    EXPECT_EQ(text(hello["payload"]["client_id"]), u"pelican-staff-42"_s);
    EXPECT_EQ(hello["payload"]["capabilities"].size(), 7u);
    EXPECT_EQ(frame(1)["seq"], 1);
    EXPECT_EQ(frame(2)["seq"], 2);
    EXPECT_TRUE(text(frame(1)["corr_id"]).endsWith(u"-0"_s));
    // Keys in wire order, the caller's payload unchanged.
    EXPECT_TRUE(server.received().at(1).startsWith(u"{\"kind\":\"beacon_chat_history\",\"corr_id\":"_s));
    EXPECT_EQ(frame(1)["payload"], (Json { { "limit", 1 } }));

    // A refusal need not be routed; the status answer is the whole payload.
    sendResult(frame(1), false, Json(), false);
    // A status answer carries neither ok nor op. It is matched by its correlation id, and its
    // payload becomes the result's data.
    Json status = Json::object();
    status["kind"] = "status_response";
    status["corr_id"] = frame(2)["corr_id"];
    status["seq"] = 2;
    status["ts"] = 2;
    status["payload"] = Json { { "contracts", Json::array({ Json { { "id", "artifact_contract_v1" }, { "revision", 2 } } }) } };
    sendJson(status);
    ASSERT_TRUE(test::runUntil([&] { return first->done && second->done; }));
    ASSERT_TRUE(first->value);
    EXPECT_FALSE(first->value->ok);
    ASSERT_TRUE(second->value);
    EXPECT_EQ((*second->value->data)["contracts"][0]["revision"], 2);

    clock.advance(BeaconHubClient::kHeartbeatIntervalMs);
    awaitFrames(4);
    EXPECT_EQ(text(lastFrame()["kind"]), u"heartbeat"_s);
    // Heartbeats draw from the same counter as commands, so this one takes 3.
    EXPECT_EQ(lastFrame()["seq"], 3);

    auto lost = test::watch(client->request(u"beacon_chat_history"_s, Json::object()));
    awaitFrames(5);
    server.drop();
    ASSERT_TRUE(test::runUntil([&] { return lost->done; }));
    // A command in flight when the connection is lost fails and is not sent again on the next one.
    EXPECT_EQ(lost->failure(), BeaconHubClientFailure::Unavailable);
    auto third = test::watch(client->request(u"beacon_chat_history"_s, Json::object()));
    awaitFrames(7);
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(text(frame(5)["kind"]), u"hello"_s);
    EXPECT_EQ(frame(5)["seq"], 0);
    // Numbers 1 and 2 went to the first two commands, 3 to the heartbeat and 4 to the lost
    // request. The new connection's hello is 0 again, but its first command carries on with 5.
    EXPECT_EQ(frame(6)["seq"], 5);
    sendResult(frame(6), true);
    ASSERT_TRUE(test::runUntil([&] { return third->done; }));
    EXPECT_TRUE(third->value);
}

TEST_F(BeaconHubClientTest, BadFramesDropTheConnectionAndFailPendingCommands)
{
    // Each builder gets the pending command and the subscription's correlation id and returns one
    // frame that breaks a single rule.
    const QList<std::pair<const char*, std::function<Json(const Json& command, const QString& sub)>>> cases {
        { "result with another op",
            [](const Json& command, const QString&) {
                Json f = Json::object();
                f["kind"] = "command_result";
                f["corr_id"] = command["corr_id"];
                f["routing_key"] = "compass:staff:42";
                f["seq"] = 1;
                f["ts"] = 1;
                // The correlation id is right, but the op names another command than the
                // beacon_chat_history that was sent.
                f["payload"] = Json { { "op", "status_request" }, { "ok", true } };
                return f;
            } },
        { "ok result routed elsewhere",
            [](const Json& command, const QString&) {
                Json f = Json::object();
                f["kind"] = "command_result";
                f["corr_id"] = command["corr_id"];
                // The key names staff 7 while the client belongs to 42. A successful result must
                // be routed to its owner, unlike the refusal without a key that is accepted above.
                f["routing_key"] = "compass:staff:7";
                f["seq"] = 1;
                f["ts"] = 1;
                f["payload"] = Json { { "op", "beacon_chat_history" }, { "ok", true } };
                return f;
            } },
        { "unknown envelope key",
            [](const Json&, const QString&) {
                // The extra key is the frame's one fault; a single unknown key is enough to reject
                // it.
                return Json { { "kind", "heartbeat" }, { "seq", 1 }, { "ts", 1 },
                    { "payload", Json::object() }, { "extra", 1 } };
            } },
        { "hello from the hub",
            [](const Json&, const QString&) {
                return Json { { "kind", "hello" }, { "seq", 1 }, { "ts", 1 }, { "payload", Json::object() } };
            } },
        { "event with numeric staff id",
            [this](const Json&, const QString& sub) {
                Json f = chatEvent(sub, "message");
                // The value is the right one, 42, but a number where text is required.
                f["payload"]["staff_id"] = 42;
                return f;
            } },
        { "event of an earlier connection",
            [this](const Json&, const QString& sub) {
                // Swapping the last character gives an id of the same shape that is not the live
                // subscription's. This works as long as the live id does not itself end in 0.
                return chatEvent(sub.left(sub.size() - 1) + u'0', "message");
            } },
        { "event without epoch",
            [this](const Json&, const QString& sub) {
                Json f = chatEvent(sub, "message");
                f.erase("epoch");
                return f;
            } },
    };
    for (const auto& [name, build] : cases) {
        SCOPED_TRACE(name);
        make();
        const Json sub = subscribe();
        auto pending = test::watch(client->request(u"beacon_chat_history"_s, Json::object()));
        awaitFrames(server.received().size() + 1);
        // Connections are counted across the cases, so the newest one has the index count minus
        // one.
        const int connection = server.connectionCount() - 1;
        sendJson(build(lastFrame(), text(sub["corr_id"])));
        ASSERT_TRUE(test::runUntil([&] { return pending->done && !server.isConnected(connection); }));
        EXPECT_EQ(pending->failure(), BeaconHubClientFailure::BadResponse);
        // 1002 is the WebSocket close code for a protocol error.
        EXPECT_EQ(server.clientCloseCode(connection), 1002);
        // Ends this client before the next case replaces it.
        test::await(client->close());
    }
}

TEST_F(BeaconHubClientTest, StatusContractsAreChecked)
{
    // Seventeen entries, with ids c100 to c116. Three digits throughout keep them in text order,
    // so their number is the only thing wrong.
    Json tooMany = Json::array();
    for (int i = 0; i < 17; ++i)
        tooMany.push_back(Json { { "id", "c" + std::to_string(100 + i) }, { "revision", 1 } });
    // The other three lists break the order of ids, the lower-case form of an id, and the rule
    // that a revision is above zero.
    const QList<Json> cases { tooMany,
        Json::array({ Json { { "id", "b" }, { "revision", 1 } }, Json { { "id", "a" }, { "revision", 1 } } }),
        Json::array({ Json { { "id", "A" }, { "revision", 1 } } }),
        Json::array({ Json { { "id", "a" }, { "revision", 0 } } }) };
    for (const Json& contracts : cases) {
        make();
        auto pending = test::watch(client->request(u"status_request"_s, Json::object()));
        // Each case has a new client, so two frames come: its hello and then the command.
        awaitFrames(server.received().size() + 2);
        const Json command = lastFrame();
        Json status = Json::object();
        status["kind"] = "status_response";
        status["corr_id"] = command["corr_id"];
        status["seq"] = 1;
        status["ts"] = 1;
        status["payload"] = Json { { "contracts", contracts } };
        sendJson(status);
        ASSERT_TRUE(test::runUntil([&] { return pending->done; }));
        EXPECT_EQ(pending->failure(), BeaconHubClientFailure::BadResponse);
        test::await(client->close());
    }
}

TEST_F(BeaconHubClientTest, LateResultAfterTimeoutIsDropped)
{
    make();
    auto pending = test::watch(client->request(u"beacon_chat_history"_s, Json::object(), 2000));
    awaitFrames(2);
    clock.advance(2000);
    ASSERT_TRUE(test::runUntil([&] { return pending->done; }));
    EXPECT_EQ(pending->failure(), BeaconHubClientFailure::Timeout);
    // The answer arrives after its command has given up. It must be ignored, not treated as a bad
    // frame, which would drop the connection.
    sendResult(frame(1), true);
    auto next = test::watch(client->request(u"beacon_chat_history"_s, Json::object()));
    awaitFrames(3);
    sendResult(frame(2), true);
    ASSERT_TRUE(test::runUntil([&] { return next->done; }));
    EXPECT_TRUE(next->value);
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_TRUE(server.isConnected());
}

TEST_F(BeaconHubClientTest, AuthRejectionIsStickyAndTold)
{
    make();
    auto pending = test::watch(client->request(u"beacon_chat_history"_s, Json::object()));
    awaitFrames(2);
    // 1008 is the close code for a policy violation; here it ends the pending command as an auth
    // rejection, not as a plain loss.
    server.close(1008, u"unauthorized"_s);
    ASSERT_TRUE(test::runUntil([&] { return pending->done; }));
    EXPECT_EQ(pending->failure(), BeaconHubClientFailure::AuthRejected);
    EXPECT_EQ(log.names(), QStringList { u"connection_error"_s });
    EXPECT_EQ(log.reason(0), u"auth_rejected"_s);
    auto later = test::watch(client->request(u"beacon_chat_history"_s, Json::object()));
    ASSERT_TRUE(test::runUntil([&] { return later->done; }));
    EXPECT_EQ(later->failure(), BeaconHubClientFailure::AuthRejected);
    // A minute passes without a second connection: after a rejection neither a new request nor a
    // timer tries again.
    clock.advance(60000);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(BeaconHubClientTest, RecoversASubscriptionAfterALossAndTellsReconcile)
{
    make();
    const Json first = subscribe();
    // The first subscription has no last event id, because nothing has been received yet.
    EXPECT_EQ(first["payload"], (Json { { "lease_seconds", 90 } }));
    // The id ev-7 is what the client must remember and send when it subscribes again.
    sendJson(chatEvent(text(first["corr_id"]), "message", u"ev-7"_s));
    ASSERT_TRUE(test::runUntil([&] { return log.events.size() == 1; }));
    EXPECT_EQ(log.events[0].conversationId, u"c1"_s);
    EXPECT_EQ(log.events[0].turnId, u"t1"_s);

    const qsizetype framesBefore = server.received().size();
    server.close(1001, u"going away"_s);
    // The recovery is the earliest timer once the client has seen the loss.
    ASSERT_TRUE(test::runUntil([&] {
        return clock.nextDueMicros() == clock.nowMicros() + BeaconHubClient::kRecoveryDelayMs * 1000;
    }));
    EXPECT_EQ(server.connectionCount(), 1);
    clock.advance(BeaconHubClient::kRecoveryDelayMs);
    // The recovery sends two frames, a hello and the new subscription, without any request from
    // the test.
    awaitFrames(framesBefore + 2);
    EXPECT_EQ(server.connectionCount(), 2);
    const Json again = lastFrame();
    EXPECT_EQ(text(again["kind"]), u"beacon_chat_events_sub"_s);
    EXPECT_EQ(text(again["payload"]["last_event_id"]), u"ev-7"_s);
    // The id belongs to one connection, which lets the client tell apart events of an earlier one.
    EXPECT_NE(again["corr_id"], first["corr_id"]);
    // Reconcile is announced only after the hub confirms the subscription; until then the first
    // event is still the only one.
    EXPECT_EQ(log.events.size(), 1);
    sendResult(again, true);
    ASSERT_TRUE(test::runUntil([&] { return log.events.size() == 2; }));
    EXPECT_EQ(log.events[1].event, u"reconcile"_s);
    // The event names no conversation, since events of any of them may have been missed.
    EXPECT_FALSE(log.events[1].conversationId);
    EXPECT_EQ(log.reason(1), u"connection_restored"_s);
}

TEST_F(BeaconHubClientTest, NeverSubscribedClientStaysDownUntilItsNextRequest)
{
    make();
    auto pending = test::watch(client->request(u"beacon_chat_history"_s, Json::object()));
    awaitFrames(2);
    server.drop();
    ASSERT_TRUE(test::runUntil([&] { return pending->done; }));
    EXPECT_EQ(pending->failure(), BeaconHubClientFailure::Unavailable);
    // With no subscription to restore, the loss starts no recovery, however long the wait.
    clock.advance(60000);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(BeaconHubClientTest, RenewalWhileSubscribingSendsNoSecondCommand)
{
    make();
    const Json first = subscribe();
    clock.advance(BeaconHubClient::kRenewalIntervalMs);
    // The renewal reuses the correlation id, so the whole frame is compared, and the sequence
    // number tells the two apart.
    ASSERT_TRUE(test::runUntil([&] { return text(lastFrame()["kind"]) == u"beacon_chat_events_sub"_s && lastFrame() != first; }));
    const qsizetype frames = server.received().size();
    // This call comes while the renewal is unanswered and has to join it.
    auto joined = test::watch(client->ensureEventSubscription());
    // Half the limit leaves the renewal pending; the full time would end it with a timeout.
    clock.advance(BeaconHubClient::kSubscribeTimeoutMs / 2);
    test::drainEvents();
    int subscriptions = 0;
    for (const QString& f : server.received())
        subscriptions += f.contains(u"\"kind\":\"beacon_chat_events_sub\""_s) ? 1 : 0;
    // One is from the first subscription and one from the renewal, so the joined call sent
    // nothing.
    EXPECT_EQ(subscriptions, 2);
    EXPECT_EQ(server.received().size(), frames);
    // The renewal carries the connection's one subscription id.
    EXPECT_EQ(lastFrame()["corr_id"], first["corr_id"]);
    sendResult(lastFrame(), true);
    ASSERT_TRUE(test::runUntil([&] { return joined->done; }));
    EXPECT_FALSE(joined->error);
}

TEST_F(BeaconHubClientTest, ShortTicketsAreRefreshedButNeverRetireAFreshSocket)
{
    make(true);
    // The first ticket lives only 120 seconds, so the client asks again with force. The second is
    // just as short but is used all the same, as the hello below shows; otherwise short tickets
    // would be asked for without end.
    tickets = { ticketLiving(120, u"short-1"_s), ticketLiving(120, u"short-2"_s),
        ticketLiving(3600, u"long"_s) };
    const Json sub = subscribe();
    EXPECT_EQ(ticketAsks, (QList<bool> { false, true }));
    EXPECT_EQ(text(frame(0)["payload"]["token"]), u"short-2"_s);
    // The socket's own subscription and the next command keep it.
    auto command = test::watch(client->request(u"beacon_chat_history"_s, Json::object()));
    awaitFrames(3);
    sendResult(lastFrame(), true);
    ASSERT_TRUE(test::runUntil([&] { return command->done; }));
    EXPECT_TRUE(command->value);
    EXPECT_EQ(server.connectionCount(), 1);

    // Idle past its first 30 s, the near-expiry socket is replaced before the next command.
    clock.setNowMicros(clock.nowMicros() + BeaconHubClient::kMinimumSocketLifeMs * 1000);
    const qsizetype framesBefore = server.received().size();
    auto later = test::watch(client->request(u"beacon_chat_history"_s, Json::object()));
    // The replacement connection brings its own hello before the command.
    awaitFrames(framesBefore + 2);
    ASSERT_TRUE(test::runUntil([&] { return !server.isConnected(0); }));
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(text(lastFrame()["kind"]), u"beacon_chat_history"_s);
    // 1000 is the normal close code: the old socket is retired in order, not dropped.
    EXPECT_EQ(server.clientCloseCode(0), 1000);
    // The ticket for an hour is long enough, so the third ask is not followed by a forced one.
    EXPECT_EQ(ticketAsks, (QList<bool> { false, true, false }));
    sendResult(lastFrame(), true);
    ASSERT_TRUE(test::runUntil([&] { return later->done; }));
    EXPECT_TRUE(later->value);
    Q_UNUSED(sub);
}

TEST_F(BeaconHubClientTest, TicketsTooCloseToExpiryOpenNothing)
{
    make(true);
    // Neither 20 seconds nor, after the forced ask, 25 seconds is enough to open a connection.
    tickets = { ticketLiving(20), ticketLiving(25) };
    auto pending = test::watch(client->request(u"beacon_chat_history"_s, Json::object()));
    ASSERT_TRUE(test::runUntil([&] { return pending->done; }));
    try {
        // The exception is rethrown because the stage matters here: it tells a ticket failure from
        // a failed connect.
        std::rethrow_exception(pending->error);
    } catch (const BeaconHubClientException& e) {
        EXPECT_EQ(e.failure(), BeaconHubClientFailure::Unavailable);
        EXPECT_EQ(e.stage(), BeaconHubClientFailureStage::Ticket);
    }
    // Both tickets are used up, so now the provider has none to give; the failure is the same.
    auto none = test::watch(client->request(u"beacon_chat_history"_s, Json::object()));
    ASSERT_TRUE(test::runUntil([&] { return none->done; }));
    EXPECT_EQ(none->failure(), BeaconHubClientFailure::Unavailable);
    test::drainEvents();
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(BeaconHubClientTest, ConnectsThatNeverFinishEndOnTheirLimitOrOnClose)
{
    server.setAccepting(false);
    make();
    auto pending = test::watch(client->request(u"beacon_chat_history"_s, Json::object()));
    // Each round lets one attempt run out and then skips its back-off, which grows by one step
    // each time: one unit after the first attempt, two after the second.
    for (int i = 0; i < BeaconHubClient::kConnectAttempts; ++i) {
        clock.advance(BeaconHubClient::kConnectTimeoutMs);
        clock.advance(BeaconHubClient::kConnectBackoffMs * (i + 1));
    }
    ASSERT_TRUE(test::runUntil([&] { return pending->done; }));
    try {
        std::rethrow_exception(pending->error);
    } catch (const BeaconHubClientException& e) {
        EXPECT_EQ(e.failure(), BeaconHubClientFailure::Unavailable);
        EXPECT_EQ(e.stage(), BeaconHubClientFailureStage::Connect);
    }

    // Running out of attempts is not final: a new request starts connecting again.
    auto stuck = test::watch(client->request(u"beacon_chat_history"_s, Json::object()));
    test::drainEvents();
    // No time moves from here on, so it is the close that ends the hanging connect.
    auto closing = test::watch(client->close());
    ASSERT_TRUE(test::runUntil([&] { return stuck->done && closing->done; }));
    EXPECT_EQ(stuck->failure(), BeaconHubClientFailure::Closed);
    // A closed client stays closed and refuses later requests.
    auto after = test::watch(client->request(u"beacon_chat_history"_s, Json::object()));
    ASSERT_TRUE(test::runUntil([&] { return after->done; }));
    EXPECT_EQ(after->failure(), BeaconHubClientFailure::Closed);
}

TEST_F(BeaconHubClientTest, CloseDuringAConnectBackOffEndsTheRequestAtOnce)
{
    server.setAccepting(false);
    make();
    auto pending = test::watch(client->request(u"beacon_chat_history"_s, Json::object()));
    // The first try runs out; the back-off before the second starts and no more time moves.
    clock.advance(BeaconHubClient::kConnectTimeoutMs);
    test::drainEvents();
    // One failed attempt does not end the request while others remain.
    EXPECT_FALSE(pending->done);
    auto closing = test::watch(client->close());
    // The clock stands still, so this can only finish if the close interrupts the back-off.
    ASSERT_TRUE(test::runUntil([&] { return pending->done && closing->done; }));
    EXPECT_EQ(pending->failure(), BeaconHubClientFailure::Closed);
}

TEST_F(BeaconHubClientTest, CloseEndsWithinItsGraceWhenThePeerIgnoresIt)
{
    DeafWsPeer peer;
    make(false, peer.url());
    // More than the loopback buffers hold: the socket cannot finish its close by itself.
    const Json big { { "text", std::string(32 * 1024 * 1024, 'x') } };
    auto pending = test::watch(client->request(u"beacon_chat_send"_s, big));
    ASSERT_TRUE(test::runUntil([&] { return peer.upgraded == 1; }));
    // Lets the client start writing the large frame, so that unsent bytes are waiting when the
    // close begins.
    test::drainEvents();
    auto closing = test::watch(client->close());
    // The request ends at once and does not wait for the grace period, which holds back just the
    // close itself.
    ASSERT_TRUE(test::runUntil([&] { return pending->done; }));
    EXPECT_EQ(pending->failure(), BeaconHubClientFailure::Closed);
    // The close must still be waiting one millisecond before its limit and done when the limit is
    // reached.
    clock.advance(BeaconHubClient::kCloseGraceMs - 1);
    EXPECT_FALSE(closing->done);
    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return closing->done; }));
    // A second close answers the same.
    auto again = test::watch(client->close());
    ASSERT_TRUE(test::runUntil([&] { return again->done; }));
}

} // namespace beacon_hub_client_test
} // namespace pelican
