/*
 * Drives WsConnection against a local fake server through its whole life: opening, exchanging
 * text, closing from either side, failing to open, and being aborted or destroyed midway. The open
 * task reports failures as a WsException whose kind the tests compare, while the end of an
 * established connection arrives through the disconnected signal and leaves a close code. Client
 * and server share one event loop, so the tests wait for a condition on each side instead of
 * assuming that both have seen an event.
 */
#include "core/request_scope.h"
#include "core/ws_connection.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/fake_ws_server.h"

#include <QPointer>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::FakeClock;
using test::FakeWsServer;

// Awaits a task that is expected to fail and returns the kind of its WsException. An open that
// succeeds becomes a runtime_error, and other exceptions pass through, so neither can be taken for
// the expected failure.
WsErrorKind failureKind(Task<>&& task)
{
    try {
        test::await(std::move(task));
    } catch (const WsException& e) {
        return e.kind();
    }
    throw std::runtime_error("open did not fail");
}

class WsConnectionTest : public ::testing::Test {
protected:
    void openDefault()
    {
        test::await(ws.open(server.url(u"/room?id=7"_s), {}, 5000));
        // The client can finish its handshake before the server has recorded the connection, so
        // tests that send from the server need this second wait.
        ASSERT_TRUE(test::runUntil([&] { return server.connectionCount() == 1; }));
    }

    // Members are destroyed in reverse order, so the connection goes before the server it talks
    // to.
    FakeWsServer server;
    WsConnection ws;
    QStringList texts;
    int disconnects = 0;

    void SetUp() override
    {
        QObject::connect(
            &ws, &WsConnection::textReceived, &ws, [this](const QString& t) { texts.append(t); });
        QObject::connect(&ws, &WsConnection::disconnected, &ws, [this] { ++disconnects; });
    }
};

TEST_F(WsConnectionTest, HandshakeCarriesCustomHeaders)
{
    test::await(ws.open(server.url(u"/room?id=7"_s),
        { { "Authorization", "Bearer tok" }, { "X-Device-Id", "dev-1" } }, 5000));
    ASSERT_TRUE(test::runUntil([&] { return server.connectionCount() == 1; }));
    EXPECT_TRUE(ws.isOpen());
    // Header names are looked up in lower case although they were sent in mixed case.
    EXPECT_EQ(server.requestHeader("authorization"), "Bearer tok");
    EXPECT_EQ(server.requestHeader("x-device-id"), "dev-1");
    EXPECT_EQ(server.requestUrl().path(), u"/room"_s);
    EXPECT_EQ(server.requestUrl().query(), u"id=7"_s);
}

TEST_F(WsConnectionTest, TextFramesTravelBothWaysInOrder)
{
    openDefault();
    EXPECT_TRUE(ws.sendText(u"one"_s));
    EXPECT_TRUE(ws.sendText(u"二"_s));
    server.sendText(u"a"_s);
    server.sendText(u"{\"b\":\"乙\"}"_s);
    // Both directions are awaited together, since neither side's delivery says anything about the
    // other's.
    ASSERT_TRUE(test::runUntil([&] { return server.received().size() == 2 && texts.size() == 2; }));
    EXPECT_EQ(server.received(), (QStringList { u"one"_s, u"二"_s }));
    EXPECT_EQ(texts, (QStringList { u"a"_s, u"{\"b\":\"乙\"}"_s }));
}

TEST_F(WsConnectionTest, PeerCloseGivesItsCodeAndReason)
{
    openDefault();
    server.close(4001, u"被踢下线"_s);
    ASSERT_TRUE(test::runUntil([&] { return disconnects == 1; }));
    EXPECT_FALSE(ws.isOpen());
    EXPECT_EQ(ws.closeCode(), 4001);
    EXPECT_EQ(ws.closeReason(), u"被踢下线"_s);
    // Sending on a closed connection returns false and does not throw.
    EXPECT_FALSE(ws.sendText(u"late"_s));
}

TEST_F(WsConnectionTest, OwnCloseSendsCodeAndReason)
{
    openDefault();
    ws.close(4000, u"bye"_s);
    // The client may report its disconnect before the server has handled the close frame, and the
    // server's code and reason are read next.
    ASSERT_TRUE(test::runUntil([&] { return disconnects == 1 && !server.isConnected(); }));
    EXPECT_EQ(server.clientCloseCode(), 4000);
    EXPECT_EQ(server.clientCloseReason(), u"bye"_s);
    EXPECT_EQ(ws.closeCode(), 4000);
}

TEST_F(WsConnectionTest, DropWithoutCloseFrameIsAbnormalAndReopenWorks)
{
    openDefault();
    server.drop();
    ASSERT_TRUE(test::runUntil([&] { return disconnects == 1; }));
    // No close frame arrived to supply a code, so the connection reports its own constant for that
    // case.
    EXPECT_EQ(ws.closeCode(), WsConnection::kAbnormalClose);

    test::await(ws.open(server.url(), {}, 5000));
    ASSERT_TRUE(test::runUntil([&] { return server.connectionCount() == 2; }));
    EXPECT_TRUE(ws.sendText(u"again"_s));
    ASSERT_TRUE(test::runUntil([&] { return server.received().size() == 1; }));
    // The new open cleared the abnormal code left by the dropped connection; 0 means no close has
    // happened yet.
    EXPECT_EQ(ws.closeCode(), 0);
}

TEST_F(WsConnectionTest, AMessageAboveTheLimitClosesTheConnectionUnread)
{
    EXPECT_EQ(ws.maxIncomingMessageBytes(), WsConnection::kDefaultMaxIncomingMessageBytes);
    EXPECT_THROW(ws.setMaxIncomingMessageBytes(0), ArgumentError);
    // The limit counts bytes. The payload is ASCII, so 65,536 characters are also 65,536 bytes and
    // land exactly on it.
    constexpr qint64 kLimit = 64 * 1024;
    ws.setMaxIncomingMessageBytes(kLimit);
    openDefault();
    server.sendText(QString(kLimit, u'a'));
    ASSERT_TRUE(test::runUntil([&] { return texts.size() == 1; }));
    EXPECT_EQ(texts[0].size(), kLimit) << "a message of exactly the limit is taken";

    // 8 MiB is 128 times the limit. The message must not reach textReceived, so the count of texts
    // stays at 1.
    server.sendText(QString(8 * 1024 * 1024, u'b'));
    ASSERT_TRUE(test::runUntil([&] { return disconnects == 1; }));
    EXPECT_EQ(texts.size(), 1);
    EXPECT_FALSE(ws.isOpen());
    EXPECT_EQ(ws.closeCode(), WsConnection::kTooMuchData);
    ASSERT_TRUE(test::runUntil([&] { return !server.isConnected(); }));
    EXPECT_EQ(server.clientCloseCode(), WsConnection::kTooMuchData);
}

TEST_F(WsConnectionTest, OpenWhileOpenIsAStateError)
{
    openDefault();
    // The refused second open leaves the established connection untouched.
    EXPECT_THROW(test::await(ws.open(server.url(), {}, 5000)), StateError);
    EXPECT_TRUE(ws.isOpen());
}

TEST_F(WsConnectionTest, ConnectTimeoutRunsOnTheFakeClock)
{
    // The clock is put in place before open() so that the timeout is measured on it. With the
    // server not accepting, 2999 ms leaves the task pending and one more reaches the 3000 ms
    // limit.
    FakeClock clock;
    server.setAccepting(false);
    auto task = ws.open(server.url(), {}, 3000);
    test::drainEvents();
    clock.advance(2999);
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    EXPECT_EQ(failureKind(std::move(task)), WsErrorKind::Timeout);
    EXPECT_FALSE(ws.isOpen());
    // A connection that never opened does not emit disconnected; the failed task is the only
    // report.
    EXPECT_EQ(disconnects, 0);
}

TEST_F(WsConnectionTest, RefusedOrRejectedUpgradeIsConnectFailure)
{
    // Listening on port 0 lets the system pick a free port; closing the probe then leaves a port
    // where a connection is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    EXPECT_EQ(failureKind(ws.open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(port)), {}, 5000)),
        WsErrorKind::Connect);

    // A plain HTTP server refusing the token answers 401 instead of switching protocols.
    test::FakeHttpServer http;
    http.route("GET", u"/ws"_s, test::FakeHttpReply::json(401, "{}"));
    QUrl url = http.url(u"/ws"_s);
    url.setScheme(u"ws"_s);
    EXPECT_EQ(failureKind(ws.open(url, {}, 5000)), WsErrorKind::Connect);
}

TEST_F(WsConnectionTest, ScopeAbortsOpeningAndOpenSockets)
{
    RequestScope scope;
    server.setAccepting(false);
    // With a timeout of 0 the attempt has to stay pending until the scope aborts it, or the kind
    // would not be Aborted.
    auto opening = ws.open(server.url(), {}, 0, &scope);
    test::drainEvents();
    scope.abortAll();
    EXPECT_EQ(failureKind(std::move(opening)), WsErrorKind::Aborted);

    server.setAccepting(true);
    // The same scope is used again after abortAll(). Only this established connection counts as a
    // disconnect, so the expected total is 1.
    test::await(ws.open(server.url(), {}, 5000, &scope));
    scope.abortAll();
    ASSERT_TRUE(test::runUntil([&] { return disconnects == 1; }));
    EXPECT_FALSE(ws.isOpen());
}

// An owner may drop its connection from the connection's own signals; the socket whose signal
// is being delivered must outlive that (ASan reports the use after free otherwise).
TEST(WsConnectionLifeTest, OwnerMayDestroyTheConnectionFromItsOwnSignals)
{
    enum class From { Text, Disconnect };
    for (const From from : { From::Text, From::Disconnect }) {
        SCOPED_TRACE(int(from));
        FakeWsServer server;
        auto* ws = new WsConnection;
        // Turns null once the connection is deleted, which ends the wait below and makes a
        // repeated call of destroy delete a null pointer, which does nothing.
        QPointer<WsConnection> alive(ws);
        QObject owner;
        const auto destroy = [&] { delete alive.data(); };
        if (from == From::Text)
            QObject::connect(ws, &WsConnection::textReceived, &owner, destroy);
        else
            QObject::connect(ws, &WsConnection::disconnected, &owner, destroy);
        test::await(ws->open(server.url(), {}, 5000));
        ASSERT_TRUE(test::runUntil([&] { return server.connectionCount() == 1; }));
        if (from == From::Text) {
            // Two messages are sent so that more data can be waiting when the handler for the
            // first deletes the connection.
            server.sendText(u"first"_s);
            server.sendText(u"second"_s);
        } else {
            server.close(4001, u"bye"_s);
        }
        ASSERT_TRUE(test::runUntil([&] { return alive.isNull(); }));
        // Gives deferred deletions and late socket events a chance to run while the server still
        // exists.
        test::drainEvents();
    }
}

// Closing or aborting an opening connection answers `Aborted` from the event loop, after the
// call returned; answering inside would resume the opener while the call still runs.
TEST(WsConnectionLifeTest, CloseOrAbortWhileOpeningAnswersAbortedLater)
{
    for (const bool viaClose : { true, false }) {
        FakeWsServer server;
        server.setAccepting(false);
        WsConnection ws;
        bool returned = false;
        bool answeredInside = false;
        // The lambda is a coroutine and takes pointers as parameters, which are copied into its
        // frame. Captures would live in the temporary lambda object, which is gone once this
        // statement ends, while the coroutine is still suspended.
        auto opening = [](WsConnection* c, FakeWsServer* s, bool* r, bool* inside) -> Task<> {
            try {
                co_await c->open(s->url(), {}, 0);
            } catch (const WsException&) {
                *inside = !*r;
                throw;
            }
        }(&ws, &server, &returned, &answeredInside);
        test::drainEvents();
        if (viaClose)
            ws.close(4000, u"bye"_s);
        else
            ws.abort();
        // Set right after the call. Had the opener been resumed inside close() or abort(), it
        // would have read false here and set answeredInside.
        returned = true;
        EXPECT_EQ(failureKind(std::move(opening)), WsErrorKind::Aborted);
        EXPECT_FALSE(answeredInside) << (viaClose ? "close" : "abort");
        EXPECT_FALSE(ws.isOpen());
    }
}

TEST(WsConnectionLifeTest, DestroyedWhileOpeningEndsWithAborted)
{
    FakeWsServer server;
    server.setAccepting(false);
    auto ws = std::make_unique<WsConnection>();
    auto task = ws->open(server.url(), {}, 0);
    test::drainEvents();
    // The task outlives the connection, so the destructor has to settle it; otherwise the await
    // below would have nothing to resume it.
    ws.reset();
    EXPECT_EQ(failureKind(std::move(task)), WsErrorKind::Aborted);
}

} // namespace
} // namespace pelican
