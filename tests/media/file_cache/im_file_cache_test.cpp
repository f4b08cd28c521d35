/*
 * Exercises the file cache on disk, from the checks on a request through the transfer to cleanup
 * and final clearing. Requests carry allowed https addresses, and the transport below passes them
 * to a loopback server, so address checks, streaming and time limits run through the real code.
 * Some tests write records and payloads straight into the cache root, to begin from states that a
 * finished download would not leave. Time comes from a fake clock, which makes saved times and the
 * stall limit exact. A route has to be registered before the request that needs it.
 */
#include "activity/activity_registry.h"
#include "auth/identity/principal_cache_namespace.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/platform_paths.h"
#include "core/spawn.h"
#include "log/log.h"
#include "media/file_cache/im_file_cache.h"
#include "media/file_cache/im_file_cache_entry.h"
#include "media/file_cache/im_file_cache_transport.h"
#include "protocol/im/im_file_url_policy.h"
#include "support/event_loop.h"
#include "media/im_media_test_log.h"
#include "media/received_file_marks.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/json_test_helpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::FakeClock;
using test::FakeHttpReply;
using test::FakeHttpServer;

// Takes the first allowed document host, so a refusal in a test comes from what the test varies
// and not from the host.
QString fcDocUrl(const QString& path)
{
    return u"https://"_s + imDocumentDomains().first() + path;
}

// Video addresses are checked against a different host than documents, so the two helpers are not
// interchangeable.
QString fcVodUrl(const QString& path)
{
    return u"https://"_s + imVodMediaDomain() + path;
}

// A missing file reads as empty, so use this where content is expected and not to prove that a
// file exists.
QByteArray fcReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sends the allowed https addresses to the loopback server, path for path, over the real HTTP
// transport: the allow-lists are checked as they are in the application.
class FcLoopbackTransport final : public ImFileCacheTransport {
public:
    explicit FcLoopbackTransport(FakeHttpServer& server)
        : m_server(server)
    {
    }

    Task<> get(QUrl url, bool followRedirects, HeadFn onHead, ChunkFn onChunk,
        RequestScope* scope) override
    {
        // Notes the address as the cache asked for it, before it is rewritten. If the list is
        // still empty, the cache refused the request by itself.
        asked.append(url);
        follows.append(followRedirects);
        // The path alone is carried over; the host is swapped for the loopback server. Redirects
        // are followed inside the real transport and do not add entries to the lists above.
        auto exchange = m_real.get(m_server.url(url.path()), followRedirects, std::move(onHead),
            std::move(onChunk), scope);
        co_await std::move(exchange);
    }

    QList<QUrl> asked;
    QList<bool> follows;

private:
    // A plain reference: the server has to outlive the transport, which is why the fixture
    // declares it first.
    FakeHttpServer& m_server;
    HttpImFileCacheTransport m_real;
};

class ImFileCacheTest : public ::testing::Test {
protected:
    void SetUp() override { Log::resetForTesting(); }
    void TearDown() override { Log::resetForTesting(); }

    FakeClock clock;
    FakeHttpServer server;
    ActivityRegistry registry;
    test::TempDir docs;
    std::shared_ptr<FcLoopbackTransport> transport = std::make_shared<FcLoopbackTransport>(server);
    // Declared last because it uses the transport and the registry, and is therefore destroyed
    // before them.
    ImFileCache cache { docs.path(),
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"u-1"_s), transport,
        &registry };

    QString keyPath(const QString& id, const QString& suffix) const
    {
        return cache.root() + u'/' + imFileKeyOf(id) + suffix;
    }

    // The defaults ask for document d1 of five bytes. Tests that fetch several files pass an id
    // for each, since an entry is bound to its address and a second address under the same id is
    // refused. guardMs limits the wait for the result.
    std::optional<QString> fetch(const QString& path, qint64 expected = 5,
        const QString& id = u"d1"_s, bool isVod = false, int guardMs = 10000)
    {
        return test::await(cache.download(isVod ? fcVodUrl(path) : fcDocUrl(path), id, expected,
                               u"application/pdf"_s, u"报价单.pdf"_s, isVod),
            guardMs);
    }

    // Writes the text as given, without checking it, so tests can store old, incomplete or
    // contradictory records. A failed ASSERT here leaves this helper but not the calling test.
    void writeMeta(const QString& id, const char* json)
    {
        QDir().mkpath(cache.root());
        QFile file(keyPath(id, u".meta.json"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }

    void writePayload(const QString& id, const QString& suffix, qint64 bytes)
    {
        QDir().mkpath(cache.root());
        QFile file(keyPath(id, suffix));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Sets the length without supplying content, which keeps payloads of many mebibytes cheap.
        // Tests that use this look at sizes and not at bytes.
        ASSERT_TRUE(file.resize(bytes));
    }

    // Hidden files are included, so that a forgotten partial file is noticed too.
    QStringList filesOfRoot() const
    {
        return QDir(cache.root()).entryList(QDir::Files | QDir::Hidden);
    }
};

TEST(ImFileCacheNamesTest, FileKeyIsTheSafeIdCutTo64AndItsDigest)
{
    // Computes the expected suffix: the first eight hex digits of the MD5 of the unaltered id.
    const auto md5 = [](const QString& id) {
        return QString::fromLatin1(
            QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Md5).toHex().left(8));
    };
    EXPECT_EQ(imFileKeyOf(u"d1"_s), u"d1-"_s + md5(u"d1"_s));
    // Slash and colon turn into underscores, which would make "a/b:c" and "a_b_c" look alike. The
    // digest is taken from the original id and keeps them apart.
    EXPECT_EQ(imFileKeyOf(u"a/b:c"_s), u"a_b_c-"_s + md5(u"a/b:c"_s));
    EXPECT_EQ(imFileKeyOf(QString()), u"doc-"_s + md5(QString()));
    const QString longId(100, u'x');
    // 100 characters are cut to 64, but the digest covers all 100. Long ids with the same
    // beginning thus get different keys, and a key of this kind is 64 + 1 + 8 = 73 characters
    // long.
    EXPECT_EQ(imFileKeyOf(longId), QString(64, u'x') + u'-' + md5(longId));
}

TEST(ImFileCacheOpenTest, CacheLiesUnderThePrincipalsDocumentsFolderAndStartsEmpty)
{
    test::TempDir dir;
    const PlatformPathsOverride paths(dir.path());
    const auto ns = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"u-1"_s);
    const auto cache = ImFileCache::open(ns);
    EXPECT_EQ(cache->root(), ns.directoryPathUnder(PlatformPaths::documentsDir()) + u"/im_files"_s);
    // Opening a cache does not create its folder, and a cleanup with no folder there neither fails
    // nor makes one.
    EXPECT_FALSE(QFileInfo::exists(cache->root()));
    cache->cleanup();
    EXPECT_FALSE(QFileInfo::exists(cache->root()));
}

TEST_F(ImFileCacheTest, DownloadWritesPayloadAndMetaOnceThenServesTheCache)
{
    server.route("GET", u"/f/d1"_s, FakeHttpReply::text(200, "%PDF-", "application/pdf"));
    QList<std::pair<qint64, qint64>> progress;
    const auto path = test::await(cache.download(fcDocUrl(u"/f/d1"_s), u"d1"_s, 5,
        u"application/pdf"_s, u"报价单.pdf"_s, false,
        [&](qint64 received, qint64 declared) { progress.append({ received, declared }); }));
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, keyPath(u"d1"_s, u".pdf"_s));
    EXPECT_EQ(fcReadAll(*path), QByteArray("%PDF-"));
    ASSERT_FALSE(progress.isEmpty());
    // The last report carries the bytes received and the length declared by the server, here 5 of
    // 5.
    EXPECT_EQ(progress.last(), std::make_pair(qint64(5), qint64(5)));
    const QByteArray meta = fcReadAll(keyPath(u"d1"_s, u".meta.json"_s));
    // Compared as a whole text, which pins the order of the fields as well as their values.
    // saved_at is in whole seconds, while the clock counts microseconds, hence the division by
    // 1000000.
    EXPECT_EQ(QString::fromUtf8(meta),
        u"{\"storage_kind\":\"doc\",\"resource_id\":\"d1\",\"name\":\"报价单.pdf\","
        "\"mime\":\"application/pdf\",\"size\":5,\"url\":\""_s
            + fcDocUrl(u"/f/d1"_s) + u"\",\"saved_at\":"_s
            + QString::number(FakeClock::kDefaultStart / 1000000) + u'}');
    // The transfer has signed off from the registry by the time the result is there.
    EXPECT_TRUE(registry.snapshot().isIdle());
    EXPECT_EQ(transport->follows, QList<bool> { true });

    // The second request and the lookup are both answered from disk: the server's count stays at
    // one.
    EXPECT_EQ(fetch(u"/f/d1"_s), path);
    EXPECT_EQ(cache.localPathOf(u"d1"_s, 5, false, fcDocUrl(u"/f/d1"_s)), path);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(ImFileCacheTest, FinishedDownloadsAreMarkedAsFromTheInternetBeforeTheyAreServed)
{
    test::RecordedFileMarks marks;
    server.route("GET", u"/f/m1"_s, FakeHttpReply::text(200, "%PDF-", "application/pdf"));
    const auto path = fetch(u"/f/m1"_s, 5, u"m1"_s);
    ASSERT_TRUE(path);
    ASSERT_EQ(marks.marks.size(), 1);
    EXPECT_EQ(marks.marks[0].path, *path);
    // The mark names the https address the file was requested from, not the loopback one that
    // served it.
    EXPECT_EQ(marks.marks[0].sourceUrl, fcDocUrl(u"/f/m1"_s));
    EXPECT_EQ(marks.marks[0].bytes, QByteArray("%PDF-"));

    // Files that are not kept are never marked; a mark the volume refuses keeps the file.
    server.route("GET", u"/gone"_s, FakeHttpReply::text(404, "no"));
    server.route("GET", u"/cut"_s, FakeHttpReply::broken("abc", 2));
    EXPECT_FALSE(fetch(u"/gone"_s, 5, u"m2"_s));
    EXPECT_FALSE(fetch(u"/cut"_s, 5, u"m3"_s));
    // Neither the 404 nor the broken body added a mark.
    EXPECT_EQ(marks.marks.size(), 1);
    marks.answer = false;
    server.route("GET", u"/f/m4"_s, FakeHttpReply::text(200, "12345"));
    const auto unmarked = fetch(u"/f/m4"_s, 5, u"m4"_s);
    EXPECT_TRUE(unmarked);
    EXPECT_TRUE(test::logHasLine(u"[file-mark] mark of origin not written"_s));
    EXPECT_EQ(cache.localPathOf(u"m4"_s, 5, false, fcDocUrl(u"/f/m4"_s)), unmarked);
}

TEST_F(ImFileCacheTest, RefusesBadRequestsBeforeAnyExchange)
{
    // Sizes of zero and of one byte over the limit of 104857600 are refused on the caller's word
    // alone, without asking the server.
    EXPECT_FALSE(fetch(u"/f/d1"_s, 0));
    EXPECT_TRUE(test::logHasLine(u"download rejected invalid expected size resource=d1 expected=0"_s));
    EXPECT_FALSE(fetch(u"/f/d1"_s, kImFileMaxBytes + 1));
    EXPECT_TRUE(test::logHasLine(u"download rejected invalid expected size resource=d1 expected=104857601"_s));
    EXPECT_FALSE(test::await(cache.download(u"https://evil.example/f"_s, u"d1"_s, 5,
        u"application/pdf"_s, u"a.pdf"_s)));
    // A document address is not a VOD address.
    EXPECT_FALSE(test::await(cache.download(fcDocUrl(u"/v"_s), u"v1"_s, 5, u"video/mp4"_s,
        u"a.mp4"_s, true)));
    EXPECT_TRUE(test::logHasLine(u"download rejected untrusted URL"_s));
    // The transport was not asked even once, so all four refusals came before any network traffic.
    EXPECT_TRUE(transport->asked.isEmpty());
}

TEST_F(ImFileCacheTest, DeclaredLengthsDecideBeforeAnyByteIsWritten)
{
    // A chunked reply declares no length, which is allowed. The received bytes decide, and 2 + 3
    // make the expected 5.
    server.route("GET", u"/chunked"_s, FakeHttpReply::chunked({ "ab", "cde" }));
    EXPECT_TRUE(fetch(u"/chunked"_s, 5, u"c1"_s));

    // A declared length of zero is refused, unlike a length that is not declared.
    server.route("GET", u"/empty"_s, FakeHttpReply::text(200, ""));
    EXPECT_FALSE(fetch(u"/empty"_s, 5, u"e1"_s));
    EXPECT_TRUE(test::logHasLine(u"download rejected response size resource=e1 declared=0 expected=5"_s));

    // Declares 104857601 bytes, one over the limit, and is refused on the header, so the test need
    // not send such a body.
    server.route("GET", u"/huge"_s, FakeHttpReply::broken("", kImFileMaxBytes + 1));
    EXPECT_FALSE(fetch(u"/huge"_s, 5, u"h1"_s));
    EXPECT_TRUE(test::logHasLine(u"download rejected response size resource=h1 declared=104857601"_s));

    for (const auto& id : { u"e1"_s, u"h1"_s })
        EXPECT_FALSE(QFileInfo::exists(keyPath(id, u".pdf"_s)));
}

TEST_F(ImFileCacheTest, BodyPastTheLimitIsCutOffAndDeleted)
{
    const QByteArray mebibyte(1024 * 1024, 'x');
    QList<QByteArray> chunks;
    // 101 chunks of 1 MiB pass the limit of 100 MiB with the last one. A chunked reply declares no
    // length, so counting the received bytes is the one way to notice.
    for (int i = 0; i < 101; ++i)
        chunks.append(mebibyte);
    server.route("GET", u"/big"_s, FakeHttpReply::chunked(chunks));
    // 101 MiB over a real socket: a loaded or sanitized build needs more than the usual guard.
    EXPECT_FALSE(fetch(u"/big"_s, 5, u"b1"_s, false, 100000));
    // Being cut off at the limit is a decision of the cache and must not be logged as a failed
    // stream.
    EXPECT_FALSE(test::logHasLine(u"download stream failed"_s));
    EXPECT_TRUE(filesOfRoot().isEmpty()) << filesOfRoot().join(u' ').toStdString();
    EXPECT_TRUE(registry.snapshot().isIdle());
}

TEST_F(ImFileCacheTest, AShortBodyOrAnErrorStatusAnswersNone)
{
    // Three of the five bytes arrive before the connection breaks. The partial file must not stay
    // behind, as the empty root below shows.
    server.route("GET", u"/cut"_s, FakeHttpReply::broken("abc", 2));
    EXPECT_FALSE(fetch(u"/cut"_s, 5, u"s1"_s));
    EXPECT_TRUE(test::logHasLine(u"download stream failed resource=s1 err=HttpException("_s));
    server.route("GET", u"/gone"_s, FakeHttpReply::text(404, "no"));
    EXPECT_FALSE(fetch(u"/gone"_s, 5, u"s2"_s));
    EXPECT_TRUE(test::logHasLine(u"download http 404 resource=s2"_s));
    EXPECT_TRUE(filesOfRoot().isEmpty());
}

TEST_F(ImFileCacheTest, RedirectsAreFollowedForDocumentsOnly)
{
    server.route("GET", u"/moved"_s,
        FakeHttpReply::redirect(302, server.url(u"/there"_s).toEncoded()));
    server.route("GET", u"/there"_s, FakeHttpReply::text(200, "12345"));
    EXPECT_TRUE(fetch(u"/moved"_s, 5, u"r1"_s));
    // For a video the redirect is not followed: the 302 itself is the final status and counts as
    // an error, like any answer without the file.
    EXPECT_FALSE(fetch(u"/moved"_s, 5, u"v1"_s, true));
    EXPECT_TRUE(test::logHasLine(u"download http 302 resource=v1"_s));
    EXPECT_EQ(transport->follows, (QList<bool> { true, false }));
}

TEST_F(ImFileCacheTest, StalledBodyIsAbandonedAfterThirtySeconds)
{
    server.route("GET", u"/slow"_s, FakeHttpReply::chunked({ "ab", "cde" }).heldBetweenChunks());
    qint64 received = 0;
    // Two layers: the outer one tells whether the download has finished, the inner one whether it
    // produced a path.
    std::optional<std::optional<QString>> answer;
    // The lambda captures nothing and takes pointers as parameters. Parameters are copied into the
    // coroutine's frame, while captures would be gone with the temporary lambda after this
    // statement, with the coroutine still running.
    spawn([](ImFileCache* cache, qint64* received,
              std::optional<std::optional<QString>>* answer) -> Task<> {
        auto downloading = cache->download(fcDocUrl(u"/slow"_s), u"t1"_s, 5,
            u"application/pdf"_s, u"a.pdf"_s, false,
            [received](qint64 bytes, qint64) { *received = bytes; });
        *answer = co_await std::move(downloading);
    }(&cache, &received, &answer));
    // Waits until two bytes have arrived and the server is holding the rest, so the clock moves
    // only after the stall has begun.
    ASSERT_TRUE(test::runUntil([&] { return received == 2 && server.waiting() == 1; }));
    EXPECT_EQ(registry.snapshot().transferCount, 1);
    // One millisecond short of the limit, the download must still be running; the next millisecond
    // ends it.
    clock.advance(HttpImFileCacheTransport::kStallTimeoutMs - 1);
    EXPECT_FALSE(answer);
    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return answer.has_value(); }));
    // Tests the inner value: the download has finished and has no path to give.
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(test::logHasLine(u"download stream failed resource=t1 err=HttpException(timeout)"_s));
    EXPECT_TRUE(filesOfRoot().isEmpty());
    EXPECT_TRUE(registry.snapshot().transferCount == 0);
    // Lets go of the reply that the server is still holding, though nobody waits for it any more.
    server.release();
}

TEST_F(ImFileCacheTest, OneTransferIsSharedAndAnotherIdentityIsRefused)
{
    // The reply is held back, so the first transfer is still running when the later calls arrive.
    server.route("GET", u"/one"_s, FakeHttpReply::text(200, "12345").held());
    auto first = cache.download(fcDocUrl(u"/one"_s), u"d1"_s, 5, u"application/pdf"_s, u"a.pdf"_s);
    auto second = cache.download(fcDocUrl(u"/one"_s), u"d1"_s, 5, u"application/pdf"_s, u"a.pdf"_s);
    // Same id but another address while a transfer is under way. It is refused at once, since
    // joining would hand this caller a file from an address it did not ask for.
    EXPECT_FALSE(test::await(cache.download(fcDocUrl(u"/other"_s), u"d1"_s, 5,
        u"application/pdf"_s, u"a.pdf"_s)));
    EXPECT_TRUE(test::logHasLine(u"download identity conflict resource=d1"_s));
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    server.release();
    const auto a = test::await(std::move(first));
    const auto b = test::await(std::move(second));
    ASSERT_TRUE(a);
    // Both callers get the same path from a single request.
    EXPECT_EQ(a, b);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(ImFileCacheTest, LegacyRecordIsServedAsADocumentAndMoved)
{
    const QString url = fcDocUrl(u"/f/old"_s);
    // An old record: it uses doc_id, and has neither a storage kind nor a time of saving. The
    // temporary string behind c_str() lives until the call has returned, which is long enough, as
    // the helper writes it out at once.
    writeMeta(u"old"_s,
        (R"({"doc_id":"old","url":")" + url.toStdString()
            + R"(","name":"a.pdf","mime":"application/pdf","size":7})")
            .c_str());
    writePayload(u"old"_s, u".bin"_s, 7);
    const auto path = cache.localPathOf(u"old"_s, 7, false, url);
    ASSERT_TRUE(path);
    // The lookup renames the payload from ".bin" to the extension that the recorded name calls
    // for, and needs no request to do so.
    EXPECT_EQ(*path, keyPath(u"old"_s, u".pdf"_s));
    EXPECT_FALSE(QFileInfo::exists(keyPath(u"old"_s, u".bin"_s)));
    EXPECT_EQ(QFileInfo(*path).size(), 7);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ImFileCacheTest, RecordsOfAnotherIdentityOrLengthAreNotServed)
{
    const QString url = fcDocUrl(u"/f/d1"_s);
    // Id, name and size all fit; the address alone differs. That is enough to withhold the file.
    writeMeta(u"d1"_s,
        (R"({"storage_kind":"doc","resource_id":"d1","url":")" + fcDocUrl(u"/f/else"_s).toStdString()
            + R"(","name":"a.pdf","mime":"application/pdf","size":5,"saved_at":1})")
            .c_str());
    writePayload(u"d1"_s, u".pdf"_s, 5);
    EXPECT_FALSE(cache.localPathOf(u"d1"_s, 5, false, url));
    EXPECT_TRUE(test::logHasLine(u"cache identity conflict resource=d1"_s));
    // The download does not overwrite the conflicting entry either. It answers none and sends no
    // request.
    EXPECT_FALSE(fetch(u"/f/d1"_s));
    EXPECT_TRUE(test::logHasLine(u"download cache conflict resource=d1"_s));
    EXPECT_EQ(server.requestCount(), 0);

    writeMeta(u"d2"_s,
        (R"({"storage_kind":"doc","resource_id":"d2","url":")" + fcDocUrl(u"/f/d2"_s).toStdString()
            + R"(","name":"a.pdf","mime":"application/pdf","size":5,"saved_at":1})")
            .c_str());
    // The record is right this time, but the payload has 3 bytes where it claims 5. Such an entry
    // is useless, so the lookup deletes both of its files.
    writePayload(u"d2"_s, u".pdf"_s, 3);
    EXPECT_FALSE(cache.localPathOf(u"d2"_s, 5, false, fcDocUrl(u"/f/d2"_s)));
    EXPECT_FALSE(QFileInfo::exists(keyPath(u"d2"_s, u".pdf"_s)));
    EXPECT_FALSE(QFileInfo::exists(keyPath(u"d2"_s, u".meta.json"_s)));
}

TEST_F(ImFileCacheTest, CleanupDropsLooseOldAndOldestEntries)
{
    const qint64 now = FakeClock::kDefaultStart / 1000000;
    // The records claim a size of 1 whatever the payload holds. The outcome below thus depends on
    // cleanup measuring the files and not believing the records.
    const auto entry = [&](const QString& id, std::optional<qint64> savedAt, qint64 bytes) {
        std::string json = R"({"resource_id":")" + id.toStdString() + R"(","size":1)";
        if (savedAt)
            json += R"(,"saved_at":)" + std::to_string(*savedAt);
        json += "}";
        writeMeta(id, json.c_str());
        writePayload(id, u".pdf"_s, bytes);
    };
    // An entry without a time of saving is dropped like an expired one. "stale" is one second past
    // the keeping time, and "edge" lies exactly on it.
    entry(u"undated"_s, std::nullopt, 10);
    entry(u"stale"_s, now - kImFileKeepSeconds - 1, 10);
    entry(u"edge"_s, now - kImFileKeepSeconds, 10);
    const qint64 tenMiB = 10 * 1024 * 1024;
    // The saved times rise with the number, from now - 100 for fresh0 to now - 94 for fresh6, so
    // fresh0 is the oldest of the seven.
    for (int i = 0; i < 7; ++i)
        entry(u"fresh"_s + QString::number(i), now - 100 + i, tenMiB);
    // A payload with no record beside it; nothing could ever serve it.
    writePayload(u"loose"_s, u".pdf"_s, 10);

    cache.cleanup();
    const QStringList left = filesOfRoot();
    const auto has = [&](const QString& id) {
        return left.contains(imFileKeyOf(id) + u".meta.json"_s);
    };
    EXPECT_FALSE(has(u"undated"_s));
    EXPECT_FALSE(has(u"stale"_s));
    EXPECT_FALSE(left.contains(imFileKeyOf(u"loose"_s) + u".pdf"_s));
    // 70 MiB of fresh entries: the oldest goes, and "edge", older still, before it.
    EXPECT_FALSE(has(u"edge"_s));
    EXPECT_FALSE(has(u"fresh0"_s));
    for (int i = 1; i < 7; ++i)
        EXPECT_TRUE(has(u"fresh"_s + QString::number(i))) << i;
    // Six entries of two files each, so no payload has stayed behind without its record.
    EXPECT_EQ(left.size(), 12);
}

TEST_F(ImFileCacheTest, ClearAllWaitsForTheRunningDownloadThenDeletesEverything)
{
    server.route("GET", u"/f/d1"_s, FakeHttpReply::text(200, "12345"));
    ASSERT_TRUE(fetch(u"/f/d1"_s));
    server.route("GET", u"/f/d2"_s, FakeHttpReply::text(200, "12345").held());
    auto running = cache.download(fcDocUrl(u"/f/d2"_s), u"d2"_s, 5, u"application/pdf"_s, u"b.pdf"_s);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // Clearing runs as a separate task, because awaiting it here would block the test before it
    // could release the server.
    bool cleared = false;
    spawn([](ImFileCache* cache, bool* cleared) -> Task<> {
        auto clearing = cache->clearAll();
        co_await std::move(clearing);
        *cleared = true;
    }(&cache, &cleared));
    test::drainEvents();
    // While the download runs, clearing has neither finished nor removed the folder, into which
    // the transfer may still be writing.
    EXPECT_FALSE(cleared);
    EXPECT_TRUE(QFileInfo::exists(cache.root()));
    server.release();
    // The body arrives whole after the release, yet the answer is none: a file about to be deleted
    // is not handed out.
    EXPECT_FALSE(test::await(std::move(running)));
    ASSERT_TRUE(test::runUntil([&] { return cleared; }));
    EXPECT_FALSE(QFileInfo::exists(cache.root()));

    // Clearing twice does no harm. It is also final for this object: a later download answers none
    // without a request and does not bring the folder back. The count of 2 stands for the two
    // fetches made before the clearing.
    test::await(cache.clearAll());
    EXPECT_FALSE(fetch(u"/f/d1"_s));
    EXPECT_FALSE(cache.localPathOf(u"d1"_s, 5, false, fcDocUrl(u"/f/d1"_s)));
    EXPECT_FALSE(QFileInfo::exists(cache.root()));
    EXPECT_EQ(server.requestCount(), 2);
}

} // namespace
} // namespace pelican
