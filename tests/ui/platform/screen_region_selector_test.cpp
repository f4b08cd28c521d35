/*
 * Checks how a region selector and a save dialog report what the user chose. The selector answers
 * through a callback, with an image for a drag and an empty optional for a cancel, and is gone
 * afterwards. The save dialog answers through an awaited result, so its test rejects the dialog
 * before awaiting.
 */
#include "support/event_loop.h"
#include "ui/platform/qt_im_file_actions_platform.h"
#include "ui/platform/screen_region_selector.h"

#include <QFileDialog>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace pelican {
namespace {

struct SelectorRun {
    // Tells a callback without an image from one that never came, which the image alone cannot.
    bool finished = false;
    std::optional<QImage> image;
};

// A 200 x 100 picture shown at half size, so selections scale by two.
QPointer<ScreenRegionSelector> selectorShowing(SelectorRun& run)
{
    QImage screen(200, 100, QImage::Format_RGB32);
    screen.fill(Qt::white);
    // The callback holds a reference to run and can also be called while the selector is deleted,
    // so run must outlive the selector.
    auto* selector = new ScreenRegionSelector(screen, [&run](std::optional<QImage> image) {
        run.finished = true;
        run.image = std::move(image);
    });
    selector->resize(100, 50);
    selector->show();
    return selector;
}

TEST(ScreenRegionSelectorTest, ADraggedRectangleIsCutFromThePicture)
{
    SelectorRun run;
    QPointer<ScreenRegionSelector> selector = selectorShowing(run);
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_TRUE(selector->selection().isEmpty());
    // The drag runs up and left, from (40, 30) to (10, 10). Turned the right way round it is 30 x
    // 20, which doubles to 60 x 40 in the picture.
    QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(run.finished);
    ASSERT_TRUE(run.image);
    EXPECT_EQ(run.image->size(), QSize(60, 40));
    EXPECT_TRUE(test::runUntil([&] { return selector.isNull(); }));
}

TEST(ScreenRegionSelectorTest, EscapeAClickOrClosingCancels)
{
    for (int way = 0; way < 3; ++way) {
        SelectorRun run;
        QPointer<ScreenRegionSelector> selector = selectorShowing(run);
        if (way == 0) {
            QTest::keyClick(selector, Qt::Key_Escape);
        } else if (way == 1) {
            QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(10, 10));
            QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(10, 10));
        } else {
            // Destroying the selector before it has answered must still call the callback, so a
            // caller is not left waiting.
            delete selector.data();
        }
        EXPECT_TRUE(run.finished) << way;
        EXPECT_FALSE(run.image) << way;
        EXPECT_TRUE(test::runUntil([&] { return selector.isNull(); })) << way;
    }
}

TEST(QtImFileActionsPlatformTest, SaveDialogProposesTheNameAndOneType)
{
    QWidget host;
    QtImFileActionsPlatform platform(&host);
    test::TempDir dir;
    auto picking = platform.pickSaveDestination(
        dir.path(), QStringLiteral("报告.pdf"), QStringLiteral("PDF 文件"), QStringLiteral(".pdf"));
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        dialog = host.findChild<QFileDialog*>();
        return dialog && dialog->isVisible();
    }));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->nameFilters(), QStringList { QStringLiteral("PDF 文件 (*.pdf)") });
    dialog->reject();
    EXPECT_FALSE(test::await(std::move(picking)));
}

} // namespace
} // namespace pelican
