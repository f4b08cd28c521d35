/*
 * Checks the life of one device id kept as JSON on disk: reading it back, deleting it, and the
 * order of the two when both are under way. The fixture points the platform paths at a temporary
 * directory, and the tests write the file themselves to control what load() meets. Thread pool
 * holds stop the workers, so a test can look at a read that has started but cannot finish yet.
 */
#include "core/files.h"
#include "core/platform_paths.h"
#include "state/agents/device_selection_store.h"
#include "support/event_loop.h"
#include "support/thread_pool_hold.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

class DeviceSelectionStoreTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the path override is in place before the
    // namespace and the store, and outlives both.
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    PrincipalCacheNamespace ns
        = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"7"_s);
    DeviceSelectionStore store { ns };
};

TEST_F(DeviceSelectionStoreTest, LoadsOnlyANonEmptyTextId)
{
    EXPECT_EQ(store.filePath(), ns.documentsDirectoryPath() + u"/device_selection.json"_s);
    EXPECT_EQ(test::await(store.load()), std::nullopt) << "no file";
    const std::pair<QByteArray, std::optional<QString>> cases[] = {
        { R"({"selected_device_id":"dev-1","other":true})", u"dev-1"_s },
        { R"({"selected_device_id":""})", std::nullopt },
        { R"({"selected_device_id":12})", std::nullopt },
        { R"({"selected_device_id":null})", std::nullopt },
        { R"({})", std::nullopt },
        { R"(["dev-1"])", std::nullopt },
        { R"({"selected_device_id":)", std::nullopt },
    };
    for (const auto& [content, expected] : cases) {
        ASSERT_TRUE(writeFileDirect(store.filePath(), content));
        EXPECT_EQ(test::await(store.load()), expected) << content.constData();
    }
}

TEST_F(DeviceSelectionStoreTest, ClearDeletesOnceAndCloses)
{
    ASSERT_TRUE(writeFileDirect(store.filePath(), R"({"selected_device_id":"dev-1"})"));
    // Both calls start before either is awaited, so the second follows a clear already under way
    // and still has to finish.
    auto first = store.clear();
    auto second = store.clear();
    test::await(std::move(first));
    test::await(std::move(second));
    EXPECT_FALSE(QFile::exists(store.filePath()));

    ASSERT_TRUE(writeFileDirect(store.filePath(), R"({"selected_device_id":"dev-2"})"));
    test::await(store.clear());
    EXPECT_TRUE(QFile::exists(store.filePath())) << "deleted once only";
    EXPECT_EQ(test::await(store.load()), std::nullopt) << "closed: the file is not read";
}

TEST_F(DeviceSelectionStoreTest, ReadsOnAWorkerAndClearsAfterTheReadsBeforeIt)
{
    ASSERT_TRUE(writeFileDirect(store.filePath(), R"({"selected_device_id":"dev-1"})"));
    {
        test::ThreadPoolHold hold;
        auto loading = store.load();
        EXPECT_FALSE(loading.isReady()) << "the read waits for a worker";
        hold.release();
        EXPECT_EQ(test::await(std::move(loading)), u"dev-1"_s);
    }
    // With the workers held, the queued read keeps the delete waiting behind it, so load() has to
    // be called before clear() here.
    test::ThreadPoolHold hold;
    auto loading = store.load();
    auto clearing = store.clear();
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFile::exists(store.filePath())) << "the delete waits for the read called before";
    hold.release();
    // The id was still on disk for this read, but clear() closes the store when called, so the
    // result is dropped.
    EXPECT_EQ(test::await(std::move(loading)), std::nullopt) << "closed before the read answered";
    test::await(std::move(clearing));
    EXPECT_FALSE(QFile::exists(store.filePath()));
}

} // namespace
} // namespace pelican
