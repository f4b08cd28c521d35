/*
 * Exercises the file helpers against a real temporary folder: atomic writes and the temporaries
 * they leave, whole and size-bounded reads, Windows path rewriting, and the overrides that
 * redirect the platform directories. Most cases make a fresh TempDir, write through the helpers,
 * then read the result back or list the folder. The listing from filesIn is what shows that no
 * stray temporary remains, whatever name it has. The writer test adds threads, and there the
 * target must exist before the reader starts.
 */
#include "core/file_replace.h"
#include "core/files.h"
#include "core/platform_paths.h"
#include "support/atomic_write_refusal.h"
#include "support/event_loop.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pelican {
namespace {

/// The files in `dir` and below, by name relative to it.
QStringList filesIn(const QString& dir)
{
    QStringList names;
    for (QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        names.append(QDir(dir).relativeFilePath(it.next()));
    // QDirIterator promises no order, so the names are sorted to let tests compare against a fixed
    // list.
    names.sort();
    return names;
}

TEST(FilesTest, AtomicWriteReplacesAndLeavesNoTemporary)
{
    test::TempDir dir;
    const QString path = dir.filePath(QStringLiteral("a/b/state.json"));
    // Someone's "<path>.tmp" (an older client's leftover) is no part of the write.
    ASSERT_TRUE(writeFileDirect(path + QStringLiteral(".tmp"), "theirs"));
    ASSERT_TRUE(writeFileAtomic(path, "one"));
    ASSERT_TRUE(writeFileAtomic(path, "two"));
    EXPECT_EQ(readFileIfPresent(path), QByteArray("two"));
    EXPECT_EQ(readFileIfPresent(path + QStringLiteral(".tmp")), QByteArray("theirs"));
    // Comparing the whole listing catches a temporary under any name, not just the one a test
    // thought to look for.
    EXPECT_EQ(filesIn(dir.path()),
        QStringList({ QStringLiteral("a/b/state.json"), QStringLiteral("a/b/state.json.tmp") }));
}

// Two things make a file removable: a name ending in a dot, sixteen lower-case hex digits and
// ".tmp", and an age beyond the limit. Each row that stays breaks just one of them, or has no such
// ending at all.
TEST(FilesTest, StaleTemporariesOfKilledWritesGoAndALiveWritersStay)
{
    test::TempDir dir;
    // The limit is 86,400,000 ms. The second row is one minute past it and goes; the third is only
    // one minute old and stays, since its writer may still be at work.
    constexpr qint64 kDay = 24LL * 60 * 60 * 1000;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // An ASSERT inside this lambda leaves only the lambda, so the call below is wrapped in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    const auto place = [&](const QString& name, qint64 ageMs) {
        const QString path = dir.filePath(name);
        ASSERT_TRUE(writeFileDirect(path, "copy"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // setFileTime works only on an open file, and ReadWrite opens without truncating the copy
        // just written.
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(now - ageMs), QFileDevice::FileModificationTime));
    };
    const struct {
        const char* name;
        qint64 ageMs;
        bool stays;
    } cases[] = {
        { "im/im_failed_sends.json.0123456789abcdef.tmp", 2 * kDay, false },
        { "deep/a/b/state.json.fedcba9876543210.tmp", kDay + 60000, false },
        { "im/im_read_cursors.json.00000000000000ff.tmp", 60000, true },
        // Not of an atomic write: someone else's.
        { "im/state.json.tmp", 2 * kDay, true },
        { "im/state.json.0123456789ABCDEF.tmp", 2 * kDay, true },
        { "im/state.json.0123.tmp", 2 * kDay, true },
        { "im/state.json", 2 * kDay, true },
    };
    for (const auto& c : cases)
        ASSERT_NO_FATAL_FAILURE(place(QString::fromUtf8(c.name), c.ageMs));
    // The current time is passed in, so ages are measured from the same instant the files were
    // dated by. The result counts removals: the first two rows.
    EXPECT_EQ(removeStaleAtomicTemporaries(dir.path(), now, kDay), 2);
    for (const auto& c : cases)
        EXPECT_EQ(QFile::exists(dir.filePath(QString::fromUtf8(c.name))), c.stays) << c.name;
}

TEST(FilesTest, FailedAtomicWriteKeepsTheOldFileWholeAndNoTemporary)
{
    test::TempDir dir;
    // A target the rename cannot replace (a folder with a file in it) fails after the bytes
    // were written.
    const QString folder = dir.filePath(QStringLiteral("state.json"));
    // Writing the inner file turns state.json into a folder that is not empty.
    ASSERT_TRUE(writeFileAtomic(folder + QStringLiteral("/inner"), "old"));
    EXPECT_FALSE(writeFileAtomic(folder, "new"));
    EXPECT_EQ(filesIn(dir.path()), QStringList { QStringLiteral("state.json/inner") });
    // A refused write leaves the old file as it was.
    const QString path = dir.filePath(QStringLiteral("kept.json"));
    ASSERT_TRUE(writeFileAtomic(path, "old"));
    {
        // The refusal covers this one path and lasts for the block: other.json can still be
        // written inside it, and the same path can be written again after it.
        const test::AtomicWriteRefusal full(path);
        EXPECT_FALSE(writeFileAtomic(path, "new"));
        EXPECT_TRUE(writeFileAtomic(dir.filePath(QStringLiteral("other.json")), "other"));
    }
    EXPECT_EQ(readFileIfPresent(path), QByteArray("old"));
    EXPECT_TRUE(writeFileAtomic(path, "new"));
    EXPECT_EQ(readFileIfPresent(path), QByteArray("new"));
}

TEST(FilesTest, TwoWritersOfOneFileNeverTearOrFailEachOther)
{
    // Two stores over one path (a person signing out and in while a write is queued): each
    // write succeeds, and the file is always one writer's whole bytes.
    test::TempDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    constexpr int kWrites = 40;
    constexpr qsizetype kBytes = 256 * 1024;
    // The file has to exist before the reader starts, because a read that finds nothing counts as
    // torn.
    ASSERT_TRUE(writeFileAtomic(path, QByteArray(kBytes, 'a')));
    std::atomic<int> failed { 0 };
    std::atomic<bool> done { false };
    const auto writer = [&](char letter) {
        for (int i = 0; i < kWrites; ++i)
            failed += !writeFileAtomic(path, QByteArray(kBytes, letter));
    };
    std::thread first(writer, 'a');
    std::thread second(writer, 'b');
    // A plain int is enough: only the reader thread changes it, and it is read here after that
    // thread is joined.
    int torn = 0;
    std::thread reader([&] {
        while (!done) {
            const std::optional<QByteArray> bytes = readFileIfPresent(path);
            // A whole file holds one letter 262,144 times, so a mix of 'a' and 'b' gives a lower
            // count. The order matters: the missing and size checks come first, so front() is not
            // called on an empty array.
            torn += !bytes || bytes->size() != kBytes || bytes->count(bytes->front()) != kBytes;
        }
    });
    // Both writers must finish before done is set, so that the reader keeps looking for as long as
    // writes go on.
    first.join();
    second.join();
    done = true;
    reader.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(filesIn(dir.path()), QStringList { QStringLiteral("state.json") });
}

TEST(FilesTest, EachTestProgramHasATemporaryFolderOfItsOwn)
{
    // Parallel programs and shards never meet in one temporary folder, whichever way the code
    // under test asks for it.
    const QString folder = QDir::tempPath();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("pelican-test-")))
        << folder.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::TempLocation), folder);
    EXPECT_EQ(QFileInfo(test::TempDir().path()).absolutePath(), folder);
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
    // The limit is inclusive: five bytes pass with a limit of 5 and are too large for 4. A link
    // whose target is gone counts as Unreadable, since the name itself does exist.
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
        // Bytes come back only with Ok, so a file over the limit yields nothing rather than its
        // first part.
        EXPECT_EQ(read.bytes, c.status == Status::Ok ? QByteArray("12345") : QByteArray());
    }
}

TEST(FilesTest, WindowsPathsTakeBackslashesAndTheExtendedFormWhenLong)
{
    // With this tail of N units, "C:\" plus the tail less four is 3 + N - 4 = N - 1 units and
    // stays plain, while the full tail gives N + 3 and takes the prefix. Relative paths and those
    // already starting with "\\?\" or "\\.\" get no prefix at any length.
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
    // Taken before any override exists, so the last check can tell that the platform's own value
    // came back.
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
            // The inner override wins while it lives, and its end brings back the outer one rather
            // than the platform's directories.
            const PlatformPathsOverride nested(inner.path());
            EXPECT_TRUE(PlatformPaths::cacheDir().startsWith(inner.path()));
        }
        EXPECT_TRUE(PlatformPaths::cacheDir().startsWith(outer.path()));
    }
    EXPECT_EQ(PlatformPaths::documentsDir(), platformDocuments);
}

} // namespace
} // namespace pelican
