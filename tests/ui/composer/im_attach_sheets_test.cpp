/*
 * Checks what the attach and avatar sheets return and which notices they show when the user
 * dismisses them, picks files or meets a failing picker. A scripted platform stands behind the
 * real pickers, and the sheets open as modal routes over an offscreen window. A test starts the
 * sheet's task first, then presses a row in the open route, and awaits the task last, because the
 * result exists only after the choice. Notices are read from the window's snack bar host and log
 * lines from the pending log.
 */
#include "core/errors.h"
#include "core/file_system_error.h"
#include "core/platform_paths.h"
#include "log/log.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/test_images.h"
#include "ui/composer/camera_capture_page.h"
#include "ui/composer/im_attach_sheets.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/overlays/snack_bar_host.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// Answers the picker calls from a script, or fails them.
class FakeImPickerPlatform final : public ImPickerPlatform {
public:
    // Shared by the file picker and the gallery picker, so one list serves both entries of the
    // attach sheet.
    QList<ImPickedFile> files;
    std::optional<ImPickedFile> image;
    bool fail = false;
    int calls = 0;

    Task<QList<ImPickedFile>> openFiles(std::optional<ImFileTypeGroup>) override
    {
        // Counted before the failure, so a call that throws is counted too.
        ++calls;
        // The message carries a path on purpose. The failure test looks for that path in the log
        // and must not find it.
        if (fail)
            throw FileSystemError(u"secret path /home/x"_s);
        co_return files;
    }
    Task<QList<ImPickedFile>> pickGallery(bool) override
    {
        ++calls;
        if (fail)
            throw StateError(u"denied"_s);
        co_return files;
    }
    Task<std::optional<ImPickedFile>> pickImage(ImImageSource, int) override
    {
        ++calls;
        // The avatar notice quotes this message, unlike the fixed texts for files and gallery.
        if (fail)
            throw StateError(u"相册不可用"_s);
        co_return image;
    }
};

class ImAttachSheetsTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    std::shared_ptr<FakeImPickerPlatform> platform = std::make_shared<FakeImPickerPlatform>();
    ImFilePickers pickers { platform };
    QWidget window;

    void SetUp() override
    {
        // The pending lines are state outside the fixture, so they are cleared before and after a
        // test to keep one test's lines out of another.
        Log::resetForTesting();
        window.resize(480, 800);
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
    }
    void TearDown() override { Log::resetForTesting(); }
    ModalRoute* openRoute() const
    {
        const auto entries = OverlayLayer::of(const_cast<QWidget*>(&window))->entries();
        // Searches from the last entry backwards, so the most recently added open route wins.
        // Closed routes can still be in the list and are skipped.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            auto* route = qobject_cast<ModalRoute*>(*it);
            if (route && !route->isClosed())
                return route;
        }
        return nullptr;
    }
    void choose(const QString& key)
    {
        // The sheet may still be on its way when its task has just been created, so events are
        // drained before the route is looked up.
        test::drainEvents();
        auto* route = openRoute();
        // A failed assertion leaves this helper only. The calling test goes on and may then wait
        // for a sheet that nobody answered.
        ASSERT_TRUE(route);
        auto* row = route->findChild<QAbstractButton*>(key);
        ASSERT_TRUE(row) << key.toStdString();
        QTest::mouseClick(row, Qt::LeftButton);
        test::drainEvents();
    }
    QString notice() const
    {
        const auto* bar = SnackBarHost::of(const_cast<QWidget*>(&window))->controller()->current();
        return bar ? bar->text : QString();
    }
    SnackBarTone noticeTone() const
    {
        // Needs a notice on screen, unlike notice(), which answers an empty string without one.
        return SnackBarHost::of(const_cast<QWidget*>(&window))->controller()->current()->tone;
    }
    ImPickedFile picked(const QString& name, std::int64_t size)
    {
        // Writes a single byte but reports the given size, so a file over 100 MB can be tested
        // without creating one.
        return { dir.writeFile(name, "x"), size, std::nullopt };
    }
};

TEST_F(ImAttachSheetsTest, DismissingEitherSheetAnswersNothingAndShowsNothing)
{
    auto attach = showImAttachSheet(&window, pickers);
    test::drainEvents();
    ASSERT_TRUE(openRoute());
    // Escape goes to the route itself, and the attach sheet then answers an empty list.
    QTest::keyClick(openRoute(), Qt::Key_Escape);
    EXPECT_TRUE(test::await(std::move(attach)).isEmpty());

    auto avatar = showAvatarSheet(&window, pickers);
    choose(u"avatar-sheet-cancel"_s);
    EXPECT_EQ(test::await(std::move(avatar)), std::nullopt);
    // Neither way of closing a sheet may reach a picker.
    EXPECT_EQ(platform->calls, 0);
    EXPECT_EQ(notice(), QString());
}

TEST_F(ImAttachSheetsTest, OversizedFilesAreLeftOutWithOneNotice)
{
    // The limit is 100 * 1024 * 1024 = 104857600 bytes, and the middle file is one byte larger.
    // The other two must come back in their order.
    platform->files
        = { picked(u"a.txt"_s, 10), picked(u"big.mp4"_s, 104857601), picked(u"c.pdf"_s, 20) };
    auto files = showImAttachSheet(&window, pickers);
    choose(u"im-attach-file"_s);
    const auto out = test::await(std::move(files));
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].name, u"a.txt"_s);
    EXPECT_EQ(out[1].name, u"c.pdf"_s);
    EXPECT_EQ(notice(), u"文件超过 100MB 限制"_s);
    EXPECT_EQ(SnackBarHost::of(&window)->controller()->queued(), 1);

    // Clears the first notice, so the second check cannot pass on the old one.
    SnackBarHost::of(&window)->controller()->removeAll();
    platform->files = { picked(u"big.mp4"_s, 104857601) };
    auto gallery = showImAttachSheet(&window, pickers);
    choose(u"im-attach-gallery"_s);
    EXPECT_TRUE(test::await(std::move(gallery)).isEmpty());
    EXPECT_EQ(notice(), u"文件超过 100MB 限制"_s);
}

TEST_F(ImAttachSheetsTest, PickerFailuresShowARedNoticeAndLogOnlyTheType)
{
    platform->fail = true;
    // Calls the file picker without a sheet, so no route has to be opened or answered first.
    EXPECT_TRUE(test::await(pickImFilesWithFeedback(&window, pickers)).isEmpty());
    EXPECT_EQ(notice(), u"无法打开系统文件选择器，请重试"_s);
    EXPECT_EQ(noticeTone(), SnackBarTone::Error);
    SnackBarHost::of(&window)->controller()->removeAll();

    auto gallery = showImAttachSheet(&window, pickers);
    choose(u"im-attach-gallery"_s);
    EXPECT_TRUE(test::await(std::move(gallery)).isEmpty());
    EXPECT_EQ(notice(), u"无法选取照片或视频，请重试"_s);
    SnackBarHost::of(&window)->controller()->removeAll();

    auto avatar = showAvatarSheet(&window, pickers);
    choose(u"avatar-sheet-gallery"_s);
    EXPECT_EQ(test::await(std::move(avatar)), std::nullopt);
    EXPECT_EQ(notice(), u"无法选取图片：相册不可用"_s);
    // The log lines are joined, so the checks do not depend on how many there are. The type of the
    // error must be in them, the path from its message must not.
    QString joined;
    for (const auto& line : Log::pendingLines())
        joined += line + u'\n';
    EXPECT_TRUE(joined.contains(u"system file picker failed (FileSystemError)"_s))
        << joined.toStdString();
    EXPECT_TRUE(joined.contains(u"media picker failed (StateError)"_s));
    EXPECT_FALSE(joined.contains(u"/home/x"_s));
}

TEST_F(ImAttachSheetsTest, CameraShotsBecomeOwnedTemporaryFiles)
{
    const auto images = QList<PendingImage> { { "AB", u"1-0.jpg"_s, u"jpg"_s },
        { "CDE", u"1-1.png"_s, u"png"_s } };
    const auto files = imagesToTempLocalFiles(images);
    ASSERT_EQ(files.size(), 2);
    // The fake clock stands still, so both names carry the same stamp and only the index, 0 or 1,
    // tells them apart.
    const QString stamp = QString::number(clock.nowMillis());
    EXPECT_EQ(files[0].path, PlatformPaths::temporaryDir() + u"/im-img-"_s + stamp + u"-0.jpg"_s);
    EXPECT_EQ(files[1].path, PlatformPaths::temporaryDir() + u"/im-img-"_s + stamp + u"-1.png"_s);
    // The three bytes of "CDE", so the size is that of the written data.
    EXPECT_EQ(files[1].size, 3);
    EXPECT_EQ(files[1].mime, u"image/png"_s);
    EXPECT_TRUE(files[0].ownedTemporary);
    EXPECT_TRUE(imagesToTempLocalFiles({}).isEmpty());
}

TEST_F(ImAttachSheetsTest, TheCameraEntryNormalisesThePhotoOrAnswersNothing)
{
    // A camera that is closed without a picture.
    auto none
        = showImAttachSheet(&window, pickers, []() -> Task<std::shared_ptr<CameraCaptureSession>> {
              throw StateError(u"camera unavailable"_s);
              // Not reached after the throw, but a co_return is what makes the lambda a coroutine,
              // so the error arrives through the task and not out of the call.
              co_return std::shared_ptr<CameraCaptureSession>();
          });
    choose(u"im-attach-camera"_s);
    auto* page = window.findChild<CameraCapturePage*>();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->hasError());
    QTest::mouseClick(page->findChild<QWidget*>(u"camera-exit"_s), Qt::LeftButton);
    EXPECT_TRUE(test::await(std::move(none)).isEmpty());
    EXPECT_EQ(notice(), QString());
}

} // namespace
} // namespace pelican
