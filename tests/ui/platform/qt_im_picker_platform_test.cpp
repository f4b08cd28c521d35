/*
 * Checks the desktop picker through the QFileDialog it opens under the host widget. The dialog
 * test starts a request, waits until the dialog is visible, answers it as a user would and only
 * then awaits the result, because awaiting first would leave the dialog unanswered.
 */
#include "support/event_loop.h"
#include "ui/platform/qt_im_picker_platform.h"

#include <QFileDialog>
#include <QWidget>

#include <gtest/gtest.h>

namespace pelican {
namespace {

class QtImPickerPlatformTest : public ::testing::Test {
protected:
    QWidget host;
    QtImPickerPlatform platform { &host };
    test::TempDir dir;

    QFileDialog* openDialog()
    {
        QFileDialog* dialog = nullptr;
        // Being a child of host is not enough, the dialog must also be visible. A timeout records
        // a failure but still returns, perhaps with null, so callers assert on the pointer.
        EXPECT_TRUE(test::runUntil([&] {
            dialog = host.findChild<QFileDialog*>();
            return dialog && dialog->isVisible();
        }));
        return dialog;
    }
};

TEST_F(QtImPickerPlatformTest, DialogAnswersTheChosenFilesOrNothingWhenCancelled)
{
    const QString path = dir.writeFile(QStringLiteral("报告.pdf"), "x");
    auto picking = platform.openFiles(ImFileTypeGroup { QStringLiteral("图片"),
        { QStringLiteral("png"), QStringLiteral("jpg") } });
    QFileDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->nameFilters(), QStringList { QStringLiteral("图片 (*.png *.jpg)") });
    dialog->setDirectory(dir.path());
    dialog->selectFile(path);
    // QFileDialog declares accept() protected, so the call goes through the public one of QDialog
    // and still reaches the override.
    static_cast<QDialog*>(dialog)->accept();
    const QList<ImPickedFile> picked = test::await(std::move(picking));
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked[0].path, path);
    EXPECT_FALSE(picked[0].size);

    auto cancelled = platform.pickImage(ImImageSource::Gallery, 512);
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    dialog->reject();
    EXPECT_FALSE(test::await(std::move(cancelled)));
}

TEST_F(QtImPickerPlatformTest, DesktopHasNoSystemCamera)
{
    EXPECT_FALSE(test::await(platform.pickImage(ImImageSource::Camera, 2048)));
    EXPECT_FALSE(host.findChild<QFileDialog*>());
}

} // namespace
} // namespace pelican
