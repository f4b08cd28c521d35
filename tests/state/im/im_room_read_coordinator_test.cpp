/*
 * Follows a read position from the moment a room reports it, through the store and the debounce,
 * to the server and back as a result. Time comes from a fake clock and answers from an API that
 * holds each call, so a test can stop between the write, the send and the answer. The fixture
 * plays the part of the session: plain hashes supply membership epochs and mention revisions, and
 * lists record what the coordinator hands back. The last test puts the real room store and room
 * client in their place, over a loopback HTTP server.
 */
#include "core/files.h"
#include "core/json_object.h"
#include "core/platform_paths.h"
#include "net/im/im_room_client.h"
#include "net/im/im_room_state_api.h"
#include "protocol/im/im_api_exception.h"
#include "state/im/im_bearer_test_client.h"
#include "state/im/im_read_cursor_store.h"
#include "state/im/im_room_read_coordinator.h"
#include "state/im/im_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <QFile>

#include <gtest/gtest.h>

#include <deque>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// "/room.read" calls held until the test answers them; calls still waiting at the end fail.
class HeldRoomReads final : public ImRoomStateApi {
public:
    // What was asked, with the completer whose future the suspended roomRead() is waiting on.
    struct Call {
        QString roomId;
        qint64 seq = 0;
        Completer<ImRoomReadResult> answer;
    };

    ~HeldRoomReads() override { failWaiting(); }
    // Goes over answered calls too and runs again from the destructor after TearDown(), so it
    // relies on failing an already settled completer being harmless.
    void failWaiting()
    {
        for (auto& call : calls)
            call.answer.fail(std::make_exception_ptr(StateError(u"test ended"_s)));
    }

    // The call is recorded before the coroutine suspends, so a test sees the request in `calls`
    // while its answer is still open.
    Task<ImRoomReadResult> roomRead(QString roomId, qint64 seq) override
    {
        calls.push_back({ roomId, seq, {} });
        const auto future = calls.back().answer.future();
        co_return co_await future;
    }
    // This is no coroutine, so the exception leaves the call itself and not an awaited task.
    Task<ImRoomSetting> roomSetting(QString, ImRoomSettingChange) override
    {
        throw StateError(u"not used"_s);
    }

    // Echoes the requested sequence as the last read one, as a server that accepts the read in
    // full. The index counts requests from the start of the test, and at() throws if that request
    // was never made.
    void answer(size_t i, qint64 unread = 0)
    {
        auto& call = calls.at(i);
        call.answer.complete(
            ImRoomReadResult { call.roomId, call.seq, unread, std::nullopt, std::nullopt });
    }
    // The second argument stays 500 for each kind, so a test varies nothing but the kind.
    void fail(size_t i, ImErrorKind kind)
    {
        calls.at(i).answer.fail(std::make_exception_ptr(ImApiException(kind, 500)));
    }
    QList<std::pair<QString, qint64>> posted() const
    {
        QList<std::pair<QString, qint64>> out;
        for (const auto& call : calls)
            out.append({ call.roomId, call.seq });
        return out;
    }

    // Entries are never removed, so an index keeps naming the same request. A deque also keeps
    // references to its elements valid when more are pushed at the end.
    std::deque<Call> calls;
};

class ImRoomReadCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store has to know a room's epoch before it persists a read for it. The 1 recorded
        // here matches the value the coordinator is given through `epochs`.
        test::await(store->reconcileMembershipEpoch(u"r1"_s, 1));
        test::await(store->reconcileMembershipEpoch(u"r2"_s, 1));
    }
    void TearDown() override
    {
        // The coordinator goes first, so the failures raised next find no live one that would
        // schedule retries.
        coordinator.reset();
        client.failWaiting(); // requests still held keep the fake alive otherwise
    }

    // Each coordinator made here shares the same fake API, store and principal, which lets a test
    // replace one and see what its successor picks up. The callbacks capture the fixture and must
    // not outlive it.
    std::unique_ptr<ImRoomReadCoordinator> make()
    {
        return std::make_unique<ImRoomReadCoordinator>(
            heldReads,
            [this](const QString& room) -> std::optional<qint64> {
                // A missing entry has to come back as no epoch at all. QHash::value() would give
                // 0, which reads as a valid epoch.
                const auto it = epochs.constFind(room);
                return it == epochs.cend() ? std::nullopt : std::optional<qint64>(*it);
            },
            [this](const QString& room) { return revisions.value(room); },
            [this](const ImRoomReadResult& result, qint64 revision) {
                results.append({ result, revision });
            },
            [this] { ++sessionInvalid; }, u"staff:7"_s, store);
    }

    // Asks the store and not the coordinator, so it shows what would survive the coordinator.
    ImReadCursorStore::PendingReads stored()
    {
        return test::await(store->loadPending(u"staff:7"_s));
    }
    // Runs events until the condition holds, without moving the fake clock, so debounce and retry
    // timers cannot fire in here.
    bool settle(const std::function<bool()>& done) { return test::runUntil(done); }

    // Declaration order matters from here on. The path override needs the directory, and the store
    // and coordinator are built after the override and the clock and destroyed before them.
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    test::FakeClock clock;
    std::shared_ptr<HeldRoomReads> heldReads = std::make_shared<HeldRoomReads>();
    HeldRoomReads& client = *heldReads;
    std::shared_ptr<ImReadCursorStore> store = std::make_shared<ImReadCursorStore>(
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"7"_s));
    // The coordinator looks these up through the callbacks, so changing an entry in a test changes
    // the membership while a read is waiting or under way.
    QHash<QString, qint64> epochs { { u"r1"_s, 1 }, { u"r2"_s, 1 } };
    QHash<QString, qint64> revisions;
    QList<std::pair<ImRoomReadResult, qint64>> results;
    int sessionInvalid = 0;
    // Has to be the last member, because make() already uses `heldReads` and `store` while the
    // fixture is being constructed.
    std::unique_ptr<ImRoomReadCoordinator> coordinator = make();
};

// Raises at 0, 100 and 200 ms mint request ids ending in 0, 1 and 2. The single request is due at
// 700 ms, 500 ms after the last raise, and carries 12.
TEST_F(ImRoomReadCoordinatorTest, BurstIsPersistedAtOnceAndSentOnce500msAfterTheLastRaise)
{
    test::await(coordinator->start());
    test::await(coordinator->enqueueVisible(u"r1"_s, 10));
    const auto first = stored().value(u"r1"_s);
    EXPECT_EQ(first.pendingSeq, 10) << "persisted before anything is sent";
    EXPECT_EQ(first.clientRequestId, u"mobile-read-%1-0"_s.arg(clock.nowMicros()));
    EXPECT_EQ(first.membershipEpoch, 1);
    clock.advance(100);
    test::await(coordinator->enqueueVisible(u"r1"_s, 11));
    clock.advance(100);
    test::await(coordinator->enqueueVisible(u"r1"_s, 12));
    test::await(coordinator->enqueueVisible(u"r1"_s, 8));
    EXPECT_EQ(stored().value(u"r1"_s).pendingSeq, 12);
    EXPECT_TRUE(stored().value(u"r1"_s).clientRequestId.endsWith(u"-2"_s)) << "8 minted no id";

    // Brings the clock to 699 ms, one short of the deadline.
    clock.advance(499);
    EXPECT_TRUE(client.calls.empty());
    // Set right before the timer fires, so 4 is what the coordinator reads when it sends. The 5
    // set later must not show up in the result.
    revisions[u"r1"_s] = 4;
    clock.advance(1);
    ASSERT_EQ(client.posted(), (QList<std::pair<QString, qint64>> { { u"r1"_s, 12 } }));
    revisions[u"r1"_s] = 5; // a live mention after the request went out
    client.answer(0, 3);
    ASSERT_TRUE(settle([&] { return !results.isEmpty(); }));
    EXPECT_EQ(results.first().first.lastReadSeq, 12);
    EXPECT_EQ(results.first().second, 4) << "the revision taken before the request";
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(coordinator->pendingReads().isEmpty());
    // Long enough for several retry periods, so a timer left behind by the answered read would
    // show as a second call.
    clock.advance(5000);
    EXPECT_EQ(client.calls.size(), 1u);
}

TEST_F(ImRoomReadCoordinatorTest, ReadsLeftByAnEarlierRunAreSentAtStart)
{
    // Written straight to the store, as if a previous coordinator had ended before sending. The
    // second read belongs to another principal in the same store.
    test::await(store->upsertPendingHighest({ u"staff:7"_s, u"r1"_s, 7, u"mobile-read-1-0"_s, 1 }));
    test::await(store->upsertPendingHighest({ u"staff:8"_s, u"r2"_s, 7, u"mobile-read-1-1"_s, 1 }));
    // Left running, because the initial send is held until answer(0) and the test wants to look at
    // the state in between.
    auto starting = coordinator->start();
    ASSERT_TRUE(settle([&] { return !client.calls.empty(); }));
    EXPECT_EQ(client.posted(), (QList<std::pair<QString, qint64>> { { u"r1"_s, 7 } }))
        << "only this principal's reads";

    auto report = coordinator->enqueueVisible(u"r1"_s, 9);
    test::drainEvents();
    EXPECT_EQ(stored().value(u"r1"_s).pendingSeq, 7) << "new reports wait for the initial sends";
    client.answer(0);
    test::await(std::move(starting));
    test::await(std::move(report));
    EXPECT_EQ(results.size(), 1);
    EXPECT_EQ(stored().value(u"r1"_s).pendingSeq, 9);
    // The read of 7 went out without the clock moving, while 9 is a fresh report and has to sit
    // out the normal debounce.
    clock.advance(500);
    EXPECT_EQ(client.calls.back().seq, 9);
}

TEST_F(ImRoomReadCoordinatorTest, ReportDuringARequestIsSentByTheRetryTwoSecondsAfterItEnds)
{
    test::await(coordinator->enqueueVisible(u"r1"_s, 5));
    clock.advance(500);
    ASSERT_EQ(client.calls.size(), 1u);
    test::await(coordinator->enqueueVisible(u"r1"_s, 6));
    clock.advance(500);
    EXPECT_EQ(client.calls.size(), 1u) << "one request per room";

    client.answer(0);
    // The debounce timer has already fired, so a pending timer here can only be the retry, which
    // is set once the answer has been handled. Moving the clock earlier would make the 1999 + 1 ms
    // below meaningless.
    ASSERT_TRUE(settle([&] { return clock.pendingTimers() > 0; }));
    EXPECT_TRUE(results.isEmpty()) << "a newer read is pending: the old answer is not applied";
    EXPECT_EQ(coordinator->pendingReads().value(u"r1"_s).pendingSeq, 6);
    clock.advance(1999);
    EXPECT_EQ(client.calls.size(), 1u);
    clock.advance(1);
    ASSERT_EQ(client.calls.size(), 2u);
    EXPECT_EQ(client.calls[1].seq, 6);
}

// Two different failures in a row each lead to another attempt 2000 ms later with the same stored
// read; the second one is reported to the session as well.
TEST_F(ImRoomReadCoordinatorTest, FailuresRetryEveryTwoSecondsAndReportAnInvalidSession)
{
    test::await(coordinator->enqueueVisible(u"r1"_s, 5));
    clock.advance(500);
    client.fail(0, ImErrorKind::Network);
    ASSERT_TRUE(settle([&] { return clock.pendingTimers() > 0; }));
    clock.advance(2000);
    ASSERT_EQ(client.calls.size(), 2u);
    client.fail(1, ImErrorKind::SessionInvalid);
    ASSERT_TRUE(settle([&] { return sessionInvalid == 1; }));
    EXPECT_EQ(stored().value(u"r1"_s).pendingSeq, 5) << "kept in the store";
    clock.advance(2000);
    ASSERT_EQ(client.calls.size(), 3u) << "still retried after an invalid session";
    client.answer(2);
    ASSERT_TRUE(settle([&] { return !results.isEmpty(); }));
    // Five retry periods pass, so the success must have ended the retries.
    clock.advance(10000);
    EXPECT_EQ(client.calls.size(), 3u);
}

// Covers three moments at which a membership can be gone: before the report, while the request is
// out, and between the report and the send.
TEST_F(ImRoomReadCoordinatorTest, MembershipChangesDropReadsUnsent)
{
    epochs.remove(u"r2"_s);
    test::await(coordinator->enqueueVisible(u"r2"_s, 5));
    EXPECT_TRUE(stored().isEmpty()) << "a room without a membership epoch is ignored";

    test::await(coordinator->enqueueVisible(u"r1"_s, 5));
    clock.advance(500);
    ASSERT_EQ(client.calls.size(), 1u);
    epochs[u"r1"_s] = 2;
    client.answer(0);
    ASSERT_TRUE(settle([&] { return stored().isEmpty(); }));
    EXPECT_TRUE(results.isEmpty()) << "the answer belongs to the old membership";
    EXPECT_TRUE(coordinator->pendingReads().isEmpty());

    // Back to the epoch recorded in SetUp(), so that the next report can be persisted again.
    epochs[u"r1"_s] = 1;
    test::await(coordinator->enqueueVisible(u"r1"_s, 9));
    epochs[u"r1"_s] = 3; // changed before the debounce fired
    clock.advance(500);
    // The report was awaited and therefore stored, so an empty store now means the read was
    // removed when the timer fired.
    ASSERT_TRUE(settle([&] { return stored().isEmpty(); }));
    EXPECT_EQ(client.calls.size(), 1u) << "dropped, never sent";
}

TEST_F(ImRoomReadCoordinatorTest, FlushSendsAtOnceAndDisposeStopsEverything)
{
    test::await(coordinator->enqueueVisible(u"r1"_s, 5));
    // Not awaited, so flush() also has to cover a report whose write may still be running.
    auto report = coordinator->enqueueVisible(u"r2"_s, 3);
    auto flushing = coordinator->flush();
    ASSERT_TRUE(settle([&] { return client.calls.size() == 2; }));
    EXPECT_EQ(clock.nowMicros(), test::FakeClock::kDefaultStart) << "no debounce";
    client.answer(0);
    client.answer(1);
    test::await(std::move(report));
    test::await(std::move(flushing));
    EXPECT_EQ(results.size(), 2);

    test::await(coordinator->enqueueVisible(u"r1"_s, 8));
    // 8 is stored but its debounce has not run out. Disposing must cancel the send without
    // deleting the read.
    coordinator->dispose();
    test::await(coordinator->enqueueVisible(u"r1"_s, 9));
    test::await(coordinator->flush());
    test::await(coordinator->drain());
    clock.advance(5000);
    EXPECT_EQ(client.calls.size(), 2u);
    EXPECT_EQ(stored().value(u"r1"_s).pendingSeq, 8) << "left for the principal's next coordinator";

    // The new coordinator shares the store, so its start() finds the 8 that the disposed one left.
    coordinator = make();
    auto starting = coordinator->start();
    ASSERT_TRUE(settle([&] { return client.calls.size() == 3; }));
    EXPECT_EQ(client.calls[2].seq, 8);
}

// Wired as the IM session wires it: the store's membership epochs and mention revisions decide,
// the server's answer lands in the store, and both files agree afterwards.
TEST(ImReadSyncWiringTest, SeenRowsReachTheServerAndTheRoomList)
{
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    test::FakeClock clock;
    test::ImBearerTestClient im;
    test::FakeHttpServer& server = im.server;
    auto rooms = std::make_shared<ImRoomClient>(im.core);
    auto cursors = std::make_shared<ImReadCursorStore>(
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"1"_s));
    const Json room = { { "room_id", "r1" }, { "title", "面料群" }, { "room_type", "group" },
        { "scene", "chat" }, { "phase", "active" }, { "last_seq", 12 },
        { "unread_message_count", 4 }, { "updated_at", "2026-01-01T10:00:00Z" }, { "muted", false },
        { "hidden", false }, { "membership_epoch", 3 } };
    const Json list
        = { { "schema_version", 2 }, { "server_time", "t" }, { "rooms", Json::array({ room }) } };
    server.route("GET", u"/im/room.list.v2"_s,
        test::FakeHttpReply::json(200, QByteArray::fromStdString(list.dump())));
    // A refresh also fetches previews and group members, so both paths need an answer.
    server.route("GET", u"/im/history.paginate"_s,
        test::FakeHttpReply::json(200, R"({"messages":[],"has_more":false})"));
    server.route("GET", u"/im/member.list"_s, test::FakeHttpReply::json(200, "[]"));
    server.route("POST", u"/im/room.read"_s,
        test::FakeHttpReply::json(
            200, R"({"room_id":"r1","last_read_seq":12,"unread_message_count":0})"));

    // One client object serves both API parameters of the store.
    ImStore store(rooms, rooms, cursors, u"staff:1"_s, [] {});
    // Stored cursors are loaded before the first list, so the merge can take them into account.
    test::await(store.loadCursors());
    test::await(store.refresh());
    ASSERT_EQ(store.membershipEpochOf(u"r1"_s), 3);
    ImRoomReadCoordinator coordinator(
        rooms, [&](const QString& id) { return store.membershipEpochOf(id); },
        [&](const QString& id) { return store.mentionRevisionOf(id); },
        [&](const ImRoomReadResult& result, qint64 revision) {
            // The revision read at send time goes along, which lets the store keep mentions that
            // arrived while the request was out.
            store.applyRoomReadResult(result, revision);
        },
        [] {}, u"staff:1"_s, cursors);
    test::await(coordinator.start());

    test::await(coordinator.enqueueVisible(u"r1"_s, 12));
    EXPECT_EQ(test::await(cursors->loadPending(u"staff:1"_s)).value(u"r1"_s).membershipEpoch, 3)
        << "the store recorded the room's epoch, so the read could be persisted";
    clock.advance(ImRoomReadCoordinator::kDebounceMs);
    // The list said 4 unread, so reaching 0 shows that the answer to the read went through the
    // store.
    ASSERT_TRUE(test::runUntil([&] { return store.unreadOf(u"r1"_s) == 0; }));
    QStringList bodies;
    for (const auto& request : server.requests())
        if (request.path == u"/im/room.read"_s)
            bodies.append(QString::fromUtf8(request.body));
    EXPECT_EQ(bodies, QStringList { uR"({"room_id":"r1","seq":12})"_s });
    EXPECT_EQ(store.readCursorOf(u"r1"_s), 12);
    // The cursor file is written after the answer has been applied, so the test waits for it
    // instead of reading it once.
    ASSERT_TRUE(test::runUntil([&] { return test::await(cursors->load()).value(u"r1"_s) == 12; }));
    EXPECT_TRUE(test::await(cursors->loadPending(u"staff:1"_s)).isEmpty());
    // The coordinator's callbacks refer to `store`, so it is stopped before the store is.
    coordinator.dispose();
    store.dispose();
}

} // namespace
} // namespace pelican
