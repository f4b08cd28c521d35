/*
 * Runs ManagedArtifactCache against a temporary directory, following the path beginWrite, write
 * into the lease's file, commit, lookup. The fixture's store() walks that path for tests that only
 * need an entry, while others stop halfway or edit files behind the cache's back through metaPath,
 * tombstonePath and scopeDir. On Linux the program also defines its own fsync, which records the
 * path of the descriptor it was given, and reachedTheDisk searches that record. Cache operations
 * are awaited one by one, so a test's steps happen in the order written.
 */
#include "core/files.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "media/received_file_marks.h"
#include "state/artifact/managed_artifact_cache.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/json_test_helpers.h"
#include "support/qt_printers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#ifdef __linux__
#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// Guards syncedPaths, because fsync may be called from whichever thread does the writing.
std::mutex syncedMutex;
// Grows over the whole program run, so a test that reads it must clear it first.
std::vector<std::string> syncedPaths;

} // namespace

// Every fsync of this program passes here on its way to the C library, so a test can tell
// which files were flushed to the disk, by the name they had then.
extern "C" int fsync(int fd)
{
    using Fsync = int (*)(int);
    // RTLD_NEXT finds the next definition of fsync after this one. Calling fsync by name here
    // would only call this function again. The static makes the search happen once.
    static const auto next = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    // On Linux this entry is a link to the open file, so it gives the name the file has now,
    // before any later rename.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char path[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length. A
    // failure returns -1, and the flush then goes ahead unrecorded.
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    if (length > 0) {
        const std::lock_guard lock(syncedMutex);
        syncedPaths.emplace_back(path, size_t(length));
    }
    return next ? next(fd) : -1;
}
#endif

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;

// Gives lower-case hex, the form in which the tests pass a digest to commit and find it in the
// metadata.
QString sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Replaces the whole content. A failed ASSERT here leaves only this helper, so the calling test
// carries on with the failure recorded. The file is closed on return, so the next step sees all
// the bytes.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class ManagedArtifactCacheTest : public ::testing::Test {
protected:
    // Equal arguments give equal scopes, so tests call scope() afresh each time instead of keeping
    // one.
    ArtifactCacheScope scope(BusinessProviderCode provider = BusinessProviderCode::Crm,
        QString conversation = u"c-1"_s)
    {
        return ArtifactCacheScope(provider, u"provider:crm:staff:7"_s,
            ArtifactScope::conversation(std::move(conversation)));
    }
    // Always lies in the default scope. Tests that need a second key vary the version alone.
    ManagedArtifactCacheKey key(QString version = u"v1"_s)
    {
        return ManagedArtifactCacheKey(scope(), u"a1"_s, std::move(version), ArtifactPurpose::Preview);
    }
    // Writes `bytes` through a lease and commits them.
    std::optional<ManagedArtifactCacheEntry> store(
        const ManagedArtifactCacheKey& k, const QByteArray& bytes, std::optional<QString> digest = {})
    {
        // The false asks for a fresh start: bytes left from an earlier partial write of the same
        // key are not kept.
        auto lease = test::await(cache->beginWrite(k, false));
        EXPECT_TRUE(lease);
        // EXPECT does not stop the helper, so this return prevents reading an empty optional.
        if (!lease)
            return std::nullopt;
        writeBytes(lease->file, bytes);
        return test::await(cache->commit(*lease, digest, u"image/png"_s, u"图.png"_s));
    }
    std::optional<ManagedArtifactCacheEntry> lookup(const ManagedArtifactCacheKey& k)
    {
        return test::await(cache->lookup(k));
    }
    // Reads both optionals unchecked, so call it only for a key whose metadata file exists and
    // parses.
    Json meta(const ManagedArtifactCacheKey& k)
    {
        return *json::parseJson(*readFileIfPresent(cache->metaPath(k)));
    }
    void rewriteMeta(const ManagedArtifactCacheKey& k, const Json& doc)
    {
        writeBytes(cache->metaPath(k), QByteArray::fromStdString(doc.dump()));
    }

    // The order matters: the cache is built from dir.path(), and members are destroyed in reverse,
    // so the directory outlives the fixture's hold on the cache.
    test::TempDir dir;
    test::FakeClock clock;
    std::shared_ptr<ManagedArtifactCache> cache = std::make_shared<ManagedArtifactCache>(dir.path());
};

TEST_F(ManagedArtifactCacheTest, CommitThenLookupVerifiesTheBytes)
{
    const QByteArray bytes = "png bytes";
    const auto entry = store(key(), bytes, sha(bytes));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, bytes.size());
    EXPECT_EQ(entry->path,
        dir.path() + u"/managed_artifacts_v1/scopes/"_s + scope().scopeKey() + u'/'
            + key().storageKey() + u".png"_s);
    EXPECT_EQ(*readFileIfPresent(entry->path), bytes);
    const Json doc = meta(key());
    EXPECT_EQ(doc.size(), 13);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items())
        keys.push_back(k);
    // Comparing vectors also checks the order of the fields, not just their presence.
    EXPECT_EQ(keys,
        (std::vector<std::string> { "schema_version", "provider", "principal", "scope_kind",
            "scope_id", "artifact_id", "content_version", "purpose", "name", "mime", "size",
            "sha256", "saved_at" }));
    // An exact time can be expected only because the fixture installs a fake clock.
    EXPECT_EQ(doc["saved_at"], "2026-01-01T19:04:05.000Z");
    EXPECT_EQ(doc["sha256"], sha(bytes).toStdString());
    EXPECT_EQ(lookup(key())->path, entry->path);
    EXPECT_FALSE(lookup(this->key(u"v2"_s)));
    EXPECT_TRUE(QDir(dir.path() + u"/managed_artifacts_v1/scopes/"_s + scope().scopeKey())
                    .entryList(QStringList { u"*.part"_s }, QDir::Files)
                    .isEmpty());
}

TEST_F(ManagedArtifactCacheTest, CommittedFilesAreMarkedAsFromTheInternet)
{
    // Has to exist before the commit in order to record it. The expected path is the entry's final
    // one, not the lease's file.
    test::RecordedFileMarks marks;
    const QByteArray bytes = "xlsx bytes";
    const auto entry = store(key(), bytes, sha(bytes));
    ASSERT_TRUE(entry);
    ASSERT_EQ(marks.paths(), QStringList { entry->path });
    EXPECT_EQ(marks.marks[0].bytes, bytes);

    auto lease = test::await(cache->beginWrite(this->key(u"v2"_s), false));
    ASSERT_TRUE(lease);
    // The digest is that of "abd", which has the same length, so only the hash can tell the two
    // apart.
    writeBytes(lease->file, "abc");
    EXPECT_FALSE(test::await(cache->commit(*lease, sha("abd"), u"image/png"_s, u"a.png"_s)));
    EXPECT_EQ(marks.marks.size(), 1) << "a refused file is not marked";
}

TEST_F(ManagedArtifactCacheTest, DamagedEntriesAreNotHits)
{
    const QByteArray bytes = "abcdef";
    const auto entry = store(key(), bytes);
    ASSERT_TRUE(entry);
    // Each damaged variant starts from a copy of this document, so it differs from a valid one in
    // a single field.
    const Json good = meta(key());

    Json extra = good;
    // Everything else still matches, so this one unknown field is what turns the hit into a miss.
    extra["note"] = 1;
    rewriteMeta(key(), extra);
    EXPECT_FALSE(lookup(key()));
    EXPECT_TRUE(QFileInfo::exists(entry->path)) << "a lookup deletes nothing";

    Json zero = good;
    zero["size"] = 0;
    rewriteMeta(key(), zero);
    EXPECT_FALSE(lookup(key()));

    Json otherScope = good;
    // The file sits where key() looks for it but names another conversation, so the lookup has to
    // compare the stored scope with the one asked for.
    otherScope["scope_id"] = "c-2";
    rewriteMeta(key(), otherScope);
    EXPECT_FALSE(lookup(key()));

    // The hit returns once the metadata is restored, which shows that the misses above came from
    // the metadata alone.
    rewriteMeta(key(), good);
    ASSERT_TRUE(lookup(key()));
    // Still six bytes, so the recorded size matches and only the content hash can reveal the
    // change.
    writeBytes(entry->path, "abcdeX");
    EXPECT_FALSE(lookup(key()));
    writeBytes(cache->metaPath(key()), "{not json");
    EXPECT_FALSE(lookup(key()));
}

TEST_F(ManagedArtifactCacheTest, CommitRefusesWrongBytes)
{
    auto lease = test::await(cache->beginWrite(key(), false));
    writeBytes(lease->file, "abc");
    EXPECT_FALSE(test::await(cache->commit(*lease, sha("abd"), u"image/png"_s, u"a.png"_s)));
    EXPECT_FALSE(QFileInfo::exists(lease->file));
    // Nothing is written to this lease, so the commit sees zero bytes. No digest is given, so
    // emptiness alone must cause the refusal.
    lease = test::await(cache->beginWrite(key(), false));
    EXPECT_FALSE(test::await(cache->commit(*lease, std::nullopt, u"image/png"_s, u"a.png"_s)))
        << "an empty file";
    EXPECT_FALSE(QFileInfo::exists(lease->file));
}

TEST_F(ManagedArtifactCacheTest, PurgeMakesLeasesStale)
{
    auto lease = test::await(cache->beginWrite(key(), false));
    ASSERT_TRUE(lease);
    writeBytes(lease->file, "complete");
    test::await(cache->purgeManagedCache(scope()));
    EXPECT_EQ(cache->generationOf(scope()), 1);
    EXPECT_FALSE(cache->isCurrent(*lease));
    // The bytes and digest agree, so the refusal comes from the lease belonging to the generation
    // before the purge.
    EXPECT_FALSE(test::await(cache->commit(*lease, sha("complete"), u"image/png"_s, u"a.png"_s)));
    EXPECT_FALSE(QFileInfo::exists(lease->file));
    EXPECT_FALSE(QFileInfo::exists(cache->scopeDir(scope())));
    EXPECT_FALSE(QFileInfo::exists(cache->tombstonePath(scope())));
    // A new lease of the next generation works again.
    const auto entry = store(key(), "again");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(lookup(key()));
}

#ifdef __linux__
/// Whether a file written as `path` (or as a temporary beside it, "<path>.<id>.tmp") was flushed.
bool reachedTheDisk(const QString& path)
{
    const QFileInfo info(path);
    // The recorded names are fully resolved, so symbolic links in the temporary directory's path
    // must be resolved here too. Only the parent is resolved, because the file itself may be gone
    // by now, as a tombstone is after its purge.
    const std::string name
        = QFile::encodeName(QFileInfo(info.path()).canonicalFilePath() + u'/' + info.fileName())
              .toStdString();
    const std::lock_guard lock(syncedMutex);
    for (const auto& synced : syncedPaths) {
        // The dot keeps neighbours apart: for "/t/a.json", "/t/a.json.7.tmp" matches and
        // "/t/a.json2" does not.
        if (synced == name || (synced.starts_with(name + '.') && synced.ends_with(".tmp")))
            return true;
    }
    return false;
}

TEST_F(ManagedArtifactCacheTest, MetaAndTombstoneFilesAreFlushedToTheDisk)
{
    {
        const std::lock_guard lock(syncedMutex);
        syncedPaths.clear();
    }
    ASSERT_TRUE(store(key(), "complete"));
    // Has to be checked before the purge, which removes the directory that reachedTheDisk needs to
    // resolve.
    EXPECT_TRUE(reachedTheDisk(cache->metaPath(key())));
    EXPECT_FALSE(QFileInfo::exists(cache->metaPath(key()) + u".tmp"_s));
    EXPECT_TRUE(lookup(key()));

    test::await(cache->purgeManagedCache(scope()));
    EXPECT_TRUE(reachedTheDisk(cache->tombstonePath(scope())));
    EXPECT_FALSE(QFileInfo::exists(cache->tombstonePath(scope())));
    EXPECT_FALSE(lookup(key()));
}
#endif

TEST_F(ManagedArtifactCacheTest, LeftTombstoneClosesTheScopeUntilReconcile)
{
    ASSERT_TRUE(store(key(), "kept"));
    Json tomb = scope().toJson();
    Json doc = Json::object();
    doc["schema_version"] = 1;
    for (const auto& [k, v] : tomb.items())
        doc[k] = v;
    // Planting the file by hand gives the state of a purge that stopped before its end: a
    // tombstone beside an entry that is still there.
    ASSERT_TRUE(writeFileDirect(cache->tombstonePath(scope()), QByteArray::fromStdString(doc.dump())));
    EXPECT_FALSE(lookup(key()));
    EXPECT_FALSE(test::await(cache->beginWrite(key(), false)));

    // A tombstone whose name is not its scope's key is left alone.
    const QString foreign = dir.path() + u"/managed_artifacts_v1/tombstones/0000.json"_s;
    ASSERT_TRUE(writeFileDirect(foreign, QByteArray::fromStdString(doc.dump())));
    const QString junk = dir.path() + u"/managed_artifacts_v1/tombstones/bad.json"_s;
    // Valid JSON but not an object, so it names no scope that could be purged.
    ASSERT_TRUE(writeFileDirect(junk, "[]"));

    test::await(cache->reconcile());
    EXPECT_FALSE(QFileInfo::exists(cache->tombstonePath(scope())));
    EXPECT_FALSE(QFileInfo::exists(cache->scopeDir(scope())));
    EXPECT_TRUE(QFileInfo::exists(foreign));
    EXPECT_TRUE(QFileInfo::exists(junk));
    EXPECT_TRUE(test::await(cache->beginWrite(key(), false)));
}

TEST_F(ManagedArtifactCacheTest, PartialFilesAcrossRestarts)
{
    auto lease = test::await(cache->beginWrite(key(), true));
    writeBytes(lease->file, "12345");
    EXPECT_EQ(QFileInfo(test::await(cache->beginWrite(key(), true))->file).size(), 5)
        << "kept for a ranged resume";
    // QFileInfo also reports 0 for a missing file, so this holds whether the partial file was
    // emptied or removed.
    EXPECT_EQ(QFileInfo(test::await(cache->beginWrite(key(), false))->file).size(), 0)
        << "dropped without range support";

    // Lies in another provider's scope under a name no key produced, so reconcile has to go
    // through the scope directories themselves.
    const QString stray = cache->scopeDir(this->scope(BusinessProviderCode::Sable)) + u"/x.part"_s;
    QDir().mkpath(QFileInfo(stray).path());
    writeBytes(stray, "x");
    writeBytes(lease->file, "12");
    ASSERT_TRUE(store(this->key(u"v9"_s), "entry"));
    test::await(cache->reconcile());
    EXPECT_FALSE(QFileInfo::exists(stray));
    EXPECT_FALSE(QFileInfo::exists(lease->file));
    EXPECT_TRUE(lookup(this->key(u"v9"_s))) << "entries survive";
}

TEST_F(ManagedArtifactCacheTest, KeysAndScopes)
{
    EXPECT_NE(scope(BusinessProviderCode::Crm).scopeKey(), scope(BusinessProviderCode::Birch).scopeKey());
    // Pins the exact text that is hashed, with its keys in alphabetical order. The scope key names
    // the directory on disk, so any change to this text would make existing entries unreachable.
    EXPECT_EQ(scope().scopeKey(),
        sha(R"({"principal":"provider:crm:staff:7","provider":"crm","scope_id":"c-1","scope_kind":"conversation"})"));
    EXPECT_EQ(test::messageOf([] {
        ArtifactCacheScope(BusinessProviderCode::Crm, QString(), ArtifactScope::conversation(u"c"_s));
    }),
        u"invalid:principal_namespace"_s);
    // One bad part at a time: an id with a dot, an empty version, and a version of 513 characters.
    for (const auto& [id, version] : { std::pair { u"a.b"_s, u"v"_s }, std::pair { u"a"_s, u""_s },
             std::pair { u"a"_s, QString(513, u'v') } }) {
        EXPECT_EQ(test::messageOf([&] {
            ManagedArtifactCacheKey(scope(), id, version, ArtifactPurpose::Download);
        }),
            u"invalid:cache_key"_s);
    }
}

} // namespace
} // namespace pelican
