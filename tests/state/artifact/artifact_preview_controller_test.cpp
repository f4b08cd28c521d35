/*
 * Drives ArtifactPreviewController from selection to local file, with a fake access, a fake HTTPS
 * server and a cache in a temporary directory. The fixture hands the controller callbacks that
 * read fixture fields when called, so a test changes the conversation, the contract or the cache
 * outcome by setting a field, before or during an operation. A resolve answer points at the fake
 * server, the bytes are fetched from there, and the cache keeps them under a directory for
 * provider, principal and conversation. Purges run in the background, so tests pump the event loop
 * until the files are gone.
 */
#include "artifact_test_fixtures.h"
#include "core/platform_paths.h"
#include "state/artifact/artifact_preview_controller.h"
#include "state/artifact/artifact_transfer_controller.h"
#include "state/artifact/assistant_artifact_source.h"
#include "state/artifact/managed_artifact_cache.h"
#include "state/artifact/session_guarded_artifact_access.h"
#include "support/event_loop.h"
#include "support/fake_http_server.h"
#include "support/json_test_helpers.h"
#include "support/qt_printers.h"
#include "activity/activity_registry.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::FakeHttpReply;
using test::FakeHttpServer;
using Kind = ArtifactTransportErrorKind;

const QString kPath = u"/v1/artifact/content/tok"_s;
const QByteArray kBytes = "artifact bytes";

class ArtifactPreviewControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The URL is computed once and captured by value, so the answer does not need the server
        // object when it runs. The answer echoes the purpose of the request, which lets one script
        // serve previews and downloads alike.
        const QString url = server.url(kPath).toString();
        access->answer = [url](const ArtifactResolveRequestV1& request) {
            return ResolveResultV1::fromJson(test::readyData(url, kBytes.size(), false, "original",
                "image/png", request.purpose == ArtifactPurpose::Preview ? "preview" : "download"));
        };
        server.route("GET", kPath, FakeHttpReply::text(200, kBytes, "image/png"));
    }

    std::unique_ptr<ArtifactPreviewController> make()
    {
        // The callbacks capture the fixture, so a controller must not outlive the test. Each test
        // keeps its controller in a local variable, which is destroyed before the fixture's
        // members.
        auto controller = std::make_unique<ArtifactPreviewController>(
            [this]() -> std::shared_ptr<ArtifactAccess> { return negotiated ? access : nullptr; },
            [this]() -> std::optional<ArtifactTransferContext> {
                if (!negotiated)
                    return std::nullopt;
                // Provider, principal and scope must stay equal to those in cacheScope(), or
                // scopeDir() and purged() would look at a directory the controller never uses.
                return ArtifactTransferContext { BusinessProviderCode::Crm, u"provider:crm:staff:7"_s,
                    ArtifactScope::conversation(conversation) };
            },
            [this]() -> Task<std::shared_ptr<ManagedArtifactCache>> {
                // Counted before the wait and before the throw, so held and failed openings count
                // as well. Tests use this to show that one opening is shared.
                ++openings;
                // With a completer set, the opening suspends here until the test completes it,
                // which leaves time to issue further calls while no cache exists yet.
                if (heldCache) {
                    auto future = heldCache->future();
                    co_await future;
                }
                if (failCache)
                    throw StateError(u"no disk"_s);
                co_return std::make_shared<ManagedArtifactCache>(dir.path());
            },
            [this](std::shared_ptr<ArtifactAccess> a, std::shared_ptr<ManagedArtifactCache> c,
                ArtifactTransferContext context) {
                // The transfer controller gets the registry as a plain pointer. The fixture owns
                // the registry and has to keep it alive as long as transfers may run.
                auto made = std::make_shared<ArtifactTransferController>(
                    std::move(a), &registry, std::move(c), std::move(context));
                made->setObjectName(context.scope.id());
                return made;
            });
        return controller;
    }
    QString scopeDir(const QString& conversationId)
    {
        return ManagedArtifactCache(dir.path()).scopeDir(cacheScope(conversationId));
    }
    // The purge has ended: files and tombstone are gone.
    bool purged(const QString& conversationId)
    {
        // A second cache object on the same root is used just to compute paths. The check
        // therefore looks at the disk and does not depend on the cache instance held by the
        // controller.
        const ManagedArtifactCache paths(dir.path());
        return !QFileInfo::exists(paths.scopeDir(cacheScope(conversationId)))
            && !QFileInfo::exists(paths.tombstonePath(cacheScope(conversationId)));
    }
    static ArtifactCacheScope cacheScope(const QString& conversationId)
    {
        return ArtifactCacheScope(
            BusinessProviderCode::Crm, u"provider:crm:staff:7"_s, ArtifactScope::conversation(conversationId));
    }
    ArtifactDescriptorV1 descriptor(QString id = u"a1"_s)
    {
        return test::descriptorFor(kBytes, std::move(id));
    }

    FakeHttpServer server { FakeHttpServer::Scheme::Https };
    test::TempDir dir;
    ActivityRegistry registry;
    std::shared_ptr<test::FakeArtifactAccess> access = std::make_shared<test::FakeArtifactAccess>();
    QString conversation = u"c-1"_s;
    // False makes both the access callback and the context callback return nothing, as if no
    // contract had been agreed.
    bool negotiated = true;
    bool failCache = false;
    int openings = 0;
    // Empty means the cache opens without waiting. A test that wants to hold the opening must fill
    // this before its first preview or download.
    std::optional<Completer<>> heldCache;
};

TEST_F(ArtifactPreviewControllerTest, OpensPreviewsAndPublishesTheirStates)
{
    auto controller = make();
    QSignalSpy changed(controller.get(), &ChangeNotifier::changed);
    const auto outcome = test::await(controller->openPreview(descriptor()));
    ASSERT_TRUE(outcome.localPath);
    EXPECT_EQ(controller->selected()->artifactId(), u"a1"_s);
    EXPECT_EQ(controller->selectedPreviewSnapshot().phase, ArtifactPreviewPhase::DirectReady);
    // A lower bound, because the number of progress notifications can depend on how the bytes
    // arrive.
    EXPECT_GE(changed.count(), 3);
    const auto download = test::await(controller->downloadOriginal(descriptor()));
    EXPECT_TRUE(download.localPath);
    EXPECT_EQ(controller->downloadSnapshotOf(u"a1"_s).phase, ArtifactDownloadPhase::Ready);
    EXPECT_EQ(openings, 1) << "one cache per controller";
    controller->closePreview();
    EXPECT_FALSE(controller->selected());
    // After closing, the snapshot equals a default-constructed one, so nothing of the finished
    // preview stays visible.
    EXPECT_EQ(controller->selectedPreviewSnapshot(), ArtifactPreviewSnapshot {});
}

TEST_F(ArtifactPreviewControllerTest, ALaterSelectionWins)
{
    // Both previews are requested while the cache opening is held. Selecting b2 replaces a1 before
    // a1 has got any further, so a1 ends as Unavailable once the opening completes. The single
    // resolve shows that the replaced selection never asked for access.
    heldCache.emplace();
    auto controller = make();
    auto first = controller->openPreview(descriptor(u"a1"_s));
    auto second = controller->openPreview(descriptor(u"b2"_s));
    heldCache->complete();
    EXPECT_EQ(test::await(std::move(first)).errorKind, Kind::Unavailable);
    EXPECT_TRUE(test::await(std::move(second)).localPath);
    EXPECT_EQ(controller->selected()->artifactId(), u"b2"_s);
    EXPECT_EQ(access->resolves, 1);
}

TEST_F(ArtifactPreviewControllerTest, SwitchingConversationsPurgesTheOldScope)
{
    auto controller = make();
    ASSERT_TRUE(test::await(controller->openPreview(descriptor())).localPath);
    EXPECT_TRUE(QFileInfo::exists(scopeDir(u"c-1"_s)));

    // The 14 bytes are split into 3 and 11, and the server holds the second chunk. A received
    // count of 3 therefore marks a transfer that is surely still running when the conversation
    // changes.
    server.route("GET", kPath, FakeHttpReply::chunked({ kBytes.left(3), kBytes.mid(3) }).heldBetweenChunks());
    // Another artifact downloads while the conversation changes.
    auto running = controller->openPreview(descriptor(u"b2"_s));
    ASSERT_TRUE(test::runUntil([&] { return controller->selectedPreviewSnapshot().receivedBytes == 3; }));
    conversation = u"c-2"_s;
    // The controller learns of the new conversation through this call. Changing the fixture field
    // alone notifies nobody.
    controller->bindingChanged();
    EXPECT_FALSE(controller->selected());
    EXPECT_EQ(test::await(std::move(running)).errorKind, Kind::Unavailable);
    // The purge must be over before the conversation switches back, since a scope under purge
    // cannot take the new transfer.
    ASSERT_TRUE(test::runUntil([&] { return purged(u"c-1"_s); }));

    server.route("GET", kPath, FakeHttpReply::text(200, kBytes, "image/png"));
    conversation = u"c-1"_s;
    // The artifact was already cached for c-1 once. Exactly one more request proves that the old
    // copy is gone and was not served again.
    const int before = server.requestCount();
    EXPECT_TRUE(test::await(controller->openPreview(descriptor())).localPath);
    EXPECT_EQ(server.requestCount(), before + 1) << "fetched again after the purge";
}

TEST_F(ArtifactPreviewControllerTest, ClosingThePreviewLeavesTheDownload)
{
    auto controller = make();
    server.route("GET", kPath, FakeHttpReply::chunked({ kBytes.left(3), kBytes.mid(3) }).heldBetweenChunks());
    auto downloading = controller->downloadOriginal(descriptor());
    auto previewing = controller->openPreview(descriptor());
    // Preview and download of one artifact are separate transfers with separate counts. Waiting
    // for 3 bytes in both makes sure that closing hits a running preview beside a running
    // download.
    ASSERT_TRUE(test::runUntil([&] {
        return controller->downloadSnapshotOf(u"a1"_s).receivedBytes == 3
            && controller->selectedPreviewSnapshot().receivedBytes == 3;
    }));
    controller->closePreview();
    EXPECT_EQ(test::await(std::move(previewing)).errorKind, Kind::Unavailable);
    // Two replies were held between chunks, one for each transfer, so two releases are given even
    // though the preview has ended.
    server.release(2);
    EXPECT_TRUE(test::await(std::move(downloading)).localPath);
}

TEST_F(ArtifactPreviewControllerTest, WithoutContractOrCache)
{
    negotiated = false;
    auto controller = make();
    EXPECT_EQ(test::await(controller->openPreview(descriptor())).errorKind, Kind::Unavailable);
    // The outcome reports Unavailable, while the snapshot carries the more precise
    // UpgradeRequired. Callers that want the reason have to read the snapshot.
    EXPECT_EQ(controller->selectedPreviewSnapshot(),
        ArtifactPreviewSnapshot::of(ArtifactPreviewPhase::Denied, Kind::UpgradeRequired));
    EXPECT_EQ(test::await(controller->downloadOriginal(descriptor())).errorKind, Kind::Unavailable);
    // Without a contract the calls end before the cache is opened.
    EXPECT_EQ(openings, 0);

    negotiated = true;
    failCache = true;
    auto broken = make();
    // A failed opening is thrown to the caller and not turned into an outcome. The second call
    // throws too, although failCache is false by then, because the controller keeps the result of
    // its first opening.
    EXPECT_THROW(test::await(broken->openPreview(descriptor())), StateError);
    failCache = false;
    EXPECT_THROW(test::await(broken->downloadOriginal(descriptor())), StateError)
        << "a failed opening is kept";
    EXPECT_EQ(openings, 1);
}

TEST_F(ArtifactPreviewControllerTest, DisposePurgesAndRefuses)
{
    auto controller = make();
    ASSERT_TRUE(test::await(controller->openPreview(descriptor())).localPath);
    controller->dispose();
    // dispose() returns before the files are gone, so the test waits for the purge. Later calls
    // are refused with an ordinary Unavailable outcome and do not throw.
    ASSERT_TRUE(test::runUntil([&] { return purged(u"c-1"_s); }));
    EXPECT_EQ(test::await(controller->openPreview(descriptor())).errorKind, Kind::Unavailable);
    EXPECT_EQ(test::await(controller->downloadOriginal(descriptor())).errorKind, Kind::Unavailable);
}

// Uses the same provider and principal as the fixture. The conversation and the access are plain
// fields read on every call, so a test can change them under a live controller.
class FakeAssistant final : public AssistantArtifactSource {
public:
    BusinessProviderCode businessProvider() const override { return BusinessProviderCode::Crm; }
    QString principal() const override { return u"provider:crm:staff:7"_s; }
    QString currentConversationId() const override { return conversation; }
    std::shared_ptr<SessionGuardedArtifactAccess> artifactAccess() const override { return access; }

    QString conversation = u"c-9"_s;
    std::shared_ptr<SessionGuardedArtifactAccess> access;
};

TEST_F(ArtifactPreviewControllerTest, ForTheAssistant)
{
    // The controller made by forAssistant does not use the fixture's callbacks, so its storage is
    // directed to the temporary directory through the platform paths. The override is declared
    // first and thus outlives the controller.
    const PlatformPathsOverride paths(dir.path());
    bool current = true;
    auto assistant = std::make_shared<FakeAssistant>();
    assistant->access
        = std::make_shared<SessionGuardedArtifactAccess>(access, [&current] { return current; });
    auto controller = ArtifactPreviewController::forAssistant(assistant);
    EXPECT_TRUE(test::await(controller->openPreview(descriptor())).localPath);

    // An empty conversation id cannot form a scope. The error is thrown to the caller, unlike the
    // missing contract below, which gives an outcome.
    assistant->conversation.clear();
    EXPECT_EQ(test::messageOf([&] { test::await(controller->openPreview(descriptor())); }),
        u"invalid:scope_id"_s);
    // The conversation is still empty here, so this also expects the guard's failure to surface
    // ahead of the invalid scope.
    current = false;
    EXPECT_THROW(test::await(controller->downloadOriginal(descriptor())), ArtifactAccessException);
    current = true;
    // Without a revision the fake reports an empty contract. The session flag and the conversation
    // are restored first, so the contract is the one thing missing.
    access->revision.reset();
    assistant->conversation = u"c-9"_s;
    EXPECT_EQ(test::await(controller->openPreview(descriptor())).errorKind, Kind::Unavailable);
    controller.reset();
}

} // namespace
} // namespace pelican
