/*
 * Runs the offline cache against a temporary directory holding device snapshots, transcript
 * windows and a projection state file. A window is a pair of files, bytes in ".bin" and offsets in
 * ".meta.json". beginProjection marks the cache as in progress, snapshots saved after that are
 * staged, and commitProjection writes them, purges other devices and makes the cache readable
 * again. A fake clock drives the debounce and the ages, and a replaceable file writer counts,
 * refuses or blocks writes. That writer is static, so it is shared by all stores and has to be
 * reset after a test.
 */
#include "core/files.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/safe_segment.h"
#include "log/log.h"
#include "state/agents/offline_cache_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Wraps a shared future in a task so that test::await can take it. The parameter is taken by
// value, so the coroutine frame owns its own handle while it is suspended.
Task<> awaitFuture(SharedFuture<> future) { co_await future; }

Json offlinePayload(const char* label)
{
    return { { "device", { { "label", label } } }, { "sessions", Json::array() } };
}

class OfflineCacheStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::resetForTesting();
        store = makeStore();
    }
    // Releasing comes first: a test that stopped early may have left a worker blocked on the gate.
    // The writer is then reset because its lambda captures this fixture, which is about to be
    // destroyed.
    void TearDown() override
    {
        releaseWrites();
        OfflineCacheStore::setFileWriterForTesting({});
        Log::resetForTesting();
    }

    // Assigning the result to `store` stands for a restart: the new object shares the directory
    // with the old one but none of its memory. It is constructed before the assignment destroys
    // the old one.
    std::unique_ptr<OfflineCacheStore> makeStore()
    {
        return std::make_unique<OfflineCacheStore>(ns, dir.path());
    }
    QString root() const { return store->rootPath(); }
    QString stateFile() const { return root() + u"/projection-state.json"_s; }
    QString snapshotFile(const QString& device) const
    {
        return root() + u"/snapshots/"_s + safeSegment(device) + u".json"_s;
    }
    // Gives the path shared by both files of a window, without a suffix; callers add ".bin" or
    // ".meta.json". The source comes before the session in the name.
    QString windowBase(const QString& device, const QString& session, const QString& source) const
    {
        return root() + u"/transcripts/"_s + safeSegment(device) + u"/v2-"_s + safeSegment(source)
            + u'-' + safeSegment(session);
    }
    // An absent file and unparsable content both give a null value, so polling code can call this
    // before the file has been written.
    Json readJson(const QString& path) const
    {
        const auto bytes = readFileIfPresent(path);
        return bytes ? json::parseJson(*bytes).value_or(Json()) : Json();
    }
    /// Counts the files written, by path suffix, and passes them on to the disk.
    void countWrites()
    {
        OfflineCacheStore::setFileWriterForTesting(
            [this](const QString& path, const QByteArray& b) {
                // The ".meta.json" file of a window is counted nowhere, so one saved window adds
                // exactly one to binWrites.
                if (path.endsWith(u".bin"_s))
                    ++binWrites;
                else if (path.contains(u"/snapshots/"_s))
                    ++snapshotWrites;
                return writeFileDirect(path, b);
            });
    }
    /// Counts writes as `countWrites` and holds the first ".bin" write on its worker until
    /// `releaseWrites`, so later entries meet a write in flight; with `andFirstSnapshot` the
    /// first snapshot write too, so that whatever waits for it is still waiting.
    void holdFirstWindowWrite(bool andFirstSnapshot = false)
    {
        // A promise hands out its future once, so this helper can be called once per test. Sharing
        // the future lets the copied lambda and several blocked writers wait on the same gate.
        const std::shared_future<void> gate = m_release.get_future().share();
        OfflineCacheStore::setFileWriterForTesting(
            [this, gate, andFirstSnapshot](const QString& path, const QByteArray& b) {
                // The path is tested before the increment, so a counter moves for its own kind of
                // file alone. andFirstSnapshot is tested last, so snapshots are counted even when
                // they are not held.
                if (path.endsWith(u".bin"_s) && ++binWrites == 1)
                    gate.wait();
                else if (path.contains(u"/snapshots/"_s) && ++snapshotWrites == 1 && andFirstSnapshot)
                    gate.wait();
                return writeFileDirect(path, b);
            });
    }
    // Setting a promise twice throws. The exchange makes a second call harmless, which matters
    // because TearDown calls this again after tests that released the gate themselves.
    void releaseWrites()
    {
        if (!m_released.exchange(true))
            m_release.set_value();
    }
    void saveWindow(const QString& device, const TranscriptCacheEntry& entry)
    {
        test::await(awaitFuture(store->saveTranscript(device, u"s1"_s, entry, u"claude"_s)));
    }
    std::optional<TranscriptCacheEntry> loadWindow(const QString& device)
    {
        return test::await(store->loadTranscript(device, u"s1"_s, u"claude"_s));
    }
    bool commit(qint64 id, QSet<QString> devices)
    {
        return test::await(store->commitProjection(id, std::move(devices)));
    }

    // The store is declared after the directory, the clock and the namespace, so it is destroyed
    // before them.
    test::TempDir dir;
    test::FakeClock clock;
    PrincipalCacheNamespace ns
        = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"u"_s);
    std::unique_ptr<OfflineCacheStore> store;
    // Atomic because the file writer runs on worker threads while the test thread reads the
    // counts.
    std::atomic<int> binWrites { 0 };
    std::atomic<int> snapshotWrites { 0 };
    std::promise<void> m_release;
    std::atomic<bool> m_released { false };
};

TEST_F(OfflineCacheStoreTest, SnapshotsOutsideAProjectionAreDebouncedPerDevice)
{
    countWrites();
    test::await(store->saveSnapshot(u"d1"_s, offlinePayload("first")));
    // The second save restarts the delay. Counted from the first save, the file is due at 3000 +
    // 5000 = 8000 ms: it is absent at 7999 and written after the last millisecond. Without the
    // restart it would have been due at 5000.
    clock.advance(3000);
    test::await(store->saveSnapshot(u"d1"_s, offlinePayload("second")));
    clock.advance(4999);
    EXPECT_FALSE(QFileInfo::exists(snapshotFile(u"d1"_s)));
    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return readJson(snapshotFile(u"d1"_s)).is_object(); }));

    const Json file = readJson(snapshotFile(u"d1"_s));
    EXPECT_EQ(file["device_id"], "d1");
    EXPECT_EQ(file["payload"]["device"]["label"], "second");
    EXPECT_EQ(file["saved_at"], clock.nowMicros() / 1000000);
    // Key order is part of the format here: sorted by name, "device_id" would come first, not
    // "saved_at".
    EXPECT_EQ(file.begin().key(), "saved_at");
    EXPECT_EQ(snapshotWrites.load(), 1);

    const auto loaded = test::await(store->loadSnapshots());
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].deviceId, u"d1"_s);
    EXPECT_EQ(loaded[0].payload["device"]["label"], "second");
}

TEST_F(OfflineCacheStoreTest, ACommittedProjectionWritesItsDevicesAndPurgesTheRest)
{
    // Left from an earlier session: a device that is no longer projected.
    ASSERT_TRUE(writeFileDirect(
        snapshotFile(u"gone"_s), R"({"saved_at":1,"device_id":"gone","payload":{}})"));
    saveWindow(u"gone"_s, { 0, 3, "abc", {} });
    saveWindow(u"d1"_s, { 0, 3, "xyz", {} });

    // Ids of zero or below are refused before the marker is written, so the cache keeps its
    // earlier state.
    EXPECT_FALSE(store->beginProjection(0));
    EXPECT_FALSE(store->beginProjection(-4));
    EXPECT_FALSE(QFileInfo::exists(stateFile()));

    ASSERT_TRUE(store->beginProjection(7));
    // Read without awaiting anything: the marker is on disk by the time beginProjection returns,
    // before a snapshot can be staged.
    EXPECT_EQ(readJson(stateFile()), Json({ { "state", "in_progress" }, { "projection_id", 7 } }));
    test::await(store->saveSnapshot(u"d2"_s, offlinePayload("two")));
    test::await(store->saveSnapshot(u"d1"_s, offlinePayload("one")));
    EXPECT_FALSE(QFileInfo::exists(snapshotFile(u"d1"_s))); // staged, not written
    EXPECT_TRUE(test::await(store->loadSnapshots()).isEmpty());
    EXPECT_FALSE(loadWindow(u"d1"_s)); // no reads while projecting

    // A commit with the wrong id fails but leaves projection 7 open with its staged snapshots, so
    // the next line can still commit it.
    EXPECT_FALSE(commit(8, { u"d1"_s, u"d2"_s }));
    ASSERT_TRUE(commit(7, { u"d2"_s, u"d1"_s }));

    const Json state = readJson(stateFile());
    EXPECT_EQ(state["state"], "committed");
    EXPECT_EQ(state["projection_id"], 7);
    // The devices were saved and passed with d2 first, and a QSet has no order, so the list must
    // be sorted when it is written.
    EXPECT_EQ(state["device_ids"], Json::array({ "d1", "d2" }));
    EXPECT_FALSE(QFileInfo::exists(snapshotFile(u"gone"_s)));
    EXPECT_FALSE(QFileInfo::exists(windowBase(u"gone"_s, u"s1"_s, u"claude"_s) + u".bin"_s));
    // The purge goes by device: the window of d1 was saved before the projection and survives
    // because d1 is in the committed set.
    EXPECT_EQ(loadWindow(u"d1"_s)->bytes, QByteArray("xyz"));
    EXPECT_EQ(test::await(store->loadSnapshots()).size(), 2);

    // Only projected devices are cached from now on.
    test::await(store->saveSnapshot(u"d3"_s, offlinePayload("three")));
    // Lets the full delay pass, so a snapshot that had been accepted would have been flushed by
    // now.
    clock.advance(OfflineCacheStore::kSnapshotDebounceMs);
    test::drainEvents();
    EXPECT_FALSE(QFileInfo::exists(snapshotFile(u"d3"_s)));
}

TEST_F(OfflineCacheStoreTest, ASnapshotListingThatFailsIsLoggedAndGivesNothing)
{
    // A file where the snapshot directory belongs cannot be listed.
    ASSERT_TRUE(writeFileDirect(root() + u"/snapshots"_s, "x"));
    EXPECT_TRUE(test::await(store->loadSnapshots()).isEmpty());
    EXPECT_TRUE(Log::pendingLines().join(u'\n').contains(
        u"[store] load snapshots failed: type=FileSystemError"_s))
        << Log::pendingLines().join(u'\n').toStdString();

    // A directory that is merely missing is an empty cache, not a failure.
    Log::resetForTesting();
    // The log was reset just above, since the line from the first failure would otherwise still be
    // found below.
    ASSERT_TRUE(QFile::remove(root() + u"/snapshots"_s));
    EXPECT_TRUE(test::await(store->loadSnapshots()).isEmpty());
    EXPECT_FALSE(Log::pendingLines().join(u'\n').contains(u"load snapshots failed"_s));
}

TEST_F(OfflineCacheStoreTest, ACommitMissingASnapshotLeavesTheCacheDistrustedUntilALaterCommit)
{
    saveWindow(u"d1"_s, { 0, 3, "xyz", {} });
    ASSERT_TRUE(store->beginProjection(1));
    test::await(store->saveSnapshot(u"d1"_s, offlinePayload("one")));
    // d2 is named in the commit but no snapshot was staged for it, so the commit fails as a whole
    // and the marker stays "in_progress".
    EXPECT_FALSE(commit(1, { u"d1"_s, u"d2"_s }));
    EXPECT_EQ(readJson(stateFile())["state"], "in_progress");

    // The next start finds the marker: nothing is read or extended.
    store = makeStore();
    // The counting writer goes in after the first window was saved, so the zero counts below cover
    // the new store alone.
    countWrites();
    EXPECT_TRUE(test::await(store->loadSnapshots()).isEmpty());
    EXPECT_FALSE(loadWindow(u"d1"_s));
    // Distrust blocks reading but does not delete: the bytes stay on disk for a later commit to
    // make usable again.
    EXPECT_TRUE(QFileInfo::exists(windowBase(u"d1"_s, u"s1"_s, u"claude"_s) + u".bin"_s));
    test::await(store->saveSnapshot(u"d1"_s, offlinePayload("late")));
    saveWindow(u"d1"_s, { 0, 4, "late", {} });
    clock.advance(OfflineCacheStore::kSnapshotDebounceMs);
    test::drainEvents();
    EXPECT_EQ(snapshotWrites.load(), 0);
    EXPECT_EQ(binWrites.load(), 0);

    // A new projection is the way out of the distrusted state, and it needs its own snapshot of
    // d1; the one staged for projection 1 went with the old store.
    ASSERT_TRUE(store->beginProjection(2));
    test::await(store->saveSnapshot(u"d1"_s, offlinePayload("one")));
    ASSERT_TRUE(commit(2, { u"d1"_s }));
    EXPECT_EQ(test::await(store->loadSnapshots()).size(), 1);
    // The window from before the failed projection is served again, which also shows that "late"
    // did not replace it.
    EXPECT_EQ(loadWindow(u"d1"_s)->bytes, QByteArray("xyz"));
}

TEST_F(OfflineCacheStoreTest, AStateFileThatIsNotACleanCommitDistrustsTheCache)
{
    // In order: an empty id, an id that is not text, no device list, an unfinished projection, and
    // broken JSON. One bad id is enough to reject the whole list.
    const char* states[] = {
        R"({"state":"committed","projection_id":3,"device_ids":["d1",""]})",
        R"({"state":"committed","projection_id":3,"device_ids":["d1",5]})",
        R"({"state":"committed","projection_id":3})",
        R"({"state":"in_progress","projection_id":3})",
        "not json",
    };
    // A valid snapshot is on disk throughout, so an empty result can come from the state file and
    // not from an empty directory.
    ASSERT_TRUE(
        writeFileDirect(snapshotFile(u"d1"_s), R"({"saved_at":1,"device_id":"d1","payload":{}})"));
    for (const char* state : states) {
        ASSERT_TRUE(writeFileDirect(stateFile(), state));
        // A new store for each state, so nothing the previous one remembered can decide the
        // result.
        store = makeStore();
        EXPECT_TRUE(test::await(store->loadSnapshots()).isEmpty()) << state;
    }
    ASSERT_TRUE(writeFileDirect(
        stateFile(), R"({"state":"committed","projection_id":3,"device_ids":["d1"]})"));
    ASSERT_TRUE(
        writeFileDirect(snapshotFile(u"d2"_s), R"({"saved_at":1,"device_id":"d2","payload":{}})"));
    store = makeStore();
    const auto loaded = test::await(store->loadSnapshots());
    ASSERT_EQ(loaded.size(), 1); // d2 is outside the committed set
    EXPECT_EQ(loaded[0].deviceId, u"d1"_s);
}

TEST_F(OfflineCacheStoreTest, AFailedMarkerWriteDeletesTheCache)
{
    saveWindow(u"d1"_s, { 0, 3, "xyz", {} });
    // Refuses the marker alone and lets other files through. A cache without a state file is
    // readable, as other tests here show, so old data left behind without the marker would be
    // taken as good. The store removes the whole root instead.
    OfflineCacheStore::setFileWriterForTesting([](const QString& path, const QByteArray& b) {
        return !path.endsWith(u"projection-state.json"_s) && writeFileDirect(path, b);
    });
    EXPECT_FALSE(store->beginProjection(1));
    EXPECT_FALSE(QFileInfo::exists(root()));
}

TEST_F(OfflineCacheStoreTest, TranscriptWindowsRoundTripAndInconsistentPairsAreRemoved)
{
    saveWindow(u"d1"_s, { 10, 13, "abc", {} });
    const auto loaded = loadWindow(u"d1"_s);
    ASSERT_TRUE(loaded);
    // The entry was saved with an empty time, and the store filled in the clock's seconds. The
    // offsets 10 to 13 span 3 bytes, the length of "abc".
    EXPECT_EQ(*loaded, (TranscriptCacheEntry { 10, 13, "abc", clock.nowMicros() / 1000000 }));
    const Json meta = readJson(windowBase(u"d1"_s, u"s1"_s, u"claude"_s) + u".meta.json"_s);
    EXPECT_EQ(meta.begin().key(), "device_id");

    const QString base = windowBase(u"d1"_s, u"s1"_s, u"claude"_s);
    // The pairs fail for different reasons: a span of 4 over 3 bytes, a source other than the one
    // asked for, an offset given as text, a saved time given as text, and broken JSON. A load
    // removes both files, so each round writes the pair afresh.
    const struct {
        const char* meta;
        const char* bin;
    } broken[] = {
        { R"({"device_id":"d1","source":"claude","session_id":"s1","base_offset":0,"end_offset":4,"saved_at":1})",
            "abc" },
        { R"({"device_id":"d1","source":"codex","session_id":"s1","base_offset":0,"end_offset":3,"saved_at":1})",
            "abc" },
        { R"({"device_id":"d1","source":"claude","session_id":"s1","base_offset":"0","end_offset":3})",
            "abc" },
        { R"({"device_id":"d1","source":"claude","session_id":"s1","base_offset":0,"end_offset":3,"saved_at":"x"})",
            "abc" },
        { "[", "abc" },
    };
    for (const auto& b : broken) {
        ASSERT_TRUE(writeFileDirect(base + u".meta.json"_s, b.meta));
        ASSERT_TRUE(writeFileDirect(base + u".bin"_s, b.bin));
        EXPECT_FALSE(loadWindow(u"d1"_s)) << b.meta;
        EXPECT_FALSE(QFileInfo::exists(base + u".meta.json"_s));
        EXPECT_FALSE(QFileInfo::exists(base + u".bin"_s));
    }
}

TEST_F(OfflineCacheStoreTest, AWriteCutBetweenItsFilesNeverServesNewBytesUnderOldOffsets)
{
    const QString base = windowBase(u"d1"_s, u"s1"_s, u"claude"_s);
    saveWindow(u"d1"_s, { 0, 4, "aaaa", {} });
    // The next window has the same length at other offsets; its meta never reaches the disk.
    OfflineCacheStore::setFileWriterForTesting([](const QString& path, const QByteArray& b) {
        return !path.endsWith(u".meta.json"_s) && writeFileDirect(path, b);
    });
    saveWindow(u"d1"_s, { 4, 8, "bbbb", {} });
    EXPECT_EQ(readFileIfPresent(base + u".bin"_s), QByteArray("bbbb"));
    // The old meta has to be gone before the new bytes land. Otherwise "bbbb" would sit under
    // offsets 0 to 4, and a length check would pass because 4 - 0 equals 8 - 4.
    EXPECT_FALSE(QFileInfo::exists(base + u".meta.json"_s));
    EXPECT_TRUE(Log::pendingLines().join(u'\n').contains(u"cache write failed: type="_s));

    OfflineCacheStore::setFileWriterForTesting({});
    EXPECT_FALSE(loadWindow(u"d1"_s));
    EXPECT_FALSE(QFileInfo::exists(base + u".bin"_s)); // the lone bytes are refused and removed
}

TEST_F(OfflineCacheStoreTest, OneWriterPerWindowKeepsOnlyTheNewestWaitingEntry)
{
    holdFirstWindowWrite(); // until the others have been handed in
    const auto first = store->saveTranscript(u"d1"_s, u"s1"_s, { 0, 1, "1", {} }, u"claude"_s);
    // This entry waits behind the held write until the third one replaces it. Its future must
    // still finish, or a caller awaiting a replaced entry would hang.
    const auto second = store->saveTranscript(u"d1"_s, u"s1"_s, { 0, 2, "22", {} }, u"claude"_s);
    const auto third = store->saveTranscript(u"d1"_s, u"s1"_s, { 0, 3, "333", {} }, u"claude"_s);
    releaseWrites();
    test::await(awaitFuture(second));
    EXPECT_TRUE(first.isFinished());
    EXPECT_TRUE(third.isFinished());
    EXPECT_EQ(binWrites.load(), 2); // the first, then only the newest of the waiting ones
    EXPECT_EQ(loadWindow(u"d1"_s)->bytes, QByteArray("333"));

    test::await(store->removeTranscript(u"d1"_s, u"s1"_s, u"claude"_s));
    EXPECT_FALSE(QFileInfo::exists(windowBase(u"d1"_s, u"s1"_s, u"claude"_s) + u".bin"_s));
}

TEST_F(OfflineCacheStoreTest, CleanupKeepsExactlyFourteenDaysAndExactlySixtyFourMiB)
{
    const qint64 now = clock.nowMicros() / 1000000;
    const QString tdir = root() + u"/transcripts/d1/"_s;
    // Writes one window pair and returns the bytes it adds to the total, meta plus bin. The
    // offsets stay 0 to 0 whatever the bin length is, as cleanup goes by age and size here. The
    // checks are EXPECT because ASSERT cannot be used in a lambda that returns a value.
    const auto unit = [&](const QString& name, qint64 savedAt, qint64 binBytes) {
        const QByteArray meta = R"({"device_id":"d1","source":"claude","session_id":")"
            + name.toUtf8() + R"(","base_offset":0,"end_offset":0,"saved_at":)"
            + QByteArray::number(savedAt) + "}";
        EXPECT_TRUE(writeFileDirect(tdir + name + u".meta.json"_s, meta));
        QFile bin(tdir + name + u".bin"_s);
        EXPECT_TRUE(bin.open(QIODevice::WriteOnly));
        EXPECT_TRUE(bin.resize(binBytes)); // sparse: the length is what counts
        return qint64(meta.size()) + binBytes;
    };
    // The age limit is inclusive: a unit saved at this second is kept, and one saved a second
    // earlier is removed.
    const qint64 exact = now - OfflineCacheStore::kMaxAgeSeconds;
    unit(u"expired"_s, exact - 1, 10);
    ASSERT_TRUE(writeFileDirect(root() + u"/snapshots/old.json"_s,
        R"({"saved_at":)" + QByteArray::number(exact - 1) + R"(,"device_id":"old","payload":{}})"));
    ASSERT_TRUE(writeFileDirect(tdir + u"lone.bin"_s, "x"));
    ASSERT_TRUE(writeFileDirect(
        tdir + u"alone.meta.json"_s, R"({"saved_at":)" + QByteArray::number(now) + "}"));
    // Sums what should survive the first cleanup. The expired pair and the lone bin are left out:
    // if cleanup counted them before removing them, the total would pass the limit and "oldest"
    // would be lost too.
    qint64 total = QFileInfo(tdir + u"alone.meta.json"_s).size();
    total += unit(u"oldest"_s, exact, 1024);
    total += unit(u"middle"_s, now - 10, 1024);
    const qint64 newestMeta = unit(u"newest"_s, now, 0);
    total += newestMeta;
    QFile newest(tdir + u"newest.bin"_s);
    ASSERT_TRUE(newest.open(QIODevice::ReadWrite));
    // Fills the rest, so the surviving files add up to exactly kMaxTotalBytes. The size of the
    // newest meta is already in the total.
    ASSERT_TRUE(newest.resize(OfflineCacheStore::kMaxTotalBytes - total));

    test::await(store->cleanup());
    EXPECT_FALSE(QFileInfo::exists(tdir + u"expired.meta.json"_s));
    EXPECT_FALSE(QFileInfo::exists(tdir + u"expired.bin"_s));
    EXPECT_FALSE(QFileInfo::exists(root() + u"/snapshots/old.json"_s));
    EXPECT_FALSE(QFileInfo::exists(tdir + u"lone.bin"_s));
    EXPECT_TRUE(QFileInfo::exists(tdir + u"alone.meta.json"_s));
    EXPECT_TRUE(QFileInfo::exists(tdir + u"oldest.bin"_s)); // exactly 14 days, exactly 64 MiB

    // One byte over the limit evicts the pair with the earliest saved time. That frees more than
    // 1024 bytes, so "middle" and "newest" stay.
    ASSERT_TRUE(newest.resize(newest.size() + 1));
    test::await(store->cleanup());
    EXPECT_FALSE(QFileInfo::exists(tdir + u"oldest.meta.json"_s));
    EXPECT_FALSE(QFileInfo::exists(tdir + u"oldest.bin"_s));
    EXPECT_TRUE(QFileInfo::exists(tdir + u"middle.bin"_s));
    EXPECT_TRUE(QFileInfo::exists(tdir + u"newest.bin"_s));
}

TEST_F(OfflineCacheStoreTest, ClearAllRacingWritesLeavesNothingBehind)
{
    // The flush is held, so the commit below still waits for it when the clearing starts
    // (a write that finished at once would let the commit end before it).
    holdFirstWindowWrite(true);
    test::await(store->saveSnapshot(u"d1"_s, offlinePayload("one")));
    clock.advance(OfflineCacheStore::kSnapshotDebounceMs); // flush on its way
    test::await(store->saveSnapshot(u"d2"_s, offlinePayload("two"))); // still debounced
    // This write blocks on the gate and the next entry waits behind it. Clearing thus meets a
    // flush in progress, a running debounce for d2, a write in progress, a waiting window and an
    // open commit.
    store->saveTranscript(u"d1"_s, u"s1"_s, { 0, 1, "1", {} }, u"claude"_s);
    store->saveTranscript(u"d1"_s, u"s1"_s, { 0, 2, "22", {} }, u"claude"_s);
    ASSERT_TRUE(store->beginProjection(5));
    test::await(store->saveSnapshot(u"d1"_s, offlinePayload("staged")));
    auto commit = store->commitProjection(5, { u"d1"_s });

    // Clearing must start before the gate opens, so that it overlaps the blocked work instead of
    // following it.
    auto clearing = store->clearAll();
    releaseWrites();
    test::await(std::move(clearing));
    EXPECT_FALSE(QFileInfo::exists(root()));
    // The commit must answer false rather than hang or report success for files that the clearing
    // removed.
    EXPECT_FALSE(test::await(std::move(commit)));
    // Two full delays give a leftover debounce, such as the one for d2, time to fire; it would
    // bring the root directory back.
    clock.advance(2 * OfflineCacheStore::kSnapshotDebounceMs);
    test::drainEvents();
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_EQ(binWrites.load(), 1); // the waiting window was dropped

    // Empty and open again: every device is cached.
    test::await(store->saveSnapshot(u"d9"_s, offlinePayload("nine")));
    clock.advance(OfflineCacheStore::kSnapshotDebounceMs);
    // d9 was in neither the open projection nor a committed set, so its file shows that the
    // clearing also lifted the limit on devices.
    ASSERT_TRUE(test::runUntil([&] { return QFileInfo::exists(snapshotFile(u"d9"_s)); }));
}

TEST_F(OfflineCacheStoreTest, DeviceIdsThatDifferOnlyOutsideTheSafeSetShareOneFile)
{
    // Both "a.b" and "a/b" become "a_b" as a file name, so the later save replaces the earlier
    // one.
    test::await(store->saveSnapshot(u"a.b"_s, offlinePayload("dot")));
    clock.advance(OfflineCacheStore::kSnapshotDebounceMs);
    ASSERT_TRUE(test::runUntil([&] { return readJson(snapshotFile(u"a_b"_s)).is_object(); }));
    test::await(store->saveSnapshot(u"a/b"_s, offlinePayload("slash")));
    clock.advance(OfflineCacheStore::kSnapshotDebounceMs);
    // The file already exists from the first save, so the poll has to wait for the new label and
    // not just for a readable file.
    ASSERT_TRUE(test::runUntil(
        [&] { return readJson(snapshotFile(u"a_b"_s))["payload"]["device"]["label"] == "slash"; }));
    EXPECT_EQ(QDir(root() + u"/snapshots"_s).entryList(QDir::Files).size(), 1);
}

} // namespace
} // namespace pelican
