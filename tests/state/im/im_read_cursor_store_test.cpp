/*
 * Tests a store of read positions per chat room: cursors, reads still to be sent, rooms marked
 * unread and membership epochs, together in one JSON file. A store remembers what it read or
 * wrote, and its calls take effect in the order they were made, awaited or not. A change is
 * written first and enters memory only if the write succeeded. Many tests compare the file byte
 * for byte, which also shows when a call should write nothing. Clear deletes the file and closes
 * the store for good.
 */
#include "core/files.h"
#include "core/platform_paths.h"
#include "state/im/im_read_cursor_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/thread_pool_hold.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The principal comes last here but first in the record, so that most callers can leave it out.
ImPendingRead cursorPendingRead(const QString& room, qint64 seq, const QString& id,
    std::optional<qint64> epoch = std::nullopt, const QString& principal = u"staff:7"_s)
{
    return ImPendingRead { principal, room, seq, id, epoch };
}

class ImReadCursorStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    PrincipalCacheNamespace ns
        = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"7"_s);
    // Held by pointer so that a test can destroy the store while its work is still queued.
    std::unique_ptr<ImReadCursorStore> store = std::make_unique<ImReadCursorStore>(ns);

    QString file() const { return store->filePath(); }
    // The marker tells a file that is not there from one that is empty.
    QByteArray bytes() const { return readFileIfPresent(file()).value_or("<missing>"); }
    void writeFile(const QByteArray& content) const
    {
        ASSERT_TRUE(writeFileDirect(file(), content));
    }
};

TEST_F(ImReadCursorStoreTest, LivesInThePrincipalFolder)
{
    EXPECT_EQ(file(), ns.documentsDirectoryPath() + u"/im_read_cursors.json"_s);
    EXPECT_TRUE(file().startsWith(PlatformPaths::documentsDir() + u"/principal_cache/"_s));
}

TEST_F(ImReadCursorStoreTest, LoadSkipsBadEntriesOneByOne)
{
    // Of the cursors just r1 is a whole number above zero under a non-empty room: 2.0 and "7" are
    // refused along with 0 and -1. Among the pending reads r2 names another room, r5 has no
    // principal and r6 has sequence 0.
    writeFile(R"({"cursors":{"r1":5,"":3,"r2":0,"r3":"7","r4":2.0,"r5":-1},
        "pending_reads":{
          "r1":{"principal":"staff:7","room_id":"r1","pending_seq":9,"client_request_id":"a","membership_epoch":2},
          "r2":{"principal":"staff:7","room_id":"r9","pending_seq":9,"client_request_id":"b"},
          "r3":{"principal":"staff:7","room_id":"r3","pending_seq":4,"client_request_id":"c","membership_epoch":0},
          "r4":{"principal":"staff:7","room_id":"r4","pending_seq":4,"client_request_id":"d","membership_epoch":"3"},
          "r5":{"principal":"","room_id":"r5","pending_seq":4,"client_request_id":"e"},
          "r6":{"principal":"staff:7","room_id":"r6","pending_seq":0,"client_request_id":"f"},
          "r7":{"principal":"staff:8","room_id":"r7","pending_seq":1,"client_request_id":"g"}},
        "marked_unread":["r2","",3,"r1"],
        "membership_epochs":{"r1":2,"r2":0,"":4,"r3":"5"}})");
    EXPECT_EQ(test::await(store->load()), (ImReadCursorStore::Cursors { { u"r1"_s, 5 } }));
    EXPECT_EQ(test::await(store->loadMarkedUnread()), (QSet<QString> { u"r1"_s, u"r2"_s }));
    EXPECT_EQ(
        test::await(store->loadMembershipEpochs()), (ImReadCursorStore::Epochs { { u"r1"_s, 2 } }));

    const auto mine = test::await(store->loadPending(u"staff:7"_s));
    EXPECT_EQ(mine,
        (ImReadCursorStore::PendingReads {
            { u"r1"_s, cursorPendingRead(u"r1"_s, 9, u"a"_s, 2) },
            { u"r3"_s, cursorPendingRead(u"r3"_s, 4, u"c"_s) },
            { u"r4"_s, cursorPendingRead(u"r4"_s, 4, u"d"_s) },
        }))
        << "a mismatched room id or an incomplete record is dropped; a bad epoch reads as none";
    EXPECT_EQ(test::await(store->loadPending(u"staff:8"_s)).keys(), QStringList { u"r7"_s });
    // An empty principal matches no record, not every record.
    EXPECT_TRUE(test::await(store->loadPending(QString())).isEmpty());
}

TEST_F(ImReadCursorStoreTest, UnreadableFileIsAnEmptyStateThatTheNextWriteReplaces)
{
    for (const QByteArray& content :
        { QByteArray("{\"cursors\":"), QByteArray("[1]"), QByteArray("null") }) {
        writeFile(content);
        // A new store for each content, since one that has loaded already would answer from
        // memory.
        ImReadCursorStore fresh(ns);
        EXPECT_TRUE(test::await(fresh.load()).isEmpty()) << content.constData();
        EXPECT_EQ(bytes(), content) << "a load never writes";
        test::await(fresh.save({ { u"r1"_s, 3 } }));
        EXPECT_EQ(bytes(), R"({"cursors":{"r1":3}})");
    }
}

TEST_F(ImReadCursorStoreTest, SaveCopiesAtCallTimeAndReplacesCursorsWholesale)
{
    test::await(
        store->save({ { u"r1"_s, 4 }, { u"r2"_s, 6 } }, QSet<QString> { u"r2"_s, u"r1"_s }));
    // Rooms come out sorted, although the set was given as r2, r1 and a QSet has no order of its
    // own; without that the bytes could not be compared.
    EXPECT_EQ(bytes(), R"({"cursors":{"r1":4,"r2":6},"marked_unread":["r1","r2"]})");

    ImReadCursorStore::Cursors cursors { { u"r3"_s, 9 } };
    auto saving = store->save(cursors);
    cursors.insert(u"r4"_s, 1); // after the call: not part of the save
    test::await(std::move(saving));
    EXPECT_EQ(test::await(store->load()), (ImReadCursorStore::Cursors { { u"r3"_s, 9 } }));
    EXPECT_EQ(test::await(store->loadMarkedUnread()), (QSet<QString> { u"r1"_s, u"r2"_s }))
        << "without marked-unread rooms the stored set stays";

    // Passing a set replaces the stored one even if no valid room is left in it, unlike leaving
    // the argument out, which keeps it.
    test::await(store->save({ { u"r1"_s, 0 }, { QString(), 5 } }, QSet<QString> { QString() }));
    EXPECT_EQ(bytes(), R"({"cursors":{}})") << "an empty set drops the key; cursor 0 is none";
}

TEST_F(ImReadCursorStoreTest, UpsertKeepsTheHighestSequenceOfOneMembership)
{
    const auto first = cursorPendingRead(u"r1"_s, 12, u"mobile-read-1-0"_s);
    EXPECT_EQ(test::await(store->upsertPendingHighest(first)), first);
    const QByteArray afterFirst = bytes();
    // The cursors key is written even when empty, while an absent epoch leaves no key in the
    // record.
    EXPECT_EQ(afterFirst,
        R"({"cursors":{},"pending_reads":{"r1":{"principal":"staff:7","room_id":"r1","pending_seq":12,)"
        R"("client_request_id":"mobile-read-1-0"}}})");

    // The caller gets back the stored record with its first request id, not the one it passed in;
    // this holds for 10 and for an equal 12.
    EXPECT_EQ(
        test::await(store->upsertPendingHighest(cursorPendingRead(u"r1"_s, 10, u"x"_s))), first);
    EXPECT_EQ(
        test::await(store->upsertPendingHighest(cursorPendingRead(u"r1"_s, 12, u"y"_s))), first);
    EXPECT_EQ(bytes(), afterFirst) << "a lower or equal sequence writes nothing";

    const auto higher = cursorPendingRead(u"r1"_s, 13, u"z"_s);
    EXPECT_EQ(test::await(store->upsertPendingHighest(higher)), higher);
    // Sequences are compared within one principal only: 2 for staff:8 replaces 13 for staff:7, and
    // the room still has a single record.
    const auto other = cursorPendingRead(u"r1"_s, 2, u"w"_s, std::nullopt, u"staff:8"_s);
    EXPECT_EQ(test::await(store->upsertPendingHighest(other)), other)
        << "another principal replaces it";

    EXPECT_EQ(test::await(store->upsertPendingHighest(cursorPendingRead(u"r2"_s, 5, u"e"_s, 3))),
        std::nullopt)
        << "an epoch the store does not hold for the room";
    EXPECT_EQ(test::await(store->upsertPendingHighest(cursorPendingRead(u"r2"_s, 0, u"e"_s))),
        std::nullopt);
    EXPECT_EQ(test::await(store->upsertPendingHighest(cursorPendingRead(u"r2"_s, 5, QString()))),
        std::nullopt);
    EXPECT_FALSE(test::await(store->loadPending(u"staff:7"_s)).contains(u"r2"_s));

    // Once the store holds epoch 3 for the room, the read refused above is accepted. Epoch 4 is
    // refused again below, although its sequence is higher.
    test::await(store->reconcileMembershipEpoch(u"r2"_s, 3));
    const auto epochRead = cursorPendingRead(u"r2"_s, 5, u"e"_s, 3);
    EXPECT_EQ(test::await(store->upsertPendingHighest(epochRead)), epochRead);
    EXPECT_EQ(test::await(store->upsertPendingHighest(cursorPendingRead(u"r2"_s, 9, u"f"_s, 4))),
        std::nullopt);
}

TEST_F(ImReadCursorStoreTest, RemoveOnlyTheSameTuple)
{
    const auto read = cursorPendingRead(u"r1"_s, 12, u"a"_s);
    test::await(store->upsertPendingHighest(read));
    // Each attempt differs in one part: the request id, the epoch, then the room. Removing a read
    // that was settled therefore cannot take away a different one stored in its place.
    EXPECT_FALSE(
        test::await(store->removePendingIfMatches(cursorPendingRead(u"r1"_s, 12, u"b"_s))));
    EXPECT_FALSE(
        test::await(store->removePendingIfMatches(cursorPendingRead(u"r1"_s, 12, u"a"_s, 1))));
    EXPECT_FALSE(
        test::await(store->removePendingIfMatches(cursorPendingRead(u"r2"_s, 12, u"a"_s))));
    EXPECT_EQ(test::await(store->loadPending(u"staff:7"_s)).size(), 1);
    EXPECT_TRUE(test::await(store->removePendingIfMatches(read)));
    EXPECT_EQ(bytes(), R"({"cursors":{}})");
    EXPECT_FALSE(test::await(store->removePendingIfMatches(read)));
}

TEST_F(ImReadCursorStoreTest, NewMembershipEpochDropsTheRoomsReadState)
{
    writeFile(
        R"({"cursors":{"r1":5,"r2":8},"pending_reads":{"r1":{"principal":"staff:7","room_id":"r1",)"
        R"("pending_seq":9,"client_request_id":"a","membership_epoch":3}},"marked_unread":["r1"],)"
        R"("membership_epochs":{"r1":3}})");
    // Moving r1 from epoch 3 to 4 drops its cursor, pending read and unread mark together. The
    // cursor of r2 stays.
    test::await(store->reconcileMembershipEpoch(u"r1"_s, 4));
    EXPECT_EQ(bytes(), R"({"cursors":{"r2":8},"membership_epochs":{"r1":4}})");

    // The store still remembers its state without the file, so a needless write by any of the next
    // four calls would show as the file coming back.
    ASSERT_TRUE(QFile::remove(file()));
    test::await(store->reconcileMembershipEpoch(u"r1"_s, 4));
    test::await(store->reconcileMembershipEpoch(u"r9"_s, std::nullopt));
    test::await(store->reconcileMembershipEpoch(u"r9"_s, 0));
    test::await(store->reconcileMembershipEpoch(QString(), 2));
    EXPECT_FALSE(QFile::exists(file())) << "nothing to change writes nothing";

    // r1 with epoch 4 comes from memory, as the file was deleted above. The cursor 8 of r2
    // belonged to no known membership and goes.
    test::await(store->reconcileMembershipEpoch(u"r2"_s, 1));
    EXPECT_EQ(bytes(), R"({"cursors":{},"membership_epochs":{"r1":4,"r2":1}})")
        << "a first epoch for a room with a cursor drops the cursor";
    // For a room whose epoch is known, passing none removes that epoch.
    test::await(store->reconcileMembershipEpoch(u"r1"_s, std::nullopt));
    EXPECT_EQ(bytes(), R"({"cursors":{},"membership_epochs":{"r2":1}})");
}

TEST_F(ImReadCursorStoreTest, OperationsRunInCallOrder)
{
    // Started together, without waiting in between: each sees the writes called before it.
    auto save = store->save({ { u"r1"_s, 3 } });
    auto upsert = store->upsertPendingHighest(cursorPendingRead(u"r1"_s, 4, u"a"_s));
    // The order of the calls decides, not the order of the awaits: this load sees cursor 3, while
    // the two after the reconcile find the room's cursor and pending read gone.
    auto loaded = store->load();
    auto reconcile = store->reconcileMembershipEpoch(u"r1"_s, 2);
    auto afterReconcile = store->load();
    auto pending = store->loadPending(u"staff:7"_s);
    test::await(std::move(save));
    EXPECT_TRUE(test::await(std::move(upsert)).has_value());
    EXPECT_EQ(test::await(std::move(loaded)), (ImReadCursorStore::Cursors { { u"r1"_s, 3 } }));
    test::await(std::move(reconcile));
    EXPECT_TRUE(test::await(std::move(afterReconcile)).isEmpty());
    EXPECT_TRUE(test::await(std::move(pending)).isEmpty());
}

TEST_F(ImReadCursorStoreTest, FailedRenameKeepsMemoryAndLeavesNoTemporaryFile)
{
    test::await(store->save({ { u"r1"_s, 3 } }));
    ASSERT_TRUE(QFile::remove(file()));
    // A folder that is not empty now stands where the file belongs, so the store can write its
    // temporary file but not move it into place.
    ASSERT_TRUE(QDir().mkpath(file() + u"/blocker"_s)); // the rename onto the file now fails

    test::await(store->save({ { u"r2"_s, 5 } }, QSet<QString> { u"r2"_s }));
    // An upsert that could not be written reports nullopt, so the caller does not take the read as
    // stored.
    EXPECT_EQ(test::await(store->upsertPendingHighest(cursorPendingRead(u"r1"_s, 4, u"a"_s))),
        std::nullopt);
    EXPECT_FALSE(test::await(store->removePendingIfMatches(cursorPendingRead(u"r1"_s, 4, u"a"_s))));
    EXPECT_TRUE(QFileInfo(file()).dir().entryList({ u"*.tmp"_s }, QDir::Files).isEmpty());
    EXPECT_EQ(test::await(store->load()), (ImReadCursorStore::Cursors { { u"r1"_s, 3 } }))
        << "memory follows only a written file";
    EXPECT_TRUE(test::await(store->loadMarkedUnread()).isEmpty());

    ASSERT_TRUE(QDir(file()).removeRecursively());
    test::await(store->save({ { u"r2"_s, 5 } }));
    // The failed save left nothing behind: its mark for r2 is not written along with this cursor.
    EXPECT_EQ(bytes(), R"({"cursors":{"r2":5}})");
}

TEST_F(ImReadCursorStoreTest, ClearClosesForGood)
{
    test::await(store->save({ { u"r1"_s, 3 } }));
    writeFile("{}");

    auto queued = store->save({ { u"r2"_s, 4 } });
    // Two clears in a row, and both have to finish, the second with nothing left to delete.
    auto first = store->clear();
    auto second = store->clear();
    {
        // The deletion is a worker's: while the workers are held, the file stays.
        test::ThreadPoolHold hold;
        // The save completes while the workers are held, so it does not wait for one; the clear
        // does, and is not ready yet.
        test::await(std::move(queued));
        test::drainEvents();
        EXPECT_TRUE(QFile::exists(file()));
        EXPECT_FALSE(first.isReady());
    }
    test::await(std::move(first));
    test::await(std::move(second));
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_TRUE(store->isClosed());

    // Calls on a closed store still complete, with empty results and no exception, so late callers
    // need no check of their own.
    test::await(store->save({ { u"r3"_s, 4 } }));
    EXPECT_EQ(test::await(store->upsertPendingHighest(cursorPendingRead(u"r1"_s, 4, u"a"_s))),
        std::nullopt);
    test::await(store->reconcileMembershipEpoch(u"r1"_s, 2));
    EXPECT_TRUE(test::await(store->load()).isEmpty());
    EXPECT_TRUE(test::await(store->loadPending(u"staff:7"_s)).isEmpty());
    EXPECT_FALSE(QFile::exists(file())) << "a closed store never writes again";
    test::await(store->clear());
}

TEST_F(ImReadCursorStoreTest, QueuedWorkOutlivesTheStore)
{
    auto saving = store->save({ { u"r1"_s, 3 } });
    // The save has to hold what it needs by itself, since the store object is gone before the task
    // is awaited.
    store.reset();
    test::await(std::move(saving));
    // A new store has no memory of the save, so the cursor it finds was read from the disk.
    ImReadCursorStore reopened(ns);
    EXPECT_EQ(test::await(reopened.load()), (ImReadCursorStore::Cursors { { u"r1"_s, 3 } }));
}

} // namespace
} // namespace pelican
