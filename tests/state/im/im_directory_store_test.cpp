/*
 * Exercises a store that maps principal ids to display names, held in memory in the order they
 * were last remembered and mirrored to a JSON file. `remember` updates memory and writes the file
 * when a name changed, `load` merges the file into memory, and `clear` deletes the file and closes
 * the store for good. The tests compare both sides, the raw bytes on disk and the names in memory,
 * because the two may differ in order between writes.
 */
#include "core/files.h"
#include "core/json_object.h"
#include "core/platform_paths.h"
#include "state/im/im_directory_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/thread_pool_hold.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

class ImDirectoryStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // The override has to be in force before the members below work out their paths, so it stays
    // declared ahead of them.
    PlatformPathsOverride paths { dir.path() };
    PrincipalCacheNamespace ns
        = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"7"_s);
    ImDirectoryStore store { ns };

    // The marker text tells an absent file from an empty one when a comparison fails.
    QByteArray bytes() const { return readFileIfPresent(store.filePath()).value_or("<missing>"); }
    static QStringList principals(const ImDirectoryStore::Entries& entries)
    {
        QStringList out;
        for (const auto& entry : entries)
            out.append(entry.first);
        return out;
    }
};

TEST_F(ImDirectoryStoreTest, RememberTrimsSkipsBlanksAndWritesInRemembranceOrder)
{
    EXPECT_EQ(store.filePath(), ns.documentsDirectoryPath() + u"/im_directory.json"_s);
    // Four entries go in and two remain: one has an empty id and one a name that is blank, as the
    // ideographic space counts as whitespace too.
    test::await(store.remember({ { u"staff:1"_s, u"  张三 "_s }, { u"staff:2"_s, u"李四"_s },
        { QString(), u"无名"_s }, { u"staff:3"_s, u" \u3000 "_s } }));
    EXPECT_EQ(bytes(), QByteArray(R"({"names":{"staff:1":"张三","staff:2":"李四"}})"));
    EXPECT_EQ(store.nameOf(u"staff:1"_s), u"张三"_s);
    EXPECT_EQ(store.nameOf(u"staff:3"_s), std::nullopt);
    EXPECT_EQ(store.nameOf(QString()), std::nullopt);

    // With the file gone, only a new write could bring it back, which makes its absence proof that
    // none took place.
    ASSERT_TRUE(QFile::remove(store.filePath()));
    test::await(store.remember({ { u"staff:1"_s, u"张三"_s } }));
    EXPECT_FALSE(QFile::exists(store.filePath())) << "an unchanged name only moves: no write";
    EXPECT_EQ(principals(store.names()), (QStringList { u"staff:2"_s, u"staff:1"_s }));

    test::await(store.remember({ { u"staff:2"_s, u"李四（销售）"_s } }));
    // The move that was not written shows up now. Memory went from 2, 1 to 1, 2 when staff:2 was
    // renamed, and the file follows that order.
    EXPECT_EQ(bytes(), QByteArray(R"({"names":{"staff:1":"张三","staff:2":"李四（销售）"}})"));
    test::await(store.remember({}));
}

TEST_F(ImDirectoryStoreTest, KeepsTheNewestThousand)
{
    ImDirectoryStore::Entries entries;
    // The inclusive bound gives one entry more than the limit: ids 1 to 1001, of which staff:1 is
    // the oldest and gets dropped.
    for (int i = 0; i <= ImDirectoryStore::kMaxNames; ++i)
        entries.append({ u"staff:%1"_s.arg(i + 1), u"员工%1"_s.arg(i + 1) });
    test::await(store.remember(entries));
    const auto names = store.names();
    ASSERT_EQ(names.size(), 1000);
    EXPECT_EQ(names.first().first, u"staff:2"_s);
    EXPECT_EQ(names.last().first, u"staff:1001"_s);
    EXPECT_EQ(store.nameOf(u"staff:1"_s), std::nullopt);

    ImDirectoryStore reloaded(ns);
    test::await(reloaded.load());
    EXPECT_EQ(reloaded.names(), names) << "file order is the remembrance order";

    // Memory holds 2 to 1001 here. Remembering 2 moves it to the end, and adding 5000 makes 1001
    // names, so the oldest one, 3, drops out.
    test::await(store.remember({ { u"staff:2"_s, u"员工2"_s }, { u"staff:5000"_s, u"新人"_s } }));
    EXPECT_EQ(store.names().first().first, u"staff:4")
        << "staff:3 was the oldest after staff:2 moved";
    EXPECT_EQ(store.names().size(), 1000);
}

TEST_F(ImDirectoryStoreTest, LoadTakesValidEntriesAsStoredAndKeepsMemory)
{
    // Memory starts as 9, 1 while the file lists 1 first. After the load the order is still 9, 1,
    // with the names from the file. The number, the blank name and the empty id are skipped.
    test::await(store.remember({ { u"staff:9"_s, u"旧"_s }, { u"staff:1"_s, u"留"_s } }));
    ASSERT_TRUE(writeFileDirect(store.filePath(),
        R"({"names":{"staff:1":" 甲 ","staff:2":3,"staff:3":"  ","":"空","staff:9":"新"}})"));
    test::await(store.load());
    EXPECT_EQ(store.names(),
        (ImDirectoryStore::Entries { { u"staff:9"_s, u"新"_s }, { u"staff:1"_s, u" 甲 "_s } }))
        << "file keys overwrite in place, untrimmed";

    // Wrong top-level types, a wrong type for `names` and cut-off JSON must all load as empty,
    // without an exception. A fresh store is used because the fixture's store already has names.
    for (const char* broken : { "[1]", "{\"names\":[]}", "{\"names\":", "\"x\"" }) {
        ASSERT_TRUE(writeFileDirect(store.filePath(), broken));
        ImDirectoryStore fresh(ns);
        test::await(fresh.load());
        EXPECT_TRUE(fresh.names().isEmpty()) << broken;
    }
}

TEST_F(ImDirectoryStoreTest, ClearForgetsEverythingAndDeletesAfterQueuedWrites)
{
    auto writing = store.remember({ { u"staff:1"_s, u"甲"_s } });
    // Requested while the write may still be queued. Deleting ahead of that write would let it
    // create the file again.
    auto clearing = store.clear();
    test::await(std::move(writing));
    test::await(std::move(clearing));
    EXPECT_FALSE(QFile::exists(store.filePath()));
    EXPECT_EQ(store.nameOf(u"staff:1"_s), std::nullopt);
    test::await(store.remember({ { u"staff:2"_s, u"乙"_s } }));
    EXPECT_TRUE(store.names().isEmpty());
    EXPECT_FALSE(QFile::exists(store.filePath()));
    // Written by hand to show that a cleared store neither reads a file that turns up later nor,
    // below, deletes it.
    ASSERT_TRUE(writeFileDirect(store.filePath(), R"({"names":{"staff:3":"丙"}})"));
    test::await(store.load());
    EXPECT_EQ(store.nameOf(u"staff:3"_s), std::nullopt);
    test::await(store.clear());
    EXPECT_TRUE(QFile::exists(store.filePath())) << "a second clear deletes nothing new";
}

TEST_F(ImDirectoryStoreTest, TheDeletionRunsOnAWorker)
{
    test::await(store.remember({ { u"staff:1"_s, u"甲"_s } }));
    ASSERT_TRUE(QFile::exists(store.filePath()));
    // Optional, so that the task can be started inside the block and awaited after the hold has
    // ended.
    std::optional<Task<>> clearing;
    {
        test::ThreadPoolHold hold;
        clearing.emplace(store.clear());
        // Gives the event loop its turn: a deletion done on this thread would have happened by
        // now.
        test::drainEvents();
        EXPECT_TRUE(QFile::exists(store.filePath())) << "held with the workers";
        EXPECT_FALSE(clearing->isReady());
    }
    // Awaited only once the hold is released, since the deletion needs a worker and could not
    // finish before.
    test::await(std::move(*clearing));
    EXPECT_FALSE(QFile::exists(store.filePath()));
}

} // namespace
} // namespace pelican
