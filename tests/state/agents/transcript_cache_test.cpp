/*
 * Checks the in-memory transcript cache and its work with the disk tier. One group of tests covers
 * the byte budget, the order of eviction and the key of a window; another covers the shared
 * instance and its namespace. The rest fill a window from disk through warm() and check that older
 * disk bytes never win over memory. The shared instance and the file writer are process-wide, so
 * TearDown() puts both back.
 */
#include "core/errors.h"
#include "core/files.h"
#include "state/agents/offline_cache_store.h"
#include "state/agents/transcript_cache.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <future>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

constexpr qint64 kMiB = 1024 * 1024;

// A window starting at offset 0 whose end equals its size, with savedAt left unset.
TranscriptCacheEntry cacheWindow(qint64 bytes, char fill = 'x')
{
    return { 0, bytes, QByteArray(bytes, fill), {} };
}

// test::await() is given a Task here, so this wraps the shared future that saving returns.
Task<> awaitCacheFuture(SharedFuture<> future) { co_await future; }

class TranscriptCacheTest : public ::testing::Test {
protected:
    // Both are static state that would otherwise leak into the next test; the shared-cache test,
    // for one, needs to start unbound.
    void TearDown() override
    {
        OfflineCacheStore::setFileWriterForTesting({});
        TranscriptCache::unbindShared();
    }

    // Looks up with get(), which counts as a use: checking a window also makes it the most recent
    // one.
    bool has(TranscriptCache& c, const char* session)
    {
        return c.get(u"d1"_s, QString::fromLatin1(session), u"claude"_s).has_value();
    }

    test::TempDir dir;
    test::FakeClock clock;
    // Declared before cache, which is built from it.
    PrincipalCacheNamespace ns
        = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"u"_s);
    PrincipalCacheNamespace other
        = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"v"_s);
    TranscriptCache cache { ns };
};

TEST_F(TranscriptCacheTest, EvictsTheLeastRecentlyUsedWindowsBeyondSixteenMiB)
{
    // 10 and 5 MiB fit into 16. Adding 4 makes 19, so the oldest window, a, goes and 5 + 4 = 9 MiB
    // remain.
    cache.put(u"d1"_s, u"a"_s, cacheWindow(10 * kMiB), u"claude"_s);
    cache.put(u"d1"_s, u"b"_s, cacheWindow(5 * kMiB), u"claude"_s);
    cache.put(u"d1"_s, u"c"_s, cacheWindow(4 * kMiB), u"claude"_s);
    EXPECT_FALSE(has(cache, "a"));
    EXPECT_TRUE(has(cache, "b"));
    EXPECT_TRUE(has(cache, "c"));
    EXPECT_EQ(cache.totalBytes(), 9 * kMiB);

    // The newest window stays even when it alone is over the budget.
    cache.put(u"d1"_s, u"big"_s, cacheWindow(20 * kMiB), u"claude"_s);
    // 9 + 20 MiB is over the budget and stays over it after b and c are gone, yet the window just
    // put is not evicted.
    EXPECT_EQ(cache.size(), 1);
    EXPECT_TRUE(has(cache, "big"));
    EXPECT_EQ(cache.totalBytes(), 20 * kMiB);

    // Replacing a window counts only its new size.
    cache.put(u"d1"_s, u"big"_s, cacheWindow(kMiB), u"claude"_s);
    EXPECT_EQ(cache.totalBytes(), kMiB);
}

TEST_F(TranscriptCacheTest, AGetCountsAsAUse)
{
    cache.put(u"d1"_s, u"a"_s, cacheWindow(6 * kMiB), u"claude"_s);
    cache.put(u"d1"_s, u"b"_s, cacheWindow(6 * kMiB), u"claude"_s);
    // Not only a check: this lookup makes a newer than b. The third window brings the total to 18
    // MiB, and b is then the one to go.
    ASSERT_TRUE(has(cache, "a"));
    cache.put(u"d1"_s, u"c"_s, cacheWindow(6 * kMiB), u"claude"_s);
    EXPECT_TRUE(has(cache, "a"));
    EXPECT_FALSE(has(cache, "b"));
}

TEST_F(TranscriptCacheTest, WindowsAreKeyedByDeviceSourceAndSession)
{
    // The three windows share the session id and differ in source or device; none overwrites
    // another.
    cache.put(u"d1"_s, u"s"_s, cacheWindow(1, 'a'), u"claude"_s);
    cache.put(u"d1"_s, u"s"_s, cacheWindow(1, 'b'), u"codex"_s);
    cache.put(u"d2"_s, u"s"_s, cacheWindow(1, 'c'), u"claude"_s);
    EXPECT_EQ(cache.get(u"d1"_s, u"s"_s, u"codex"_s)->bytes, "b");
    // Keeps d2 alone and so drops both d1 windows, whatever their source. One byte is left in the
    // total.
    cache.retainProjectedDevices({ u"d2"_s });
    EXPECT_FALSE(cache.get(u"d1"_s, u"s"_s, u"claude"_s));
    EXPECT_EQ(cache.get(u"d2"_s, u"s"_s, u"claude"_s)->bytes, "c");
    EXPECT_EQ(cache.totalBytes(), 1);
    cache.remove(u"d2"_s, u"s"_s, u"claude"_s);
    EXPECT_EQ(cache.size(), 0);
}

TEST_F(TranscriptCacheTest, TheSharedCacheBelongsToOneNamespace)
{
    try {
        TranscriptCache::shared();
        FAIL() << "expected StateError";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), u"TranscriptCache.shared used before bindShared(namespace)"_s);
    }
    const auto first = TranscriptCache::bindShared(ns);
    first->put(u"d1"_s, u"a"_s, cacheWindow(3), u"claude"_s);
    // Binding the same namespace again returns the same cache with its contents.
    EXPECT_EQ(TranscriptCache::bindShared(ns), first);
    EXPECT_TRUE(has(*first, "a"));
    EXPECT_EQ(first->capacityBytes(), TranscriptCache::kDefaultCapacityBytes);

    const auto second = TranscriptCache::bindShared(other);
    EXPECT_NE(second, first);
    // Binding another namespace empties the former cache, so a holder of the old pointer can't go
    // on reading the previous user's windows.
    EXPECT_EQ(first->size(), 0);
    EXPECT_EQ(TranscriptCache::shared(), second);
    TranscriptCache::unbindShared();
    EXPECT_THROW(TranscriptCache::shared(), StateError);
}

TEST_F(TranscriptCacheTest, ADiskTierOfAnotherNamespaceIsRefused)
{
    const auto mine = std::make_shared<OfflineCacheStore>(ns, dir.path());
    cache.attachDisk(mine);
    try {
        // Same directory as the first store; the namespace is the only difference and is enough
        // for the refusal.
        cache.attachDisk(std::make_shared<OfflineCacheStore>(other, dir.path()));
        FAIL() << "expected ArgumentError";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), u"store"_s);
        EXPECT_EQ(e.message(),
            u"disk namespace must match transcript cache namespace "_s + ns.toString());
    }
    // The refused store did not displace the one attached before.
    EXPECT_EQ(cache.disk(), mine);
}

TEST_F(TranscriptCacheTest, AnEmptyRetainLeavesTheDiskWindowsThatWarmBringsBack)
{
    const auto disk = std::make_shared<OfflineCacheStore>(ns, dir.path());
    cache.attachDisk(disk);
    // The window has to be in memory and on disk. The save below is awaited so that the file
    // exists before memory is cleared.
    cache.put(u"d1"_s, u"a"_s, { 5, 8, "abc", {} }, u"claude"_s);
    test::await(
        awaitCacheFuture(disk->saveTranscript(u"d1"_s, u"a"_s, { 5, 8, "abc", {} }, u"claude"_s)));

    // An empty set clears memory only; the disk copy must survive for warm() to find it.
    cache.retainProjectedDevices({});
    EXPECT_EQ(cache.size(), 0);
    test::await(cache.warm(u"d1"_s, u"a"_s, u"claude"_s));
    const auto back = cache.get(u"d1"_s, u"a"_s, u"claude"_s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, "abc");
    EXPECT_EQ(back->baseOffset, 5);
    // The entry was saved without a time and comes back with the fake clock's, in whole seconds.
    EXPECT_EQ(back->savedAt, clock.nowMicros() / 1000000);
}

TEST_F(TranscriptCacheTest, WarmNeverReplacesAWindowAlreadyInMemory)
{
    const auto disk = std::make_shared<OfflineCacheStore>(ns, dir.path());
    test::await(
        awaitCacheFuture(disk->saveTranscript(u"d1"_s, u"a"_s, { 0, 3, "old", {} }, u"claude"_s)));
    // Put before the disk tier is attached, so the put can't touch the "old" copy and the two
    // really differ.
    cache.put(u"d1"_s, u"a"_s, { 0, 3, "new", {} }, u"claude"_s);
    cache.attachDisk(disk);
    test::await(cache.warm(u"d1"_s, u"a"_s, u"claude"_s));
    EXPECT_EQ(cache.get(u"d1"_s, u"a"_s, u"claude"_s)->bytes, "new");
}

TEST_F(TranscriptCacheTest, WarmDropsWhatItReadWhenTheCacheMovedOnMeanwhile)
{
    // A write held on its worker keeps the disk read of that window waiting behind it.
    std::promise<void> release;
    // Shared because the writer runs once for each file and each call has to wait on the same
    // gate; a plain future could not be copied into the writer.
    const std::shared_future<void> gate = release.get_future().share();
    OfflineCacheStore::setFileWriterForTesting([gate](const QString& path, const QByteArray& b) {
        gate.wait();
        return writeFileDirect(path, b);
    });
    const auto disk = std::make_shared<OfflineCacheStore>(ns, dir.path());
    cache.attachDisk(disk);
    // Two sessions, so that one read can meet a newer window and the other a detached disk.
    const auto written = disk->saveTranscript(u"d1"_s, u"a"_s, { 0, 3, "old", {} }, u"claude"_s);
    const auto alsoWritten
        = disk->saveTranscript(u"d1"_s, u"b"_s, { 0, 3, "old", {} }, u"claude"_s);

    // A window put while the read waits wins over the disk copy.
    auto warming = cache.warm(u"d1"_s, u"a"_s, u"claude"_s);
    cache.put(u"d1"_s, u"a"_s, { 0, 5, "newer", {} }, u"claude"_s);
    // A read that ends after the disk tier changed is dropped.
    auto detached = cache.warm(u"d1"_s, u"b"_s, u"claude"_s);
    cache.detachDisk();
    // Opened only after both changes are made. Earlier, the reads could end before the put or the
    // detach, and nothing would be dropped.
    release.set_value();
    test::await(std::move(warming));
    test::await(std::move(detached));
    OfflineCacheStore::setFileWriterForTesting({});

    EXPECT_EQ(cache.get(u"d1"_s, u"a"_s, u"claude"_s)->bytes, "newer");
    EXPECT_FALSE(cache.get(u"d1"_s, u"b"_s, u"claude"_s));
    // Each read waited behind the write of its window, so both writes must be done by now.
    EXPECT_TRUE(written.isFinished() && alsoWritten.isFinished());
}

} // namespace
} // namespace pelican
