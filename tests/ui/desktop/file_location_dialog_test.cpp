/*
 * Tests FileLocationDialog on a real DesktopFileLocation kept in temporary directories, with the
 * folder picker and the URL opener replaced by lambdas of the fixture. The dialog works
 * asynchronously, so each test clicks a button, waits in settle() until it is no longer busy, and
 * then reads the path, notice and error. The steps within a test build on each other: each starts
 * from the folder and preference file the previous one left.
 */
#include "core/platform_paths.h"
#include "core/spawn.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "ui/desktop/file_location_dialog.h"
#include "ui/kit/overlays/modal_route.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

struct FileLocationDialogTest : ::testing::Test {
    test::TempDir root;
    test::TempDir picked;
    // Must come before `location`, so that the override is in force when that is built and used.
    PlatformPathsOverride paths { root.path() };
    DesktopFileLocation location;
    // What the next picker run returns; nullopt means the user cancelled. It is read when the
    // picker runs, so set it before the click.
    std::optional<QString> pick;
    int picks = 0;
    QList<QUrl> opened;
    bool openWorks = true;

    // The dialog has no parent, so the caller owns it. Its callbacks capture the fixture, which
    // must outlive it.
    FileLocationDialog* make()
    {
        auto* dialog = new FileLocationDialog(
            location,
            [this]() -> Task<std::optional<QString>> {
                ++picks;
                co_return pick;
            },
            [this](const QUrl& url) {
                opened.push_back(url);
                return openWorks;
            });
        dialog->resize(dialog->sizeHint());
        dialog->show();
        return dialog;
    }
    static QAbstractButton* button(FileLocationDialog* d, const char* key)
    {
        return d->findChild<QAbstractButton*>(QString::fromUtf8(key));
    }
    static QString text(FileLocationDialog* d, const char* key)
    {
        return d->findChild<QLabel*>(QString::fromUtf8(key))->text();
    }
    // ASSERT_TRUE returns only from this helper: a timeout is recorded as a failure, but the
    // calling test carries on.
    static void settle(FileLocationDialog* d)
    {
        ASSERT_TRUE(test::runUntil([d] { return !d->isBusy(); }));
    }
};

TEST_F(FileLocationDialogTest, OpensOnTheDefaultThenChangesAndResets)
{
    std::unique_ptr<FileLocationDialog> d(make());
    // No event loop has run since the dialog was made, so its first read is still pending and the
    // placeholder can be seen.
    EXPECT_TRUE(d->isBusy());
    EXPECT_EQ(text(d.get(), "file-location-path"), u"正在读取…"_s);
    EXPECT_FALSE(button(d.get(), "file-location-open")->isEnabled());
    settle(d.get());
    EXPECT_EQ(d->shownPath(), location.defaultFolder());
    EXPECT_FALSE(d->isCustom());
    EXPECT_TRUE(d->findChild<QLabel*>(u"file-location-default-tag"_s)->isVisible());
    EXPECT_FALSE(button(d.get(), "file-location-reset")->isVisible());
    EXPECT_TRUE(button(d.get(), "file-location-open")->isEnabled());
    test::renderToGallery(*d, u"file_location_default"_s);

    // Cancelling the picker changes nothing and tells nothing.
    button(d.get(), "file-location-change")->click();
    settle(d.get());
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(d->shownPath(), location.defaultFolder());
    EXPECT_TRUE(d->notice().isEmpty());
    EXPECT_TRUE(d->error().isEmpty());

    // Stays set for the clicks that follow, which is how the second change picks the same folder
    // again.
    pick = picked.path();
    button(d.get(), "file-location-change")->click();
    settle(d.get());
    EXPECT_EQ(d->shownPath(), picked.path());
    EXPECT_TRUE(d->isCustom());
    EXPECT_EQ(d->notice(), u"保存位置已更改"_s);
    EXPECT_FALSE(d->findChild<QLabel*>(u"file-location-default-tag"_s)->isVisible());
    EXPECT_TRUE(button(d.get(), "file-location-reset")->isVisible());
    test::renderToGallery(*d, u"file_location_changed"_s);

    // The same folder again: no notice.
    button(d.get(), "file-location-change")->click();
    settle(d.get());
    EXPECT_TRUE(d->notice().isEmpty());

    button(d.get(), "file-location-open")->click();
    settle(d.get());
    ASSERT_EQ(opened.size(), 1);
    // A temporary directory may be reached through a symbolic link, so both sides are resolved
    // before they are compared.
    EXPECT_EQ(QDir(opened[0].toLocalFile()).canonicalPath(), QDir(picked.path()).canonicalPath());

    button(d.get(), "file-location-reset")->click();
    settle(d.get());
    // Going back to the default removes the preference file instead of storing the default path in
    // it.
    EXPECT_FALSE(QFile::exists(location.preferencePath()));
    EXPECT_EQ(d->shownPath(), location.defaultFolder());
    EXPECT_EQ(d->notice(), u"保存位置已更改"_s);
    EXPECT_TRUE(d->findChild<QLabel*>(u"file-location-default-tag"_s)->isVisible());
}

TEST_F(FileLocationDialogTest, FailuresShowTheErrorAndKeepThePath)
{
    std::unique_ptr<FileLocationDialog> d(make());
    settle(d.get());
    const auto shown = d->shownPath();

    pick = root.filePath(u"gone"_s); // does not exist: the write check fails
    button(d.get(), "file-location-change")->click();
    settle(d.get());
    EXPECT_EQ(d->error(), u"无法访问文件夹，请检查目录或权限，或重新选择位置。"_s);
    EXPECT_EQ(d->shownPath(), shown);
    // The folder is checked before anything is stored, so a rejected choice leaves no preference
    // behind.
    EXPECT_FALSE(QFile::exists(location.preferencePath()));

    // The opener still records the URL but now reports failure, which the dialog has to turn into
    // an error message.
    openWorks = false;
    button(d.get(), "file-location-open")->click();
    settle(d.get());
    EXPECT_FALSE(d->error().isEmpty());
    EXPECT_EQ(text(d.get(), "file-location-message"), d->error());
    test::renderToGallery(*d, u"file_location_error"_s);

    // A malformed preference file: the path is unknown.
    QDir().mkpath(QFileInfo(location.preferencePath()).path());
    QFile file(location.preferencePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // This is valid JSON of the wrong shape, an array, so reading fails on the content and not on
    // the syntax.
    file.write("[1]");
    file.close();
    std::unique_ptr<FileLocationDialog> broken(make());
    settle(broken.get());
    EXPECT_FALSE(broken->shownPath());
    EXPECT_EQ(text(broken.get(), "file-location-path"), u"位置不可用"_s);
    EXPECT_FALSE(button(broken.get(), "file-location-open")->isEnabled());
    // Changing stays possible when the stored location cannot be read, so the user can still
    // choose a folder.
    EXPECT_TRUE(button(broken.get(), "file-location-change")->isEnabled());
}

} // namespace
} // namespace pelican
