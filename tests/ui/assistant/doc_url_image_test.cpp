/*
 * Checks how a document id becomes a picture: the id is looked up through a static resolver, the
 * address found is kept, and the bytes come through the cache of the widget's scope or straight
 * from the network. The fixture scripts the resolver's answers per id and counts lookups, while a
 * fake server counts requests, so the tests can tell a kept address from a kept picture. Lookup
 * errors, missing pictures and stalled transfers surface as the same exception type. The stall
 * test replaces real waiting with a fake clock.
 */
#include "core/completer.h"
#include "core/http_client.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/test_images.h"
#include "ui/image/doc_url_image.h"

#include <QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Each lookup takes the next scripted answer for its id. A null entry and an exhausted or absent
// list both make the lookup throw, so an id without a script fails.
struct DocUrlImageTest : ::testing::Test {
    test::FakeHttpServer server;
    QHash<QString, int> lookups;
    QHash<QString, QList<std::optional<QString>>> answers;

    void SetUp() override
    {
        DocUrlImage::setResolver([this](QString docId) -> Task<QString> {
            ++lookups[docId];
            // The reference into the hash is last used before the coroutine returns, and nothing
            // is inserted in between that could move the entry.
            QList<std::optional<QString>>& queue = answers[docId];
            const std::optional<QString> next = queue.isEmpty() ? std::nullopt : queue.takeFirst();
            if (!next)
                throw std::runtime_error("doc_resolve_failed");
            co_return *next;
        });
        server.route("GET", u"/pic.png"_s,
            test::FakeHttpReply::text(200, test::pngBytes(QSize(40, 20), QColor(0x7A, 0xA6, 0xC2)), "image/png"));
    }
    // The resolver captures the fixture, so it is removed before the fixture is destroyed.
    void TearDown() override { DocUrlImage::setResolver({}); }
};

TEST_F(DocUrlImageTest, AFailedLookupIsForgottenAndAFoundOneKept)
{
    // The first lookup fails and the second succeeds, so a remembered failure would show up as a
    // missing address below.
    answers[u"d1"_s] = { std::nullopt, server.url(u"/pic.png"_s).toString() };
    const DocUrlImage image(u"d1"_s);
    EXPECT_EQ(image.toString(), u"DocUrlImage(d1)"_s);
    EXPECT_EQ(image, defaultAssistantImageResolver(u"d1"_s));
    EXPECT_EQ(qHash(image), qHash(DocUrlImage(u"d1"_s)));

    EXPECT_EQ(test::await(image.resolveUrl()), std::nullopt);
    EXPECT_EQ(image.knownUrl(), std::nullopt);
    // Two at once share one lookup; the found address serves every later request.
    Task<std::optional<QString>> a = image.resolveUrl();
    Task<std::optional<QString>> b = DocUrlImage(u"d1"_s).resolveUrl();
    EXPECT_EQ(test::await(std::move(a)), server.url(u"/pic.png"_s).toString());
    EXPECT_EQ(test::await(std::move(b)), server.url(u"/pic.png"_s).toString());
    EXPECT_EQ(test::await(image.resolveUrl()), server.url(u"/pic.png"_s).toString());
    // One failed lookup plus one shared by a and b; the third successful call used the kept
    // address.
    EXPECT_EQ(lookups[u"d1"_s], 2);
    EXPECT_EQ(image.knownUrl(), server.url(u"/pic.png"_s).toString());
}

TEST_F(DocUrlImageTest, LoadsThroughTheScopeCacheAndFailsOn404)
{
    answers[u"ok"_s] = { server.url(u"/pic.png"_s).toString() };
    answers[u"gone"_s] = { server.url(u"/missing.png"_s).toString() };
    HttpClient client;
    NetworkImageCache cache(&client);
    QWidget host;
    new NetworkImageCacheScope(&cache, &host);

    const QImage image = test::await(DocUrlImage(u"ok"_s).load(&host));
    EXPECT_EQ(image.size(), QSize(40, 20));
    EXPECT_EQ(cache.count(), 1);
    test::await(DocUrlImage(u"ok"_s).load(&host));
    // Two loads but one request: the second was served from the cache.
    EXPECT_EQ(server.requestCount(), 1);
    DocUrlImage(u"ok"_s).evict(&host);
    EXPECT_EQ(cache.count(), 0);

    EXPECT_THROW(test::await(DocUrlImage(u"gone"_s).load(&host)), DocImageResolveException);
    // Without a scope the bytes are fetched directly.
    EXPECT_EQ(test::await(DocUrlImage(u"ok"_s).load(nullptr)).size(), QSize(40, 20));
    // This id has no scripted answer, so the resolver's runtime_error reaches the caller as the
    // image exception.
    EXPECT_THROW(test::await(DocUrlImage(u"none"_s).load(nullptr)), DocImageResolveException);
}

TEST_F(DocUrlImageTest, AStalledAnswerFailsAfterThirtySeconds)
{
    test::FakeClock clock;
    // One reply is held back entirely and the other stops after its first chunk, covering a stall
    // before and during the body.
    server.route("GET", u"/stall.png"_s, test::FakeHttpReply::text(200, "x", "image/png").held());
    server.route("GET", u"/slow.png"_s, test::FakeHttpReply::chunked({ "a", "b" }, "image/png").heldBetweenChunks());
    for (const QString& path : { u"/stall.png"_s, u"/slow.png"_s }) {
        SCOPED_TRACE(path.toStdString());
        auto done = std::make_shared<std::optional<bool>>();
        // The address and the result pointer are parameters, not captures: parameters live in the
        // coroutine frame, while captures would die with the temporary lambda at the first
        // suspension.
        [](QUrl url, std::shared_ptr<std::optional<bool>> out) -> Task<> {
            try {
                co_await DocUrlImage::fetchBytes(url);
                *out = false;
            } catch (const DocImageResolveException&) {
                *out = true;
            }
        }(server.url(path), done);
        ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
        // One second short of the limit, so the fetch must still be waiting.
        clock.advance(DocUrlImage::kFetchStallMs - 1000);
        test::drainEvents();
        EXPECT_FALSE(done->has_value());
        // The head and first chunk cross the network thread, and a loaded machine may hand them
        // over only now, re-arming the stall limit: time moves on in steps until the fetch gives
        // up, and a fetch without a limit would never end.
        qint64 moved = 0;
        ASSERT_TRUE(test::runUntil(
            [&] {
                if (done->has_value())
                    return true;
                // Moves at most four times the limit; after that the clock stands still and
                // runUntil's own timeout ends the wait.
                if (moved < 4 * DocUrlImage::kFetchStallMs) {
                    clock.advance(500);
                    moved += 500;
                }
                return false;
            },
            60000));
        // True stands for the expected exception, false for a fetch that completed.
        EXPECT_TRUE(**done);
        server.release();
    }
}

TEST_F(DocUrlImageTest, CopyRefusesAddressesWithoutAHost)
{
    EXPECT_FALSE(test::await(copyImageUrlToClipboard(u"not a url"_s)));
    EXPECT_FALSE(test::await(copyImageUrlToClipboard(u"file:///tmp/a.png"_s)));
    AssistantMessageImage image;
    image.docId = u"missing"_s;
    // The image has no local path and its id has no answer, so the failed lookup is reported as
    // false and not thrown.
    EXPECT_FALSE(test::await(copyAssistantMessageImage(image)));
}

} // namespace
} // namespace pelican
