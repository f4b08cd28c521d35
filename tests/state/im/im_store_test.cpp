/*
 * Exercises the room list store through its public methods: refreshes, live messages, reads, room
 * settings and composer drafts. Most tests run the real room client against a loopback server
 * whose replies can be held, which lets two operations overlap in a chosen order. A recording sink
 * shows what the store persists and can block the epoch writes. Much of it concerns order: a list,
 * a title or an answer may take effect only if nothing newer has happened since it was requested.
 */
#include "core/json_object.h"
#include "state/im/im_store.h"

#include "core/completer.h"
#include "core/files.h"
#include "log/log.h"
#include "media/files/room_composer_draft.h"
#include "net/im/im_room_client.h"
#include "protocol/im/im_message.h"
#include "protocol/im/im_operation_results.h"
#include "state/im/im_bearer_test_client.h"
#include "state/im/im_read_cursor_sink.h"
#include "state/im/memory_im_api.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

/// In-memory durable read state that records what the store asks of it. Membership writes can
/// be held to show that a commit waits for them.
class RecordingCursorSink final : public ImReadCursorSink {
public:
    // Filled by a test before the store loads, and overwritten by save(), so the same fields serve
    // as input and as the persisted result.
    ImRoomSeqMap cursors;
    QSet<QString> marked;
    ImRoomSeqMap epochs;
    int saves = 0;
    // Epoch writes in the order they were asked for. An empty epoch means that the room has left
    // the list.
    std::vector<std::pair<QString, std::optional<qint64>>> reconciles;
    // While this holds an uncompleted gate, an epoch write stays suspended; without a gate it
    // finishes at once.
    std::optional<Completer<>> reconcileGate;

    Task<ImRoomSeqMap> load() override { co_return cursors; }
    Task<QSet<QString>> loadMarkedUnread() override { co_return marked; }
    Task<ImRoomSeqMap> loadMembershipEpochs() override { co_return epochs; }
    Task<> save(ImRoomSeqMap c, std::optional<QSet<QString>> m) override
    {
        ++saves;
        cursors = std::move(c);
        // No set passed means the marks are unchanged, which differs from an empty set that clears
        // them.
        if (m)
            marked = std::move(*m);
        co_return;
    }
    Task<> reconcileMembershipEpoch(QString roomId, std::optional<qint64> epoch) override
    {
        // Recorded before the wait, so a test can see that a write has begun while the commit is
        // still blocked on it. `epochs` is left as it was.
        reconciles.emplace_back(roomId, epoch);
        if (reconcileGate) {
            // The future is taken once and kept in the coroutine, so the wait does not go back to
            // `reconcileGate`.
            const auto gate = reconcileGate->future();
            co_await gate;
        }
    }
};

/// A "/room.list.v2" room: a group chat in scope, with fields replaced by `extra`.
Json roomJson(const char* id, Json extra = Json::object())
{
    Json room = {
        { "room_id", id },
        { "title", "面料群" },
        { "room_type", "group" },
        { "scene", "chat" },
        { "phase", "active" },
        { "last_seq", 10 },
        { "unread_message_count", 0 },
        { "updated_at", "2026-01-01T10:00:00Z" },
        { "muted", false },
        { "hidden", false },
        { "membership_epoch", 1 },
    };
    // Replaces by key, so a test names only the fields that matter to it. The others keep sequence
    // 10, the 10:00 time, no unread messages and epoch 1.
    room.update(extra);
    return room;
}

QByteArray listBody(std::vector<Json> rooms)
{
    Json body = { { "schema_version", 2 }, { "server_time", "t" }, { "rooms", Json::array() } };
    for (auto& room : rooms)
        body["rooms"].push_back(std::move(room));
    return QByteArray::fromStdString(body.dump());
}

// Dated 11:00, an hour after the default row, so a live message is newer than the list by time as
// well as by sequence.
ImMessage textMessage(qint64 seq, QString sender = u"staff:2"_s, QString text = u"到货了"_s)
{
    ImMessage m;
    m.roomSeq = seq;
    m.msgType = u"text"_s;
    m.senderRole = u"team"_s;
    m.createdAt = u"2026-01-01T11:00:00Z"_s;
    m.senderPrincipal = std::move(sender);
    m.content = std::move(text);
    return m;
}

// Dated 11:30 by default, later than textMessage(), so a row that takes both shows which one moved
// its time last.
ImMessage managementMessage(qint64 seq, QString eventType, QString createdAt = u"2026-01-01T11:30:00Z"_s)
{
    ImMessage m;
    m.roomSeq = seq;
    m.msgType = u"management_event"_s;
    m.createdAt = std::move(createdAt);
    m.managementEvent = ImManagementEvent {};
    m.managementEvent->eventType = std::move(eventType);
    return m;
}

// The mention names staff:1, the store's own principal, whatever the kind is.
ImMessage mentionMessage(qint64 seq, const char* kind)
{
    auto m = textMessage(seq);
    m.mentions.push_back(ImMention { QString::fromLatin1(kind), u"staff:1"_s, std::nullopt });
    return m;
}

QStringList idsOf(const QList<ImRoomSummary>& rows)
{
    QStringList ids;
    for (const auto& row : rows)
        ids.append(row.roomId);
    return ids;
}

class ImStoreTest : public ::testing::Test {
protected:
    test::FakeClock fakeClock;
    test::ImBearerTestClient im;
    test::FakeHttpServer& server = im.server;
    std::shared_ptr<ImRoomClient> client = std::make_shared<ImRoomClient>(im.core);
    std::shared_ptr<RecordingCursorSink> sink = std::make_shared<RecordingCursorSink>();
    // Counts reports of an invalid session; a correct store makes one per run of failures and not
    // one per request.
    int sessionInvalid = 0;
    int notifications = 0;
    std::unique_ptr<ImStore> store;
    test::TempDir dir;

    ~ImStoreTest() override { Log::resetForTesting(); }

    void SetUp() override
    {
        Log::resetForTesting();
        answer("GET", "/history.paginate", R"({"messages":[],"has_more":false})");
        answer("GET", "/member.list", "[]");
        answer("POST", "/room.read", "");
        // The principal has spaces around it, yet mentions of staff:1 have to count as mentions of
        // me, so the store must trim it.
        store = std::make_unique<ImStore>(
            client, client, sink, u" staff:1 "_s, [this] { ++sessionInvalid; });
        QObject::connect(store.get(), &ImStore::changed, store.get(), [this] { ++notifications; });
    }

    // Setting a path again replaces its reply, which is how a test changes the server's mind
    // halfway.
    void answer(const char* method, const char* path, QByteArray body, int status = 200)
    {
        server.route(method, u"/im"_s + QString::fromLatin1(path), FakeHttpReply::json(status, std::move(body)));
    }
    void answerList(std::vector<Json> rooms) { answer("GET", "/room.list.v2", listBody(std::move(rooms))); }
    // Awaiting the refresh also covers the preview and member fetches it starts, so their results
    // can be checked right afterwards.
    void refreshWith(std::vector<Json> rooms)
    {
        answerList(std::move(rooms));
        test::await(store->refresh());
    }
    int requestsTo(const char* path) const
    {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == u"/im"_s + QString::fromLatin1(path);
        return n;
    }
    // Bodies come in the order the server recorded the requests, which the tests of queued
    // settings depend on.
    QStringList bodiesTo(const char* path) const
    {
        QStringList bodies;
        for (const auto& r : server.requests()) {
            if (r.path == u"/im"_s + QString::fromLatin1(path))
                bodies.append(QString::fromUtf8(r.body));
        }
        return bodies;
    }
    QString tempFile(const QString& name)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFileDirect(path, "png"));
        return path;
    }
    // `owned` marks the file as a copy the application made itself. The store may delete such a
    // file with its draft, but not one the user picked.
    static InlineAttachment attachment(const QString& path, bool owned)
    {
        InlineAttachment a;
        a.file.path = path;
        a.file.name = u"a.png"_s;
        a.file.ownedTemporary = owned;
        return a;
    }
};

// ---- Refresh, merge and generations ---------------------------------------------------------

TEST_F(ImStoreTest, AnOlderRefreshAnsweringAfterANewerOneIsDropped)
{
    // The first request gets the held reply and the second one is answered at once, so the two
    // lists arrive in reverse order.
    server.routeSequence("GET", u"/im/room.list.v2"_s,
        { FakeHttpReply::json(200, listBody({ roomJson("old") })).held(),
            FakeHttpReply::json(200, listBody({ roomJson("r1"), roomJson("r2", { { "updated_at", "2026-01-01T12:00:00Z" } }) })) });
    auto first = store->refresh();
    // The first request must have reached the server before the second starts, or the second could
    // take the held reply.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    EXPECT_TRUE(store->loading());

    test::await(store->refresh());
    EXPECT_EQ(idsOf(store->rooms()), (QStringList { u"r2"_s, u"r1"_s })) << "newest updated_at first";
    // The generation is the number of the refresh that committed and not a count of commits: one
    // commit has happened here, and it reads 2.
    EXPECT_EQ(store->committedListGeneration(), 2);
    EXPECT_EQ(store->listMode(), ImRoomListMode::V2);

    server.release();
    test::await(std::move(first));
    EXPECT_EQ(idsOf(store->rooms()), (QStringList { u"r2"_s, u"r1"_s }));
    EXPECT_EQ(store->committedListGeneration(), 2);
    EXPECT_FALSE(store->loading());
    EXPECT_FALSE(store->membershipEpochOf(u"old"_s)) << "a stale answer is not merged at all";
}

// Runs two overlapping refreshes against an in-memory API and settles them in each order that
// involves one failure. A failure may show only if no newer refresh has been started.
TEST(ImStoreRefreshOrderTest, OnlyTheNewestRefreshFailingEndsLoadingWithItsError)
{
    test::FakeClock fakeClock;
    const auto list = ImRoomListV2::fromJson(Json::parse(listBody({ roomJson("r1") }).toStdString()));
    const auto failure = std::make_exception_ptr(ImApiException(ImErrorKind::DependencyUnavailable, 503));
    // Refresh 0 starts before refresh 1; each answer is a success or the failure.
    struct Answer {
        size_t refresh;
        bool ok;
    };
    // `loadingBetween` is the state after the first answer. In the third case the older list
    // commits while the newer request is still out, and that commit already ends loading.
    const struct {
        const char* what;
        Answer first;
        Answer second;
        bool loadingBetween;
        bool errorAtEnd;
    } cases[] = {
        { "the older fails while the newer runs", { 0, false }, { 1, true }, true, false },
        { "the older fails after the newer committed", { 1, true }, { 0, false }, false, false },
        { "the newer fails after the older committed", { 0, true }, { 1, false }, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto api = std::make_shared<test::MemoryImApi>();
        api->holdLists = true;
        ImStore store(api, api, std::make_shared<test::MemoryCursorSink>(), u"staff:1"_s, [] {});
        // Started in this order, so heldLists[0] belongs to the older refresh and heldLists[1] to
        // the newer one.
        Task<> refreshes[] = { store.refresh(), store.refresh() };
        ASSERT_TRUE(test::runUntil([&] { return api->heldLists.size() == 2; }));
        const auto give = [&](const Answer& a) {
            if (a.ok)
                api->heldLists[a.refresh].complete(list);
            else
                api->heldLists[a.refresh].fail(failure);
            // Waiting for this refresh makes sure its outcome has been applied before the state in
            // between is checked.
            test::await(std::move(refreshes[a.refresh]));
        };
        give(c.first);
        EXPECT_EQ(store.loading(), c.loadingBetween);
        EXPECT_FALSE(store.error());
        give(c.second);
        EXPECT_FALSE(store.loading());
        EXPECT_EQ(store.error().has_value(), c.errorAtEnd);
        // Each case contains one success, and a failure before or after it must not remove the
        // room it brought.
        EXPECT_EQ(idsOf(store.rooms()), QStringList { u"r1"_s });
    }
}

// Each case holds a list request, makes one local change and then lets the answer through. If the
// change affects listed state, the answer was computed without it and must be dropped.
TEST_F(ImStoreTest, LocalChangesFenceTheRefreshInFlight)
{
    refreshWith({ roomJson("r1"), roomJson("r2") });
    answer("POST", "/room.setting", R"({"room_id":"r2","hidden":true})");
    struct Case {
        const char* what;
        std::function<void()> change;
        bool fences;
    } const cases[] = {
        { "read in scope", [&] { test::await(store->markRead(u"r1"_s, 5)); }, true },
        { "live head move", [&] { store->applyLiveMessage(u"r1"_s, textMessage(11)); }, true },
        { "title", [&] { store->applyAuthoritativeRoomTitle(u"r1"_s, u"改名"_s, 60); }, true },
        { "hide", [&] { test::await(store->setRoomHidden(u"r2"_s, true)); }, true },
        { "read out of scope", [&] { test::await(store->markRead(u"gone"_s, 5)); }, false },
        { "promotion", [&] { store->promoteRoomInRecent(u"r1"_s); }, false },
    };
    for (const auto& c : cases) {
        // The 80 is above 5, 11 and 60, the sequences used by the changes, so the list looks newer
        // than each of them and still has to be dropped when a change fences it.
        server.route("GET", u"/im/room.list.v2"_s,
            FakeHttpReply::json(200, listBody({ roomJson("r1", { { "last_seq", 80 } }), roomJson("r2") })).held());
        const qint64 before = store->committedListGeneration();
        auto refresh = store->refresh();
        ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
        c.change();
        server.release();
        test::await(std::move(refresh));
        // A commit moves the generation, so an unchanged number means the answer was discarded.
        EXPECT_EQ(store->committedListGeneration() != before, !c.fences) << c.what;
        EXPECT_FALSE(store->loading()) << c.what;
    }
    EXPECT_EQ(store->readCursorOf(u"r1"_s), 5);
    EXPECT_EQ(sink->cursors.value(u"r1"_s), 5) << "the raised cursor is persisted";
    EXPECT_EQ(store->readCursorOf(u"gone"_s), 0);
    // Both reads are sent, including the one for the unlisted room whose cursor is not kept. The
    // requests run in the background, hence the wait.
    ASSERT_TRUE(test::runUntil([&] { return requestsTo("/room.read") == 2; }));
}

TEST_F(ImStoreTest, RefreshIfOlderThanSkipsAFreshList)
{
    refreshWith({ roomJson("r1") });
    test::await(store->refreshIfOlderThan(10'000));
    EXPECT_EQ(requestsTo("/room.list.v2"), 1);
    // The age is now exactly the limit, and that already counts as too old. A list is skipped only
    // while it is younger.
    fakeClock.advance(10'000);
    test::await(store->refreshIfOlderThan(10'000));
    EXPECT_EQ(requestsTo("/room.list.v2"), 2);
}

TEST_F(ImStoreTest, DuplicateRoomsKeepTheActiveThenTheLatestCopy)
{
    // The copies of r1 and r3 come in an order that a plain first-wins or last-wins rule would get
    // wrong in one of them: r1 must take its second copy and r3 its first.
    refreshWith({
        roomJson("r1", { { "phase", "archived" }, { "title", "归档" }, { "updated_at", "2026-01-02T00:00:00Z" } }),
        roomJson("r1", { { "title", "在用" } }),
        roomJson("r2", { { "room_type", "direct" }, { "title", "甲" } }),
        roomJson("r2", { { "room_type", "direct" }, { "title", "乙" } }),
        roomJson("r3", { { "room_type", "direct" }, { "title", "新" }, { "updated_at", "2026-01-01T12:00:00Z" } }),
        roomJson("r3", { { "room_type", "direct" }, { "title", "旧" } }),
        roomJson("", { { "title", "无名" } }),
    });
    // Seven entries shrink to three rooms: each pair becomes one, and the entry without an id is
    // left out.
    ASSERT_EQ(store->rooms().size(), 3);
    QHash<QString, QString> titles;
    for (const auto& row : store->rooms())
        titles.insert(row.roomId, row.title);
    // The active copy wins although the archived one is a day newer, so phase is compared before
    // time.
    EXPECT_EQ(titles.value(u"r1"_s), u"在用"_s);
    EXPECT_EQ(titles.value(u"r2"_s), u"乙"_s) << "equal times: the later one";
    EXPECT_EQ(titles.value(u"r3"_s), u"新"_s);
    EXPECT_EQ(store->rooms().front().role, u"team"_s) << "no group_role reads as team";
}

TEST_F(ImStoreTest, FailuresLandInErrorAndReportAnInvalidSessionOnce)
{
    answer("GET", "/room.list.v2", R"({"error":"session"})", 401);
    // Two failures of the same kind follow each other without a success, which must lead to a
    // single report.
    test::await(store->refresh());
    test::await(store->refresh());
    ASSERT_TRUE(store->error());
    EXPECT_EQ(store->error()->kind(), ImErrorKind::SessionInvalid);
    EXPECT_EQ(sessionInvalid, 1);
    EXPECT_FALSE(store->loading());

    refreshWith({ roomJson("r1") });
    EXPECT_FALSE(store->error());
    answer("GET", "/room.list.v2", R"({"error":"session"})", 401);
    test::await(store->refresh());
    EXPECT_EQ(sessionInvalid, 2) << "a committed refresh re-arms the report";
    EXPECT_EQ(store->rooms().size(), 1) << "a failure keeps the list";

    // The status is 200, but last_seq is a string, so decoding fails. That is an error of the list
    // and says nothing about the session.
    answer("GET", "/room.list.v2", R"({"rooms":[{"room_id":"r1","last_seq":"ten"}]})");
    test::await(store->refresh());
    ASSERT_TRUE(store->error());
    EXPECT_EQ(store->error()->kind(), ImErrorKind::Unknown) << "an undecodable answer";
    EXPECT_EQ(sessionInvalid, 2);
}

// ---- Membership scopes -----------------------------------------------------------------------

TEST_F(ImStoreTest, AMembershipChangeWipesTheRoomsLocalStateAndDraftFiles)
{
    refreshWith({ roomJson("r1") });
    const QString owned = tempFile(u"owned.png"_s);
    const QString picked = tempFile(u"picked.png"_s);
    auto draft = std::make_shared<RoomComposerDraft>();
    // The text has one object replacement character for each of the two attachments.
    draft->value.text = u"草稿\uFFFC\uFFFC"_s;
    draft->attachments = { attachment(owned, true), attachment(picked, false) };
    // The generation is the store's own counter for a room's membership. A page keeps the value it
    // was opened with and passes it back when saving a draft.
    const qint64 generation = store->membershipGenerationOf(u"r1"_s);
    ASSERT_TRUE(store->saveComposerDraft(u"r1"_s, generation, draft));
    // The cursor at 8 and the preview from the live message are the local state that the new
    // membership has to wipe.
    test::await(store->markRead(u"r1"_s, 8));
    store->applyLiveMessage(u"r1"_s, textMessage(11));
    ASSERT_EQ(store->previewOf(u"r1"_s), u"到货了"_s);

    // Set after the first refresh, so only the write for the new epoch is blocked.
    sink->reconcileGate.emplace();
    // The first refresh may have written an epoch already, so the test counts from here.
    const auto writes = sink->reconciles.size();
    answerList({ roomJson("r1", { { "membership_epoch", 2 }, { "last_seq", 11 } }) });
    auto refresh = store->refresh();
    ASSERT_TRUE(test::runUntil([&] { return sink->reconciles.size() == writes + 1; }));
    // Gives a commit that did not wait the chance to happen, so the check below would catch it.
    test::drainEvents();
    EXPECT_EQ(store->committedListGeneration(), 1) << "the commit waits for the epoch write";
    sink->reconcileGate->complete();
    test::await(std::move(refresh));

    EXPECT_EQ(store->committedListGeneration(), 2);
    EXPECT_EQ(sink->reconciles.back(), (std::pair<QString, std::optional<qint64>>(u"r1"_s, 2)));
    // The server's epoch went from 1 to 2, and the local generation rises by one step with it.
    EXPECT_EQ(store->membershipGenerationOf(u"r1"_s), generation + 1);
    EXPECT_EQ(store->composerDraftOf(u"r1"_s), nullptr);
    EXPECT_FALSE(QFile::exists(owned)) << "the application's own copy is deleted";
    EXPECT_TRUE(QFile::exists(picked)) << "a picked file is never deleted";
    EXPECT_EQ(store->readCursorOf(u"r1"_s), 0);
    EXPECT_NE(store->previewOf(u"r1"_s), u"到货了"_s);
    EXPECT_FALSE(store->saveComposerDraft(u"r1"_s, generation, draft)) << "a page of the old membership";

    sink->reconcileGate.reset();
    // A list without r1 means the membership has ended. That raises the generation once more and
    // is persisted as an empty epoch.
    refreshWith({ roomJson("r2") });
    EXPECT_FALSE(store->membershipEpochOf(u"r1"_s));
    EXPECT_EQ(store->membershipGenerationOf(u"r1"_s), generation + 2);
    EXPECT_NE(std::find(sink->reconciles.begin(), sink->reconciles.end(),
                  std::pair<QString, std::optional<qint64>>(u"r1"_s, std::nullopt)),
        sink->reconciles.end());
}

// Being current when the answer arrives is not enough: the epoch write suspends the refresh, and
// the state can change before it resumes.
TEST_F(ImStoreTest, AListIsPublishedOnlyWhenStillCurrentAfterTheEpochWrites)
{
    refreshWith({ roomJson("r1") });
    sink->reconcileGate.emplace();
    const auto writes = sink->reconciles.size();
    answerList({ roomJson("r1", { { "membership_epoch", 2 }, { "title", "新" } }) });
    auto refresh = store->refresh();
    ASSERT_TRUE(test::runUntil([&] { return sink->reconciles.size() == writes + 1; }));
    // Falls between the merge of the answer and its publication, so the store has to compare again
    // after the write.
    test::await(store->markRead(u"r1"_s, 3));
    sink->reconcileGate->complete();
    test::await(std::move(refresh));
    EXPECT_EQ(store->committedListGeneration(), 1) << "a read during the writes fences the answer";
    EXPECT_FALSE(store->loading());
    EXPECT_EQ(store->rooms().front().title, u"面料群"_s);
    EXPECT_EQ(store->membershipEpochOf(u"r1"_s), 2) << "the merge itself stays";
}

TEST_F(ImStoreTest, StoredReadStateLoadsOnceAndOnlyRaises)
{
    sink->cursors = { { u"r1"_s, 7 }, { u"r2"_s, 3 } };
    sink->marked = { u"r2"_s };
    // These equal the epoch in the list below. With a different epoch the refresh would treat the
    // rooms as new memberships and drop the stored state.
    sink->epochs = { { u"r1"_s, 1 }, { u"r2"_s, 1 } };
    test::await(store->loadCursors());
    EXPECT_EQ(notifications, 1);
    // A value that would be easy to spot if the second load were applied.
    sink->cursors = { { u"r1"_s, 99 } };
    test::await(store->loadCursors());
    EXPECT_EQ(store->readCursorOf(u"r1"_s), 7) << "loaded once per store";

    refreshWith({ roomJson("r1", { { "unread_message_count", 5 }, { "last_seq", 7 } }),
        roomJson("r2", { { "unread_message_count", 0 } }),
        roomJson("r3", { { "unread_message_count", 3 }, { "last_seq", 0 } }) });
    EXPECT_EQ(store->readCursorOf(u"r1"_s), 7) << "the same epoch keeps the stored cursor";
    // r1 is read up to its last sequence, so the server's 5 no longer counts. r2 has nothing
    // unread but carries a stored mark and shows 1. r3 has last_seq 0 and no cursor; 0 is not
    // taken as read up to 0, and the server's 3 stays.
    struct Case {
        const char* room;
        qint64 unread;
    } const cases[] = { { "r1", 0 }, { "r2", 1 }, { "r3", 3 } };
    for (const auto& c : cases)
        EXPECT_EQ(store->unreadOf(QString::fromLatin1(c.room)), c.unread) << c.room;
}

// ---- Reads and mentions ----------------------------------------------------------------------

TEST_F(ImStoreTest, MarkReadClearsMarksAndMentionsUpToTheSequence)
{
    sink->marked = { u"r1"_s };
    sink->epochs = { { u"r1"_s, 1 } };
    refreshWith({ roomJson("r1", { { "mention_me_unread_seq", 12 }, { "last_seq", 40 } }) });
    // The server's answers would restate the mention state; held, they keep the local one on show.
    server.route("POST", u"/im/room.read"_s, FakeHttpReply::json(200, "").held());
    // The list already named 12 as an unread mention, and this live message has the same sequence,
    // so reading past 12 has to settle both.
    store->applyLiveMessage(u"r1"_s, mentionMessage(12, "person"));
    store->applyLiveMessage(u"r1"_s, mentionMessage(30, "person"));
    EXPECT_TRUE(store->mentionedMeOf(u"r1"_s));

    const int saves = sink->saves;
    const int before = notifications;
    // Sequence 0 removes the manual unread mark and saves that, without claiming that a message
    // has been read.
    test::await(store->markRead(u"r1"_s, 0));
    EXPECT_FALSE(sink->marked.contains(u"r1"_s));
    EXPECT_EQ(sink->saves, saves + 1);
    EXPECT_EQ(notifications, before + 1);
    EXPECT_EQ(requestsTo("/room.read"), 0) << "sequence 0 is not acknowledged";

    // 20 covers the mention at 12 but not the one at 30.
    test::await(store->markRead(u"r1"_s, 20));
    EXPECT_TRUE(store->mentionedMeOf(u"r1"_s)) << "the live mention at 30 is still unread";
    test::await(store->markRead(u"r1"_s, 30));
    EXPECT_FALSE(store->mentionedMeOf(u"r1"_s));

    // Baselines for a read below the cursor, which now stands at 30.
    const int settled = sink->saves;
    const int quiet = notifications;
    test::await(store->markRead(u"r1"_s, 25));
    EXPECT_EQ(sink->saves, settled) << "nothing changed locally";
    EXPECT_EQ(notifications, quiet);
    // 20, 30 and 25 have been posted. The last one is sent although it changes nothing here.
    ASSERT_TRUE(test::runUntil([&] { return requestsTo("/room.read") == 3; }));
}

TEST_F(ImStoreTest, ARecallMovesTheMentionMarkerAndAStaleReadResultKeepsLiveMentions)
{
    refreshWith({ roomJson("r1", { { "mention_me_unread_seq", 12 }, { "last_seq", 40 } }) });
    store->applyLiveMessage(u"r1"_s, mentionMessage(12, "person"));
    // A mention of everybody is tracked apart from one of me, so recalling 12 must leave this one
    // alone.
    store->applyLiveMessage(u"r1"_s, mentionMessage(30, "all"));
    EXPECT_TRUE(store->mentionedAllOf(u"r1"_s));

    ImMessage recall;
    recall.roomSeq = 41;
    recall.msgType = u"system"_s;
    recall.createdAt = u"2026-01-01T11:00:00Z"_s;
    // The 12 is the sequence of the recalled message; the recall itself sits at 41 and becomes the
    // room's newest entry.
    recall.recall = ImRecallInfo { 901, 12, u"staff:1"_s, u"我"_s, u"staff:1"_s, u"我"_s };
    store->applyLiveMessage(u"r1"_s, recall);
    EXPECT_FALSE(store->mentionedMeOf(u"r1"_s)) << "the only me-mention was recalled";
    EXPECT_EQ(store->previewOf(u"r1"_s), u"你撤回了一条消息"_s);

    // Remembers the revision a read request would carry. The mention at 50 then arrives as if that
    // request were still under way.
    const qint64 sentAt = store->mentionRevisionOf(u"r1"_s);
    store->applyLiveMessage(u"r1"_s, mentionMessage(50, "person"));
    // The server acknowledges 35 and names no unread mention. That settles 30, while 50 came after
    // the revision was taken and must survive.
    store->applyRoomReadResult(ImRoomReadResult { u"r1"_s, 35, 2, std::nullopt, std::nullopt }, sentAt,
        store->membershipGenerationOf(u"r1"_s));
    EXPECT_EQ(store->readCursorOf(u"r1"_s), 35);
    EXPECT_FALSE(store->mentionedAllOf(u"r1"_s)) << "30 is at or below the acknowledged read";
    EXPECT_TRUE(store->mentionedMeOf(u"r1"_s)) << "the server did not know of 50 yet";
    EXPECT_EQ(store->summaryV2Of(u"r1"_s)->unreadMessageCount, 2);

    // This revision is current and would let the result clear the mention at 50. What stops it is
    // the membership generation, which is one too low.
    const qint64 now = store->mentionRevisionOf(u"r1"_s);
    store->applyRoomReadResult(ImRoomReadResult { u"r1"_s, 35, 0, std::nullopt, std::nullopt }, now,
        store->membershipGenerationOf(u"r1"_s) - 1);
    EXPECT_TRUE(store->mentionedMeOf(u"r1"_s)) << "a result of an older membership is dropped";
}

// ---- Live messages and previews --------------------------------------------------------------

TEST_F(ImStoreTest, LiveMessagesMoveHeadsAndPreviewsOnlyForward)
{
    refreshWith({ roomJson("r1", { { "hidden", true } }) });
    ASSERT_TRUE(store->isRoomEffectivelyHidden(u"r1"_s));

    // Raises the head from 10 to 11, which is what makes the hidden room visible. The sender is
    // the system agent, shown under a fixed label instead of its principal.
    store->applyLiveMessage(u"r1"_s, textMessage(11, u"agent:system"_s));
    EXPECT_FALSE(store->isRoomEffectivelyHidden(u"r1"_s)) << "new traffic un-hides the room";
    EXPECT_EQ(store->rooms().front().lastSeq, 11);
    EXPECT_EQ(store->previewSenderOf(u"r1"_s), u"系统通知"_s);
    EXPECT_EQ(store->roomChanges().steps().size(), 1u) << "one row updated in place";

    // The event moves the sequence and the time of the row, but it has no text of its own to show
    // as a preview.
    store->applyLiveMessage(u"r1"_s, managementMessage(12, u"member_added"_s));
    EXPECT_EQ(store->rooms().front().lastSeq, 12);
    EXPECT_EQ(store->rooms().front().updatedAt, u"2026-01-01T11:30:00Z"_s);
    EXPECT_EQ(store->previewOf(u"r1"_s), u"到货了"_s) << "a management event keeps the text";

    const int before = notifications;
    // Sequence 5 lies below the head at 12, as when a connection repeats old messages.
    store->applyLiveMessage(u"r1"_s, textMessage(5, u"staff:2"_s, u"旧消息"_s));
    EXPECT_EQ(store->previewOf(u"r1"_s), u"到货了"_s);
    EXPECT_EQ(notifications, before) << "a replay raises nothing";

    ImMessage status;
    status.roomSeq = 13;
    status.msgType = u"system"_s;
    status.createdAt = u"2026-01-01T11:40:00Z"_s;
    // The status is what sets this system message apart: the head moves to 13 while preview text
    // and sender stay.
    status.agentStatus = ImAgentPresentationStatus {};
    store->applyLiveMessage(u"r1"_s, status);
    EXPECT_EQ(store->previewOf(u"r1"_s), u"到货了"_s) << "an agent status only moves the sync point";
    EXPECT_EQ(store->rooms().front().lastSeq, 13);

    store->applyLiveMessage(u"elsewhere"_s, textMessage(99));
    EXPECT_FALSE(store->previewOf(u"elsewhere"_s)) << "a room out of scope is ignored";
}

TEST_F(ImStoreTest, BackfillFetchesAtMostFourPreviewsAtOnce)
{
    // Three rooms need no more than three workers, and twelve are limited to four.
    struct Case {
        int rooms;
        int workers;
    } const cases[] = { { 3, 3 }, { 12, 4 } };
    for (const auto& c : cases) {
        std::vector<Json> rooms;
        // The ids contain the number of rooms, so the second case uses rooms the store has no
        // preview for yet.
        for (int i = 0; i < c.rooms; ++i)
            rooms.push_back(roomJson(QStringLiteral("n%1-%2").arg(c.rooms).arg(i).toLatin1().constData(),
                { { "last_seq", 20 + i } }));
        answerList(std::move(rooms));
        server.route("GET", u"/im/history.paginate"_s,
            FakeHttpReply::json(200, R"({"messages":[{"room_seq":3,"msg_type":"text","content":"早"}]})").held());
        // The server's record runs over both cases, so requests are counted as a difference.
        const int before = requestsTo("/history.paginate");
        auto refresh = store->refresh();
        ASSERT_TRUE(test::runUntil([&] { return server.waiting() == c.workers; }));
        // A fifth request, if the store made one, would arrive during this call.
        test::drainEvents();
        EXPECT_EQ(requestsTo("/history.paginate") - before, c.workers) << c.rooms;
        // With twelve rooms only four replies are waiting now. The count has to cover the eight
        // requests that follow as workers become free.
        server.release(c.rooms);
        test::await(std::move(refresh));
        EXPECT_EQ(requestsTo("/history.paginate") - before, c.rooms);
        EXPECT_EQ(store->previewOf(store->rooms().front().roomId), u"早"_s);
    }
}

TEST_F(ImStoreTest, FailedBackfillsAreLoggedByKindWithoutTheirText)
{
    // The 500 and the 401 give the two fetches different kinds, and both bodies carry a text that
    // must not reach the log.
    answer("GET", "/history.paginate", R"({"error":"detail-from-server"})", 500);
    answer("GET", "/member.list", R"({"error":"detail-from-server"})", 401);
    refreshWith({ roomJson("r1") });
    const QString lines = Log::pendingLines().join(u'\n');
    EXPECT_TRUE(lines.contains(u"preview failed room_id=r1 kind=ImErrorKind.server"_s)) << lines.toStdString();
    EXPECT_TRUE(lines.contains(u"member.list failed room_id=r1 kind=ImErrorKind.sessionInvalid"_s));
    EXPECT_FALSE(lines.contains(u"detail-from-server"_s));
    EXPECT_EQ(sessionInvalid, 1) << "a member fetch reports an invalid session too";
    EXPECT_FALSE(store->previewOf(u"r1"_s)) << "a failed fetch leaves the preview as it was";
}

TEST_F(ImStoreTest, GroupAvatarsTakeNineNamedActiveMembers)
{
    Json members = Json::array();
    // Twelve active members, staff:10 to staff:21, named 0 to 11. That is three more than the
    // tiles can hold.
    for (int i = 0; i < 12; ++i)
        members.push_back({ { "principal", "staff:" + std::to_string(10 + i) }, { "role", "team" },
            { "status", 0 }, { "display_name_snapshot", "员工" + std::to_string(i) } });
    // A member with status 1 has left the room, and the entry after it has a blank name; neither
    // qualifies for a tile.
    members.push_back({ { "principal", "staff:99" }, { "role", "team" }, { "status", 1 }, { "display_name_snapshot", "离开" } });
    members.push_back({ { "principal", "agent:" }, { "role", "agent" }, { "status", 0 }, { "display_name_snapshot", " " } });
    answer("GET", "/member.list", QByteArray::fromStdString(members.dump()));
    // staff:21 is the twelfth member, so naming this sender needs a name map that does not stop at
    // the ninth tile.
    answer("GET", "/history.paginate",
        R"({"messages":[{"room_seq":10,"msg_type":"text","sender_principal":"staff:21","content":"好"}]})");
    refreshWith({ roomJson("g1"), roomJson("d1", { { "room_type", "direct" } }) });

    const auto tiles = store->avatarTilesOf(u"g1"_s);
    ASSERT_EQ(tiles.size(), 9);
    EXPECT_EQ(tiles.front(), (ImAvatarTile { u"员工0"_s, std::nullopt, false }));
    EXPECT_EQ(store->previewSenderOf(u"g1"_s), u"员工11"_s) << "names cover members past the ninth tile";
    EXPECT_EQ(requestsTo("/member.list"), 1) << "a direct room is never fetched";

    auto changed = textMessage(11);
    changed.msgType = u"system"_s;
    // The profile change makes the stored tiles outdated. They go away at once and come back with
    // a second member request.
    changed.agentProfile = ImAgentProfileChange { u"a1"_s, 2, false, {}, {} };
    store->applyLiveMessage(u"g1"_s, changed);
    EXPECT_TRUE(store->avatarTilesOf(u"g1"_s).isEmpty()) << "a changed agent profile drops the tiles";
    ASSERT_TRUE(test::runUntil([&] { return store->avatarTilesOf(u"g1"_s).size() == 9; }));
    EXPECT_EQ(requestsTo("/member.list"), 2);
}

// ---- Visibility, settings, titles, promotion, drafts ----------------------------------------

TEST_F(ImStoreTest, HideThenUnhideRunOneAfterAnotherAndOnlyTheNewestApplies)
{
    refreshWith({ roomJson("r1") });
    // The hide is held and the unhide would be answered at once, so only the store's own queue
    // keeps them in order.
    server.routeSequence("POST", u"/im/room.setting"_s,
        { FakeHttpReply::json(200, R"({"room_id":"r1","hidden":true})").held(),
            FakeHttpReply::json(200, R"({"room_id":"r1","hidden":false})") });
    // The room counts as hidden before the server has answered; the row's own `hidden` field is
    // checked at the end.
    auto hide = store->setRoomHidden(u"r1"_s, true);
    EXPECT_TRUE(store->isRoomEffectivelyHidden(u"r1"_s));
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    auto unhide = store->setRoomHidden(u"r1"_s, false);
    EXPECT_FALSE(store->isRoomEffectivelyHidden(u"r1"_s));
    // A round trip started after the unhide: an unhide sent at once would have arrived by now.
    test::await(client->memberList(u"probe"_s));
    EXPECT_EQ(requestsTo("/room.setting"), 1) << "the unhide waits for the hide";

    server.release();
    test::await(std::move(hide));
    test::await(std::move(unhide));
    // The hide states the row's last sequence, 10 here, as what had been observed. The unhide
    // carries no sequence.
    EXPECT_EQ(bodiesTo("/room.setting"),
        (QStringList { uR"({"room_id":"r1","hidden":true,"observed_last_seq":10})"_s,
            uR"({"room_id":"r1","hidden":false})"_s }));
    EXPECT_FALSE(store->isRoomEffectivelyHidden(u"r1"_s));
    EXPECT_FALSE(store->rooms().front().hidden);

    const int before = notifications;
    test::await(store->setRoomHidden(u"r1"_s, false));
    EXPECT_EQ(notifications, before) << "already visible: nothing to do";

    // A failure reaches the caller as an exception and takes back the change that was shown in
    // advance.
    answer("POST", "/room.setting", R"({"error":"boom"})", 500);
    EXPECT_THROW(test::await(store->setRoomHidden(u"r1"_s, true)), ImApiException);
    EXPECT_FALSE(store->isRoomEffectivelyHidden(u"r1"_s)) << "rolled back";
}

TEST_F(ImStoreTest, SupersededPinAnswersAndMuteFailuresDoNotRollBack)
{
    refreshWith({ roomJson("r1") });
    // Unlike hides, these requests are not queued: the second is sent and answered while the first
    // is still held.
    server.routeSequence("POST", u"/im/room.setting"_s,
        { FakeHttpReply::json(200, R"({"room_id":"r1","pinned_at":"2026-01-01T00:00:00Z"})").held(),
            FakeHttpReply::json(200, R"({"room_id":"r1","pinned_at":null})") });
    // The two optionals are mute and pin; an empty one leaves that setting untouched.
    auto pin = store->setRoomSetting(u"r1"_s, std::nullopt, true);
    EXPECT_TRUE(store->rooms().front().pinnedAt) << "optimistic";
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    test::await(store->setRoomSetting(u"r1"_s, std::nullopt, false));
    EXPECT_FALSE(store->rooms().front().pinnedAt);
    // The late answer says pinned, while the newer request has already unpinned the room.
    server.release();
    test::await(std::move(pin));
    EXPECT_FALSE(store->rooms().front().pinnedAt) << "the first answer was superseded";

    server.routeSequence("POST", u"/im/room.setting"_s,
        { FakeHttpReply::json(500, R"({"error":"boom"})").held(),
            FakeHttpReply::json(200, R"({"room_id":"r1","muted":true})") });
    // Both requests ask for mute. The first fails after the second has succeeded, and taking back
    // its change would undo the newer one.
    auto failing = store->setRoomSetting(u"r1"_s, true, std::nullopt);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    test::await(store->setRoomSetting(u"r1"_s, true, std::nullopt));
    server.release();
    EXPECT_THROW(test::await(std::move(failing)), ImApiException) << "still reported";
    EXPECT_TRUE(store->rooms().front().muted) << "no rollback over the newer mute";
}

TEST_F(ImStoreTest, TitlesAreTakenBySequence)
{
    // The list is at 39, so the rename at 40 is newer by one.
    refreshWith({ roomJson("r1", { { "last_seq", 39 }, { "title", "旧名" } }) });
    auto rename = managementMessage(40, u"room_renamed"_s);
    rename.managementEvent->roomTitleChange = ImRoomTitleChange { u"新名"_s };
    const int before = notifications;
    store->applyLiveMessage(u"r1"_s, rename);
    EXPECT_EQ(store->rooms().front().title, u"新名"_s);
    EXPECT_EQ(notifications, before + 1);

    refreshWith({ roomJson("r1", { { "last_seq", 40 }, { "title", "旧名" } }) });
    EXPECT_EQ(store->rooms().front().title, u"新名"_s) << "an equal sequence keeps the title taken";
    // At 41 the list is newer than the rename and wins, even though it brings back the former
    // name.
    refreshWith({ roomJson("r1", { { "last_seq", 41 }, { "title", "旧名" } }) });
    EXPECT_EQ(store->rooms().front().title, u"旧名"_s);

    // 81 characters are too long, and a title of spaces is empty once trimmed. Both are refused
    // although sequence 50 is newer than 41.
    EXPECT_FALSE(store->applyAuthoritativeRoomTitle(u"r1"_s, QString(81, u'名'), 50));
    EXPECT_FALSE(store->applyAuthoritativeRoomTitle(u"r1"_s, u"   "_s, 50));
    // Accepted and trimmed. From here on 50 is the sequence to beat, so a different title at 50 or
    // at 49 is refused.
    EXPECT_TRUE(store->applyAuthoritativeRoomTitle(u"r1"_s, u" 定名 "_s, 50));
    EXPECT_FALSE(store->applyAuthoritativeRoomTitle(u"r1"_s, u"别名"_s, 50)) << "conflict at 50";
    EXPECT_FALSE(store->applyAuthoritativeRoomTitle(u"r1"_s, u"早名"_s, 49));
    EXPECT_EQ(store->rooms().front().title, u"定名"_s);
}

TEST_F(ImStoreTest, ALocallyHiddenRoomReturnsOnlyWithAListStartedLater)
{
    // The epoch matches the list, so the stored unread mark survives the first refresh and can be
    // seen to go when the room is hidden.
    sink->marked = { u"r1"_s };
    sink->epochs = { { u"r1"_s, 1 } };
    refreshWith({ roomJson("r1"), roomJson("r2") });
    server.route("GET", u"/im/room.list.v2"_s,
        FakeHttpReply::json(200, listBody({ roomJson("r1"), roomJson("r2") })).held());
    auto started = store->refresh();
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // Hidden while a list that still contains the room is on its way. Without the fence that
    // answer would bring the room straight back.
    store->hideRoomLocally(u"r1"_s);
    EXPECT_EQ(idsOf(store->rooms()), (QStringList { u"r2"_s }));
    EXPECT_FALSE(store->summaryV2Of(u"r1"_s));
    EXPECT_FALSE(sink->marked.contains(u"r1"_s));
    server.release();
    test::await(std::move(started));
    EXPECT_EQ(idsOf(store->rooms()), (QStringList { u"r2"_s })) << "that list was asked for before";

    refreshWith({ roomJson("r1", { { "phase", "archived" } }), roomJson("r2") });
    EXPECT_EQ(idsOf(store->rooms()), (QStringList { u"r2"_s })) << "only an active room comes back";
    // This request started after the hide and shows the room as active, which meets both
    // conditions for its return.
    refreshWith({ roomJson("r1"), roomJson("r2") });
    EXPECT_EQ(store->rooms().size(), 2);
}

TEST_F(ImStoreTest, PromotionsAreAboveEveryRowAndStrictlyIncreasing)
{
    // r1 carries a time in 2030, so a promotion of r2 has to be placed above that row and not
    // merely above r2's own time.
    refreshWith({ roomJson("r1", { { "updated_at", "2030-01-01T00:00:00Z" } }), roomJson("r2") });
    store->promoteRoomInRecent(u"r2"_s);
    // Promoted right after r2 with the clock standing still, so the increase cannot come from the
    // time of day.
    store->promoteRoomInRecent(u"r1"_s);
    const auto first = store->recentOpenedAtMicrosOf(u"r2"_s);
    const auto second = store->recentOpenedAtMicrosOf(u"r1"_s);
    ASSERT_TRUE(first && second);
    EXPECT_GT(*first, epochSecondsOf(u"2030-01-01T00:00:00Z"_s) * 1'000'000);
    EXPECT_GT(*second, *first);

    // A live message that moves a row past every earlier promotion counts for the next one.
    auto later = textMessage(11);
    later.createdAt = u"2031-01-01T00:00:00Z"_s;
    store->applyLiveMessage(u"r2"_s, later);
    store->promoteRoomInRecent(u"r1"_s);
    const auto third = store->recentOpenedAtMicrosOf(u"r1"_s);
    ASSERT_TRUE(third);
    // One microsecond above the highest value in the list, which is now r2's time from the live
    // message.
    EXPECT_EQ(*third, epochSecondsOf(later.createdAt) * 1'000'000 + 1);
}

TEST_F(ImStoreTest, DraftSavesInOneTurnNotifyOnce)
{
    refreshWith({ roomJson("r1") });
    // Clears notifications still queued from the refresh, so the count below starts clean.
    test::drainEvents();
    const qint64 generation = store->membershipGenerationOf(u"r1"_s);
    const int before = notifications;
    auto draft = std::make_shared<RoomComposerDraft>();
    draft->value.text = u"在写"_s;
    // The notification for a draft is deferred to the event loop, so ten saves before it runs
    // share a single one.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(store->saveComposerDraft(u"r1"_s, generation, draft));
    EXPECT_EQ(notifications, before);
    test::drainEvents();
    EXPECT_EQ(notifications, before + 1);
    EXPECT_TRUE(store->roomChanges().isEmpty()) << "no row changed";
    // Compares pointers: the store hands back the very draft object it was given.
    EXPECT_EQ(store->composerDraftOf(u"r1"_s), draft);

    ASSERT_TRUE(store->saveComposerDraft(u"r1"_s, generation, std::make_shared<RoomComposerDraft>()));
    EXPECT_EQ(store->composerDraftOf(u"r1"_s), nullptr) << "an empty draft removes the stored one";
}

TEST_F(ImStoreTest, DisposeDiscardsDraftFilesAndSilencesRunningWork)
{
    refreshWith({ roomJson("r1"), roomJson("r2") });
    const QString idle = tempFile(u"idle.png"_s);
    const QString sending = tempFile(u"sending.png"_s);
    auto idleDraft = std::make_shared<RoomComposerDraft>();
    idleDraft->attachments = { attachment(idle, true) };
    auto sendingDraft = std::make_shared<RoomComposerDraft>();
    sendingDraft->attachments = { attachment(sending, true) };
    // The flag tells the store that a send is using the attachment, which exempts its file from
    // deletion.
    sendingDraft->sending = true;
    store->saveComposerDraft(u"r1"_s, store->membershipGenerationOf(u"r1"_s), idleDraft);
    store->saveComposerDraft(u"r2"_s, store->membershipGenerationOf(u"r2"_s), sendingDraft);

    // The answer names a room that is in no other list, so any trace of it after dispose() would
    // show that the refresh was still applied.
    server.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(200, listBody({ roomJson("r9") })).held());
    auto refresh = store->refresh();
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // Called while the refresh is suspended. Its coroutine still runs to the end and has to notice
    // that the store is finished.
    store->dispose();
    const int before = notifications;
    server.release();
    test::await(std::move(refresh));
    test::drainEvents();
    EXPECT_EQ(notifications, before);
    EXPECT_EQ(idsOf(store->rooms()), (QStringList { u"r1"_s, u"r2"_s }));
    EXPECT_FALSE(QFile::exists(idle));
    EXPECT_TRUE(QFile::exists(sending)) << "a running send still reads its files";
    // Afterwards the methods refuse work instead of failing: saving a draft and setting a title
    // return false, and a read leaves the cursor at 0.
    EXPECT_FALSE(store->saveComposerDraft(u"r1"_s, store->membershipGenerationOf(u"r1"_s), idleDraft));
    // Sequence 99 is above anything this room has seen, so the refusal comes from the disposal and
    // not from the title order.
    EXPECT_FALSE(store->applyAuthoritativeRoomTitle(u"r1"_s, u"新"_s, 99));
    test::await(store->markRead(u"r1"_s, 9));
    EXPECT_EQ(store->readCursorOf(u"r1"_s), 0);
}

TEST(ImStoreRulesTest, BusinessMessagesExcludeManagementRestrictedAndPlainSystemMessages)
{
    // The type alone does not decide. A "text" with a management event attached does not count,
    // and a "system" message counts only when it carries a recall.
    struct Case {
        const char* type;
        bool managementEvent;
        bool recall;
        bool counts;
    } const cases[] = {
        { "text", false, false, true },
        { "file", false, false, true },
        { "management_event", false, false, false },
        { "restricted", false, false, false },
        { "text", true, false, false },
        { "system", false, false, false },
        { "system", false, true, true },
    };
    for (const auto& c : cases) {
        ImMessage m;
        m.msgType = QString::fromLatin1(c.type);
        if (c.managementEvent)
            m.managementEvent = ImManagementEvent {};
        if (c.recall)
            m.recall = ImRecallInfo { 1, 1, u"staff:1"_s, {}, u"staff:2"_s, {} };
        EXPECT_EQ(countsAsBusinessUnread(m), c.counts) << c.type;
    }
}

} // namespace
} // namespace pelican
