/*
 * Tests the picture bubble of the chat, from its size to loading, retrying, tapping and
 * previewing. Bubbles are children of a host window that carries a picture cache, and the cache
 * fetches through a real HTTP client from a fake server whose replies each test sets. Tests run
 * the event loop until the bubble reaches a phase, then check its picture key, the number of
 * requests or the count of taps. The fixture must set up the cache on the host before a bubble is
 * made.
 */
#include "core/http_client.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/test_images.h"
#include "support/thread_pool_hold.h"
#include "ui/image/chat_image_bubble.h"
#include "ui/image/image_text_runner.h"
#include "ui/kit/overlays/modal_route.h"

#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace pelican {
namespace {

// Fills default inputs in place, so a bubble can be built in one expression that names only the
// fields it needs. The function runs once, before the inputs are returned.
template <typename Fn> ChatImageBubbleInputs optionsOf(Fn fn)
{
    ChatImageBubbleInputs o;
    fn(o);
    return o;
}

TEST(ChatImageBubbleSizeTest, FitsThePixelSizeIntoTheBox)
{
    struct Case {
        std::optional<int> w, h;
        QSizeF box;
        bool scaleDown;
        std::optional<QSizeF> expected;
    };
    // The scale is the smaller of box width / width and box height / height. For 4000 × 3000 that
    // is min(0.06, 0.1), giving 240 × 180. For 100 × 50 it is 2.4, giving 240 × 120, unless
    // scaleDown limits it to 1 and keeps 100 × 50. For 300 × 900 the height decides with 1/3,
    // giving 100 × 300. A zero or absent side gives no size.
    const Case cases[] = {
        { 4000, 3000, { 240, 300 }, false, QSizeF(240, 180) },
        { 4000, 3000, { 240, 300 }, true, QSizeF(240, 180) },
        { 100, 50, { 240, 300 }, false, QSizeF(240, 120) },
        { 100, 50, { 240, 300 }, true, QSizeF(100, 50) },
        { 300, 900, { 240, 300 }, false, QSizeF(100, 300) },
        { 0, 50, { 240, 300 }, false, std::nullopt },
        { 100, std::nullopt, { 240, 300 }, false, std::nullopt },
    };
    for (const auto& c : cases) {
        const auto got = chatImageBubbleSize(c.w, c.h, c.box, c.scaleDown);
        // Stops the test on a mismatch, so inside the branch below the expected size is known to
        // be present.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.w.value_or(-1);
        if (got) {
            EXPECT_NEAR(got->width(), c.expected->width(), 0.01);
            EXPECT_NEAR(got->height(), c.expected->height(), 0.01);
        }
    }
    // An absent pixel size lays the bubble out in its whole box.
    ChatImageBubble unknown(optionsOf([&](ChatImageBubbleInputs& o) { o.url = QStringLiteral("http://127.0.0.1:1/x.png"); o.pixelWidth = 0; o.pixelHeight = 40; }));
    EXPECT_EQ(unknown.size(), QSize(240, 300));
}

// The host is declared last and so destroyed first: the bubbles under it go while the cache, the
// client and the server still exist.
struct BubbleFixture : ::testing::Test {
    test::FakeHttpServer server;
    HttpClient client;
    NetworkImageCache cache { &client };
    QWidget host;

    void SetUp() override
    {
        new NetworkImageCacheScope(&cache, &host);
        host.resize(400, 400);
        // Lets show() make the widgets visible to Qt, with layout and events, without putting a
        // window on the screen.
        host.setAttribute(Qt::WA_DontShowOnScreen);
    }
    QString url(const char* path) const { return server.url(QString::fromUtf8(path)).toString(); }
};

TEST_F(BubbleFixture, RetryAfterAFailedLoadDropsTheCachedImageAndLoadsUnderANewKey)
{
    const auto png = test::FakeHttpReply::text(200, test::pngBytes(QSize(80, 40), Qt::blue), "image/png");
    // The replies are used up in order, one for each request: three failures and then the picture.
    // A request that is repeated unasked would shift the sequence and break the count of 4.
    server.routeSequence("GET", QStringLiteral("/a.png"),
        { test::FakeHttpReply::text(500, "down"), test::FakeHttpReply::text(503, "down"),
            test::FakeHttpReply::text(500, "down"), png });
    auto* bubble = new ChatImageBubble(optionsOf([&](ChatImageBubbleInputs& o) { o.url = url("/a.png"); o.pixelWidth = 80; o.pixelHeight = 40; o.retryKey = QStringLiteral("room-image-retry:d1"); }),
        &host);
    host.show();
    // The key is the address with the number of retries after the hash sign, so it starts at 0 and
    // each retry gives a key not used before.
    EXPECT_EQ(bubble->pictureKey(), url("/a.png") + QStringLiteral("#0"));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(test::runUntil([&] { return bubble->phase() == ChatImageBubble::Phase::Failed; })) << i;
        // Looked up anew in each pass, since the button belongs to the failed state and is gone
        // once the picture has loaded.
        auto* face = host.findChild<QAbstractButton*>(QStringLiteral("room-image-retry:d1"));
        ASSERT_NE(face, nullptr);
        QTest::mouseClick(face, Qt::LeftButton);
        EXPECT_EQ(bubble->pictureKey(), url("/a.png") + QStringLiteral("#%1").arg(i));
    }
    ASSERT_TRUE(test::runUntil([&] { return bubble->phase() == ChatImageBubble::Phase::Ready; }));
    // The first load and three retries.
    EXPECT_EQ(server.requestCount(), 4);
    EXPECT_EQ(bubble->retryButton(), nullptr);
    // The bubble has already let go of its button, but the object itself may last until pending
    // events have run.
    test::drainEvents();
    EXPECT_EQ(host.findChild<QAbstractButton*>(QStringLiteral("room-image-retry:d1")), nullptr);
    // A retry of a loaded image evicts it, so the server is asked again.
    bubble->retry();
    // The request count is part of the condition because the phase alone could still be Ready from
    // the earlier load.
    ASSERT_TRUE(test::runUntil([&] { return bubble->phase() == ChatImageBubble::Phase::Ready && server.requestCount() == 5; }));
}

TEST_F(BubbleFixture, AssetsAndFilesWinOverTheUrlAndTapsFollowTheInputs)
{
    server.route("GET", QStringLiteral("/b.png"), test::FakeHttpReply::text(200, test::pngBytes(QSize(8, 8), Qt::red), "image/png"));
    // Load the remote image once so the cache holds it.
    test::await(cache.load(QUrl(url("/b.png"))));
    ASSERT_EQ(cache.count(), 1);

    int taps = 0;
    // Has both an address and an asset: the asset supplies the picture, while the address is what
    // makes the tap count later.
    auto* asset = new ChatImageBubble(optionsOf([&](ChatImageBubbleInputs& o) { o.url = url("/b.png"); o.onTap = [&] { ++taps; }; o.assetPath = QStringLiteral("assets/stickers/pelican/doge-v1.png"); }),
        &host);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("local.png"));
    ASSERT_TRUE(test::pngBytes(QSize(10, 10), Qt::green).size() > 0);
    QImage(10, 10, QImage::Format_ARGB32).save(file);
    auto* local = new ChatImageBubble(optionsOf([&](ChatImageBubbleInputs& o) { o.onTap = [&] { ++taps; }; o.filePath = file; }), &host);
    auto* passive = new ChatImageBubble(optionsOf([&](ChatImageBubbleInputs& o) { o.url = url("/b.png"); o.interactive = false; o.onTap = [&] { ++taps; }; }), &host);
    host.show();
    EXPECT_TRUE(asset->pictureKey().startsWith(QStringLiteral("asset:assets/stickers/pelican/doge-v1.png#")));
    EXPECT_TRUE(local->pictureKey().startsWith(QStringLiteral("file:")));
    asset->retry();
    EXPECT_EQ(cache.count(), 1) << "an asset's retry drops no cached remote image";
    // The retry still moves the number in the key on, even though nothing is dropped from the
    // cache.
    EXPECT_TRUE(asset->pictureKey().endsWith(QStringLiteral("#1")));

    QTest::mouseClick(asset, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    QTest::mouseClick(local, Qt::LeftButton); // no URL: the tap does nothing
    QTest::mouseClick(passive, Qt::LeftButton); // not interactive
    EXPECT_EQ(taps, 1);
}

TEST_F(BubbleFixture, ALocalPhotoIsDecodedOnAWorkerAtTheDrawnSize)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("large.png"));
    ASSERT_TRUE(QImage::fromData(test::pngBytes(QSize(1200, 800), Qt::green)).save(file));
    // The pixel size is given up front, so the bubble can be laid out before the file has been
    // read.
    auto* local = new ChatImageBubble(optionsOf([&](ChatImageBubbleInputs& o) {
        o.filePath = file;
        o.pixelWidth = 1200;
        o.pixelHeight = 800;
    }), &host);
    {
        // Keeps the thread pool from doing the decoding for now. If the file were decoded on the
        // UI thread, the bubble would be Ready after the events are drained, despite the hold.
        test::ThreadPoolHold hold;
        host.show();
        test::drainEvents();
        EXPECT_EQ(local->phase(), ChatImageBubble::Phase::Loading) << "not decoded on the UI thread";
        hold.release();
        ASSERT_TRUE(test::runUntil([&] { return local->phase() == ChatImageBubble::Phase::Ready; }));
    }
    // The grabbed image is in device pixels, so the logical centre is multiplied by the pixel
    // ratio before the colour is read.
    EXPECT_EQ(local->grab().toImage().pixelColor(local->rect().center() * local->devicePixelRatioF()), QColor(Qt::green));
}

TEST_F(BubbleFixture, BusyBubbleStillTakesTaps)
{
    int taps = 0;
    server.route("GET", QStringLiteral("/c.png"), test::FakeHttpReply::text(200, test::pngBytes(QSize(8, 8), Qt::red), "image/png"));
    auto* busy = new ChatImageBubble(optionsOf([&](ChatImageBubbleInputs& o) { o.url = url("/c.png"); o.onTap = [&] { ++taps; }; o.busy = true; }), &host);
    host.show();
    // Sent without waiting for the picture, so the tap must count whatever the load has reached.
    QTest::mouseClick(busy, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
}

TEST_F(BubbleFixture, ATapPreviewsThePictureAndItsTextIsReadByTheWindowsRunner)
{
    // Room bubbles and the image documents of answers open their pictures this way.
    server.route("GET", QStringLiteral("/d.png"), test::FakeHttpReply::text(200, test::pngBytes(QSize(60, 40), Qt::white), "image/png"));
    // Set on the host before the tap, so the preview opened from the bubble finds this runner.
    test::ImageTextRunner runner(&host);
    // No onTap is given here, so the tap falls to the bubble's own action, which opens the
    // preview.
    auto* bubble = new ChatImageBubble(optionsOf([&](ChatImageBubbleInputs& o) { o.url = url("/d.png"); }), &host);
    host.show();
    ASSERT_TRUE(test::runUntil([&] { return bubble->phase() == ChatImageBubble::Phase::Ready; }));
    QTest::mouseClick(bubble, Qt::LeftButton);
    EXPECT_EQ(runner.readShownPreview(), runner.text());
    // Closes the preview, so that it is not left open when the fixture is torn down.
    ModalRoute::of(runner.awaitPreview())->dismiss();
}

} // namespace
} // namespace pelican
