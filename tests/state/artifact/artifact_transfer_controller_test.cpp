/*
 * Exercises ArtifactTransferController, which resolves an artifact, streams its bytes into a
 * managed cache and reports an outcome and a state per artifact. The fake access decides what a
 * resolve returns and the fake server decides what the bytes look like, so each test pairs the two
 * to reach one path: cache hits, renewed URLs, ranged resumes, size limits, digest checks, stalls,
 * purges or cancellation. Previews and downloads run through the same transfer steps but have
 * separate states, and one error kind can map to different phases in the two.
 */
#include "artifact_test_fixtures.h"
#include "core/files.h"
#include "state/artifact/artifact_transfer_controller.h"
#include "state/artifact/managed_artifact_cache.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/qt_printers.h"
#include "activity/activity_registry.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::FakeHttpReply;
using test::FakeHttpServer;
using Kind = ArtifactTransportErrorKind;
using Preview = ArtifactPreviewPhase;
using Download = ArtifactDownloadPhase;

const QString kTransferPath = u"/v1/artifact/content/tok"_s;
// Twenty bytes with no repeats, so a lost, repeated or shifted byte changes the content. Offsets
// in the range tests count into this text, where byte 8 is the digit 8.
const QByteArray kTransferBytes = "0123456789abcdefghij";

// Served as octet-stream on purpose, so the content type seen in a state cannot have come from
// this reply.
FakeHttpReply octets(int status, QByteArray body)
{
    return FakeHttpReply::text(status, std::move(body), "application/octet-stream");
}

class ArtifactTransferTest : public ::testing::Test {
protected:
    void SetUp() override { ready(kTransferBytes.size(), false); }

    ArtifactTransferContext context() const
    {
        return { BusinessProviderCode::Crm, u"provider:crm:staff:7"_s,
            ArtifactScope::conversation(u"c-1"_s) };
    }
    // Every resolve answers ready with these values.
    void ready(std::optional<qint64> length, bool range, const char* representation = "original",
        const char* type = "image/png")
    {
        const QString url = server.url(kTransferPath).toString();
        // The lambda copies the pointers to representation and type, not their text, so callers
        // must pass strings that live on, such as literals.
        access->answer = [=](const ArtifactResolveRequestV1& request) {
            return ResolveResultV1::fromJson(test::readyData(url, length, range, representation,
                type, request.purpose == ArtifactPurpose::Preview ? "preview" : "download"));
        };
    }
    ArtifactDescriptorV1 descriptor(QList<ArtifactCapability> capabilities
        = { ArtifactCapability::Download, ArtifactCapability::Preview },
        ArtifactRenderType type = ArtifactRenderType::Image, const QByteArray& bytes = kTransferBytes)
    {
        return test::descriptorFor(bytes, u"a1"_s, type, std::move(capabilities));
    }
    ArtifactTransferOutcome preview() { return test::await(transfers->openPreview(descriptor())); }
    ArtifactTransferOutcome download() { return test::await(transfers->downloadOriginal(descriptor())); }
    int contentRequests() const { return server.requestCount(); }
    QString partialFile()
    {
        // An absent scope directory lists no files, so the result is empty both when nothing was
        // started and when the leftovers were removed.
        const QString scope = cache->scopeDir(context().cacheScope());
        const auto parts = QDir(scope).entryList(QStringList { u"*.part"_s }, QDir::Files);
        return parts.isEmpty() ? QString() : scope + u'/' + parts.front();
    }

    // First: the timers of everything below may run on it.
    std::optional<test::FakeClock> fakeClock;
    FakeHttpServer server { FakeHttpServer::Scheme::Https };
    test::TempDir dir;
    ActivityRegistry registry;
    std::shared_ptr<test::FakeArtifactAccess> access = std::make_shared<test::FakeArtifactAccess>();
    std::shared_ptr<ManagedArtifactCache> cache = std::make_shared<ManagedArtifactCache>(dir.path());
    // Declared last because its initializer uses the access, the registry and the cache. It is
    // also destroyed first, while the registry it points to still exists.
    std::shared_ptr<ArtifactTransferController> transfers
        = std::make_shared<ArtifactTransferController>(access, &registry, cache, context());
};

TEST_F(ArtifactTransferTest, JoinsOneTransferThenServesTheCache)
{
    server.route("GET", kTransferPath, octets(200, kTransferBytes));
    // Both calls are made before either is awaited, so the second finds the first still running
    // and joins it. One lease, one resolve and one content request then serve two callers with
    // equal outcomes.
    auto first = transfers->openPreview(descriptor());
    auto second = transfers->openPreview(descriptor());
    EXPECT_EQ(registry.liveLeaseCount(), 1);
    EXPECT_EQ(transfers->runningCount(), 1);
    const auto a = test::await(std::move(first));
    const auto b = test::await(std::move(second));
    EXPECT_EQ(a, b);
    ASSERT_TRUE(a.localPath);
    EXPECT_EQ(*readFileIfPresent(*a.localPath), kTransferBytes);
    EXPECT_EQ(access->resolves, 1);
    EXPECT_EQ(contentRequests(), 1);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
    EXPECT_EQ(server.lastRequest().header("Accept-Encoding"), "identity");
    const auto state = transfers->previewStateOf(u"a1"_s);
    EXPECT_EQ(state.phase, Preview::DirectReady);
    EXPECT_EQ(state.receivedBytes, kTransferBytes.size());
    // The server sent application/octet-stream, so this value was taken from the resolve answer.
    EXPECT_EQ(state.contentType, u"image/png"_s);

    const auto again = preview();
    EXPECT_EQ(again.localPath, a.localPath);
    // A cached file still costs a resolve, so access is asked for again on each call even when no
    // bytes are fetched.
    EXPECT_EQ(access->resolves, 2);
    EXPECT_EQ(contentRequests(), 1) << "a verified hit needs no content request";

    // A payload altered on disk is fetched again.
    QFile file(*a.localPath);
    // ReadWrite does not truncate, so the write replaces the first byte and the file keeps its 20
    // bytes. A size check alone would miss the change, only the digest reveals it.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write("X");
    file.close();
    EXPECT_TRUE(preview().localPath);
    EXPECT_EQ(contentRequests(), 2);
}

TEST_F(ArtifactTransferTest, RefusedUrlIsResolvedOnceMore)
{
    // The first URL is refused with 403, the transfer resolves again, and the second request
    // succeeds. That makes two resolves for one preview.
    server.routeSequence("GET", kTransferPath, { octets(403, ""), octets(200, kTransferBytes) });
    EXPECT_TRUE(preview().localPath);
    EXPECT_EQ(access->resolves, 2);

    // Now each request is refused. The new controller gets an empty cache, as the file stored
    // above would otherwise be a hit and no request would be made.
    server.route("GET", kTransferPath, octets(401, ""));
    transfers = std::make_shared<ArtifactTransferController>(
        access, &registry, std::make_shared<ManagedArtifactCache>(dir.filePath(u"other"_s)), context());
    access->resolves = 0;
    EXPECT_EQ(preview().errorKind, Kind::Expired);
    // One renewal is the limit: the first resolve and one more, then the transfer gives up as
    // Expired.
    EXPECT_EQ(access->resolves, 2);
    EXPECT_EQ(transfers->previewStateOf(u"a1"_s).phase, Preview::Expired);
    EXPECT_EQ(download().errorKind, Kind::Expired);
    // The same Expired kind shows as Denied for a download but as Expired for a preview.
    EXPECT_EQ(transfers->downloadStateOf(u"a1"_s).phase, Download::Denied);
}

TEST_F(ArtifactTransferTest, RangedResumeAfterADrop)
{
    ready(kTransferBytes.size(), true);
    // The first reply breaks after 8 of the 20 bytes. The second covers bytes 8 to 19, which are
    // the 12 still missing, so the joined file equals the original.
    server.routeSequence("GET", kTransferPath,
        { FakeHttpReply::broken(kTransferBytes.left(8), 12),
            octets(206, kTransferBytes.mid(8)).withHeader("Content-Range", "bytes 8-19/20") });
    const auto outcome = download();
    ASSERT_TRUE(outcome.localPath) << int(outcome.errorKind.value_or(Kind::Unavailable));
    EXPECT_EQ(*readFileIfPresent(*outcome.localPath), kTransferBytes);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // The first request asks for the whole body. The range on the second starts at the count
    // already received.
    EXPECT_FALSE(requests[0].hasHeader("Range"));
    EXPECT_EQ(requests[1].header("Range"), "bytes=8-");
    EXPECT_EQ(transfers->downloadStateOf(u"a1"_s).phase, Download::Ready);
}

TEST_F(ArtifactTransferTest, ResumeMustStartWhereItAsked)
{
    ready(kTransferBytes.size(), true);
    // The transfer holds bytes 0 to 7 and asks for byte 8 onwards, but the reply starts at 7.
    // Appending it would store byte 7 twice, so the transfer ends in Conflict and the partial file
    // is removed.
    server.routeSequence("GET", kTransferPath,
        { FakeHttpReply::broken(kTransferBytes.left(8), 12),
            octets(206, kTransferBytes.mid(7)).withHeader("Content-Range", "bytes 7-19/20") });
    EXPECT_EQ(download().errorKind, Kind::Conflict);
    EXPECT_TRUE(partialFile().isEmpty());
}

TEST_F(ArtifactTransferTest, ShortBodies)
{
    // With ranges the rest is asked for once more.
    ready(kTransferBytes.size(), true);
    // Here the first reply ends normally after 5 of the 20 bytes. The short count alone triggers
    // the resume at byte 5.
    server.routeSequence("GET", kTransferPath,
        { octets(200, kTransferBytes.left(5)),
            octets(206, kTransferBytes.mid(5)).withHeader("Content-Range", "bytes 5-19/20") });
    EXPECT_TRUE(download().localPath);
    EXPECT_EQ(server.lastRequest().header("Range"), "bytes=5-");

    // Without ranges a drop or a short body ends the transfer at once.
    transfers = std::make_shared<ArtifactTransferController>(
        access, &registry, std::make_shared<ManagedArtifactCache>(dir.filePath(u"b"_s)), context());
    // The controller above has a fresh cache, because the finished download would otherwise answer
    // from disk and the broken replies would never be requested.
    ready(kTransferBytes.size(), false);
    const int before = contentRequests();
    server.route("GET", kTransferPath, FakeHttpReply::broken(kTransferBytes.left(8), 12));
    // A dropped connection and a body that ends early are told apart. The drop gives Unavailable,
    // while the normal end after 5 of 20 bytes gives Conflict below.
    EXPECT_EQ(preview().errorKind, Kind::Unavailable);
    EXPECT_EQ(transfers->previewStateOf(u"a1"_s).phase, Preview::Offline);
    EXPECT_EQ(contentRequests(), before + 1);
    EXPECT_TRUE(partialFile().isEmpty());
    server.route("GET", kTransferPath, octets(200, kTransferBytes.left(5)));
    EXPECT_EQ(download().errorKind, Kind::Conflict);
    EXPECT_EQ(transfers->downloadStateOf(u"a1"_s).phase, Download::Failed);
}

TEST_F(ArtifactTransferTest, StatusesAndRedirects)
{
    struct Case {
        FakeHttpReply reply;
        Kind kind;
        Preview preview;
        Download download;
    };
    // The table pins the error kind and the phase on both sides. Unavailable, for example, is
    // Offline for a preview, which may work later, but Failed for a download. The last row is a
    // 206 to a request that had no range, which is refused although it carries the full bytes.
    const std::vector<Case> cases {
        { octets(404, "missing"), Kind::OriginMissing, Preview::Failed, Download::Failed },
        { octets(503, "busy"), Kind::Unavailable, Preview::Offline, Download::Failed },
        { octets(413, "big"), Kind::Oversize, Preview::Failed, Download::Oversize },
        { FakeHttpReply::redirect(302, server.url(u"/elsewhere"_s).toEncoded()), Kind::OriginMissing,
            Preview::Failed, Download::Failed },
        { octets(206, kTransferBytes), Kind::OriginMissing, Preview::Failed, Download::Failed },
    };
    for (const auto& c : cases) {
        server.route("GET", kTransferPath, c.reply);
        EXPECT_EQ(preview().errorKind, c.kind) << c.reply.status;
        EXPECT_EQ(transfers->previewStateOf(u"a1"_s).phase, c.preview) << c.reply.status;
        EXPECT_EQ(download().errorKind, c.kind) << c.reply.status;
        EXPECT_EQ(transfers->downloadStateOf(u"a1"_s).phase, c.download) << c.reply.status;
    }
    // Five cases with one preview and one download each make 10 requests. A retry or a followed
    // redirect would raise the count.
    EXPECT_EQ(server.requestCount(), 10) << "redirects are not followed";
}

TEST_F(ArtifactTransferTest, SizeLimits)
{
    // A resolved length of 0 is refused before the content is requested.
    ready(0, false);
    EXPECT_EQ(preview().errorKind, Kind::Oversize);
    EXPECT_EQ(contentRequests(), 0);

    // A text original may be previewed up to 5 MiB; the stream stops past it.
    ready(std::nullopt, false, "original", "text/plain");
    // The resolve gives no length, so the limit can be enforced only while streaming. The first
    // chunk brings 3 MiB and passes, the second would bring 6 MiB and crosses the 5 MiB limit.
    server.route("GET", kTransferPath, FakeHttpReply::chunked({ QByteArray(3 * 1024 * 1024, 'a'),
                                   QByteArray(3 * 1024 * 1024, 'b') }));
    const auto text = descriptor({ ArtifactCapability::Preview }, ArtifactRenderType::Text);
    EXPECT_EQ(test::await(transfers->openPreview(text)).errorKind, Kind::Oversize);
    EXPECT_EQ(transfers->previewStateOf(u"a1"_s).phase, Preview::Failed);
    EXPECT_TRUE(partialFile().isEmpty());

    // The descriptor still says image/png, so the refusal follows the content type in the resolve
    // answer.
    ready(std::nullopt, false, "original", "image/svg+xml");
    EXPECT_EQ(preview().errorKind, Kind::PreviewUnsupported);
    EXPECT_EQ(transfers->previewStateOf(u"a1"_s).phase, Preview::Unsupported);
}

TEST_F(ArtifactTransferTest, AChangedByteIsNeverKept)
{
    QByteArray changed = kTransferBytes;
    // The digit 3 becomes X and the length stays 20, so the length check passes and the digest has
    // to catch it. No file may remain in the scope, neither partial nor finished.
    changed[3] = 'X';
    server.route("GET", kTransferPath, octets(200, changed));
    EXPECT_EQ(download().errorKind, Kind::Unavailable);
    EXPECT_EQ(transfers->downloadStateOf(u"a1"_s).phase, Download::Failed);
    const QString scope = cache->scopeDir(context().cacheScope());
    EXPECT_TRUE(QDir(scope).entryList(QDir::Files).isEmpty());
    // A converted preview carries no digest of the original: it is kept as served.
    ready(changed.size(), false, "preview", "application/pdf");
    EXPECT_TRUE(preview().localPath);
    EXPECT_EQ(transfers->previewStateOf(u"a1"_s).phase, Preview::PreviewReady);
}

TEST_F(ArtifactTransferTest, StalledBodyFailsAfterThirtySeconds)
{
    // Installed before the transfer starts, so that its stall timer runs on this clock and the
    // test need not wait in real time.
    auto& clock = fakeClock.emplace();
    ready(kTransferBytes.size(), false);
    server.route("GET", kTransferPath,
        FakeHttpReply::chunked({ kTransferBytes.left(4), kTransferBytes.mid(4) }).heldBetweenChunks());
    auto running = transfers->downloadOriginal(descriptor());
    ASSERT_TRUE(test::runUntil([&] { return transfers->downloadStateOf(u"a1"_s).receivedBytes == 4; }));
    EXPECT_EQ(registry.liveLeaseCount(), 1);
    // Time stands still from the last received byte until here. At 29999 ms the lease is still
    // held, and the next millisecond reaches 30000 and ends the transfer.
    clock.advance(29999);
    EXPECT_EQ(registry.liveLeaseCount(), 1);
    clock.advance(1);
    const auto outcome = test::await(std::move(running));
    EXPECT_EQ(outcome.errorKind, Kind::Unavailable);
    EXPECT_EQ(transfers->downloadStateOf(u"a1"_s).phase, Download::Failed);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
    EXPECT_TRUE(partialFile().isEmpty());
    // Lets go of the reply that the server is still holding after the client has given up.
    server.release(1);
}

TEST_F(ArtifactTransferTest, LeaseOlderThanAPurgeCannotCommit)
{
    server.route("GET", kTransferPath,
        FakeHttpReply::chunked({ kTransferBytes.left(4), kTransferBytes.mid(4) }).heldBetweenChunks());
    auto running = transfers->downloadOriginal(descriptor());
    ASSERT_TRUE(test::runUntil([&] { return transfers->downloadStateOf(u"a1"_s).receivedBytes == 4; }));
    // The purge runs while 4 of the 20 bytes are on disk. The rest arrives afterwards, but the
    // transfer began before the purge and may not commit, so the scope directory does not come
    // back.
    test::await(cache->purgeManagedCache(context().cacheScope()));
    server.release(1);
    EXPECT_EQ(test::await(std::move(running)).errorKind, Kind::Unavailable);
    EXPECT_FALSE(QFileInfo::exists(cache->scopeDir(context().cacheScope())));
}

TEST_F(ArtifactTransferTest, LeftTombstoneBlocksTheScope)
{
    server.route("GET", kTransferPath, octets(200, kTransferBytes));
    // A tombstone at this path blocks the scope even though its content is just an empty object.
    // The transfer is refused before it requests the content.
    ASSERT_TRUE(writeFileDirect(cache->tombstonePath(context().cacheScope()), "{}"));
    EXPECT_EQ(download().errorKind, Kind::Unavailable);
    EXPECT_EQ(contentRequests(), 0);
    test::await(cache->reconcile());
    EXPECT_TRUE(QFileInfo::exists(cache->tombstonePath(context().cacheScope())))
        << "not a tombstone of its scope: left alone";
}

TEST_F(ArtifactTransferTest, CancelStopsPreviewsOnly)
{
    server.route("GET", kTransferPath,
        FakeHttpReply::chunked({ kTransferBytes.left(4), kTransferBytes.mid(4) }).heldBetweenChunks());
    // Both transfers use the artifact id a1, so cancelling by id has to tell the preview from the
    // download by its purpose.
    auto downloading = transfers->downloadOriginal(descriptor());
    auto previewing = transfers->openPreview(descriptor());
    ASSERT_TRUE(test::runUntil([&] {
        return transfers->downloadStateOf(u"a1"_s).receivedBytes == 4
            && transfers->previewStateOf(u"a1"_s).receivedBytes == 4;
    }));
    transfers->cancel(u"a1"_s);
    EXPECT_EQ(test::await(std::move(previewing)).errorKind, Kind::Unavailable);
    EXPECT_EQ(transfers->previewStateOf(u"a1"_s).phase, Preview::Offline);
    // Checked before the release, while the download is still held, to show that cancelling did
    // not touch it.
    EXPECT_EQ(transfers->downloadStateOf(u"a1"_s).phase, Download::Downloading);
    server.release(2);
    EXPECT_TRUE(test::await(std::move(downloading)).localPath);
}

TEST_F(ArtifactTransferTest, CapabilitiesResultsAndResolveFailures)
{
    // Missing capabilities are refused from the descriptor alone, so no resolve is made. The
    // preview is reported as Unsupported and the download as Denied.
    EXPECT_EQ(test::await(transfers->openPreview(descriptor({ ArtifactCapability::Download }))).errorKind,
        Kind::PreviewUnsupported);
    EXPECT_EQ(transfers->previewStateOf(u"a1"_s).phase, Preview::Unsupported);
    EXPECT_EQ(test::await(transfers->downloadOriginal(descriptor({ ArtifactCapability::Preview }))).errorKind,
        Kind::Unavailable);
    EXPECT_EQ(transfers->downloadStateOf(u"a1"_s).phase, Download::Denied);
    EXPECT_EQ(access->resolves, 0);

    access->answer = [](const ArtifactResolveRequestV1&) {
        return ResolveResultV1::fromJson(Json::parse(R"({"schema_version":1,"state":"converting",
            "artifact_id":"a1","purpose":"preview","retry_after_ms":1000,"preview_job_version":1})"));
    };
    // Converting is not an error: the outcome has neither a path nor an error kind, and the
    // resolve result is handed to the caller.
    const auto converting = preview();
    EXPECT_FALSE(converting.localPath);
    EXPECT_TRUE(converting.resolveResult && converting.resolveResult->isConverting());
    EXPECT_EQ(transfers->previewStateOf(u"a1"_s).phase, Preview::Converting);
    // A download has no converting phase to show, so its state becomes Failed although the outcome
    // carries no error kind.
    EXPECT_FALSE(download().errorKind);
    EXPECT_EQ(transfers->downloadStateOf(u"a1"_s).phase, Download::Failed);

    // Access exceptions keep their own kind. A malformed answer raises a format exception, which
    // has no kind to pass on and becomes Unavailable.
    const std::vector<std::pair<std::function<void()>, Kind>> failures {
        { [] { throw ArtifactAccessException(Kind::Revoked, false); }, Kind::Revoked },
        { [] { throw ArtifactAccessException(Kind::UpgradeRequired, false); }, Kind::UpgradeRequired },
        { [] { throw ArtifactFormatException(u"invalid:state"_s); }, Kind::Unavailable },
    };
    for (const auto& [thrower, kind] : failures) {
        access->answer = [thrower](const ArtifactResolveRequestV1&) -> ResolveResultV1 {
            thrower();
            // Never reached, since each thrower throws. It is there to give the lambda a value to
            // return.
            return {};
        };
        EXPECT_EQ(preview().errorKind, kind);
    }
    // Reflects the last row alone, the format failure, because each preview replaces the state of
    // the one before.
    EXPECT_EQ(transfers->previewStateOf(u"a1"_s).phase, Preview::Offline);

    // After dispose a preview is refused with an outcome, and no lease may be left in the
    // registry.
    transfers->dispose();
    EXPECT_EQ(preview().errorKind, Kind::Unavailable);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

} // namespace
} // namespace pelican
