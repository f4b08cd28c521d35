#include "core/file_replace.h"
#include "core/files.h"
#include "core/platform_paths.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace pelican {
namespace {

TEST(FilesTest, AtomicWriteReplacesAndLeavesNoTemporary)
{
    test::TempDir dir;
    const QString path = dir.filePath(QStringLiteral("a/b/state.json"));
    ASSERT_TRUE(writeFileAtomic(path, "one"));
    ASSERT_TRUE(writeFileAtomic(path, "two"));
    EXPECT_EQ(readFileIfPresent(path), QByteArray("two"));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tmp")));
}

TEST(FilesTest, FailedAtomicWriteKeepsTheOldFileWhole)
{
    test::TempDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    ASSERT_TRUE(writeFileAtomic(path, "old"));
    // A directory where the temporary file must go makes the write fail before the rename.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".tmp")));
    EXPECT_FALSE(writeFileAtomic(path, "new"));
    EXPECT_EQ(readFileIfPresent(path), QByteArray("old"));
}

TEST(FilesTest, MissingFileReadsAsAbsent)
{
    test::TempDir dir;
    EXPECT_EQ(readFileIfPresent(dir.filePath(QStringLiteral("none"))), std::nullopt);
    EXPECT_EQ(readFileIfPresent(dir.path()), std::nullopt) << "a directory is not a readable file";
}

TEST(FilesTest, BoundedReadsTellMissingTooLargeAndUnreadableApart)
{
    using Status = BoundedFileRead::Status;
    test::TempDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    ASSERT_TRUE(writeFileAtomic(path, "12345"));
    const QString dangling = dir.filePath(QStringLiteral("dangling"));
    QFile::link(dir.filePath(QStringLiteral("gone")), dangling);
    const struct {
        QString path;
        qint64 maxBytes;
        Status status;
    } cases[] = {
        { dir.filePath(QStringLiteral("none")), 10, Status::Missing },
        { path, 5, Status::Ok },
        { path, 4, Status::TooLarge },
        { dangling, 10, Status::Unreadable },
        { dir.path(), 1 << 20, Status::Unreadable },
    };
    for (const auto& c : cases) {
        const BoundedFileRead read = readFileBounded(c.path, c.maxBytes);
        EXPECT_EQ(read.status, c.status) << c.path.toStdString() << " max " << c.maxBytes;
        EXPECT_EQ(read.bytes, c.status == Status::Ok ? QByteArray("12345") : QByteArray());
    }
}

TEST(FilesTest, WindowsPathsTakeBackslashesAndTheExtendedFormWhenLong)
{
    const std::u16string longTail(kWindowsLongPathFrom, u'a');
    const struct {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        { u"C:/Users/王/state.json", u"C:\\Users\\王\\state.json" },
        { u"relative/state.json", u"relative\\state.json" },
        { u"C:\\" + longTail.substr(4), u"C:\\" + longTail.substr(4) }, // one unit short
        { u"C:\\" + longTail, u"\\\\?\\C:\\" + longTail },
        { u"d:/" + longTail, u"\\\\?\\d:\\" + longTail },
        { u"\\\\server\\share\\" + longTail, u"\\\\?\\UNC\\server\\share\\" + longTail },
        { u"//server/share/" + longTail, u"\\\\?\\UNC\\server\\share\\" + longTail },
        { u"\\\\?\\C:\\" + longTail, u"\\\\?\\C:\\" + longTail },
        { u"\\\\.\\pipe\\" + longTail, u"\\\\.\\pipe\\" + longTail },
        { u"rel\\" + longTail, u"rel\\" + longTail },
    };
    for (const auto& c : cases)
        EXPECT_EQ(windowsFilePath(c.in), c.out) << QString::fromStdU16String(c.in).toStdString();
}

TEST(PlatformPathsTest, OverridesMoveEveryDirectoryNestAndRestore)
{
    const QString platformDocuments = PlatformPaths::documentsDir();
    test::TempDir outer;
    test::TempDir inner;
    {
        const PlatformPathsOverride paths(outer.path());
        EXPECT_TRUE(PlatformPaths::applicationSupportDir().startsWith(outer.path()));
        EXPECT_TRUE(PlatformPaths::documentsDir().startsWith(outer.path()));
        EXPECT_TRUE(PlatformPaths::temporaryDir().startsWith(outer.path()));
        EXPECT_NE(PlatformPaths::documentsDir(), PlatformPaths::cacheDir());
        EXPECT_FALSE(PlatformPaths::externalStorageDir().has_value());
        {
            const PlatformPathsOverride nested(inner.path());
            EXPECT_TRUE(PlatformPaths::cacheDir().startsWith(inner.path()));
        }
        EXPECT_TRUE(PlatformPaths::cacheDir().startsWith(outer.path()));
    }
    EXPECT_EQ(PlatformPaths::documentsDir(), platformDocuments);
}

} // namespace
} // namespace pelican
