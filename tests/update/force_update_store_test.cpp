/*
 * Checks how the store keeps a pending forced update on disk as a small JSON file, using a real
 * temporary directory. Saving goes through a temporary file, and loading answers none, pending
 * with a build number, or unreadable. The tests write both files directly to imitate damaged
 * content and interrupted saves, then look at what load, save and clear answer and leave behind.
 */
#include "support/event_loop.h"
#include "update/force_update_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

class ForceUpdateStoreTest : public ::testing::Test {
protected:
    // The directory is asked for through a callback, so the store holds no copy of the path made
    // here.
    ForceUpdateStoreTest()
        : store([this] { return root.path(); })
    {
    }

    // A failed ASSERT leaves only this helper, not the calling test. The file is closed when the
    // helper returns, so a following load sees all the bytes.
    void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A file that cannot be opened reads as empty, the same as a file with no content.
    QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    ForceUpdateMarker load() { return test::await(store.load()); }

    // Declared before the store, whose callback reads it, so it also outlives the store.
    test::TempDir root;
    ForceUpdateStore store;
};

constexpr ForceUpdateMarker kUnreadable { ForceUpdateMarkerKind::Unreadable, 0 };

TEST_F(ForceUpdateStoreTest, SaveWritesTheExactFileAndLoadClearRoundTrip)
{
    EXPECT_EQ(store.markerPath(), root.path() + u"/update/force_update_state.json"_s);
    EXPECT_EQ(load(), ForceUpdateMarker {});

    ASSERT_TRUE(test::await(store.save(58)));
    // Compared byte for byte, so key order and the lack of blanks are part of what save must
    // produce.
    EXPECT_EQ(read(store.markerPath()), QByteArray(R"({"schemaVersion":1,"buildNumber":58})"));
    EXPECT_FALSE(QFileInfo::exists(store.temporaryPath()));
    EXPECT_EQ(load(), (ForceUpdateMarker { ForceUpdateMarkerKind::Pending, 58 }));

    ASSERT_TRUE(test::await(store.save(59))) << "an existing marker is replaced";
    EXPECT_EQ(load(), (ForceUpdateMarker { ForceUpdateMarkerKind::Pending, 59 }));

    EXPECT_TRUE(test::await(store.clear()));
    EXPECT_EQ(load(), ForceUpdateMarker {});
    EXPECT_TRUE(test::await(store.clear())) << "nothing left to delete is a success";
}

// Builds start at 1. A refused save leaves neither the marker nor a temporary file.
TEST_F(ForceUpdateStoreTest, SaveOfBuildBelowOneWritesNothing)
{
    EXPECT_FALSE(test::await(store.save(0)));
    EXPECT_FALSE(test::await(store.save(-3)));
    EXPECT_FALSE(QFileInfo::exists(store.markerPath()));
    EXPECT_FALSE(QFileInfo::exists(store.temporaryPath()));
}

TEST_F(ForceUpdateStoreTest, AnyOtherContentIsUnreadable)
{
    // The reader wants exactly the two known keys, with integers written as integers: 58 passes,
    // while 58.0 and "58" do not. The last case holds a valid marker behind 5000 blanks and is
    // still refused, although a few blanks are accepted below.
    const QByteArray cases[] = {
        R"({"schemaVersion":1,"buildNumber":58,"extra":true})",
        R"({"schemaVersion":2,"buildNumber":58})",
        R"({"schemaVersion":1,"buildNumber":0})",
        R"({"schemaVersion":1.0,"buildNumber":58})",
        R"({"schemaVersion":1,"buildNumber":58.0})",
        R"({"schemaVersion":1,"buildNumber":"58"})",
        R"({"schemaVersion":1})",
        R"([1,58])",
        "{\"schemaVersion\":1,\"buildNumber\":58",
        "",
        QByteArray(5000, ' ') + R"({"schemaVersion":1,"buildNumber":58})",
    };
    for (const QByteArray& content : cases) {
        write(store.markerPath(), content);
        EXPECT_EQ(load(), kUnreadable) << content.left(60).constData();
    }
    // Key order and blanks do not matter to the reader.
    write(store.markerPath(), R"( { "buildNumber" : 7 , "schemaVersion" : 1 } )");
    EXPECT_EQ(load(), (ForceUpdateMarker { ForceUpdateMarkerKind::Pending, 7 }));
}

TEST_F(ForceUpdateStoreTest, LeftoverTemporaryFileIsTakenOverOnlyWhenValid)
{
    // An interrupted save: only the ".tmp" file is there.
    write(store.temporaryPath(), R"({"schemaVersion":1,"buildNumber":58})");
    // Loading is not read-only here: it moves the valid leftover into the marker's place, as the
    // next two checks show.
    EXPECT_EQ(load(), (ForceUpdateMarker { ForceUpdateMarkerKind::Pending, 58 }));
    EXPECT_TRUE(QFileInfo::exists(store.markerPath()));
    EXPECT_FALSE(QFileInfo::exists(store.temporaryPath()));

    // With a marker present the leftover is ignored; clear removes both.
    write(store.temporaryPath(), "garbage");
    // The 58 now comes from the marker that the previous load put in place, so the garbage beside
    // it has no effect.
    EXPECT_EQ(load(), (ForceUpdateMarker { ForceUpdateMarkerKind::Pending, 58 }));
    EXPECT_TRUE(test::await(store.clear()));
    EXPECT_FALSE(QFileInfo::exists(store.temporaryPath()));

    // An invalid leftover alone makes the start forced, and stays until a clear.
    write(store.temporaryPath(), "garbage");
    // With the marker cleared, the bad leftover decides the answer. It does not count as having no
    // marker.
    EXPECT_EQ(load(), kUnreadable);
    EXPECT_TRUE(QFileInfo::exists(store.temporaryPath()));
    EXPECT_TRUE(test::await(store.clear()));
    EXPECT_EQ(load(), ForceUpdateMarker {});
}

TEST_F(ForceUpdateStoreTest, UnwritableDirectoryAnswersFalse)
{
    // "update" is a file, so the marker's directory cannot be made.
    write(root.filePath(u"update"_s), "x");
    EXPECT_FALSE(test::await(store.save(58)));
    // A marker that cannot exist under this path counts as absent, not as unreadable.
    EXPECT_EQ(load(), ForceUpdateMarker {});
}

// With no known directory, load answers unreadable rather than none, and clear fails although
// there is nothing to delete. The last check guards against joining the empty directory with the
// relative path, which would point at the filesystem root.
TEST(ForceUpdateStoreUnknownDirTest, TouchesNothingWithoutASupportDirectory)
{
    ForceUpdateStore store([] { return QString(); });
    EXPECT_EQ(test::await(store.load()), kUnreadable);
    EXPECT_FALSE(test::await(store.save(58)));
    EXPECT_FALSE(test::await(store.clear()));
    EXPECT_FALSE(QFileInfo::exists(u"/update/force_update_state.json"_s));
}

} // namespace
} // namespace pelican
