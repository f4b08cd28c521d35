/*
 * Exercises the on-disk set of locally deleted message ids that one principal keeps for one room
 * of one server. The tests build stores over a temporary documents directory and compare raw file
 * bytes as well as awaited answers, because the exact spelling and an untouched file both matter.
 * Damaged, oversized and unreplaceable files are planted at filePath() beforehand. The last tests
 * start several calls before awaiting any, to check that they take effect in call order, also
 * across two stores of the same file.
 */
#include "core/errors.h"
#include "core/files.h"
#include "core/platform_paths.h"
#include "state/im/json_local_message_deletion_store.h"
#include "support/event_loop.h"
#include "support/json_test_helpers.h"
#include "support/thread_pool_hold.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

class LocalDeletionStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Must follow dir: members are initialised in declaration order and this one takes dir.path().
    // It is also destroyed first, so the override ends before the directory object does.
    PlatformPathsOverride paths { dir.path() };
    PrincipalCacheNamespace staff
        = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"7"_s);

    static QByteArray fileBytes(const QString& path)
    {
        // An absent file yields text that no JSON index can equal, so a failed comparison says
        // what happened.
        return readFileIfPresent(path).value_or("<missing>");
    }
};

TEST_F(LocalDeletionStoreTest, KeyIsTheDigestOfTheCompactTripleWithNonAsciiWrittenRaw)
{
    const JsonLocalMessageDeletionStore store(staff, u"房间-1"_s, u"https://im.example/api"_s);
    // The digest input is spelled out by hand: server URL, principal, room, with no spaces and the
    // Chinese characters as raw UTF-8. Escaping or reordering them would give another key and so
    // another file name, and deletions already stored would no longer be found.
    const QByteArray triple
        = QStringLiteral(u"[\"https://im.example/api\",\"provider:crm:7\",\"房间-1\"]").toUtf8();
    EXPECT_EQ(store.fileKey(),
        QString::fromLatin1(QCryptographicHash::hash(triple, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(store.filePath(),
        PlatformPaths::documentsDir() + u"/local_message_deletions/"_s + store.fileKey()
            + u".json"_s);
    EXPECT_FALSE(QFile::exists(store.filePath())) << "construction touches no file";

    const auto other = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"8"_s);
    const QStringList keys = {
        store.fileKey(),
        JsonLocalMessageDeletionStore(staff, u"房间-2"_s, u"https://im.example/api"_s).fileKey(),
        JsonLocalMessageDeletionStore(other, u"房间-1"_s, u"https://im.example/api"_s).fileKey(),
        JsonLocalMessageDeletionStore(staff, u"房间-1"_s, u"https://im2.example/api"_s).fileKey(),
    };
    // One base key and one variation each of room, principal and server. Four distinct values mean
    // that each of the three parts enters the key.
    EXPECT_EQ(QSet<QString>(keys.cbegin(), keys.cend()).size(), 4);
}

TEST_F(LocalDeletionStoreTest, DeletesAreStoredOnceSortedAndCompact)
{
    JsonLocalMessageDeletionStore store(staff, u"r1"_s, u"https://im.example"_s);
    EXPECT_TRUE(test::await(store.load()).isEmpty()) << "no file is an empty set";
    EXPECT_TRUE(test::await(store.deleteMessage(120)));
    EXPECT_EQ(fileBytes(store.filePath()), "[120]") << "the directory is created";
    // 3 arrives after 120, and 17 arrives twice. The result [3,17,120] shows a numeric sort, since
    // text order would give 120, 17, 3, and a single copy of 17.
    EXPECT_TRUE(test::await(store.deleteMessage(3)));
    EXPECT_TRUE(test::await(store.deleteMessage(17)));
    EXPECT_TRUE(test::await(store.deleteMessage(17)));
    EXPECT_EQ(fileBytes(store.filePath()), "[3,17,120]");
    EXPECT_EQ(test::await(store.load()), (QSet<qint64> { 3, 17, 120 }));

    // Zero and negative ids are refused with false rather than an exception, and the index keeps
    // its bytes.
    EXPECT_FALSE(test::await(store.deleteMessage(0)));
    EXPECT_FALSE(test::await(store.deleteMessage(-4)));
    EXPECT_EQ(fileBytes(store.filePath()), "[3,17,120]");
    EXPECT_FALSE(QFile::exists(store.filePath() + u".tmp"_s));
}

TEST_F(LocalDeletionStoreTest, DeletingAStoredIdLeavesTheFileUntouched)
{
    JsonLocalMessageDeletionStore store(staff, u"r1"_s, u"https://im.example"_s);
    // Spelled unlike a written index: any rewrite would show.
    ASSERT_TRUE(writeFileDirect(store.filePath(), "[ 17, 3 ]"));
    // 17 is already stored, so the answer is true without a write and the odd spacing survives.
    // Adding 5 does need a write, which respells the whole index.
    EXPECT_TRUE(test::await(store.deleteMessage(17)));
    EXPECT_EQ(fileBytes(store.filePath()), "[ 17, 3 ]");
    EXPECT_TRUE(test::await(store.deleteMessage(5)));
    EXPECT_EQ(fileBytes(store.filePath()), "[3,5,17]");
}

TEST_F(LocalDeletionStoreTest, DamagedIndexFailsLoadAndIsNeverOverwritten)
{
    JsonLocalMessageDeletionStore store(staff, u"r1"_s, u"https://im.example"_s);
    // In turn: zero, a fraction, a string, an object instead of an array, a negative id beside a
    // good one, one more than the largest qint64, and a cut-off array. One bad element condemns
    // the whole index: [4,-1] does not load as 4.
    const QByteArray damaged[]
        = { "[0]", "[1.5]", "[\"3\"]", "{}", "[4,-1]", "[9223372036854775808]", "[3" };
    for (const QByteArray& bytes : damaged) {
        ASSERT_TRUE(writeFileDirect(store.filePath(), bytes));
        try {
            test::await(store.load());
            ADD_FAILURE() << "loaded " << bytes.constData();
        } catch (const FormatError& e) {
            // The cut-off text is not JSON at all, so just the exception type is checked for it,
            // not the message.
            if (bytes != "[3") {
                EXPECT_EQ(e.message(), u"Invalid local deletion index"_s) << bytes.constData();
            }
        }
        // Writing [17] over an index that cannot be read would lose whatever ids it held, so the
        // delete must answer false.
        EXPECT_FALSE(test::await(store.deleteMessage(17))) << bytes.constData();
        EXPECT_EQ(fileBytes(store.filePath()), bytes) << "left as it was";
    }
}

TEST_F(LocalDeletionStoreTest, OversizedIndexIsDamagedWithoutBeingParsed)
{
    JsonLocalMessageDeletionStore store(staff, u"r1"_s, u"https://im.example"_s);
    // Builds "[1", padding spaces and a closing bracket in the last byte, which is valid JSON of
    // exactly the limit. The space appended later keeps it valid, so the second load can fail on
    // size alone.
    QByteArray huge(JsonLocalMessageDeletionStore::kMaxFileBytes, ' ');
    huge[0] = '[';
    huge[1] = '1';
    huge[huge.size() - 1] = ']';
    ASSERT_TRUE(writeFileDirect(store.filePath(), huge));
    // Parsing 8 MiB is slow in sanitized Debug builds on a loaded machine.
    constexpr int kGuardMs = 120000;
    EXPECT_EQ(test::await(store.load(), kGuardMs), QSet<qint64> { 1 }) << "at the limit";
    huge.append(' ');
    ASSERT_TRUE(writeFileDirect(store.filePath(), huge));
    EXPECT_THROW(test::await(store.load(), kGuardMs), FormatError);
    EXPECT_FALSE(test::await(store.deleteMessage(2)));
    EXPECT_EQ(QFileInfo(store.filePath()).size(), JsonLocalMessageDeletionStore::kMaxFileBytes + 1);
}

TEST_F(LocalDeletionStoreTest, FailedReplaceAnswersFalseAndLeavesNoTemporaryFile)
{
    JsonLocalMessageDeletionStore store(staff, u"r1"_s, u"https://im.example"_s);
    // A directory in the file's place: the index reads as unreadable, and nothing replaces it.
    ASSERT_TRUE(QDir().mkpath(store.filePath()));
    EXPECT_THROW(test::await(store.load()), PelicanError);
    EXPECT_FALSE(test::await(store.deleteMessage(5)));
    EXPECT_TRUE(QFileInfo(store.filePath()).isDir());
    EXPECT_FALSE(QFile::exists(store.filePath() + u".tmp"_s));
}

TEST_F(LocalDeletionStoreTest, FileWorkRunsOnAWorkerInCallOrder)
{
    JsonLocalMessageDeletionStore store(staff, u"r1"_s, u"https://im.example"_s);
    ASSERT_TRUE(writeFileDirect(store.filePath(), "[3]"));
    {
        // While the hold lasts no worker picks up the work, so both tasks stay pending. It has to
        // be released before the awaits, which could not finish otherwise.
        test::ThreadPoolHold hold;
        auto deleting = store.deleteMessage(5);
        auto loading = store.load();
        EXPECT_FALSE(deleting.isReady()) << "the delete waits for a worker";
        EXPECT_FALSE(loading.isReady());
        EXPECT_EQ(fileBytes(store.filePath()), "[3]") << "nothing is written on the calling thread";
        hold.release();
        EXPECT_TRUE(test::await(std::move(deleting)));
        EXPECT_EQ(test::await(std::move(loading)), (QSet<qint64> { 3, 5 }))
            << "a load after a delete sees it";
    }

    // A damaged index fails the load on the calling side with its own failure.
    ASSERT_TRUE(writeFileDirect(store.filePath(), "[0]"));
    // Both calls start before either is awaited. The failed load must not block the delete queued
    // behind it, which still runs and answers false.
    auto failing = store.load();
    auto refused = store.deleteMessage(7);
    EXPECT_EQ(test::messageOf([&] { test::await(std::move(failing)); }),
        u"Invalid local deletion index"_s);
    EXPECT_FALSE(test::await(std::move(refused)));
    EXPECT_EQ(fileBytes(store.filePath()), "[0]");
}

TEST_F(LocalDeletionStoreTest, QueuedDeletesOfTwoStoresOfOneRoomAllLand)
{
    auto first = std::make_unique<JsonLocalMessageDeletionStore>(staff, u"r1"_s, u"https://im.example"_s);
    JsonLocalMessageDeletionStore second(staff, u"r1"_s, u"https://im.example"_s);
    std::vector<Task<bool>> deletes;
    // Odd ids go through one store and even ids through the other, so neighbouring deletes come
    // from different objects. If their read and write steps overlapped, one would overwrite the
    // other's id and the final list would have a gap.
    for (qint64 id = 1; id <= 6; ++id)
        deletes.push_back(id % 2 ? first->deleteMessage(id) : second.deleteMessage(id));
    first.reset(); // queued work keeps what it needs
    for (auto& deleting : deletes)
        EXPECT_TRUE(test::await(std::move(deleting)));
    EXPECT_EQ(fileBytes(second.filePath()), "[1,2,3,4,5,6]");
}

} // namespace
} // namespace pelican
