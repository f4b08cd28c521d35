/*
 * Drives a real StickerLibrary on a temporary directory against an in-memory cloud and checks how
 * local changes are journaled, uploaded, sent and reconciled. A change enters the pending list at
 * once and starts a run, which lists the cloud, uploads the image if needed and then sends the
 * change with the revision it expects. The cloud can refuse calls or hold them at a gate, so tests
 * can act while a change is in flight. Building a second library on the same directory stands for
 * a restart. The fixture's cloud and counters outlive each library and show what was really sent.
 */
#include "auth/identity/principal_cache_namespace.h"
#include "core/files.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/platform_paths.h"
#include "net/im/im_sticker_api.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_file_url_policy.h"
#include "state/sticker/builtin_sticker.h"
#include "state/sticker/sticker_library.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <deque>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Takes its host from the document domains of the URL policy, so the favourites built with it
// carry an address on a listed domain.
QString stickerTestUrl(const QString& docId)
{
    return u"https://"_s + imDocumentDomains().front() + u"/f/"_s + docId;
}

// Lower-case hex of the SHA-256, the same value the library uses as a favourite's id, so tests can
// name an id before adding the image.
QString stickerSha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The 8-byte PNG signature and 32 filler bytes, 40 in all. That is enough to be recognised as PNG
// but is no decodable image; a different seed gives different bytes and so a different favourite
// id.
QByteArray stickerPng(char seed)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(32, seed);
}

/// The IM server's favourite list: revisions per id, idempotent by mutation id, scripted refusals.
class FakeStickerCloud final : public ImStickerApi {
public:
    // The default values describe an id the cloud has never seen: revision 0 and not present. A
    // first add therefore has to expect revision 0.
    struct Entry {
        qint64 revision = 0;
        bool present = false;
        Json favorite;
    };
    std::map<QString, Entry> entries;
    std::set<std::string> appliedMutations;
    // Each set call as received, including those refused later, so its size counts attempts and
    // not accepted changes.
    std::vector<Json> sets;
    int lists = 0;
    /// Refusals for the next set calls, in order (none = accept).
    std::deque<std::optional<ImApiException>> setRefusals;
    // Stays in force for each list call until a test resets it, unlike setRefusals, which are used
    // up one per call.
    std::optional<ImApiException> listRefusal;
    /// While set, set calls wait until it completes.
    std::optional<Completer<>> setGate;

    Task<StickerCloudSnapshot> listStickerFavorites() override
    {
        ++lists;
        if (listRefusal)
            throw *listRefusal;
        co_return snapshot();
    }

    // The order of the steps matters to the tests: record the call, wait at the gate, take a
    // scripted refusal, then apply. A call that is held is thus already visible in sets, and a
    // refused one leaves entries and appliedMutations untouched.
    Task<StickerCloudSnapshot> setStickerFavorite(Json change) override
    {
        sets.push_back(change);
        if (setGate) {
            // The future is a local of this call, so a test may reset setGate once the wait is
            // over without disturbing a call that was held by it.
            auto gate = setGate->future();
            co_await gate;
        }
        // Read after the gate, so a test can still script the outcome of a call that is already
        // waiting.
        if (!setRefusals.empty()) {
            auto refusal = setRefusals.front();
            setRefusals.pop_front();
            if (refusal)
                throw *refusal;
        }
        const auto id = json::toQString(change["id"].get<std::string>());
        const auto mutation = change["mutation_id"].get<std::string>();
        // A known mutation id skips the revision check and just returns the list. Without this a
        // resent add would expect revision 0, find revision 1 and be refused as a conflict
        // although it was the one that made it.
        if (!appliedMutations.contains(mutation)) {
            auto& entry = entries[id];
            if (change["expected_revision"].get<qint64>() != entry.revision)
                throw ImApiException(ImErrorKind::Conflict, 409, std::nullopt, u"sticker_conflict"_s);
            appliedMutations.insert(mutation);
            // A removal raises the revision as well and the entry stays: an add goes from 0 to 1,
            // removing it from 1 to 2. A later add has to expect 2.
            entry.revision += 1;
            entry.present = change["present"].get<bool>();
            entry.favorite = entry.present ? change["favorite"] : Json();
        }
        co_return snapshot();
    }

    // Removed ids are listed too, without a favorite, because the library needs their revision to
    // add them again.
    StickerCloudSnapshot snapshot() const
    {
        Json list = Json::array();
        for (const auto& [id, e] : entries) {
            Json j = { { "id", json::toStd(id) }, { "revision", e.revision }, { "present", e.present } };
            if (e.present)
                j["favorite"] = e.favorite;
            list.push_back(j);
        }
        return StickerCloudSnapshot::fromJson(Json { { "entries", list } });
    }

    /// A favourite that another device put into the cloud.
    void putRemote(const QString& id, qint64 revision, qint64 addedAt)
    {
        // Overwrites what the cloud had for this id without going through the revision check. The
        // doc_id is filled in, so the favourite arrives as already uploaded.
        entries[id] = { revision, true,
            Json { { "id", json::toStd(id) }, { "file", json::toStd(id.left(8) + u".png"_s) }, { "mime", "image/png" },
                { "size", 40 }, { "doc_id", json::toStd(u"remote-"_s + id.left(6)) },
                { "url", json::toStd(stickerTestUrl(u"remote"_s)) }, { "added_at", addedAt } } };
    }
};

// 400 gives BadRequest and any other status the Conflict kind, also 500 and 503. The tests expect
// different outcomes within that kind, so status and code have to decide, not the kind alone.
ImApiException stickerRefusal(int status, std::optional<QString> code)
{
    return ImApiException(status == 400 ? ImErrorKind::BadRequest : ImErrorKind::Conflict, status,
        std::nullopt, std::move(code));
}

// Holds the state that has to survive a library: the directory, the cloud, the identity flag and
// the counters. A test can therefore replace library in the middle and compare before and after.
class StickerLibraryTest : public ::testing::Test {
protected:
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    test::FakeClock clock;
    PrincipalCacheNamespace ns = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"u1"_s);
    std::shared_ptr<FakeStickerCloud> cloud = std::make_shared<FakeStickerCloud>();
    bool identityCurrent = true;
    int uploads = 0;
    int cancels = 0;
    // While set, uploads throw a StateError with this text; reset it to let them succeed again.
    std::optional<QString> failUploadsWith;
    std::unique_ptr<StickerLibrary> library;

    void SetUp() override { library = makeLibrary(); }
    void TearDown() override
    {
        // A test may end with a set call still held. The gate is opened while the library still
        // exists, so the held call is not left waiting when the library goes.
        if (cloud->setGate)
            cloud->setGate->complete();
        library.reset();
    }

    // Each call uses the same cloud, namespace and directory, so a new library finds the files its
    // predecessor wrote. The callbacks read the fixture at call time, which lets tests change
    // identityCurrent or failUploadsWith later. The empty argument after the uploader is the
    // downloader, which one test supplies itself.
    std::unique_ptr<StickerLibrary> makeLibrary()
    {
        StickerLibraryInputs options { cloud, ns, u"https://im.example/api"_s,
            [this] { return identityCurrent; },
            [this](StickerFavorite f) -> Task<StickerUploadMemo> {
                // Counted before the scripted failure, so uploads is the number of attempts.
                ++uploads;
                if (failUploadsWith)
                    throw StateError(*failUploadsWith);
                co_return StickerUploadMemo { u"doc-"_s + f.id.left(6), stickerTestUrl(f.id.left(6)), f.size };
            },
            {}, [this] { ++cancels; } };
        return std::make_unique<StickerLibrary>(std::move(options));
    }

    // Starts or joins a run and waits for its end. The wrapper is there because await takes a Task
    // while refresh() hands out a shared future.
    void sync() { test::await(awaitFuture(library->refresh())); }
    static Task<> awaitFuture(SharedFuture<> f) { co_await f; }

    // Adds an image that must be new; an existing one fails the check on the status. The add
    // starts a run by itself, so tests that need the cloud held or refusing set that up before
    // calling this.
    QString addPng(char seed, const QString& name = u"a.png"_s)
    {
        const auto path = dir.writeFile(name, stickerPng(seed));
        const auto result = library->addFromFile(path, u"image/png"_s);
        EXPECT_EQ(result.status, StickerAddStatus::Added);
        return result.favorite ? result.favorite->id : QString();
    }

    // The file must exist, since the optional is dereferenced unchecked; content that does not
    // parse gives a null Json.
    Json journal() { return json::parseJson(*readFileIfPresent(library->directory() + u"/sync.json"_s)).value_or(Json()); }
    std::vector<QString> favoriteIds() const
    {
        std::vector<QString> ids;
        for (const auto& f : library->favorites())
            ids.push_back(f.id);
        return ids;
    }
};

TEST_F(StickerLibraryTest, AddUploadsLazilyAndSyncsWithTheCloud)
{
    // The name says .jpg while the bytes are PNG, which sets up the check on the stored file name
    // below.
    const auto id = addPng('a', u"shot.jpg"_s);
    EXPECT_EQ(id, stickerSha(stickerPng('a')));
    // The PNG named .jpg is stored by what its bytes say.
    const auto favorite = *library->favoriteById(id);
    EXPECT_EQ(favorite.file, id + u".png"_s);
    EXPECT_EQ(favorite.mime, u"image/png"_s);
    // The clock counts microseconds and addedAt is in milliseconds.
    EXPECT_EQ(favorite.addedAt, clock.nowMicros() / 1000);
    EXPECT_TRUE(QFileInfo::exists(library->directory() + u"/"_s + favorite.file));

    sync();
    ASSERT_EQ(cloud->sets.size(), 1u);
    const auto& sent = cloud->sets[0];
    // "_sent" is the journal's own mark for a change in flight and must not go over the wire.
    EXPECT_FALSE(sent.contains("_sent"));
    EXPECT_EQ(sent["expected_revision"], 0);
    EXPECT_EQ(sent["mutation_id"].get<std::string>().size(), 48u);
    EXPECT_EQ(sent["favorite"]["doc_id"], json::toStd(u"doc-"_s + id.left(6)));
    // The add has already started a run and sync() asks for one too; together they must upload the
    // image once.
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(library->pendingChangeCount(), 0);
    EXPECT_FALSE(library->syncMessage());
    ASSERT_EQ(library->favorites().size(), 1u);
    EXPECT_TRUE(library->favorites()[0].hasSourceDoc());
    EXPECT_EQ(library->uploadMemoFor(u"fav:"_s + id)->docId, u"doc-"_s + id.left(6));
    EXPECT_FALSE(library->isSyncing());

    // The same image again, under another name and type, is the favourite already there.
    const auto again = library->addFromFile(dir.writeFile(u"b.gif"_s, stickerPng('a')), u"image/gif"_s);
    // The id comes from the bytes, so the other name and MIME type make no difference, and no
    // change is queued for an image already held.
    EXPECT_EQ(again.status, StickerAddStatus::Exists);
    EXPECT_EQ(again.favorite->id, id);
    EXPECT_EQ(library->pendingChangeCount(), 0);
}

TEST_F(StickerLibraryTest, SizeLimitsAndUnusableFiles)
{
    // replace() swaps four bytes for four, so the length is still exactly the limit. That size is
    // accepted, and the one byte appended next makes it TooLarge.
    auto big = QByteArray(StickerLibrary::kMaxImageBytes, 'x');
    big.replace(0, 4, "GIF8");
    EXPECT_EQ(library->addFromFile(dir.writeFile(u"max.gif"_s, big), u"image/gif"_s).status, StickerAddStatus::Added);
    big.append('x');
    EXPECT_EQ(library->addFromFile(dir.writeFile(u"over.gif"_s, big), u"image/gif"_s).status,
        StickerAddStatus::TooLarge);
    EXPECT_EQ(library->addFromFile(dir.writeFile(u"empty.png"_s, {}), u"image/png"_s).status,
        StickerAddStatus::Failed);
    EXPECT_EQ(library->addFromFile(dir.filePath(u"missing.png"_s), u"image/png"_s).status, StickerAddStatus::Failed);
    EXPECT_EQ(library->addFromFile(dir.writeFile(u"notes.txt"_s, "plain text"), u"text/plain"_s).status,
        StickerAddStatus::Failed);
    // An unknown image type keeps a plain extension of its own name.
    const auto odd = library->addFromFile(dir.writeFile(u"pic.HEIC"_s, "not sniffable"), u""_s);
    // No MIME type is given and the bytes match no known format, so the extension is what remains
    // to go by; it is stored in lower case.
    EXPECT_EQ(odd.status, StickerAddStatus::Added);
    EXPECT_TRUE(odd.favorite->file.endsWith(u".heic"_s));
}

TEST_F(StickerLibraryTest, RemovingAnUnsentAddDropsItAndQueuesTheRemovalAlone)
{
    const auto path = dir.writeFile(u"r.png"_s, stickerPng('r'));
    const auto id = stickerSha(stickerPng('r'));
    cloud->entries[id] = { 3, false, Json() }; // removed once on another device
    sync();
    // With the cloud unreachable the add stays unsent.
    cloud->listRefusal = stickerRefusal(503, std::nullopt);
    ASSERT_EQ(library->addFromFile(path, u"image/png"_s).status, StickerAddStatus::Added);
    ASSERT_TRUE(test::runUntil([&] { return !library->isSyncing(); }));
    // The run failed at listing, yet the revision is known: it comes from the snapshot of the
    // earlier sync(), which held the removed entry at revision 3.
    EXPECT_EQ(library->pendingChanges()[0]["expected_revision"], 3);
    EXPECT_TRUE(library->remove(id));
    const auto pending = library->pendingChanges();
    // The add never left, so the server cannot know of it and it is dropped from the queue. The
    // removal takes over its expected revision 3.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]["present"], false);
    EXPECT_EQ(pending[0]["expected_revision"], 3);
    EXPECT_FALSE(pending[0].contains("favorite"));
    EXPECT_EQ(journal()["pending"].size(), 1u);
    EXPECT_FALSE(library->favoriteById(id));
    EXPECT_TRUE(QFileInfo::exists(library->directory() + u"/"_s + id + u".png"_s)); // the image stays
    EXPECT_TRUE(cloud->sets.empty());
}

TEST_F(StickerLibraryTest, ARemovalAfterAnUnconfirmedAddIsSentSecondWithTheNewRevision)
{
    // Syncing first gives the library a snapshot, so the add below can go out with revision 0.
    sync();
    cloud->setGate.emplace();
    const auto id = addPng('s'); // its run is now waiting on the server
    ASSERT_TRUE(test::runUntil([&] { return cloud->sets.size() == 1; }));
    EXPECT_TRUE(library->remove(id));
    // The add has been sent and may already be applied, so the removal may not replace it; both
    // stay queued in order.
    ASSERT_EQ(library->pendingChangeCount(), 2);
    // Null because the revision the add will produce is not known until the server answers. It
    // becomes 1 with that answer, and the removal then raises the entry to 2.
    EXPECT_TRUE(library->pendingChanges()[1]["expected_revision"].is_null());
    cloud->setGate->complete();
    ASSERT_TRUE(test::runUntil([&] { return !library->isSyncing(); }));
    ASSERT_EQ(cloud->sets.size(), 2u);
    EXPECT_EQ(cloud->sets[1]["present"], false);
    EXPECT_EQ(cloud->sets[1]["expected_revision"], 1);
    EXPECT_EQ(cloud->entries[id].revision, 2);
    EXPECT_FALSE(cloud->entries[id].present);
    EXPECT_TRUE(library->favorites().empty());
    EXPECT_EQ(library->pendingChangeCount(), 0);
}

TEST_F(StickerLibraryTest, WithoutACloudListTheRevisionIsFilledJustBeforeSending)
{
    // This holds the path of the file; the favourite's id is in favoriteId.
    const auto id = dir.writeFile(u"x.png"_s, stickerPng('x'));
    const auto favoriteId = stickerSha(stickerPng('x'));
    cloud->putRemote(favoriteId, 4, 1);
    cloud->listRefusal = stickerRefusal(503, std::nullopt);
    library->addFromFile(id, u"image/png"_s);
    test::runUntil([&] { return !library->isSyncing(); });
    EXPECT_EQ(library->syncMessage(), u"收藏尚未同步，联网后可重试"_s);
    // No list has ever succeeded here, so there is no revision to build on. Writing 0 instead
    // would run into a conflict, as the cloud has this id at revision 4.
    EXPECT_TRUE(library->pendingChanges()[0]["expected_revision"].is_null());

    cloud->listRefusal.reset();
    sync();
    ASSERT_EQ(cloud->sets.size(), 1u);
    EXPECT_EQ(cloud->sets[0]["expected_revision"], 4);
    EXPECT_EQ(cloud->entries[favoriteId].revision, 5);
    EXPECT_FALSE(library->syncMessage());
}

TEST_F(StickerLibraryTest, ServerRefusalsByCode)
{
    sync();
    struct Case {
        int status;
        std::optional<QString> code;
        QString message;
        int pendingAfter;
    };
    const std::vector<Case> cases {
        { 409, u"sticker_conflict"_s, u"该收藏已在另一台设备变更，已更新；如有需要请重新操作"_s, 0 },
        { 409, u"sticker_limit"_s, u"云端最多收藏 500 张表情，请移除部分收藏后重试"_s, 1 },
        { 400, std::nullopt, u"部分收藏无法同步，可移除后重新收藏"_s, 1 },
        { 500, std::nullopt, u"收藏尚未同步，联网后可重试"_s, 1 },
    };
    char seed = 'A';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // Each case gets an empty cloud, an empty directory and a new library, so a change left
        // pending by one case cannot be sent in the next. Disposing first stops the old library
        // before its files are deleted.
        library->dispose();
        cloud->entries.clear();
        QDir(library->directory()).removeRecursively();
        library = makeLibrary();
        sync();
        // Queued after sync() and before the add, so it meets the set call of this add.
        cloud->setRefusals.push_back(stickerRefusal(c.status, c.code));
        const auto listsBefore = cloud->lists;
        const auto id = addPng(seed++);
        ASSERT_TRUE(test::runUntil([&] { return !library->isSyncing(); }));
        EXPECT_EQ(library->syncMessage(), c.message);
        // A conflict drops the change, because the cloud's state wins; the other refusals keep it
        // queued for another try.
        EXPECT_EQ(library->pendingChangeCount(), c.pendingAfter);
        if (c.code == u"sticker_conflict"_s) {
            // One list opens the run that the add starts, and the second fetches the state that
            // caused the conflict.
            EXPECT_EQ(cloud->lists, listsBefore + 2); // listed again after the conflict
            EXPECT_FALSE(library->favoriteById(id)); // as the cloud has it
        } else {
            // Limit and bad request mark the change unsent; other refusals leave it in flight.
            const bool unsent = c.status == 400 || c.code == u"sticker_limit"_s;
            // The mark decides what a later removal may do: an unsent change can be dropped from
            // the queue, while one with "_sent" may have been applied and has to be settled first.
            EXPECT_EQ(journal()["pending"][0]["_sent"], !unsent);
            EXPECT_TRUE(library->favoriteById(id));
        }
    }
}

TEST_F(StickerLibraryTest, TheLimitBlocksThatIdForTheRunWhileOthersGoOn)
{
    sync();
    cloud->setGate.emplace();
    const auto first = addPng('1');
    ASSERT_TRUE(test::runUntil([&] { return cloud->sets.size() == 1; }));
    library->remove(first); // a second change of the same id, queued behind it
    const auto second = addPng('2', u"b.png"_s);
    // Assigned while the first add waits at the gate: that add takes the limit refusal, and the
    // empty slot lets the next set call through.
    cloud->setRefusals = { stickerRefusal(409, u"sticker_limit"_s), std::nullopt };
    cloud->setGate->complete();
    ASSERT_TRUE(test::runUntil([&] { return !library->isSyncing(); }));
    // The removal of the refused id waits; the other id went through.
    ASSERT_EQ(cloud->sets.size(), 2u);
    EXPECT_EQ(json::toQString(cloud->sets[1]["id"].get<std::string>()), second);
    // The refused add and its removal. The limit message also stays, although the last call of the
    // run succeeded.
    EXPECT_EQ(library->pendingChangeCount(), 2);
    EXPECT_EQ(library->syncMessage(), u"云端最多收藏 500 张表情，请移除部分收藏后重试"_s);
}

TEST_F(StickerLibraryTest, AChangeInFlightIsResentWithTheSameMutationIdAfterARestart)
{
    sync();
    cloud->setGate.emplace();
    const auto id = addPng('m');
    ASSERT_TRUE(test::runUntil([&] { return cloud->sets.size() == 1; }));
    const auto mutation = cloud->sets[0]["mutation_id"];
    // The mark is on disk while the call is still unanswered. Were it written after the answer, a
    // process ending here would leave no trace that the server may know of the change.
    EXPECT_EQ(journal()["pending"][0]["_sent"], true);
    // The process ends while the server may have taken the change.
    library->dispose();
    EXPECT_EQ(cancels, 1);
    library.reset();
    // Plays a server that applied the change although its answer was lost: the mutation id is
    // known and the entry stands at revision 1.
    cloud->appliedMutations.insert(mutation.get<std::string>());
    cloud->entries[id] = { 1, true, cloud->sets[0]["favorite"] };

    // The old process's call never answers; failing it lets its frames unwind against the gone library.
    cloud->setGate->fail(std::make_exception_ptr(StateError(u"process ended"_s)));
    test::drainEvents();
    // The failed gate would fail the resend as well, so it is removed before the new library runs.
    cloud->setGate.reset();
    library = makeLibrary();
    // A removal while the first fate is unknown does not supersede it.
    library->load();
    // The favourite shows before any contact with the cloud, so it was restored from the files on
    // disk.
    EXPECT_TRUE(library->favoriteById(id));
    sync();
    ASSERT_EQ(cloud->sets.size(), 2u);
    // With a new mutation id the server would take the resend for a second change. Reusing the old
    // one gets the current list back and leaves the revision at 1.
    EXPECT_EQ(cloud->sets[1]["mutation_id"], mutation);
    EXPECT_EQ(cloud->entries[id].revision, 1); // applied once
    EXPECT_EQ(library->pendingChangeCount(), 0);
    EXPECT_EQ(uploads, 1); // the memo kept the upload
}

TEST_F(StickerLibraryTest, UploadFailuresKeepTheChangeAndTheRunGoesOn)
{
    sync();
    failUploadsWith = u"sticker file unavailable"_s;
    addPng('u');
    ASSERT_TRUE(test::runUntil([&] { return !library->isSyncing(); }));
    EXPECT_EQ(library->syncMessage(), u"部分收藏尚未同步，可重试或移除后重新收藏"_s);
    EXPECT_EQ(library->pendingChangeCount(), 1);
    // A change is sent with the document id of its image, so without an upload there is nothing to
    // send yet.
    EXPECT_TRUE(cloud->sets.empty());
    failUploadsWith.reset();
    sync();
    EXPECT_EQ(library->pendingChangeCount(), 0);
    EXPECT_FALSE(library->syncMessage());
}

TEST_F(StickerLibraryTest, LegacyFavoritesAreImportedOnceAndKnownIdsDropped)
{
    const auto known = stickerSha("known");
    const auto fresh = stickerSha("fresh");
    const auto favorite = [&](const QString& id, qint64 at) {
        return Json { { "id", json::toStd(id) }, { "file", json::toStd(id.left(6) + u".png"_s) }, { "mime", "image/png" },
            { "size", 10 }, { "doc_id", "d" }, { "url", json::toStd(stickerTestUrl(u"d"_s)) }, { "added_at", at } };
    };
    const auto stickerDir = library->directory();
    // Holds two usable favourites, the first of them twice, and two entries to skip: a bare string
    // and one whose file is "..". The library already exists at this point; it finds the list
    // because its files are read at load().
    writeFileAtomic(stickerDir + u"/favorites.json"_s,
        json::writeCompact(Json::array({ favorite(known, 2), favorite(fresh, 1), Json("junk"), favorite(known, 3),
            // A name that would leave the sticker directory is not a favourite.
            Json { { "id", "up" }, { "file", ".." }, { "mime", "image/png" }, { "size", 1 } } })));
    cloud->putRemote(known, 7, 2);
    library->load();
    // The repeated id appears once and both bad entries are gone.
    EXPECT_EQ(favoriteIds(), (std::vector<QString> { known, fresh }));
    const auto pending = library->pendingChanges();
    // Both ids are queued, also the one the cloud has, because load() works without asking the
    // cloud.
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(json::toQString(pending[0]["id"].get<std::string>()), fresh); // last first
    EXPECT_EQ(pending[0]["import_only"], true);
    // An import expects 0, meaning an id the cloud has never seen, whereas an ordinary add without
    // a cloud list leaves the revision null.
    EXPECT_EQ(pending[0]["expected_revision"], 0);

    sync();
    // The known id is at revision 7 in the cloud, so its import is dropped without a call and the
    // cloud's copy stays as it is.
    ASSERT_EQ(cloud->sets.size(), 1u);
    EXPECT_EQ(json::toQString(cloud->sets[0]["id"].get<std::string>()), fresh);
    EXPECT_EQ(cloud->sets[0]["import_only"], true);
    EXPECT_EQ(library->pendingChangeCount(), 0);
    // A restart reads the journal and never the legacy list again.
    library = makeLibrary();
    library->load();
    EXPECT_EQ(library->pendingChangeCount(), 0);
    EXPECT_EQ(library->favorites().size(), 2u);
}

TEST_F(StickerLibraryTest, UnreadableLocalFilesMakeTheLibraryReadOnly)
{
    struct Case {
        const char* file;
        QByteArray bytes;
        QString message;
    };
    // Three ways to be unreadable: text that is no JSON, a journal with another version number,
    // and a version 1 journal whose entry has nothing but an id. The message depends on which file
    // is affected.
    const std::vector<Case> cases {
        { "uploads.json", "{not json", u"本机收藏读取失败，请保留本机数据后重试"_s },
        { "sync.json", R"({"version":2,"has_snapshot":false,"cloud":{"entries":[]},"pending":[]})",
            u"收藏同步记录读取失败，请保留本机数据后重试"_s },
        { "sync.json", R"({"version":1,"cloud":{"entries":[{"id":"x"}]},"pending":[]})",
            u"收藏同步记录读取失败，请保留本机数据后重试"_s },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Leaves the bad file as the one file in the directory, so the outcome depends on it
        // alone.
        QDir(library->directory()).removeRecursively();
        writeFileAtomic(library->directory() + u"/"_s + QString::fromLatin1(c.file), c.bytes);
        library = makeLibrary();
        library->load();
        EXPECT_TRUE(library->isJournalUnreadable());
        EXPECT_EQ(library->syncMessage(), c.message);
        EXPECT_EQ(library->addFromFile(dir.writeFile(u"p.png"_s, stickerPng('p')), u"image/png"_s).status,
            StickerAddStatus::Failed);
        sync();
        // The run ends before its first call, as the library cannot tell which of its changes are
        // still open.
        EXPECT_EQ(cloud->lists, 0);
        // Recents and memos stay in memory only: the unreadable files are kept for recovery.
        library->markBuiltinUsed(u"1f600"_s);
        library->rememberUpload(u"k"_s, u"d"_s, 5, stickerTestUrl(u"d"_s));
        EXPECT_EQ(library->builtinRecents().front(), u"1f600"_s);
        // Byte for byte the same after an add, a sync, a recent and a memo, any of which would
        // normally write to the directory.
        EXPECT_EQ(*readFileIfPresent(library->directory() + u"/"_s + QString::fromLatin1(c.file)), c.bytes);
        EXPECT_FALSE(QFileInfo::exists(library->directory() + u"/recents.json"_s));
    }
}

TEST_F(StickerLibraryTest, RecentsAndUploadMemosPersist)
{
    // Marks id0 to id15, one more than the 15 kept, so id0 falls out. Marking id5 again moves it
    // to the front without a second entry, which leaves id15 behind it and id1 at the end.
    for (int i = 0; i < 16; ++i)
        library->markBuiltinUsed(u"id"_s + QString::number(i));
    library->markBuiltinUsed(u"id5"_s);
    ASSERT_EQ(library->builtinRecents().size(), 15u);
    EXPECT_EQ(library->builtinRecents().front(), u"id5"_s);
    EXPECT_EQ(library->builtinRecents().back(), u"id1"_s); // id0 dropped
    library->rememberUpload(u"builtin:noto-v2:1f600"_s, u"d9"_s, 99, stickerTestUrl(u"d9"_s));
    library->rememberUpload(u"k"_s, u" "_s, 99, u"u"_s); // blank doc id: ignored
    library = makeLibrary();
    library->load();
    EXPECT_EQ(library->builtinRecents().front(), u"id5"_s);
    EXPECT_EQ(library->uploadMemoFor(u"builtin:noto-v2:1f600"_s)->size, 99);
    EXPECT_FALSE(library->uploadMemoFor(u"k"_s));
}

TEST_F(StickerLibraryTest, AMovedIdentityStopsTheRunWithoutTouchingTheFiles)
{
    sync();
    cloud->setGate.emplace();
    addPng('i');
    ASSERT_TRUE(test::runUntil([&] { return cloud->sets.size() == 1; }));
    // Taken while the add is in flight, so it contains the change marked as sent.
    const auto before = *readFileIfPresent(library->directory() + u"/sync.json"_s);
    identityCurrent = false;
    cloud->setGate->complete();
    ASSERT_TRUE(test::runUntil([&] { return !library->isSyncing(); }));
    // The cloud has accepted the change by now, but the answer arrives under another identity and
    // must not be written to this one's journal. The change stays pending and can be resent later
    // with its mutation id.
    EXPECT_EQ(*readFileIfPresent(library->directory() + u"/sync.json"_s), before);
    EXPECT_EQ(library->pendingChangeCount(), 1);
    EXPECT_EQ(library->addFromFile(dir.writeFile(u"z.png"_s, stickerPng('z')), u"image/png"_s).status,
        StickerAddStatus::Failed);
}

TEST_F(StickerLibraryTest, BuiltinAndSyncedFavoritesAsFiles)
{
    const auto& doge = *builtinStickerById(u"doge-v1"_s);
    int loads = 0;
    const auto loader = [&](const QString& asset) -> std::optional<QByteArray> {
        ++loads;
        EXPECT_EQ(asset, u"assets/stickers/pelican/doge-v1.png"_s);
        return stickerPng('d');
    };
    const auto file = library->builtinLocalFile(doge, loader);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->path.endsWith(u"/builtin/noto-v2/doge-v1.png"_s));
    EXPECT_EQ(file->name, u"pelican-doge-v1.png"_s);
    // The loader's bytes carry no such width, so it comes from the builtin sticker's own record
    // and not from the image.
    EXPECT_EQ(file->width, 1254);
    EXPECT_TRUE(file->isSticker());
    // The file is the library's kept copy, used again by the next call, so whoever receives it
    // must not treat it as theirs to delete.
    EXPECT_FALSE(file->ownedTemporary);
    library->builtinLocalFile(doge, loader);
    EXPECT_EQ(loads, 1); // the copy is reused

    // A favourite from another device: no downloader, no file.
    const auto remoteId = stickerSha("remote");
    cloud->putRemote(remoteId, 1, 5);
    sync();
    // A copy, so it can still be used after the library is replaced below.
    const auto remote = *library->favoriteById(remoteId);
    EXPECT_FALSE(test::await(library->favoriteLocalFile(remote)));

    // With a downloader the cached copy is used.
    auto options = StickerLibraryInputs { cloud, ns, u"https://im.example/api"_s, [] { return true; }, {},
        [&](StickerFavorite f) -> Task<std::optional<QString>> {
            co_return dir.writeFile(u"cache-"_s + f.id.left(4), stickerPng('c'));
        },
        {} };
    library = std::make_unique<StickerLibrary>(std::move(options));
    library->load();
    const auto downloaded = test::await(library->favoriteLocalFile(remote));
    ASSERT_TRUE(downloaded);
    // Built from the favourite's id and type; the name of the cache file, "cache-" and four
    // characters, does not show through.
    EXPECT_EQ(downloaded->name, u"sticker-"_s + remoteId.left(12) + u".png"_s);
    EXPECT_EQ(downloaded->size, stickerPng('c').size());
}

TEST_F(StickerLibraryTest, DisposeEndsEverything)
{
    library->dispose();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(library->addFromFile(dir.writeFile(u"d.png"_s, stickerPng('d')), u"image/png"_s).status,
        StickerAddStatus::Failed);
    EXPECT_FALSE(library->remove(u"x"_s));
    // A refresh after dispose() still has to complete its future, or this wait would not end; it
    // just does no work.
    sync();
    EXPECT_EQ(cloud->lists, 0);
}

} // namespace
} // namespace pelican
