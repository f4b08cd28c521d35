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
