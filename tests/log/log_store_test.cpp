/*
 * Runs LogStore against real files in a temporary directory while a FakeClock fixes the date that
 * picks the day file and the cleanup limit. The fixture supplies directory, clock and store; the
 * tests write through append() and appendSync(), or plant files by hand, then read the bytes back
 * from disk. Name parsing and open() are tested apart from the fixture. Asynchronous calls go
 * through test::await, so each has finished before its result is checked.
 */
#include "core/platform_paths.h"
#include "log/log_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeClock;

qint64 localMicros(int y, int mo, int d, int h, int mi = 0, int s = 0)
{
    // Built from local time, so the calendar day is the same in whatever time zone the tests run;
    // milliseconds times 1000 give microseconds.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toMSecsSinceEpoch() * 1000;
}

QByteArray readAll(const QString& path)
{
    // A file that cannot be opened reads as empty, so this alone cannot tell a missing file from
    // an empty one.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

class LogStoreTest : public ::testing::Test {
protected:
    // Declared before m_store, whose initializer needs the path.
    test::TempDir m_dir;
    FakeClock m_clock { localMicros(2025, 3, 7, 10) };
    LogStore m_store { m_dir.path() };
    const QDate m_today { 2025, 3, 7 };
};

TEST_F(LogStoreTest, AppendsUtf8LinesToTheDayFile)
{
    EXPECT_EQ(m_store.dayFilePath(m_today), m_dir.path() + u"/logs/2025-03-07.log"_s);
    test::await(m_store.append({}));
    EXPECT_FALSE(QFileInfo::exists(m_store.rootDir())) << "an empty batch writes nothing";

    // Both ways of writing end in the same file, in call order and with one "\n" per line.
    test::await(m_store.append({ u"a"_s, u"\u9E48\u9E55 b"_s }));
    m_store.appendSync(u"c"_s);
    EXPECT_EQ(
        readAll(m_store.dayFilePath(m_today)), QByteArray("a\n\xE9\xB9\x88\xE9\xB9\x95 b\nc\n"));
}

TEST_F(LogStoreTest, RotatesOnlyAboveTheLimitAndReplacesTheEarlierRotation)
{
    const QString day = m_store.dayFilePath(m_today);
    const QString rotated = m_store.rotatedFilePath(m_today);
    writeBytes(rotated, "old rotation\n");
    // Sizes from here: limit - 1, plus 1 for the empty line, plus 2 for "y\n", plus 5 for
    // "sync\n", which makes limit + 7. The size is checked before a batch is written, so the "y"
    // batch still finds exactly the limit and stays in this file.
    writeBytes(day, QByteArray(LogStore::kSizeLimit - 1, 'x'));

    test::await(m_store.append({ QString() })); // one "\n": exactly at the limit
    EXPECT_EQ(QFileInfo(day).size(), LogStore::kSizeLimit);
    test::await(m_store.append({ u"y"_s }));
    EXPECT_EQ(QFileInfo(day).size(), LogStore::kSizeLimit + 2) << "exactly 5 MiB is not rotated";
    EXPECT_EQ(readAll(rotated), QByteArray("old rotation\n"));

    m_store.appendSync(u"sync"_s);
    EXPECT_EQ(readAll(rotated), QByteArray("old rotation\n"))
        << "the single-line append never rotates";

    // This batch finds limit + 7 bytes, so the day file takes the place of the old rotation and
    // "new" starts a fresh one.
    test::await(m_store.append({ u"new"_s }));
    EXPECT_EQ(QFileInfo(rotated).size(), LogStore::kSizeLimit + 7);
    EXPECT_EQ(readAll(day), QByteArray("new\n"));
}

TEST_F(LogStoreTest, CleanupDeletesFilesDatedBeforeSevenDays)
{
    // Takes over from the fixture's clock while it lives. At 15:00 on 10 March, midnight of 3
    // March lies 7 days 15 hours back and midnight of 4 March 6 days 15 hours, so the limit falls
    // between those two names.
    FakeClock at(localMicros(2025, 3, 10, 15));
    const QString root = m_store.rootDir();
    const QDateTime old(QDate(2025, 3, 1), QTime(12, 0), Qt::LocalTime);
    struct Entry {
        QString name;
        bool kept;
        std::optional<QDateTime> modified;
    };
    const std::vector<Entry> entries {
        { u"2025-03-03.log"_s, false, {} },
        { u"2025-03-03.1.log"_s, false, {} },
        { u"2025-03-04.log"_s, true, {} },
        { u"2025-03-04.1.log"_s, true, {} },
        { u"2025-02-40.log"_s, true, {} }, // day 40 of February is the 12th of March
        { u"notes.log"_s, false, old }, // no date in the name: judged by modification time
        { u"2025_03_01.log"_s, true, {} }, // not a date either; modified just now
        { u"2025-03-01.txt"_s, true, old },
    };
    for (const auto& e : entries) {
        writeBytes(root + u'/' + e.name, "x\n");
        if (e.modified) {
            // The time is set after the content, since writing would renew it, and setFileTime()
            // needs an open file. ReadWrite keeps the bytes.
            QFile f(root + u'/' + e.name);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(*e.modified, QFileDevice::FileModificationTime));
        }
    }
    // The name alone would be old enough to delete.
    QDir().mkpath(root + u"/2025-01-01.log"_s);

    test::await(m_store.cleanup());
    for (const auto& e : entries)
        EXPECT_EQ(QFileInfo::exists(root + u'/' + e.name), e.kept) << e.name.toStdString();
    EXPECT_TRUE(QFileInfo(root + u"/2025-01-01.log"_s).isDir()) << "directories are never touched";
}

TEST_F(LogStoreTest, CleanupWithoutLogsDirectoryIsANoOp)
{
    test::await(m_store.cleanup());
    EXPECT_FALSE(QFileInfo::exists(m_store.rootDir()));
}

TEST(LogStoreNames, DateIsReadAfterEitherSeparator)
{
    const QDateTime march3(QDate(2025, 3, 3), QTime(0, 0), Qt::LocalTime);
    struct Case {
        const char16_t* path;
        std::optional<QDateTime> date;
    };
    // The date must be the first ten characters after the last "/" or "\": "short.log" has only
    // nine, "2025-3-7xx" lacks the zero padding, "20250303xx" lacks the dashes, and a date in a
    // directory name does not count.
    for (const auto& c : { Case { u"/var/app/logs/2025-03-03.log", march3 },
             Case { u"C:\\app\\logs\\2025-03-03.1.log", march3 },
             Case { u"2025-03-03.log", march3 }, Case { u"/logs/short.log", std::nullopt },
             Case { u"/logs/2025-3-7xx.log", std::nullopt },
             Case { u"/logs/20250303xx.log", std::nullopt },
             Case { u"/2025-03-03/x.log", std::nullopt } }) {
        EXPECT_EQ(LogStore::dateFromFileName(QString::fromUtf16(c.path)), c.date)
            << QString::fromUtf16(c.path).toStdString();
    }
}

TEST(LogStoreOpen, UsesTheApplicationSupportDirectoryWithoutCreatingIt)
{
    test::TempDir dir;
    auto store = [&] {
        // The override ends with the lambda, so the checks below also show that the store keeps
        // the directory it was opened with.
        const PlatformPathsOverride paths(dir.path());
        return test::await(LogStore::open());
    }();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->rootDir(), dir.path() + u"/support/logs"_s);
    EXPECT_EQ(store->sizeLimit(), LogStore::kSizeLimit);
    EXPECT_FALSE(QFileInfo::exists(store->rootDir()));
}

} // namespace
} // namespace pelican
