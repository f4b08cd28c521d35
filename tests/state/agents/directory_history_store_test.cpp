/*
 * Checks how a map from text keys to whole numbers, stored under "hidden_at", is read from JSON
 * and deleted. The tests write the file directly and then go through load() and clear(). Being
 * closed is a state of the store object, not of the file, so a new store can read what a cleared
 * one ignores.
 */
#include "core/files.h"
#include "core/platform_paths.h"
#include "state/agents/directory_history_store.h"
#include "support/event_loop.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

class DirectoryHistoryStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    PrincipalCacheNamespace ns
        = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"7"_s);
    DirectoryHistoryStore store { ns };

    // ASSERT_TRUE needs a void function, and a failure returns from this helper alone, so the test
    // body goes on.
    void write(const QByteArray& bytes) { ASSERT_TRUE(writeFileDirect(store.filePath(), bytes)); }
};

TEST_F(DirectoryHistoryStoreTest, LoadsNumbersOfHiddenAtAndReadsAnythingElseAsEmpty)
{
    EXPECT_EQ(store.filePath(), ns.documentsDirectoryPath() + u"/hidden_directories.json"_s);
    EXPECT_TRUE(test::await(store.load()).isEmpty()) << "no file";

    struct Case {
        const char* file;
        DirectoryHistoryStore::HiddenAt expected;
    };
    // Bad entries are skipped one by one, while a wrong shape or broken JSON empties the whole
    // result. Fractions are cut toward zero: 2.9 gives 2 and -1.5 gives -1. 18446744073709551615
    // lies beyond the signed 64-bit range and is left out.
    const Case cases[] = {
        { R"({"hidden_at": {"a": 5, "b": "x", "c": 2.9}, "other": 1})",
            { { u"a"_s, 5 }, { u"c"_s, 2 } } },
        { R"({"hidden_at": {"d": -1.5, "e": null, "f": 18446744073709551615}})",
            { { u"d"_s, -1 } } },
        { R"([{"hidden_at": {"a": 5}}])", {} },
        { R"({"hidden_at": []})", {} },
        { R"({"hidden_at": {"a": 5})", {} },
        { "", {} },
    };
    for (const auto& c : cases) {
        write(QByteArray(c.file));
        EXPECT_EQ(test::await(store.load()), c.expected) << c.file;
    }
}

TEST_F(DirectoryHistoryStoreTest, ClearDeletesOnceAndLeavesTheStoreEmptyForGood)
{
    write(R"({"hidden_at": {"a": 5}})");
    auto clearing = store.clear();
    EXPECT_TRUE(test::await(store.load()).isEmpty()) << "closed at once";
    test::await(std::move(clearing));
    EXPECT_FALSE(QFile::exists(store.filePath()));

    write(R"({"hidden_at": {"a": 5}})");
    test::await(store.clear());
    EXPECT_TRUE(QFile::exists(store.filePath())) << "a second clear deletes nothing";
    EXPECT_TRUE(test::await(store.load()).isEmpty());
    EXPECT_EQ(test::await(DirectoryHistoryStore(ns).load()).value(u"a"_s), 5)
        << "a new store reads it";
}

} // namespace
} // namespace pelican
