/*
 * Tests the image preview from its parts up to whole dialogs. The first tests call the zoom,
 * layout, glyph and swipe helpers directly with worked numbers. The rest open previews on a real
 * host widget through spawned coroutines, turn the event loop with test::runUntil until a widget
 * or phase appears, and then press buttons or keys. The fixtures share one host window with an
 * image text runner, and the network fixture adds a fake server and an image cache found through a
 * scope widget. Widgets are looked up by object name, so those names are part of what the tests
 * hold fixed.
 */
#include "core/http_client.h"
#include "core/spawn.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "media/files/clipboard_access.h"
#include "media/files/clipboard_images.h"
#include "media/files/image_text_recognition.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_channel_host.h"
#include "support/fake_http_server.h"
#include "support/gallery.h"
#include "ui/image/image_text_runner.h"
#include "support/test_images.h"
#include "support/thread_pool_hold.h"
#include "ui/image/image_preview_dialog.h"
#include "ui/image/image_text_panel.h"
#include "ui/image/network_image_preview.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/style/target_platform.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Walks the scale up to its ceiling of 6 and back to its floor of 1. An empty result from zoomBy
// means the view is already at the limit, so callers keep the view they have.
TEST(ImagePreviewZoomTest, StepsClampAndKeepTheCentre)
{
    const QPointF centre(200, 150);
    QTransform view;
    // Powers of 1.35, the last one clamped: 4.4840334375 * 1.35 is about 6.05, which is cut to 6.
    // A clamped step still counts as a change, so zoomBy returns a transform for it.
    const qreal expected[] = { 1.35, 1.8225, 2.460375, 3.32150625, 4.4840334375, 6 };
    for (qreal scale : expected) {
        const auto next = ImagePreviewZoom::zoomBy(view, centre, ImagePreviewZoom::kStep);
        ASSERT_TRUE(next);
        view = *next;
        EXPECT_NEAR(ImagePreviewZoom::scaleOf(view), scale, 1e-9);
        // The anchor must map to itself after each step, or the picture would drift away from the
        // point being zoomed.
        EXPECT_NEAR(view.map(centre).x(), centre.x(), 1e-9);
        EXPECT_NEAR(view.map(centre).y(), centre.y(), 1e-9);
    }
    EXPECT_FALSE(ImagePreviewZoom::zoomBy(view, centre, ImagePreviewZoom::kStep));
    // Ten steps are more than enough: 6 / 1.35^5 is about 1.34 and the sixth step would give 0.99,
    // which clamps to 1. The other four return nothing, and value_or keeps the view.
    for (int i = 0; i < 10; ++i)
        view = ImagePreviewZoom::zoomBy(view, centre, 1 / ImagePreviewZoom::kStep).value_or(view);
    EXPECT_DOUBLE_EQ(ImagePreviewZoom::scaleOf(view), 1);
    EXPECT_FALSE(ImagePreviewZoom::zoomBy(view, centre, 1 / ImagePreviewZoom::kStep));

    // A double tap at scale 1 zooms to 2, and a second one returns the exact identity rather than
    // a scale of 1 with a leftover offset.
    const QTransform doubled = ImagePreviewZoom::toggleDoubleTap(QTransform(), centre);
    EXPECT_DOUBLE_EQ(ImagePreviewZoom::scaleOf(doubled), 2);
    EXPECT_TRUE(ImagePreviewZoom::toggleDoubleTap(doubled, centre).isIdentity());
}

TEST(ImagePreviewLayoutTest, WideAndNarrowScreensWithThePanel)
{
    // 900 wide: the panel takes 340 at the right and "下一张" moves left of it.
    const auto wide = ImagePreviewLayout::compute(QSize(900, 700), false, true, true, true, true);
    // The 340 pixel panel plus 20 pixels to the window edge makes the side of 360, so the panel
    // starts at 900 - 360 = 540. The stage keeps 40 pixels clear at the left and 360 + 40 = 400 at
    // the right.
    EXPECT_FALSE(wide.compact);
    EXPECT_EQ(wide.side, 360);
    EXPECT_EQ(wide.textPanel, QRect(540, 64, 340, 700 - 64 - 86));
    EXPECT_EQ(wide.stage, QRect(40, 48, 900 - 40 - 400, 700 - 48 - 86));
    // QRect::right() is left + width - 1, hence the extra 1: the button's last pixel is column
    // 527.
    EXPECT_EQ(wide.next.right(), 900 - 12 - 360 - 1);
    // Half the height minus half of a 48 pixel button centres the arrow vertically: 700 / 2 - 24 =
    // 326.
    EXPECT_EQ(wide.previous.topLeft(), QPoint(12, 350 - 24));
    // 800 wide: the panel lies over the image and the buttons go to the top row.
    const auto narrow = ImagePreviewLayout::compute(QSize(800, 700), false, true, true, true, true);
    // A side of 0 means no width is set aside for the panel, even though it is open. It spans the
    // window with 20 pixels left at either edge, 800 - 40 = 760.
    EXPECT_EQ(narrow.side, 0);
    EXPECT_EQ(narrow.textPanel, QRect(20, 64, 760, 700 - 64 - 86));
    EXPECT_EQ(narrow.previous.topLeft(), QPoint(12, 12));
    EXPECT_EQ(narrow.next.topLeft(), QPoint(800 - 64 - 48, 12));
    // Compact screens use the small insets; without a counter there are no arrows; none on phones.
    const auto compact = ImagePreviewLayout::compute(QSize(390, 800), false, false, false, true, true);
    EXPECT_TRUE(compact.compact);
    EXPECT_EQ(compact.stage, QRect(12, 48, 390 - 24, 800 - 48 - 80));
    EXPECT_TRUE(compact.previous.isEmpty());
    // The second argument marks a phone. The counter label still gets a place there although the
    // arrows do not, since a swipe does their work.
    const auto phone = ImagePreviewLayout::compute(QSize(390, 800), true, false, true, true, true);
    EXPECT_TRUE(phone.next.isEmpty());
    EXPECT_FALSE(phone.counter.isEmpty());
}

// Pins each glyph's outline to its bounding box at the default size, then checks that the shape
// scales.
TEST(PreviewToolbarGlyphTest, StrokesLieOnTheGridAndScale)
{
    // Each box is written as its top left and bottom right corners, so the expected width is the
    // difference: the zoom glyphs span 21 - 2.5 = 18.5.
    const struct {
        PreviewToolbarGlyphKind kind;
        QRectF bounds;
    } cases[] = {
        { PreviewToolbarGlyphKind::ZoomOut, QRectF(QPointF(2.5, 2.5), QPointF(21, 21)) },
        { PreviewToolbarGlyphKind::ZoomIn, QRectF(QPointF(2.5, 2.5), QPointF(21, 21)) },
        { PreviewToolbarGlyphKind::Rotate, QRectF(QPointF(3.5, 3), QPointF(20.5, 20.5)) },
        { PreviewToolbarGlyphKind::Download, QRectF(QPointF(4, 2.5), QPointF(21, 21)) },
    };
    for (const auto& c : cases) {
        // The tolerance of 0.05 absorbs the rounding of curves. The kind is streamed as a number
        // so that a failure names the glyph.
        const QRectF b = previewToolbarGlyphPath(c.kind).boundingRect();
        EXPECT_NEAR(b.left(), c.bounds.left(), 0.05) << int(c.kind);
        EXPECT_NEAR(b.top(), c.bounds.top(), 0.05) << int(c.kind);
        EXPECT_NEAR(b.right(), c.bounds.right(), 0.05) << int(c.kind);
        EXPECT_NEAR(b.bottom(), c.bounds.bottom(), 0.05) << int(c.kind);
        // A size of 50 must give twice the width of the default size, which shows that the path is
        // scaled and not drawn with fixed coordinates.
        const QRectF doubled = previewToolbarGlyphPath(c.kind, 50).boundingRect();
        EXPECT_NEAR(doubled.width(), b.width() * 2, 0.05);
    }
    // The plus bar tells zoom in from zoom out (on the strokes, not the lens's inside).
    const auto strokes = [](PreviewToolbarGlyphKind kind) {
        // QPainterPath::intersects treats a closed shape as filled, so the lens would hit the
        // probe in both glyphs. Stroking the path with a 0.1 wide pen leaves just the thin lines
        // to test.
        QPainterPathStroker stroker;
        stroker.setWidth(0.1);
        return stroker.createStroke(previewToolbarGlyphPath(kind));
    };
    // The probe covers x 9.3 to 9.7 and y 6.6 to 7.6, where the upright bar of the plus runs and
    // the minus has nothing.
    EXPECT_TRUE(strokes(PreviewToolbarGlyphKind::ZoomIn).intersects(QRectF(9.3, 6.6, 0.4, 1)));
    EXPECT_FALSE(strokes(PreviewToolbarGlyphKind::ZoomOut).intersects(QRectF(9.3, 6.6, 0.4, 1)));
}

// Feeds one start, one move and one end per case. A swipe counts when it is long enough, mostly
// horizontal, made with one finger, and neither begins zoomed nor zooms on the way.
TEST(PreviewSwipeTest, OneFingerHorizontalSwipesOnly)
{
    // The first two rows are the accepted swipes: right means previous, left means next. Each
    // later row breaks one condition: 40 is too short, 45 down on 60 across is too steep, then
    // come a start scale of 1.2, two pointers, and a gesture scale of 1.05.
    const struct {
        QPointF move;
        int pointers;
        qreal startScale;
        qreal gestureScale;
        PreviewSwipe::Outcome outcome;
    } cases[] = {
        { { 60, 30 }, 1, 1, 1, PreviewSwipe::Outcome::Previous },
        { { -60, 30 }, 1, 1, 1, PreviewSwipe::Outcome::Next },
        { { 40, 0 }, 1, 1, 1, PreviewSwipe::Outcome::None },
        { { 60, 45 }, 1, 1, 1, PreviewSwipe::Outcome::None },
        { { 60, 0 }, 1, 1.2, 1, PreviewSwipe::Outcome::None },
        { { 60, 0 }, 2, 1, 1, PreviewSwipe::Outcome::None },
        { { 60, 0 }, 1, 1, 1.05, PreviewSwipe::Outcome::None },
    };
    for (const auto& c : cases) {
        PreviewSwipe swipe;
        swipe.start(QPointF(100, 100), c.pointers, c.startScale);
        swipe.update(QPointF(100, 100) + c.move, c.pointers, c.gestureScale);
        EXPECT_EQ(swipe.end(), c.outcome) << c.move.x() << " " << c.pointers;
        // A second end without a new start must yield None, or one swipe could move two pictures.
        EXPECT_EQ(swipe.end(), PreviewSwipe::Outcome::None); // the origin is forgotten
    }
}

// Holds the window that previews open in. The runner is built on host, so host has to be declared
// first: members are constructed in declaration order and destroyed in reverse.
struct PreviewFixture : ::testing::Test {
    QWidget host;
    test::ImageTextRunner runner { &host };

    void open(QSize size = QSize(900, 700))
    {
        host.resize(size);
        host.show();
    }
    // Returns null while no preview is in the host, which is what the waiting loops poll for.
    // Previews opened in another window are not found here.
    ImagePreviewDialog* dialog() const { return host.findChild<ImagePreviewDialog*>(); }
    // The key is the button's object name. Null means the button does not exist, which is
    // different from a button that exists but is hidden.
    QAbstractButton* button(const char* key) const
    {
        return host.findChild<QAbstractButton*>(QString::fromUtf8(key));
    }
};

// Drives one preview of raw bytes from opening to Escape. The steps build on each other: each part
// leaves the view in the state the next one expects.
TEST_F(PreviewFixture, ToolbarZoomDoubleClickRotationAndEscape)
{
    open();
    bool closed = false;
    // The pointers are passed as parameters because a coroutine copies its parameters into its
    // frame. The flag is set after the awaited preview has ended, so it reports closing and not
    // opening.
    auto run = [](QWidget* h, bool* done) -> Task<> {
        co_await showImagePreview(h, test::pngBytes(QSize(300, 200), Qt::blue));
        *done = true;
    };
    spawn(run(&host, &closed));
    ASSERT_TRUE(test::runUntil([&] { return dialog() != nullptr; }));
    auto* d = dialog();
    EXPECT_EQ(d->size(), host.size());
    EXPECT_EQ(ModalRoute::of(d)->barrierColor()->alphaF(), ImagePreviewDialog::barrierColor().alphaF());
    for (const char* key : { "image-preview-zoom-out", "image-preview-zoom-in", "image-preview-rotate",
             "image-preview-extract-text", "image-preview-close" })
        EXPECT_NE(button(key), nullptr) << key;
    // Plain bytes come with no save action and no counter label, so neither widget is created.
    EXPECT_EQ(button("image-preview-save"), nullptr);
    EXPECT_EQ(button("image-preview-zoom-in")->toolTip(), u"放大"_s);
    EXPECT_EQ(host.findChild<QLabel*>(u"image-preview-counter"_s), nullptr);

    for (qreal scale : { 1.35, 1.8225 }) {
        button("image-preview-zoom-in")->click();
        EXPECT_NEAR(d->scale(), scale, 1e-9);
    }
    // The scale is 1.8225 here, and four more clicks reach 6. The remaining six must leave it
    // there.
    for (int i = 0; i < 10; ++i)
        button("image-preview-zoom-in")->click();
    EXPECT_DOUBLE_EQ(d->scale(), 6);
    for (int i = 0; i < 10; ++i)
        button("image-preview-zoom-out")->click();
    EXPECT_DOUBLE_EQ(d->scale(), 1);

    // The image's centre is the point to tap, and the second tap must undo the first completely.
    const QPoint stageCentre = d->image()->geometry().center();
    QTest::mouseDClick(d, Qt::LeftButton, {}, stageCentre);
    EXPECT_DOUBLE_EQ(d->scale(), 2);
    QTest::mouseDClick(d, Qt::LeftButton, {}, stageCentre);
    EXPECT_TRUE(d->view().isIdentity());

    button("image-preview-extract-text")->click();
    EXPECT_TRUE(d->isTextPanelOpen());
    EXPECT_EQ(d->textPanel()->geometry().width(), 340);
    // Zooms first, with the panel already open, so that the first turn has both a zoom and a panel
    // to reset.
    button("image-preview-zoom-in")->click();
    for (int turn = 1; turn <= 4; ++turn) {
        button("image-preview-rotate")->click();
        // Four quarter turns wrap to 0: turn % 4 gives 1, 2, 3, 0.
        EXPECT_EQ(d->quarterTurns(), turn % 4);
        EXPECT_FALSE(d->isTextPanelOpen());
        EXPECT_TRUE(d->view().isIdentity());
    }

    // Without a counter the arrows do nothing; Escape closes through the route.
    QTest::keyClick(d, Qt::Key_Right);
    EXPECT_TRUE(d->view().isIdentity());
    QTest::keyClick(d, Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return closed; }));
}

/// Keeps what the copy hands over.
class RecordingClipboard final : public ImClipboard {
public:
    QByteArray imageBytes() override { return {}; }
    QStringList filePaths() override { return {}; }
    // Receiving encoded bytes here would mean that the receiver still has to decode them, so this
    // path fails the test. The copy is expected to hand over a decoded image.
    void setImageBytes(const QByteArray&) override { ADD_FAILURE() << "decoded on the caller's thread"; }
    void setDecodedImage(const QImage& image, const QByteArray&) override { size = image.size(); }
    QSize size;
};

// Runs opening, copying, reading and writing in turn, each under its own hold on the worker pool.
// The pattern repeats: start the step, see the loop turn, see no result yet, release the workers,
// then wait for the result.
TEST_F(PreviewFixture, OpeningCopyingAndPastingA24MegapixelPictureLeaveTheEventLoopTurning)
{
    // While the workers are held, each step returns at once and a probe posted to the event
    // loop runs; the step finishes only once the workers may run.
    const QSize big(6000, 4000);
    const QByteArray png = test::pngBytes(big, Qt::darkGreen);
    test::TempDir dir;
    const QString path = dir.writeFile(u"big.png"_s, png);
    open();
    // Posts a zero timer and waits for it to fire. This succeeds only if the step just started has
    // given control back to the event loop.
    const auto loopTurns = [] {
        bool turned = false;
        QTimer::singleShot(0, [&] { turned = true; });
        return test::runUntil([&] { return turned; });
    };

    {
        // The scope ends the hold before the next step takes its own. Waiting for the decode
        // before release() would run into the timeout, since no worker could do it.
        test::ThreadPoolHold hold;
        spawn(showImagePreviewFile(&host, path));
        EXPECT_TRUE(loopTurns());
        // Open at once while the picture decodes, so a second press lands on the preview.
        ASSERT_NE(dialog(), nullptr);
        auto* loading = static_cast<StaticPreviewImage*>(dialog()->image());
        EXPECT_TRUE(loading->isLoading()) << "not decoded on the UI thread";
        EXPECT_NE(loading->findChild<QWidget*>(u"image-preview-loading"_s), nullptr);
        // childAt returns null when no child lies at the point, so the first check guards the
        // lookup of the route.
        QWidget* underPress = host.childAt(host.rect().center());
        EXPECT_NE(underPress, nullptr);
        EXPECT_NE(ModalRoute::of(underPress), nullptr) << "a second press finds the preview open";
        // Painting does not queue behind that work: Qt splits a large fill over a pool of its own
        // and waits for it here, which never ended while the app's work held that pool.
        QImage canvas(big, QImage::Format_ARGB32_Premultiplied);
        QPainter(&canvas).fillRect(canvas.rect(), QColor(0, 0, 0, 100));
        hold.release();
        ASSERT_TRUE(test::runUntil([&] { return !static_cast<StaticPreviewImage*>(dialog()->image())->isLoading(); }));
        EXPECT_FALSE(static_cast<StaticPreviewImage*>(dialog()->image())->isError());
        EXPECT_EQ(host.findChildren<ImagePreviewDialog*>().size(), 1);
    }

    RecordingClipboard clipboard;
    // Empty means still running, while false would mean that the copy ended in failure. Both this
    // and the clipboard are declared outside the block because the coroutine writes to them
    // through pointers.
    std::optional<bool> copied;
    {
        test::ThreadPoolHold hold;
        auto copy = [](RecordingClipboard* board, QString file, std::optional<bool>* out) -> Task<> {
            auto copying = copyImageFileToClipboard(*board, file);
            *out = co_await std::move(copying);
        };
        spawn(copy(&clipboard, path, &copied));
        EXPECT_TRUE(loopTurns());
        EXPECT_FALSE(copied) << "not read or decoded on the UI thread";
        hold.release();
        ASSERT_TRUE(test::runUntil([&] { return copied.has_value(); }));
    }
    EXPECT_EQ(copied, true);
    EXPECT_EQ(clipboard.size, big);

    // Pasting a screenshot the clipboard holds only decoded: encoded, then written, on workers.
    QImage shot(big, QImage::Format_RGB32);
    shot.fill(Qt::darkGreen);
    QGuiApplication::clipboard()->setImage(shot);
    // Drops the test's own handle on the pixels: 6000 * 4000 * 4 bytes is 96 MB.
    shot = QImage();
    QtImClipboard system;
    std::optional<QByteArray> read;
    {
        test::ThreadPoolHold hold;
        auto reading = [](QtImClipboard* board, std::optional<QByteArray>* out) -> Task<> {
            auto bytes = board->readImageBytes();
            *out = co_await std::move(bytes);
        };
        spawn(reading(&system, &read));
        EXPECT_TRUE(loopTurns());
        EXPECT_FALSE(read) << "not encoded on the UI thread";
        hold.release();
        ASSERT_TRUE(test::runUntil([&] { return read.has_value(); }));
    }
    // The system clipboard is shared by the whole process, so the picture is taken off it once it
    // has been read.
    QGuiApplication::clipboard()->clear();
    // QImageReader takes the size from the encoded data without decoding all the pixels.
    // Dereferencing read is allowed because the assertion above has shown that it holds a value.
    QBuffer encoded(&*read);
    EXPECT_EQ(QImageReader(&encoded).size(), big);
    // The outer optional tells whether the write has finished, and the inner one whether it
    // produced a file.
    std::optional<std::optional<LocalFile>> pasted;
    {
        test::ThreadPoolHold hold;
        auto paste = [](QByteArray bytes, std::optional<std::optional<LocalFile>>* out) -> Task<> {
            auto writing = writeImClipboardImageBytesOnWorker(std::move(bytes));
            *out = co_await std::move(writing);
        };
        // Passes a copy of the bytes, because the original is compared with the file's content
        // below.
        spawn(paste(*read, &pasted));
        EXPECT_TRUE(loopTurns());
        EXPECT_FALSE(pasted) << "not written on the UI thread";
        hold.release();
        ASSERT_TRUE(test::runUntil([&] { return pasted.has_value(); }));
    }
    ASSERT_TRUE(pasted->has_value());
    QFile written((*pasted)->path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), *read);
    written.close();
    // The writer was given only bytes and no directory, so the temporary directory above does not
    // cover this file and the test removes it itself.
    written.remove();
}

// Loading must end for bytes that are no picture too, with the error flag set, and the text panel
// and the close button must still work in that state.
TEST_F(PreviewFixture, NarrowWindowPanelCoversTheImageAndAnUndecodableImageShowsTheError)
{
    open(QSize(800, 700));
    spawn(showImagePreview(&host, QByteArrayLiteral("not an image")));
    ASSERT_TRUE(test::runUntil(
        [&] { return dialog() && !static_cast<StaticPreviewImage*>(dialog()->image())->isLoading(); }));
    auto* d = dialog();
    EXPECT_TRUE(static_cast<StaticPreviewImage*>(d->image())->isError());
    button("image-preview-extract-text")->click();
    // The same rectangle as in the layout test for 800 by 700, this time measured on the live
    // panel.
    EXPECT_EQ(d->textPanel()->geometry(), QRect(20, 64, 760, 700 - 64 - 86));
    button("image-preview-close")->click();
    ASSERT_TRUE(test::runUntil([&] {
        // Processing events does not by itself deliver deleteLater requests made at the same loop
        // level, so they are sent explicitly. Without this the closed dialog could stay findable
        // until the timeout.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog() == nullptr;
    }));
}

// Uses the same counters for a desktop window and a phone window, so the expected values carry on
// from one half to the other.
TEST_F(PreviewFixture, ArrowsWithACounterAndThePhoneSwipe)
{
    open();
    int previous = 0;
    int next = 0;
    // The callbacks refer to the two local counters, so they may run only while this test is on
    // the stack. Each dialog takes a fresh spec.
    auto makeSpec = [&] {
        ImagePreviewSpec spec;
        spec.counterLabel = u"2 / 3"_s;
        spec.onPrevious = [&] { ++previous; };
        spec.onNext = [&] { ++next; };
        return spec;
    };
    auto* d = new ImagePreviewDialog(new StaticPreviewImage(QImage()), makeSpec());
    spawn(showImagePreviewDialog(&host, d));
    ASSERT_TRUE(test::runUntil([&] { return d->isVisible(); }));
    EXPECT_EQ(host.findChild<QLabel*>(u"image-preview-counter"_s)->text(), u"2 / 3"_s);
    QTest::keyClick(d, Qt::Key_Left);
    QTest::keyClick(d, Qt::Key_Right);
    QTest::keyClick(d, Qt::Key_Right);
    // One Left and two Right presses give 1 and 2, and the button click then makes previous 2.
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(next, 2);
    button("image-preview-previous")->click();
    EXPECT_EQ(previous, 2);
    ModalRoute::of(d)->dismiss();

    // On a phone there are no arrow buttons; a one-finger swipe moves instead.
    QWidget phone;
    // The platform is set on the window before the dialog is built, so the dialog is under it from
    // the start.
    new TargetPlatformScope(TargetPlatform::Android, &phone);
    phone.resize(390, 800);
    phone.show();
    auto* p = new ImagePreviewDialog(new StaticPreviewImage(QImage()), makeSpec());
    spawn(showImagePreviewDialog(&phone, p));
    ASSERT_TRUE(test::runUntil([&] { return p->isVisible(); }));
    // The arrow still exists as a widget on a phone but is not shown, hence the visibility check
    // in place of a null check.
    EXPECT_FALSE(phone.findChild<QAbstractButton*>(u"image-preview-next"_s)->isVisible());
    const QPoint c = p->image()->geometry().center();
    // The left mouse button plays the single finger. A move of (-60, 30) counts as Next and raises
    // next from 2 to 3, while (40, 0) is too short and leaves previous at 2.
    QTest::mousePress(p, Qt::LeftButton, {}, c);
    QTest::mouseMove(p, c + QPoint(-60, 30));
    QTest::mouseRelease(p, Qt::LeftButton, {}, c + QPoint(-60, 30));
    EXPECT_EQ(next, 3);
    QTest::mousePress(p, Qt::LeftButton, {}, c);
    QTest::mouseMove(p, c + QPoint(40, 0));
    QTest::mouseRelease(p, Qt::LeftButton, {}, c + QPoint(40, 0));
    EXPECT_EQ(previous, 2);
    ModalRoute::of(p)->dismiss();
}

// Runs the menu twice, with a copy that succeeds and one that fails, and checks that each outcome
// gets its own message.
TEST_F(PreviewFixture, CopyMenuTellsTheOutcome)
{
    open();
    for (bool ok : { true, false }) {
        spawn(showImageCopyMenu(&host, host.mapToGlobal(QPoint(100, 100)), [ok]() -> Task<bool> { co_return ok; }));
        QMenu* menu = nullptr;
        ASSERT_TRUE(test::runUntil([&] { return (menu = host.findChild<QMenu*>(u"image-copy-menu"_s)) != nullptr; }));
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text(), u"复制"_s);
        menu->actions()[0]->trigger();
        // Triggering an action from code does not close the menu that holds it, so the test closes
        // it.
        menu->close();
        auto* bars = SnackBarHost::of(&host)->controller();
        const QString want = ok ? u"已复制"_s : u"复制图片失败，请重试"_s;
        ASSERT_TRUE(test::runUntil([&] { return bars->current() && bars->current()->text == want; }));
        // Clears the bar and waits for the menu to go, so that the second pass cannot pick up the
        // first pass's widgets.
        bars->removeAll();
        ASSERT_TRUE(test::runUntil([&] { return host.findChild<QMenu*>(u"image-copy-menu"_s) == nullptr; }));
    }
}

// Adds a local server and a cache to the preview window. The client is declared before the cache
// because the cache takes its address.
struct NetworkFixture : PreviewFixture {
    test::FakeHttpServer server;
    HttpClient client;
    NetworkImageCache cache { &client };

    // The scope has to be in the host before a network preview opens there, as the preview gets
    // its cache through its window.
    void SetUp() override { new NetworkImageCacheScope(&cache, &host); }
    QString url(const char* path) const { return server.url(QString::fromUtf8(path)).toString(); }
    NetworkPreviewImage* image() const { return host.findChild<NetworkPreviewImage*>(); }
};

// The server answers 500, 500 and then the picture, so two presses of retry are needed to reach
// Ready.
TEST_F(NetworkFixture, UrlPreviewFailsTwiceThenReloadsUnderANewAttempt)
{
    const auto png = test::FakeHttpReply::text(200, test::pngBytes(QSize(320, 240), Qt::darkGreen), "image/png");
    server.routeSequence("GET", u"/photo.png"_s,
        { test::FakeHttpReply::text(500, "no"), test::FakeHttpReply::text(500, "no"), png });
    open();
    ImagePreviewUrlInputs options;
    options.allowTextExtraction = false;
    spawn(showImagePreviewUrl(&host, url("/photo.png"), options));
    ASSERT_TRUE(test::runUntil([&] { return image() != nullptr; }));
    // The host does have a runner, so the missing button comes from the option alone.
    EXPECT_EQ(button("image-preview-extract-text"), nullptr);
    auto* img = image();
    EXPECT_EQ(img->phase(), NetworkPreviewPhase::Loading);
    ASSERT_TRUE(test::runUntil([&] { return img->phase() == NetworkPreviewPhase::Failed; }));
    auto* retry = button("image-preview-retry");
    ASSERT_TRUE(retry && retry->isVisible());
    const int first = img->attempt();
    retry->click();
    // The phase must change within the click itself: no event has been processed since.
    EXPECT_EQ(img->phase(), NetworkPreviewPhase::Loading);
    ASSERT_TRUE(test::runUntil([&] { return img->phase() == NetworkPreviewPhase::Failed; }));
    retry->click();
    // Each retry adds one to the attempt, so two clicks give first + 2. The same button serves
    // both times.
    EXPECT_EQ(img->attempt(), first + 2);
    ASSERT_TRUE(test::runUntil([&] { return img->phase() == NetworkPreviewPhase::Ready; }));
    EXPECT_FALSE(retry->isVisible());
    EXPECT_FALSE(img->fullImage().isNull());
    ModalRoute::of(img)->dismiss();
}

// The loading and image parts follow the view's size and phase, not its paint.
TEST_F(NetworkFixture, ItsPartsFollowTheSizeAndThePhase)
{
    // Uses a window of its own with the image view placed directly in it, without a dialog, so the
    // geometry can be worked out from the view's size.
    server.route("GET", u"/photo.png"_s,
        test::FakeHttpReply::text(200, test::pngBytes(QSize(320, 240), Qt::darkGreen), "image/png"));
    QWidget frame;
    new NetworkImageCacheScope(&cache, &frame);
    auto* img = new NetworkPreviewImage(url("/photo.png"), std::nullopt, &frame);
    img->setGeometry(0, 0, 400, 300);
    frame.resize(400, 300);
    frame.show();
    const auto part = [img](const char* key) { return img->findChild<QWidget*>(QString::fromLatin1(key)); };
    ASSERT_NE(part("image-preview-loading"), nullptr) << "placed when shown, before a paint";
    // The 44 pixel indicator is centred: (400 - 44) / 2 = 178 and (300 - 44) / 2 = 128.
    EXPECT_EQ(part("image-preview-loading")->geometry(), QRect(178, 128, 44, 44));
    EXPECT_TRUE(part("image-preview-full-image")->isHidden());
    ASSERT_TRUE(test::runUntil([&] { return img->phase() == NetworkPreviewPhase::Ready; }));
    EXPECT_TRUE(part("image-preview-loading")->isHidden());
    // 320 by 240 fits 400 by 300 at a scale of 1.25 on both axes, so the picture fills the view.
    EXPECT_EQ(part("image-preview-full-image")->geometry(), QRect(0, 0, 400, 300));
    img->resize(200, 300);
    // At 200 by 300 the width limits the scale to 200 / 320 = 0.625. The height becomes 150, and
    // (300 - 150) / 2 = 75 centres it. The check follows resize directly, so the part must move
    // without waiting for an event.
    EXPECT_EQ(part("image-preview-full-image")->geometry(), QRect(0, 75, 200, 150)) << "and the size";
}

// Asking for text too early must neither fail nor send anything. The request stays pending and
// goes out once, after the picture is there.
TEST_F(NetworkFixture, TextAskedForWhileThePictureLoadsIsReadOnceItArrives)
{
    // The picture arrives only when released; the runner reads whatever it is sent.
    auto reply = test::FakeHttpReply::text(200, test::pngBytes(QSize(120, 80), Qt::white), "image/png");
    server.route("GET", u"/photo.png"_s, reply.held());
    open();
    spawn(showImagePreviewUrl(&host, url("/photo.png")));
    ASSERT_TRUE(test::runUntil([&] { return image() != nullptr; }));
    ASSERT_EQ(image()->phase(), NetworkPreviewPhase::Loading);
    button("image-preview-extract-text")->click();
    auto* d = host.findChild<ImagePreviewDialog*>();
    ImageTextPanel* panel = d->textPanel();
    ASSERT_NE(panel, nullptr);
    // Gives a premature request or error the chance to show up before the checks that there is
    // none.
    test::drainEvents();
    EXPECT_TRUE(panel->isLoading()) << "it waits for the picture";
    EXPECT_FALSE(panel->error());
    EXPECT_EQ(runner.channels.callCount(ImageTextRecognition::kChannel, u"recognize"_s), 0);

    server.release();
    ASSERT_TRUE(test::runUntil([&] { return !panel->isLoading(); }));
    // The streamed message is evaluated only when the check fails, so the empty error is not
    // dereferenced on success.
    EXPECT_FALSE(panel->error()) << panel->error()->toStdString();
    ASSERT_TRUE(panel->result());
    EXPECT_EQ(panel->result()->text, runner.text());
    const auto calls = runner.channels.calls(ImageTextRecognition::kChannel, u"recognize"_s);
    ASSERT_EQ(calls.size(), 1);
    // Decodes the bytes sent over the channel and compares their size with that of the served
    // picture.
    EXPECT_EQ(QImage::fromData(calls.front().args.toMap().find(CodecValue(u"bytes"_s))->toBytes()).size(), QSize(120, 80))
        << "the full picture, not its thumbnail";
    ModalRoute::of(d)->dismiss();
}

// Opens each kind of source in two windows: the host, where reading must work, and one that has a
// cache but no runner, where it must not be offered.
TEST_F(NetworkFixture, EveryEntryPointReadsTextThroughTheWindowsRunnerAndOffersNoReadingWithoutOne)
{
    server.route("GET", u"/photo.png"_s,
        test::FakeHttpReply::text(200, test::pngBytes(QSize(90, 60), Qt::white), "image/png"));
    test::TempDir dir;
    const QString file = dir.writeFile(u"draft.png"_s, test::pngBytes(QSize(40, 30), Qt::white));
    const QByteArray bytes = test::pngBytes(QSize(30, 20), Qt::white);
    const QString address = url("/photo.png");
    using Open = std::function<Task<>(QWidget*)>;
    // The names appear in the trace of a failure. The gallery's start id must match an item in its
    // list, and its list callback keeps its own copy of the address.
    const struct {
        const char* name;
        Open open;
    } entries[] = {
        { "bytes", [&](QWidget* c) { return showImagePreview(c, bytes); } },
        { "file", [&](QWidget* c) { return showImagePreviewFile(c, file); } },
        { "image", [&](QWidget* c) { return showImagePreviewImage(c, QImage::fromData(bytes)); } },
        { "provider", [&](QWidget* c) { return showImagePreviewProvider(c, ImageTextSource(file)); } },
        { "url", [&](QWidget* c) { return showImagePreviewUrl(c, address); } },
        { "gallery", [&](QWidget* c) {
             return showImagePreviewGallery(c, {}, u"m1:0"_s, [address] {
                 return QList<ImagePreviewItem> { { u"m1:0"_s, address, 64, {} } };
             });
         } },
    };
    open();
    QWidget bare;
    new NetworkImageCacheScope(&cache, &bare);
    bare.resize(900, 700);
    bare.show();
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        spawn(entry.open(&host));
        EXPECT_EQ(runner.readShownPreview(), runner.text());
        ModalRoute::of(runner.awaitPreview())->dismiss();
        test::drainEvents();

        // A window without a runner hides the action rather than offer one that always fails.
        spawn(entry.open(&bare));
        ImagePreviewDialog* shown = nullptr;
        ASSERT_TRUE(test::runUntil([&] { return (shown = bare.findChild<ImagePreviewDialog*>()) && shown->isVisible(); }));
        EXPECT_EQ(shown->findChild<QAbstractButton*>(u"image-preview-extract-text"_s), nullptr);
        // Hiding the button is not enough: opening the panel from code must be refused as well.
        shown->setTextPanelOpen(true);
        EXPECT_FALSE(shown->isTextPanelOpen());
        ModalRoute::of(shown)->dismiss();
        test::drainEvents();
        // Deletes the dismissed dialog now, or the next round's search in this window could find
        // the old one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Six entries, each read once in the host. The passes in the bare window must add nothing.
    EXPECT_EQ(runner.channels.callCount(ImageTextRecognition::kChannel, u"recognize"_s), 6);
}

/// A room whose image list changes and says so (through its object name).
struct FakeRoom : QObject {
    QList<ImagePreviewItem> items;
    // Counted up so that each name is new, because Qt emits objectNameChanged only when the name
    // really differs.
    int version = 0;
    // Stores the items before the name is set: a listener may run inside setObjectName and must
    // already see the new list.
    void change(QList<ImagePreviewItem> next)
    {
        items = std::move(next);
        setObjectName(QString::number(++version));
    }
};

// Starts with one image, adds a second, moves between them, and then takes the shown one away. The
// gallery must follow the list while it is open.
TEST_F(NetworkFixture, GalleryMovesThroughTheRoomAndClosesOnceWhenItsImageIsRecalled)
{
    const auto png = test::FakeHttpReply::text(200, test::pngBytes(QSize(64, 48), Qt::red), "image/png");
    server.route("GET", u"/a.png"_s, png);
    server.route("GET", u"/b.png"_s, png);
    FakeRoom room;
    room.items = { { u"m1:0"_s, url("/a.png"), 64, {} } };
    open();
    int closed = 0;
    auto run = [](QWidget* h, FakeRoom* r, int* done) -> Task<> {
        // The signal says when to look again and the callback supplies the current list, so the
        // gallery reads the room's items afresh.
        co_await showImagePreviewGallery(h, followChanges(static_cast<QObject*>(r), &QObject::objectNameChanged), u"m1:0"_s, [r] { return r->items; });
        ++*done;
    };
    spawn(run(&host, &room, &closed));
    ImagePreviewGallery* gallery = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (gallery = host.findChild<ImagePreviewGallery*>()) != nullptr; }));
    // One image: no counter, no arrows.
    EXPECT_EQ(host.findChild<QLabel*>(u"image-preview-counter"_s), nullptr);
    EXPECT_EQ(button("image-preview-next"), nullptr);

    // The second item carries a save action and the first does not, which is what the save button
    // check below relies on.
    room.change({ room.items[0], { u"m2:0"_s, url("/b.png"), 64, [] {} } });
    ASSERT_TRUE(test::runUntil([&] { return gallery->dialog()->findChild<QLabel*>(u"image-preview-counter"_s); }));
    EXPECT_EQ(gallery->dialog()->findChild<QLabel*>(u"image-preview-counter"_s)->text(), u"1 / 2"_s);
    // The first of two images has nothing before it, so there is no previous button. The dialog is
    // fetched through the gallery for each check, so no pointer to an earlier one is kept.
    EXPECT_EQ(gallery->dialog()->findChild<QAbstractButton*>(u"image-preview-previous"_s), nullptr);
    // Zooms before moving on, so that a scale of 1 afterwards shows that the view was reset.
    gallery->dialog()->zoomBy(1.35);
    gallery->dialog()->findChild<QAbstractButton*>(u"image-preview-next"_s)->click();
    EXPECT_EQ(gallery->currentId(), u"m2:0"_s);
    EXPECT_DOUBLE_EQ(gallery->dialog()->scale(), 1);
    EXPECT_NE(gallery->dialog()->findChild<QAbstractButton*>(u"image-preview-save"_s), nullptr);
    QTest::keyClick(gallery->dialog(), Qt::Key_Left);
    EXPECT_EQ(gallery->currentId(), u"m1:0"_s);

    // Recalled: the gallery goes once, even with more changes on the way.
    room.change({ room.items[1] });
    // Follows the first change without the event loop turning in between, so a second reason to
    // close arrives while the first is still being handled.
    room.change({});
    ASSERT_TRUE(test::runUntil([&] { return closed == 1; }));
    // Gives a second close time to show itself before the count is checked again.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(closed, 1);
}

// Renders the preview in its main states. The two widths cover the panel beside the image and the
// panel over it, and the last two pictures show the failed and undecodable states.
TEST_F(NetworkFixture, GalleryPictures)
{
    server.route("GET", u"/photo.png"_s,
        test::FakeHttpReply::text(200, test::pngBytes(QSize(480, 320), QColor(90, 140, 200)), "image/png"));
    for (const QSize size : { QSize(900, 700), QSize(800, 700) }) {
        QWidget frame;
        new NetworkImageCacheScope(&cache, &frame);
        // Created before the spec below, which asks the frame for its text host.
        test::ImageTextRunner reader { &frame };
        frame.resize(size);
        frame.show();
        ImagePreviewSpec spec;
        spec.textHost = imageTextHostOf(&frame);
        spec.counterLabel = u"2 / 5"_s;
        spec.onPrevious = [] {};
        spec.onNext = [] {};
        spec.onSave = [] {};
        spec.textSource = test::pngBytes(QSize(10, 10), Qt::white);
        auto* d = new ImagePreviewDialog(new NetworkPreviewImage(url("/photo.png"), 64), std::move(spec));
        spawn(showImagePreviewDialog(&frame, d));
        auto* img = static_cast<NetworkPreviewImage*>(d->image());
        ASSERT_TRUE(test::runUntil([&] { return img->phase() == NetworkPreviewPhase::Ready; }));
        // Moves the fade to its end so that the rendered picture does not depend on timing.
        img->findChild<QVariantAnimation*>()->setCurrentTime(NetworkPreviewImage::kFadeMs);
        const QString w = QString::number(size.width());
        test::renderToGallery(frame, u"image_preview_"_s + w);
        d->setTextPanelOpen(true);
        test::renderToGallery(frame, u"image_preview_"_s + w + u"_text_panel"_s);
        ModalRoute::of(d)->dismiss();
    }
    QWidget frame;
    new NetworkImageCacheScope(&cache, &frame);
    frame.resize(800, 600);
    frame.show();
    // The server has no route for this path, so the load ends in Failed.
    spawn(showImagePreviewUrl(&frame, url("/missing.png")));
    NetworkPreviewImage* img = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        img = frame.findChild<NetworkPreviewImage*>();
        return img && img->phase() == NetworkPreviewPhase::Failed;
    }));
    test::renderToGallery(frame, u"image_preview_failed"_s);
    // Both error states use the same frame, so the first preview is dismissed before the second
    // opens.
    ModalRoute::of(img)->dismiss();
    spawn(showImagePreview(&frame, QByteArrayLiteral("broken")));
    ASSERT_TRUE(test::runUntil([&] { return frame.findChild<StaticPreviewImage*>() != nullptr; }));
    test::renderToGallery(frame, u"image_preview_undecodable"_s);
}

} // namespace
} // namespace pelican
