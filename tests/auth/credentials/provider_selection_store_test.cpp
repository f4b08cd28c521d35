/*
 * Checks a store that remembers the last chosen provider in a small JSON file in the documents
 * directory. Saves are awaited and take effect in call order, while load answers at once and gives
 * none for a missing or malformed file. A failed write raises no error.
 */
#include "auth/credentials/provider_selection_store.h"
#include "core/files.h"
#include "core/platform_paths.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

class ProviderSelectionStoreTest : public ::testing::Test {
protected:
    // The order of these members matters: the override needs the path of root, and it must be in
    // place before the store is built and used.
    test::TempDir root;
    PlatformPathsOverride paths { root.path() };
    ProviderSelectionStore store;
};

TEST_F(ProviderSelectionStoreTest, SavesCompactlyAndTheLastSaveWins)
{
    EXPECT_FALSE(store.load());
    // Both saves start before either is awaited, so the result must follow the order of the calls
    // even when they overlap.
    auto first = store.save(BusinessProviderCode::Sable);
    auto second = store.save(BusinessProviderCode::Birch);
    test::await(std::move(first));
    test::await(std::move(second));
    EXPECT_EQ(store.load(), BusinessProviderCode::Birch);
    EXPECT_EQ(
        readFileIfPresent(PlatformPaths::documentsDir() + u"/pelican_provider_selection.json"_s),
        QByteArray(R"({"last_provider":"birch"})"));
    EXPECT_FALSE(QFile::exists(ProviderSelectionStore::filePath() + u".tmp"_s));
}

TEST_F(ProviderSelectionStoreTest, MalformedFilesLoadAsNone)
{
    // Matching is exact: "CRM" in capitals is refused like the unknown "wolf", and a good object
    // followed by extra text is refused as a whole.
    const char* contents[] = {
        "not json",
        R"(["crm"])",
        R"({"last_provider": 2})",
        R"({"last_provider": ""})",
        R"({"last_provider": "CRM"})",
        R"({"last_provider": "wolf"})",
        R"({"other": "crm"})",
        R"({"last_provider": "crm"} trailing)",
    };
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        ASSERT_TRUE(writeFileDirect(ProviderSelectionStore::filePath(), QByteArray(content)));
        EXPECT_FALSE(store.load());
    }
    // Unknown extra members are ignored, so they do not make the stored choice unreadable.
    ASSERT_TRUE(
        writeFileDirect(ProviderSelectionStore::filePath(), R"({"last_provider":"crm","x":1})"));
    EXPECT_EQ(store.load(), BusinessProviderCode::Crm);
}

TEST_F(ProviderSelectionStoreTest, FailedWriteCompletesQuietlyAndALaterSaveTriesAgain)
{
    // The documents directory cannot be created: a file stands in its place.
    ASSERT_TRUE(writeFileDirect(root.path() + u"/documents"_s, "x"));
    // The caller gets no sign of the failure; only the following load shows that nothing was kept.
    EXPECT_NO_THROW(test::await(store.save(BusinessProviderCode::Crm)));
    EXPECT_FALSE(store.load());

    ASSERT_TRUE(QFile::remove(root.path() + u"/documents"_s));
    test::await(store.save(BusinessProviderCode::Crm));
    EXPECT_EQ(store.load(), BusinessProviderCode::Crm);
}

} // namespace
} // namespace pelican
