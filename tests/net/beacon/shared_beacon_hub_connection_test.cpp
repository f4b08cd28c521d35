/*
 * Checks a connection that lends one hub client to several borrowers and replaces the client when
 * it fails. The loader in the fixture yields scripted clients and notes each load, so a test can
 * fail a call on the client underneath and watch what the borrowers see. A drop is announced to
 * the borrowers as an event, and the next use loads a new client once the old one has closed. Many
 * checks follow a completion directly, without running the event loop, so they also fix that the
 * waiting code resumes at once.
 */
#include "net/beacon/shared_beacon_hub_connection.h"

#include "net/beacon/beacon_hub_test_support.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace shared_beacon_hub_connection_test {

using test::ScriptedBeaconTransport;

class SharedBeaconHubConnectionTest : public ::testing::Test {
protected:
    // The `force` flag of each load, noted when the load starts and not when it ends.
    QList<bool> loads;
    // Every client ever loaded, oldest first. Holding them here lets a test still send events from
    // a client the connection has dropped.
    std::vector<std::shared_ptr<ScriptedBeaconTransport>> clients;
    // When set, a load waits here until the test completes it.
    std::optional<Completer<>> loadGate;
    bool yieldNone = false;

    // The loader captures the fixture. Declared last, the connection is destroyed before the lists
    // that the loader writes to.
    std::shared_ptr<SharedBeaconHubConnection> connection
        = std::make_shared<SharedBeaconHubConnection>([this](bool force) { return load(force); });

    Task<std::shared_ptr<BeaconHubTransport>> load(bool force)
    {
        loads.append(force);
        if (loadGate) {
            const SharedFuture<> gate = loadGate->future();
            co_await gate;
        }
        // Read after the gate, so a test can still change it while a load is held.
        if (yieldNone)
            co_return std::shared_ptr<BeaconHubTransport> {};
        clients.push_back(std::make_shared<ScriptedBeaconTransport>());
        co_return std::shared_ptr<BeaconHubTransport>(clients.back());
    }

    // Closed clients end their pending calls, whose frames would otherwise hold the clients for good.
    void closeClients()
    {
        // Closing a client again is harmless to the counts checked earlier. A test that set a
        // `closeGate` must have completed it by now, as each close waits on it.
        for (const auto& client : clients)
            test::await(client->close());
    }
    void TearDown() override { closeClients(); }

    std::shared_ptr<BeaconHubTransport> borrow(bool force = false)
    {
        auto borrower = test::await(connection->acquire(force));
        EXPECT_TRUE(borrower);
        return borrower;
    }
};

TEST_F(SharedBeaconHubConnectionTest, BorrowersShareOneClientAndCloseOnlyThemselves)
{
    auto first = borrow();
    // Asks for a refresh, yet only one load is seen: a working client is shared and not replaced.
    auto second = borrow(true);
    EXPECT_EQ(loads, QList<bool> { false });
    ASSERT_EQ(clients.size(), 1u);
    test::EventLog firstLog;
    test::EventLog secondLog;
    firstLog.listen(first.get());
    secondLog.listen(second.get());

    auto firstCall = test::watch(first->request(u"beacon_chat_history"_s, Json::object()));
    auto secondCall = test::watch(second->request(u"beacon_chat_history"_s, Json::object(), 5000));
    // Ends this borrower only. Its waiting call fails at once, though the client has not answered.
    test::await(first->close());
    ASSERT_TRUE(firstCall->done);
    EXPECT_EQ(firstCall->failure(), BeaconHubClientFailure::Closed);
    EXPECT_EQ(firstLog.ended, 1);
    // The closed borrower's command runs on to its end on the client.
    EXPECT_EQ(clients[0]->pendingCalls(u"beacon_chat_history"_s), 2);
    // The first borrower asked first, so entry 1 is the second borrower's call, with its time
    // limit passed through.
    EXPECT_EQ(clients[0]->calls[1].timeoutMs, 5000);
    // Replies go to the oldest call first: this one answers the closed borrower's command, and the
    // next one answers the second borrower.
    clients[0]->reply(u"beacon_chat_history"_s, true);
    clients[0]->reply(u"beacon_chat_history"_s, true);
    ASSERT_TRUE(secondCall->done);
    EXPECT_TRUE(secondCall->value->ok);

    clients[0]->emitEvent(u"message"_s, u"c1"_s);
    EXPECT_TRUE(firstLog.events.isEmpty());
    EXPECT_EQ(secondLog.names(), QStringList { u"message"_s });
    // The client stays open as long as the connection keeps it, even though a borrower has left.
    EXPECT_EQ(clients[0]->closeCount, 0);
    EXPECT_EQ(connection->borrowerCount(), 1);
    // A closed borrower refuses by itself and does not reach the client.
    auto late = test::watch(first->request(u"beacon_chat_history"_s, Json::object()));
    ASSERT_TRUE(late->done);
    EXPECT_EQ(late->failure(), BeaconHubClientFailure::Closed);
}

TEST_F(SharedBeaconHubConnectionTest, GrantRejectedDropsTheClientAndRefreshesTheNextLoad)
{
    auto first = borrow();
    auto second = borrow();
    test::EventLog firstLog;
    test::EventLog secondLog;
    firstLog.listen(first.get());
    secondLog.listen(second.get());
    // Answers at once with a refusal, which is an ordinary result with `ok` false and not an
    // exception.
    clients[0]->answer = [](const QString& kind, const Json&) {
        return test::beaconResult(kind, false, std::nullopt, u"client_grant_rejected"_s);
    };
    const BeaconHubCommandResult result
        = test::await(first->request(u"beacon_chat_history"_s, Json::object()));
    // The caller still gets the refusal as its result, although the client is dropped because of
    // it.
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorCode, u"client_grant_rejected"_s);
    ASSERT_EQ(firstLog.names(), QStringList { u"connection_error"_s });
    EXPECT_EQ(firstLog.reason(0), u"authRejected"_s);
    // The second borrower asked nothing, but it used the same client and is told as well.
    EXPECT_EQ(secondLog.reason(0), u"authRejected"_s);
    EXPECT_EQ(clients[0]->closeCount, 1);

    // The same borrower carries on without a new `acquire`. The rejected grant makes this load a
    // forced one, hence false and then true.
    auto next = test::watch(second->request(u"beacon_chat_history"_s, Json::object()));
    EXPECT_EQ(loads, (QList<bool> { false, true }));
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[1]->pendingCalls(u"beacon_chat_history"_s), 1);
    // The old client no longer reaches the borrowers: the log keeps its single entry, the
    // connection error.
    clients[0]->emitEvent(u"message"_s);
    EXPECT_EQ(secondLog.events.size(), 1);
    Q_UNUSED(next);
}

TEST_F(SharedBeaconHubConnectionTest, OnlyFailuresThatSpoilTheClientDropIt)
{
    // `dropped` tells whether the next request needs a new client, `refresh` whether that load is
    // forced.
    struct Case {
        BeaconHubClientFailure failure;
        bool dropped;
        bool refresh;
    };
    // A timeout or an unavailable hub concerns the one command, so the client stays. The other
    // three drop it, and only the rejected login also asks for a forced load.
    const QList<Case> cases { { BeaconHubClientFailure::Timeout, false, false },
        { BeaconHubClientFailure::Unavailable, false, false },
        { BeaconHubClientFailure::BadResponse, true, false },
        { BeaconHubClientFailure::Closed, true, false },
        { BeaconHubClientFailure::AuthRejected, true, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.failure));
        loads.clear();
        // Ends the `again` request of the previous round, which nobody answered, before its client
        // is let go.
        closeClients();
        clients.clear();
        // A new connection per case, so that a refresh owed by one case cannot reach the next.
        connection = std::make_shared<SharedBeaconHubConnection>([this](bool force) { return load(force); });
        auto borrower = borrow();
        auto call = test::watch(borrower->request(u"beacon_chat_history"_s, Json::object()));
        clients[0]->failCall(u"beacon_chat_history"_s, c.failure);
        ASSERT_TRUE(call->done);
        EXPECT_EQ(call->failure(), c.failure);
        // Loading happens on use, so a second request is needed to show whether the client was
        // dropped: one client and one load if kept, two of each if not.
        auto again = test::watch(borrower->request(u"beacon_chat_history"_s, Json::object()));
        EXPECT_EQ(clients.size(), c.dropped ? 2u : 1u);
        EXPECT_EQ(loads.size(), c.dropped ? 2 : 1);
        if (c.dropped) {
            EXPECT_EQ(loads.last(), c.refresh);
        }
        Q_UNUSED(again);
    }
}

TEST_F(SharedBeaconHubConnectionTest, EventsAfterADropComeFromTheNewSubscribedClientOnly)
{
    auto borrower = borrow();
    test::EventLog log;
    log.listen(borrower.get());
    // The connection must remember this wish, since the next client has to be subscribed without
    // the borrower asking again.
    test::await(borrower->ensureEventSubscription());
    EXPECT_EQ(clients[0]->subscribeCalls, 1);

    // The dropped client's close is held: no new client while it is still closing.
    clients[0]->closeGate.emplace();
    auto failing = test::watch(borrower->request(u"beacon_chat_history"_s, Json::object()));
    clients[0]->failCall(u"beacon_chat_history"_s, BeaconHubClientFailure::BadResponse);
    // The failure reaches the caller while the old client's close is still held.
    ASSERT_TRUE(failing->done);
    EXPECT_EQ(log.names(), QStringList { u"connection_error"_s });
    EXPECT_EQ(log.reason(0), u"badResponse"_s);
    // The dropped client is still closing and can send, but nothing is passed on.
    clients[0]->emitEvent(u"message"_s, u"c1"_s);
    EXPECT_EQ(log.events.size(), 1);

    // Waits for the old close. Draining the events first makes the unchanged load count
    // meaningful.
    auto next = test::watch(borrower->request(u"beacon_chat_history"_s, Json::object()));
    test::drainEvents();
    EXPECT_EQ(loads.size(), 1);
    // The end of the old close starts the waiting load, within this call.
    clients[0]->closeGate->complete();
    ASSERT_EQ(loads.size(), 2);
    // Subscribed before it is handed out.
    EXPECT_EQ(clients[1]->subscribeCalls, 1);
    EXPECT_EQ(clients[1]->pendingCalls(u"beacon_chat_history"_s), 1);
    // Arrives in the log that was attached before the drop: a borrower's listeners outlast the
    // client.
    clients[1]->emitEvent(u"message"_s, u"c2"_s);
    ASSERT_EQ(log.events.size(), 2);
    EXPECT_EQ(log.events[1].conversationId, u"c2"_s);
    clients[1]->reply(u"beacon_chat_history"_s, true);
    ASSERT_TRUE(next->done);
    EXPECT_TRUE(next->value);
}

TEST_F(SharedBeaconHubConnectionTest, CloseDuringALoadClosesWhatTheLoadYields)
{
    loadGate.emplace();
    auto acquiring = test::watch(connection->acquire());
    // Both closes start while the load is held, and they must wait for it, because the client it
    // yields would otherwise stay open.
    auto closing = test::watch(connection->close());
    auto closingAgain = test::watch(connection->close());
    EXPECT_FALSE(closing->done);
    loadGate->complete();
    test::drainEvents();
    ASSERT_TRUE(acquiring->done);
    // The load succeeded, but the connection was closed meanwhile, so the borrower is refused.
    EXPECT_EQ(acquiring->failure(), BeaconHubClientFailure::Closed);
    ASSERT_EQ(clients.size(), 1u);
    // Two closes of the connection make one close of the client.
    EXPECT_EQ(clients[0]->closeCount, 1);
    EXPECT_TRUE(test::runUntil([&] { return closing->done && closingAgain->done; }));
    auto after = test::watch(connection->acquire());
    ASSERT_TRUE(after->done);
    EXPECT_EQ(after->failure(), BeaconHubClientFailure::Closed);
}

TEST_F(SharedBeaconHubConnectionTest, NoCredentialGivesNoBorrowerAndReloadsNextTime)
{
    int loaded = 0;
    QObject::connect(connection.get(), &SharedBeaconHubConnection::clientLoaded, [&] { ++loaded; });
    yieldNone = true;
    // Having no credential is not an error here: the result is a null pointer. It is not
    // remembered either, so each of the two calls loads again.
    EXPECT_FALSE(test::await(connection->acquire()));
    EXPECT_FALSE(test::await(connection->acquire()));
    EXPECT_EQ(loads.size(), 2);
    EXPECT_EQ(loaded, 0) << "no client, no link";
    yieldNone = false;
    auto borrower = borrow();
    EXPECT_EQ(loaded, 1) << "those who found none hear of the client";
    borrow();
    EXPECT_EQ(loaded, 1) << "once per client";
    // With the client gone again and the loader yielding none, a borrower's use fails.
    yieldNone = true;
    auto call = test::watch(borrower->request(u"beacon_chat_history"_s, Json::object()));
    // Drops the only client, so the next request has to load and finds none.
    clients[0]->failCall(u"beacon_chat_history"_s, BeaconHubClientFailure::Closed);
    auto next = test::watch(borrower->request(u"beacon_chat_history"_s, Json::object()));
    ASSERT_TRUE(test::runUntil([&] { return next->done; }));
    // `acquire` can answer with null, but a request has to fail, and it does so as unavailable.
    EXPECT_EQ(next->failure(), BeaconHubClientFailure::Unavailable);
    // Closing the connection closes the borrower too.
    test::await(connection->close());
    // The same borrower now reports closed instead of unavailable, and does so at once.
    auto closed = test::watch(borrower->request(u"beacon_chat_history"_s, Json::object()));
    ASSERT_TRUE(closed->done);
    EXPECT_EQ(closed->failure(), BeaconHubClientFailure::Closed);
    Q_UNUSED(call);
}

} // namespace shared_beacon_hub_connection_test
} // namespace pelican
