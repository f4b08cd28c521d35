/*
 * Runs a network image cache against a fake HTTP server to pin down when it fetches, what it keeps
 * and what it drops. In the fixture tests a load goes from the client to a decoder on another
 * thread and then into the cache, and request counts or cache contents show which of these steps
 * took place. Loads start when they are called, so a test can act while one is in flight; awaiting
 * runs it to the end. The last test uses no server and looks caches up through a tree of QObjects.
 */
#include "core/errors.h"
#include "core/http_client.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "support/event_loop.h"
#include "support/fake_http_server.h"
#include "support/test_images.h"

#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace pelican {
namespace {

struct ImageCacheFixture : ::testing::Test {
    // Members are destroyed in reverse order, so the cache goes before the client it points to.
    // Keep the client declared above it.
    test::FakeHttpServer server;
    HttpClient client;
    NetworkImageCache cache { &client };

    void SetUp() override
    {
        // The route matches the path alone: /photo.png?a and /photo.png?v=2 get this reply too,
        // while the cache counts each address as a separate image.
        server.route("GET", QStringLiteral("/photo.png"),
            test::FakeHttpReply::text(200, test::pngBytes(QSize(200, 100), Qt::red), "image/png"));
    }
    QString url(const char* path) const { return server.url(QString::fromUtf8(path)).toString(); }
};

TEST_F(ImageCacheFixture, SharesLoadsKeepsNoFailuresAndEvictsOneImage)
{
    const QUrl photo(url("/photo.png"));
    // Both loads start back to back, before either is awaited, so the second has to join the
    // first. The single request counted below proves it.
    auto a = cache.load(photo, 40);
    auto b = cache.load(photo, 40);
    const QImage first = test::await(std::move(a));
    test::await(std::move(b));
    EXPECT_EQ(server.requestCount(), 1);
    // Decoded with the shorter side at 40 px, not at full size.
    EXPECT_EQ(first.size(), QSize(80, 40));
    EXPECT_TRUE(cache.cached(photo, 40).has_value());
    // Hits answer from the cache and leave the image there for the next one.
    for (int hit = 0; hit < 2; ++hit)
        EXPECT_EQ(test::await(cache.load(photo, 40)).size(), QSize(80, 40)) << "hit " << hit;
    EXPECT_EQ(server.requestCount(), 1);

    // The query is part of the key, so this is a second entry with its own fetch, and evicting the
    // plain address leaves it alone.
    test::await(cache.load(QUrl(url("/photo.png?v=2")), 40));
    EXPECT_EQ(cache.count(), 2);
    EXPECT_TRUE(cache.evict(photo));
    EXPECT_FALSE(cache.cached(photo, 40).has_value());
    EXPECT_TRUE(cache.cached(QUrl(url("/photo.png?v=2")), 40).has_value());
    test::await(cache.load(photo, 40));
    // Three requests: the shared first load, the ?v=2 address, and the reload after the eviction.
    EXPECT_EQ(server.requestCount(), 3);

    const QUrl missing(url("/missing.png"));
    // Nothing is routed here, so the load fails. A failure is not remembered: the second try goes
    // out again, which takes the count from 3 to 5.
    EXPECT_THROW(test::await(cache.load(missing)), FormatError);
    EXPECT_THROW(test::await(cache.load(missing)), FormatError);
    EXPECT_EQ(server.requestCount(), 5);
    EXPECT_FALSE(cache.cached(missing).has_value());

    server.route("GET", QStringLiteral("/broken.png"),
        test::FakeHttpReply::text(200, "not an image", "image/png"));
    // A successful reply whose body does not decode fails with the same error type, and the count
    // stays at the two good images.
    EXPECT_THROW(test::await(cache.load(QUrl(url("/broken.png")))), FormatError);
    EXPECT_EQ(cache.count(), 2);
}

TEST_F(ImageCacheFixture, LeastRecentlyUsedImageGoesWhenFull)
{
    NetworkImageCache small(&client, 2);
    const QUrl a(url("/photo.png?a")), b(url("/photo.png?b")), c(url("/photo.png?c"));
    test::await(small.load(a));
    test::await(small.load(b));
    // Being answered from the cache counts as a use. Without this hit, a would be the oldest and
    // would go instead of b when c arrives.
    test::await(small.load(a)); // a is now the most recent
    test::await(small.load(c));
    EXPECT_TRUE(small.cached(a).has_value());
    EXPECT_FALSE(small.cached(b).has_value());
    EXPECT_TRUE(small.cached(c).has_value());
}

TEST_F(ImageCacheFixture, DecodedBytesPastTheBudgetDropTheOldestButNeverTheNewest)
{
    // 200×100 at full size is 80,000 bytes: two fit in 200,000, a third pushes the oldest out.
    NetworkImageCache bounded(&client, 100, {}, 200000);
    const QUrl a(url("/photo.png?a")), b(url("/photo.png?b")), c(url("/photo.png?c"));
    test::await(bounded.load(a));
    test::await(bounded.load(b));
    EXPECT_EQ(bounded.bytes(), 160000);
    test::await(bounded.load(c));
    EXPECT_FALSE(bounded.cached(a).has_value());
    EXPECT_TRUE(bounded.cached(b).has_value());
    // The third image brings the total to 240,000, over the budget, and dropping a takes it back
    // to 160,000.
    EXPECT_EQ(bounded.bytes(), 160000);
    bounded.evict(b);
    EXPECT_EQ(bounded.bytes(), 80000);

    NetworkImageCache tiny(&client, 100, {}, 1000);
    test::await(tiny.load(a));
    EXPECT_TRUE(tiny.cached(a).has_value()) << "an image larger than the budget stays while it is the newest";
    // Loading b makes a the older image. The total is still far over 1,000, so a goes and only b
    // remains.
    test::await(tiny.load(b));
    EXPECT_EQ(tiny.count(), 1);
    tiny.clear();
    EXPECT_EQ(tiny.bytes(), 0);
}

TEST_F(ImageCacheFixture, BytesAreDecodedOnAWorkerThread)
{
    // Written on the decoding thread and read on this one, hence atomic.
    std::atomic<QThread*> decodedOn = nullptr;
    NetworkImageCache worker(&client, 8, [&](const QByteArray& bytes, int side) {
        decodedOn = QThread::currentThread();
        return NetworkImageCache::decode(bytes, side);
    });
    const QImage image = test::await(worker.load(QUrl(url("/photo.png")), 50));
    EXPECT_EQ(image.size(), QSize(100, 50));
    // Checked first because a null pointer also differs from the current thread: a decoder that
    // never ran would pass the next line.
    ASSERT_NE(decodedOn.load(), nullptr);
    EXPECT_NE(decodedOn.load(), QThread::currentThread());
}

// A load that an eviction or a clear overtook still answers its callers, but keeps nothing:
// the caller asked for the old picture to go.
TEST_F(ImageCacheFixture, LoadOvertakenByEvictionAnswersButKeepsNothing)
{
    enum class Phase { Request, Decode };
    enum class Drop { Evict, Clear };
    const struct {
        Phase phase;
        Drop drop;
    } cases[] = {
        { Phase::Request, Drop::Evict },
        { Phase::Request, Drop::Clear },
        { Phase::Decode, Drop::Evict },
    };
    for (const auto& c : cases) {
        // Labels a failure with phase and drop as two digits: Decode with Evict shows as 10.
        SCOPED_TRACE(int(c.phase) * 10 + int(c.drop));
        // One semaphore tells the test that the decoder has been entered, the other keeps it there
        // until the test lets go. Both are declared before the cache because its decoder captures
        // them by reference.
        QSemaphore decoding;
        QSemaphore mayDecode;
        const bool holdDecode = c.phase == Phase::Decode;
        NetworkImageCache images(&client, 8, [&](const QByteArray& bytes, int side) {
            if (holdDecode) {
                decoding.release();
                mayDecode.acquire();
            }
            return NetworkImageCache::decode(bytes, side);
        });
        const QUrl photo(url("/photo.png"));
        auto reply
            = test::FakeHttpReply::text(200, test::pngBytes(QSize(20, 10), Qt::blue), "image/png");
        if (c.phase == Phase::Request)
            reply.held();
        server.route("GET", QStringLiteral("/photo.png"), reply);
        // Not awaited yet, so that the drop below lands while the request is held or the decoder
        // is blocked.
        auto load = images.load(photo);
        if (c.phase == Phase::Request)
            ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
        else
            ASSERT_TRUE(test::runUntil([&] { return decoding.available() == 1; }));

        if (c.drop == Drop::Evict)
            EXPECT_FALSE(images.evict(photo)) << "nothing was cached yet";
        else
            images.clear();
        if (c.phase == Phase::Request)
            server.release();
        else
            mayDecode.release();

        EXPECT_FALSE(test::await(std::move(load)).isNull());
        EXPECT_FALSE(images.cached(photo).has_value());
        EXPECT_EQ(images.count(), 0);
        // The next load fetches afresh and is kept.
        if (c.phase == Phase::Request)
            server.release();
        else
            mayDecode.release();
        // The semaphore keeps the permit released just above, so this second decode passes its
        // acquire at once instead of waiting forever.
        test::await(images.load(photo));
        EXPECT_TRUE(images.cached(photo).has_value());
    }
}

TEST(NetworkImageCacheScopeTest, NearestScopeProvidesTheCacheAndNoneOutside)
{
    HttpClient client;
    NetworkImageCache outer(&client);
    NetworkImageCache inner(&client);
    // Declared after the caches, so the tree is torn down while the caches its scopes refer to
    // still exist.
    QObject root;
    auto* page = new QObject(&root);
    auto* view = new QObject(page);
    EXPECT_EQ(NetworkImageCacheScope::maybeOf(view), nullptr);
    new NetworkImageCacheScope(&outer, &root);
    EXPECT_EQ(NetworkImageCacheScope::maybeOf(view), &outer);
    new NetworkImageCacheScope(&inner, page);
    EXPECT_EQ(NetworkImageCacheScope::maybeOf(view), &inner);
    // The search starts at the object itself and only goes up: the scope on page, below root, is
    // not seen from here.
    EXPECT_EQ(NetworkImageCacheScope::maybeOf(&root), &outer);
}

} // namespace
} // namespace pelican
