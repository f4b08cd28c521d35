/*
 * Renders the camera page, two bottom sheets, the image text panel and the text page, with
 * generated pictures and scripted replies in place of devices. The camera fake either fails to
 * initialize or supplies a painted preview and a JPEG written to the temporary directory. The text
 * panel is shown loading, finished and failed by changing how the fake channel host answers
 * between panels. A request held open for the loading picture is completed at the end, before the
 * objects it uses go away.
 */
#include "core/completer.h"
#include "core/errors.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "support/gallery.h"
#include "support/test_images.h"
#include "ui/composer/camera_capture_page.h"
#include "ui/composer/im_attach_sheets.h"
#include "ui/image/image_text_panel.h"
#include "ui/kit/text/text_select_page.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Renders the camera page, the attach sheets, the text panel and the text page offscreen; with
// PELICAN_GALLERY_DIR set the pictures are written there as PNG files for a person to look at.
namespace pelican {
namespace {

/// A camera whose preview is a painted scene and whose photo is a generated JPEG.
class GalleryCameraSession final : public CameraCaptureSession {
public:
    explicit GalleryCameraSession(QString dir, bool fail)
        : m_dir(std::move(dir))
        , m_fail(fail)
    {
    }
    Task<> initialize() override
    {
        // The co_return below makes this a coroutine, so the failure belongs to the task and
        // reaches the page when it awaits the initialization.
        if (m_fail)
            throw StateError(u"camera unavailable"_s);
        co_return;
    }
    QWidget* buildPreview(QWidget* parent) override
    {
        auto* view = new QLabel(parent);
        view->setPixmap(QPixmap::fromImage(scene(QSize(360, 480))));
        view->setAlignment(Qt::AlignCenter);
        view->setStyleSheet(u"background: black;"_s);
        return view;
    }
    Task<QString> takePicture() override
    {
        // The name is fixed, so a second shot in the same directory overwrites the first.
        const QString path = m_dir + u"/gallery-shot.jpg"_s;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(test::jpegWithOrientation(scene(QSize(480, 360)), 1));
        file.close();
        co_return path;
    }
    Task<> dispose() override { co_return; }

    static QImage scene(QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient sky(0, 0, 0, size.height());
        sky.setColorAt(0, QColor(120, 170, 220));
        sky.setColorAt(1, QColor(230, 200, 160));
        p.fillRect(image.rect(), sky);
        p.setBrush(QColor(240, 210, 90));
        p.setPen(Qt::NoPen);
        // The sun is placed by proportion and has a fixed radius of 40 px. In the 360 x 480
        // preview its centre is (252, 144), in the 480 x 360 photo (336, 108).
        p.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.3), 40, 40);
        p.setBrush(QColor(70, 110, 70));
        // The lower third is ground. For a height of 480 it starts at 320 and is 160 high. Both
        // heights used here divide by three, so no strip is left at the bottom.
        p.drawRect(0, size.height() * 2 / 3, size.width(), size.height() / 3);
        return image;
    }

private:
    QString m_dir;
    bool m_fail;
};

/// The dimmed room behind a bottom sheet.
void galleryScrim(QWidget& frame)
{
    // A plain widget paints its palette's window colour only with automatic background filling on.
    frame.setAutoFillBackground(true);
    QPalette palette = frame.palette();
    palette.setColor(QPalette::Window, QColor(0x88, 0x88, 0x88));
    frame.setPalette(palette);
}

class Gallery : public ::testing::Test {
protected:
    void render(QWidget& widget, const QString& name) { test::renderToGallery(widget, name); }
    CameraSessionFactory camera(bool fail)
    {
        // The directory is read from the fixture when the session is made, so the factory must not
        // be called after the fixture is gone.
        return [this, fail]() -> Task<std::shared_ptr<CameraCaptureSession>> {
            co_return std::make_shared<GalleryCameraSession>(dir.path(), fail);
        };
    }
    test::FakeClock clock;
    test::TempDir dir;
};

TEST_F(Gallery, CameraPage)
{
    CameraCapturePage failed(camera(true));
    failed.resize(360, 640);
    render(failed, u"camera_no_camera"_s);

    CameraCapturePage live(camera(false));
    live.resize(360, 640);
    render(live, u"camera_live"_s);
    // The shutter is pressed after the live picture has been rendered. The drain that follows lets
    // the photo task finish and the page move on to its review.
    live.findChild<QAbstractButton*>(u"camera-shutter"_s)->click();
    test::drainEvents();
    render(live, u"camera_review"_s);
}

TEST_F(Gallery, AttachSheets)
{
    QWidget frame;
    frame.resize(380, 300);
    galleryScrim(frame);
    auto* attach = buildImChoiceSheet(imAttachSheetChoices(), true, false);
    // The frame becomes the owner of the sheet and deletes it at the end of the test.
    attach->setParent(&frame);
    attach->resize(360, attach->sizeHint().height());
    // The sheet is 360 px wide in a frame of 380, so 10 px stay free on either side. Subtracting
    // its height from 300 sets it on the bottom edge.
    attach->move(10, 300 - attach->height());
    render(frame, u"im_attach_sheet"_s);

    QWidget avatarFrame;
    avatarFrame.resize(380, 260);
    galleryScrim(avatarFrame);
    auto* avatar = buildImChoiceSheet(imAvatarSheetChoices(), false, true);
    avatar->setParent(&avatarFrame);
    avatar->resize(360, avatar->sizeHint().height());
    avatar->move(10, 260 - avatar->height());
    render(avatarFrame, u"im_avatar_sheet"_s);
}

TEST_F(Gallery, TextPanelAndPage)
{
    test::FakeChannelHost host;
    QImage image(80, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The handler captures a copy of this completer, and completing the original at the end
    // releases the request that waits on the copy's future.
    Completer<CodecValue> hold;
    host.setNativeHandler(ImageTextRecognition::kChannel,
        [hold](QString, CodecValue) -> Task<CodecValue> { co_return co_await hold.future(); });
    ImageTextPanel loading(image, 0, &host, [] {});
    loading.resize(340, 420);
    render(loading, u"image_text_loading"_s);

    CodecMap reply;
    reply.insert(CodecValue(u"text"_s),
        CodecValue(
            u"订单号：PO-2024-0815\n面料：全棉 32 支\n数量：1200 件\nDelivery: 2024-09-01"_s));
    reply.insert(CodecValue(u"language"_s), CodecValue(u"en-US"_s));
    // Takes the waiting handler away, so the requests of the next panels get the scripted replies.
    host.setNativeHandler(ImageTextRecognition::kChannel, {});
    host.answer(ImageTextRecognition::kChannel, u"recognize"_s, CodecValue(reply));
    ImageTextPanel done(image, 0, &host, [] {});
    done.resize(340, 420);
    done.setAttribute(Qt::WA_DontShowOnScreen);
    done.show();
    // The reply arrives through the event loop, so rendering before loading has ended would show
    // the loading state again.
    ASSERT_TRUE(test::runUntil([&] { return !done.isLoading(); }));
    render(done, u"image_text_result"_s);

    // The same method now fails with an error code, and the next panel shows its error state for
    // it.
    host.fail(ImageTextRecognition::kChannel, u"recognize"_s,
        PlatformException(u"language_unavailable"_s));
    ImageTextPanel failed(image, 0, &host, [] {});
    failed.resize(340, 420);
    failed.setAttribute(Qt::WA_DontShowOnScreen);
    failed.show();
    ASSERT_TRUE(test::runUntil([&] { return !failed.isLoading(); }));
    render(failed, u"image_text_error"_s);

    TextSelectPage page(
        u"请把这批订单的面料换成全棉 40 支，交期不变。\n\n另外：\n1. 颜色按附件色卡\n2. 包装用 OPP 袋"_s);
    page.resize(360, 400);
    render(page, u"text_select_page"_s);
    // Releases the first panel's request while that panel and the host still exist, and the drain
    // lets its coroutine run to the end.
    hold.complete(CodecValue());
    test::drainEvents();
}

} // namespace
} // namespace pelican
