/*
 * Drives the room channel against a fake HTTP server that issues tickets, a fake WebSocket server
 * that carries frames, and a fake clock on which the reconnect waits run. A connection attempt
 * first posts for a ticket, then opens the socket with that ticket and the sequence to resume
 * from. The tests read the outcome from vectors filled by callbacks and signals, and from the log,
 * where the reconnect waits are found. Sockets are served by the event loop but waits by the fake
 * clock, so the tests alternate between runUntil, which lets events arrive, and clock.advance,
 * which lets a wait elapse.
 */
#include "auth/tokens/service_token_cache.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "log/log.h"
#include "net/im/im_client.h"
#include "net/im/im_live_room_channel.h"
#include "protocol/im/im_message.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/fake_ws_server.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// QString::arg replaces both %1 markers with the same number, so sequence 41 also shows up in the
// content as 第41条.
QString messageFrame(qint64 seq)
{
    return uR"({"type":"message","block":{"room_seq":%1,"msg_type":"text","room_id":"r1","content":"第%1条"}})"_s
        .arg(seq);
}

/// Log lines containing `needle`, without their time stamps.
QStringList logLines(const QString& needle)
{
    QStringList out;
    for (const QString& line : Log::pendingLines()) {
        // The stamp ends at the first space. In a line without a space indexOf gives -1, so mid(0)
        // keeps the line whole.
        if (line.contains(needle))
            out.append(line.mid(line.indexOf(u' ') + 1));
    }
    return out;
}

/// The reconnect waits logged so far, in milliseconds.
QList<qint64> reconnectWaits()
{
    // The waits stay in log order, so the size of the list tells how many reconnects have been
    // scheduled in this test and last() is the newest.
    QList<qint64> out;
    const QString marker = u"ws reconnect room=r1 in "_s;
    for (const QString& line : logLines(marker)) {
        const QString rest = line.mid(line.indexOf(marker) + marker.size());
        // What follows the marker is a number and a two-character unit; cutting two characters
        // turns "1000ms" into 1000.
        out.append(rest.left(rest.size() - 2).toLongLong());
    }
    return out;
}

// Members are built in declaration order, and the client needs the address of the HTTP fake, the
// token cache and the HttpClient, so it has to stay below them.
class ImRoomChannelTest : public ::testing::Test {
protected:
    // The log is shared by the whole process. Without a reset on both sides, the line counts and
    // reconnectWaits() would pick up lines of other tests.
    ImRoomChannelTest() { Log::resetForTesting(); }
    ~ImRoomChannelTest() override { Log::resetForTesting(); }

    test::FakeClock clock;
    test::FakeHttpServer http;
    test::FakeWsServer ws;
    std::shared_ptr<HttpClient> httpClient = std::make_shared<HttpClient>();
    // The exchange answers at once with a fixed token that lasts far longer than these tests move
    // the clock, so a ticket request succeeds or fails by the routed reply alone.
    std::shared_ptr<ServiceTokenCache> tokens
        = std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
              co_return ServiceToken { u"tok"_s, audience, 3600, {} };
          });
    std::shared_ptr<ImClient> core = ImClient::bearer(
        http.url(u"/im"_s).toString(), RoomClientMetadata(27, u"2.3.0"_s), tokens, httpClient);

    std::vector<qint64> delivered;
    std::vector<ImErrorKind> fatal;
    std::vector<bool> changes;
    std::vector<qint64> revisions;

    // Sets the answer for ticket requests from now on. A second call replaces the first, which
    // lets a test change the answer while a channel is up.
    void ticket(int status, QByteArray body)
    {
        http.route("POST", u"/im/ws.ticket"_s, FakeHttpReply::json(status, std::move(body)));
    }

    // Records both signals in order of arrival. It runs after the channel was started, so a change
    // emitted inside start() itself would be missed. The channel is also the context object, which
    // ends the connections together with it.
    void observe(ImRoomChannel& channel)
    {
        QObject::connect(&channel, &ImRoomChannel::connectedChanged, &channel,
            [this](bool c) { changes.push_back(c); });
        QObject::connect(&channel, &ImRoomChannel::reactionRevisionAnnounced, &channel,
            [this](qint64 revision) { revisions.push_back(revision); });
    }

    /// A channel whose tickets come from the HTTP fake and whose socket goes to the WebSocket fake.
    std::shared_ptr<ImLiveRoomChannel> start(qint64 resumeFromSeq)
    {
        ImLiveRoomChannel::Settings settings;
        // The base ends in a slash, yet the socket path must come out as /im/ws without a doubled
        // one.
        settings.baseUrl = u"http://127.0.0.1:%1/im/"_s.arg(ws.port());
        settings.headers = { { "X-Room-Client", "pelican" } };
        // The callback holds its own reference to the client and is asked again at a reconnect, so
        // a reply changed by ticket() takes effect on the next attempt.
        settings.tickets = [c = core](QString room) {
            return ImLiveRoomChannel::requestTicket(c, std::move(room));
        };
        settings.roomId = u"r1"_s;
        settings.resumeFromSeq = resumeFromSeq;
        settings.onMessage = [this](const ImMessage& m) { delivered.push_back(m.roomSeq); };
        settings.onFatal = [this](ImErrorKind kind) { fatal.push_back(kind); };
        auto channel = ImLiveRoomChannel::start(std::move(settings));
        observe(*channel);
        return channel;
    }

    /// Ticket requests only: a socket refused by the HTTP fake is recorded there too, and that record may land
    /// after the client has already seen the refusal.
    int ticketRequests() const
    {
        int n = 0;
        for (const auto& request : http.requests())
            n += request.path == u"/im/ws.ticket"_s ? 1 : 0;
        return n;
    }

    /// Advances to the next reconnect and waits until its ticket was asked for.
    void nextAttempt(qint64 waitMs)
    {
        const int before = ticketRequests();
        // Stops one millisecond short to prove that the wait is not shorter, then takes the last
        // step: for 1000 that is 999 and then 1.
        clock.advance(waitMs - 1);
        EXPECT_EQ(ticketRequests(), before) << "no attempt before " << waitMs << " ms";
        clock.advance(1);
        // A failed ASSERT leaves just this helper, and the calling test carries on with its next
        // line.
        ASSERT_TRUE(test::runUntil([&] { return ticketRequests() == before + 1; }));
    }
};

// The scheme maps https to wss and http to ws, "ws" is added to the base path, and a query in the
// base is dropped. The plus and the ampersand of the ticket must be escaped, since a raw ampersand
// would end the parameter.
TEST_F(ImRoomChannelTest, SocketAddressFromTheBase)
{
    EXPECT_EQ(ImLiveRoomChannel::wsUrlFor(u"https://im.example/im?x=1"_s, u"a+b&c"_s, 7)
                  .toString(QUrl::FullyEncoded),
        u"wss://im.example/im/ws?ticket=a%2Bb%26c&resume_from_seq=7"_s);
    EXPECT_EQ(ImLiveRoomChannel::wsUrlFor(u"http://127.0.0.1:81"_s, u"t"_s, 0)
                  .toString(QUrl::FullyEncoded),
        u"ws://127.0.0.1:81/ws?ticket=t&resume_from_seq=0"_s);
}

TEST_F(ImRoomChannelTest, DeliversFramesDropsABadOneAndResumesFromTheHighestSequence)
{
    // The plus in the ticket makes its escaping visible in the query that the socket server
    // receives, as t%2B1.
    ticket(200, R"({"ticket":"t+1","expires_in_seconds":60})");
    auto channel = start(45);
    ASSERT_TRUE(test::runUntil([&] { return channel->connected(); }));
    EXPECT_EQ(changes, std::vector<bool> { true });
    EXPECT_EQ(http.lastRequest().query, "room_id=r1");
    EXPECT_TRUE(http.lastRequest().body.isEmpty());
    EXPECT_EQ(ws.requestUrl().path(), u"/im/ws"_s);
    EXPECT_EQ(ws.requestUrl().query(QUrl::FullyEncoded), u"ticket=t%2B1&resume_from_seq=45"_s);
    EXPECT_EQ(ws.requestHeader("X-Room-Client"), "pelican");

    // Sequence 41 lies below the starting point 45 and is still delivered, so the channel does not
    // filter out older messages.
    ws.sendText(messageFrame(41));
    ws.sendText(messageFrame(52));
    ws.sendText(uR"({"type":"message-reactions-update","room_id":"r1","revision":9})"_s);
    ws.sendText(uR"({"type":"message-reactions-update","room_id":"r2","revision":10})"_s);
    // A brief-update is neither delivered nor logged as unparsable: the single drop line counted
    // below belongs to the update for r2.
    ws.sendText(uR"({"type":"brief-update","brief":{"unread":1}})"_s);
    // Here room_id is a number where a string is expected, so decoding fails. Its sequence 60 must
    // not become the resume point, or a reconnect would skip what lies between 53 and 60.
    ws.sendText(uR"({"type":"message","block":{"room_seq":60,"room_id":5}})"_s);
    ws.sendText(messageFrame(53));
    // One socket keeps its frames in order, so once 53 has arrived the frames before it have been
    // handled and the checks below need no further waiting.
    ASSERT_TRUE(test::runUntil([&] { return delivered.size() == 3; }));
    EXPECT_EQ(delivered, (std::vector<qint64> { 41, 52, 53 }))
        << "the undecodable message is dropped, the next arrives";
    EXPECT_EQ(revisions, std::vector<qint64> { 9 });
    EXPECT_EQ(channel->resumeFromSeq(), 53);
    EXPECT_EQ(logLines(u"[crash]"_s), QStringList { u"E [crash] zone type=FormatError"_s });
    EXPECT_EQ(logLines(u"ws drop unparsable frame"_s).size(), 1)
        << "the reaction update of another room";
    EXPECT_TRUE(channel->connected());
    EXPECT_EQ(ws.connectionCount(), 1);

    EXPECT_TRUE(channel->send(u"收到"_s, u"c-1"_s, {}, std::nullopt, 9));
    channel->ack(53);
    ASSERT_TRUE(test::runUntil([&] { return ws.received().size() == 2; }));
    // The frames are compared as text, so the order of keys counts, and the empty and absent
    // arguments of send() must leave no key behind.
    EXPECT_EQ(ws.received()[0],
        uR"({"type":"send","text":"收到","corr_id":"c-1","reply_to":{"msg_id":9}})"_s);
    EXPECT_EQ(ws.received()[1], uR"({"type":"ack","up_to_seq":53})"_s);

    ws.close(1001, u"restart"_s);
    ASSERT_TRUE(test::runUntil([&] { return !channel->connected(); }));
    EXPECT_FALSE(channel->send(u"晚点"_s, u"c-2"_s, {}, std::nullopt, std::nullopt))
        << "nothing is sent while reconnecting";
    EXPECT_EQ(reconnectWaits(), QList<qint64> { 1000 });
    nextAttempt(1000);
    ASSERT_TRUE(test::runUntil([&] { return channel->connected(); }));
    EXPECT_EQ(ws.connectionCount(), 2);
    // The second connection asks from 53, the highest sequence delivered, and no longer from the
    // 45 given to start().
    EXPECT_EQ(ws.requestUrl().query(QUrl::FullyEncoded), u"ticket=t%2B1&resume_from_seq=53"_s);

    // Closing twice must be harmless: the second call completes as well, and the log still holds a
    // single closing line.
    test::await(channel->close());
    test::await(channel->close());
    EXPECT_EQ(logLines(u"ws closed by client"_s),
        QStringList { u"D [im] ws closed by client room=r1 seq=53"_s });
    EXPECT_EQ(changes, (std::vector<bool> { true, false, true })) << "closing publishes nothing";
    EXPECT_TRUE(test::runUntil([&] { return !ws.isConnected(); }));
    EXPECT_EQ(ws.clientCloseCode(), 1000);
}

TEST_F(ImRoomChannelTest, BackoffDoublesToThirtySecondsAndAFrameResetsIt)
{
    // With the ticket refused no socket is opened, so an attempt ends in exactly one more logged
    // wait.
    ticket(500, "{}");
    auto channel = start(0);
    ASSERT_TRUE(test::runUntil([&] { return reconnectWaits().size() == 1; }));
    // Doubling 16000 would give 32000, which is cut to the limit of 30000 and stays there.
    const QList<qint64> series { 1000, 2000, 4000, 8000, 16000, 30000, 30000 };
    // Letting wait i elapse causes the failure that logs wait i + 1, so the loop ends one short of
    // the series: the last round, i = 5, leaves seven entries.
    for (qsizetype i = 0; i + 1 < series.size(); ++i) {
        ASSERT_EQ(reconnectWaits().last(), series[i]);
        nextAttempt(series[i]);
        ASSERT_TRUE(test::runUntil([&] { return reconnectWaits().size() == i + 2; }));
    }
    EXPECT_EQ(reconnectWaits(), series);
    // An attempt that never connected publishes no change, not even a false one.
    EXPECT_TRUE(changes.empty());

    ticket(200, R"({"ticket":"t"})");
    nextAttempt(30000);
    ASSERT_TRUE(test::runUntil([&] { return ws.connectionCount() == 1 && channel->connected(); }));
    // The frame does not have to be readable to reset the wait; its arrival is enough. Without the
    // reset the wait after the drop would be 30000 again.
    ws.sendText(u"not json"_s);
    ASSERT_TRUE(test::runUntil(
        [&] { return !logLines(u"ws drop unparsable frame room=r1 bytes=8"_s).isEmpty(); }));
    ws.drop();
    ASSERT_TRUE(test::runUntil([&] { return reconnectWaits().size() == series.size() + 1; }));
    EXPECT_EQ(reconnectWaits().last(), 1000) << "a frame resets the wait";
    EXPECT_EQ(changes, (std::vector<bool> { true, false }));
}

// A 429 goes straight to 30000 on the first failure, without climbing from 1000.
TEST_F(ImRoomChannelTest, RateLimitedTicketsWaitThirtySeconds)
{
    ticket(429, R"({"code":"RATE_LIMITED"})");
    auto channel = start(0);
    ASSERT_TRUE(test::runUntil([&] { return reconnectWaits().size() == 1; }));
    nextAttempt(30000);
    ASSERT_TRUE(test::runUntil([&] { return reconnectWaits().size() == 2; }));
    EXPECT_EQ(reconnectWaits(), (QList<qint64> { 30000, 30000 }));
    EXPECT_EQ(logLines(u"rate-limited"_s).size(), 2);
}

TEST_F(ImRoomChannelTest, AFatalTicketStopsForGood)
{
    ticket(200, R"({"ticket":"t"})");
    auto channel = start(0);
    ASSERT_TRUE(test::runUntil([&] { return channel->connected(); }));
    // Replaced while the socket is up, so the refusal is first met by the ticket of the reconnect.
    ticket(403, R"({"code":"NOT_MEMBER"})");
    ws.drop();
    nextAttempt(1000);
    ASSERT_TRUE(test::runUntil([&] { return !fatal.empty(); }));
    EXPECT_EQ(fatal, std::vector<ImErrorKind> { ImErrorKind::NotMember });
    EXPECT_EQ(changes, (std::vector<bool> { true, false }));
    EXPECT_FALSE(channel->connected());

    const int asked = ticketRequests();
    // Four times the longest wait, so a retry that was still scheduled would have fired by now.
    clock.advance(120000);
    test::drainEvents();
    EXPECT_EQ(ticketRequests(), asked) << "no attempt after a fatal ticket";
    EXPECT_EQ(fatal.size(), 1u);
    // A channel that stopped by itself can still be closed, and then logs the closing line as
    // usual.
    test::await(channel->close());
    EXPECT_EQ(logLines(u"ws closed by client"_s).size(), 1);
}

TEST_F(ImRoomChannelTest, RefusedConnectsRetryUntilTheClientCloses)
{
    // The IM base is the HTTP fake, which refuses the upgrade.
    ticket(200, R"({"ticket":"t"})");
    auto channel = ImLiveRoomChannel::open(core, u"r1"_s, 3, {}, {});
    observe(*channel);
    ASSERT_TRUE(test::runUntil([&] { return reconnectWaits().size() == 1; }));
    EXPECT_EQ(logLines(u"ws down room=r1"_s).size(), 1);
    nextAttempt(1000);
    ASSERT_TRUE(test::runUntil([&] { return reconnectWaits().size() == 2; }));
    EXPECT_TRUE(changes.empty());

    test::await(core->close());
    EXPECT_EQ(logLines(u"ws closed by client room=r1 seq=3"_s).size(), 1)
        << "closing the client closes its channels";
    const int asked = ticketRequests();
    // Longer than the 30000 limit, so the wait logged after the second failure would have run out
    // if closing had not cancelled it.
    clock.advance(60000);
    test::drainEvents();
    EXPECT_EQ(ticketRequests(), asked);
    test::await(core->close());

    // Opening on a closed client still returns a channel object, but its send() gives false and no
    // ticket is requested.
    auto late = ImLiveRoomChannel::open(core, u"r2"_s, 0, {}, {});
    test::drainEvents();
    EXPECT_FALSE(late->send(u"x"_s, u"c"_s, {}, std::nullopt, std::nullopt));
    EXPECT_EQ(ticketRequests(), asked) << "a closed client opens no channel";
}

} // namespace
} // namespace pelican
