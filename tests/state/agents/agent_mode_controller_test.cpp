/*
 * Checks how AgentModeController binds a principal's stores and hub client, and what it deletes
 * when the principal or the capabilities change. applyIdentity() runs over several event loop
 * turns, and a later call overtakes one still running. The fixture keeps the default inputs but
 * delays the offline cache and records each hub client made, with the check that tells whether its
 * binding is current. Files are seeded on disk before each deletion, so that a missing folder
 * proves something.
 */
#include "state/agents/agent_mode_controller.h"

#include "core/next_turn.h"
#include "core/platform_paths.h"
#include "core/shared_task.h"
#include "media/file_cache/im_file_cache.h"
#include "net/agents/hub_client.h"
#include "state/agents/offline_cache_store.h"
#include "state/agents/transcript_cache.h"
#include "state/agents/truth_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

Me meOf(const QString& sub, bool im, bool compass)
{
    Me me;
    me.principal.sub = sub;
    me.capabilities.im = im;
    me.capabilities.compass = compass;
    return me;
}

// The token has a default of its own, so a test can change it alone and keep hub and user.
HubConfig hubOf(const QString& user, const QString& token = u"t1"_s)
{
    return HubConfig { u"wss://hub.example/ws"_s, u"desktop"_s, token, user, {}, {} };
}

// The provider is fixed, so two namespaces here differ only by `sub`.
PrincipalCacheNamespace nsOf(const QString& sub)
{
    return PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, sub);
}

// Puts a file where the principal's downloaded IM files live, as a finished download would.
void seedImFile(const ImFileCache& cache)
{
    // The folder may not exist yet, and QFile does not create missing parent folders.
    QDir().mkpath(cache.root());
    QFile file(QDir(cache.root()).filePath(u"payload.bin"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

class AgentModeControllerTest : public ::testing::Test {
protected:
    AgentModeControllerTest()
    {
        auto deps = ModeControllerInputs::defaults(&truth);
        // Opening the offline cache answers on a later turn, as a disk would.
        deps.openOfflineCache = [open = deps.openOfflineCache](PrincipalCacheNamespace ns)
            -> Task<std::shared_ptr<OfflineCacheStore>> {
            // This pause lets a second applyIdentity() overtake the first one. `open` is read from
            // the closure after the pause, so the closure must outlive the task.
            co_await NextTurn {};
            co_return co_await open(std::move(ns));
        };
        deps.makeHubClient = [this](HubConfig config, std::function<bool()> isCurrent) {
            // Kept in call order, so made[i] and currentChecks[i] belong to the same client.
            made.push_back(config);
            currentChecks.push_back(std::move(isCurrent));
            return std::make_shared<HubClient>(config, [](const QString&) { return true; },
                [](const QString&) { return true; });
        };
        mode = std::make_unique<AgentModeController>(std::move(deps));
    }

    ~AgentModeControllerTest() override
    {
        // Dispose first, then destroy, then unbind the process-wide transcript cache so that the
        // next test starts without it. Events are drained last, while the truth store and the temp
        // folder still exist.
        mode->dispose();
        mode.reset();
        TranscriptCache::unbindShared();
        test::drainEvents();
    }

    test::TempDir root;
    // Takes its path from `root`, so it must be declared after it. Everything declared below sees
    // the overridden paths and stays inside the temp folder.
    PlatformPathsOverride paths { root.path() };
    // The controller gets a pointer to this store, so the store is declared before it and
    // destroyed after it.
    TruthStore truth;
    std::vector<HubConfig> made;
    std::vector<std::function<bool()>> currentChecks;
    std::unique_ptr<AgentModeController> mode;
};

TEST_F(AgentModeControllerTest, ApplyingBAfterADeletesTheDownloadedFilesOfA)
{
    test::await(mode->applyIdentity(meOf(u"staff:1"_s, true, true), std::nullopt, nsOf(u"staff:1"_s)));
    ASSERT_NE(mode->imFileCache(), nullptr);
    // Copied now, because the next applyIdentity() binds another cache in place of this one.
    const QString rootOfA = mode->imFileCache()->root();
    seedImFile(*mode->imFileCache());
    EXPECT_TRUE(mode->ready()) << "without a hub configuration: ready, no hub client";
    EXPECT_EQ(mode->hubClient(), nullptr);
    EXPECT_TRUE(made.empty());

    test::await(mode->applyIdentity(meOf(u"staff:2"_s, true, true), std::nullopt, nsOf(u"staff:2"_s)));
    // The old principal's files are already gone when the awaited task ends; no further turn is
    // needed.
    EXPECT_FALSE(QDir(rootOfA).exists());
    ASSERT_NE(mode->imFileCache(), nullptr);
    EXPECT_EQ(mode->imFileCache()->cacheNamespace(), nsOf(u"staff:2"_s));
    // The controller, the truth store and the shared transcript cache must agree on the principal,
    // or one would show the data of another.
    EXPECT_EQ(truth.boundNamespace(), nsOf(u"staff:2"_s));
    EXPECT_EQ(TranscriptCache::shared()->principalNamespace(), nsOf(u"staff:2"_s));
}

TEST_F(AgentModeControllerTest, TwoQuickAppliesLeaveOnlyTheSecondBindingWithAHubClient)
{
    // shareTask() starts the body without waiting for it, so the second call comes while the first
    // is still opening its cache.
    const auto first = shareTask(
        mode->applyIdentity(meOf(u"staff:1"_s, true, true), hubOf(u"1"_s), nsOf(u"staff:1"_s)));
    const auto second = shareTask(
        mode->applyIdentity(meOf(u"staff:2"_s, true, true), hubOf(u"2"_s), nsOf(u"staff:2"_s)));
    EXPECT_EQ(mode->hubClient(), nullptr) << "nothing is visible until a body finishes";
    ASSERT_TRUE(test::runUntil([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_FALSE(first.hasError()) << "an overtaken body ends quietly";
    // Only one client was ever made: the overtaken body stopped before that step, rather than
    // making a client and dropping it.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made.front().userId, u"2"_s);
    ASSERT_NE(mode->hubClient(), nullptr);
    EXPECT_TRUE(mode->hasActiveHubClient());
    EXPECT_EQ(mode->principalNamespace(), nsOf(u"staff:2"_s));
    EXPECT_TRUE(currentChecks.front()());

    // A later call makes the client's binding stale at once and hides the agent side.
    const auto suspended = shareTask(mode->suspend());
    // No event loop turn has run since suspend() was called, so the binding goes stale in its
    // synchronous part.
    EXPECT_FALSE(currentChecks.front()());
    EXPECT_EQ(mode->hubClient(), nullptr);
    EXPECT_EQ(mode->offlineStore(), nullptr);
    ASSERT_TRUE(test::runUntil([&] { return suspended.isFinished(); }));
    EXPECT_EQ(mode->principalNamespace(), nsOf(u"staff:2"_s)) << "a suspend keeps the namespace and files";
}

TEST_F(AgentModeControllerTest, CapabilitiesDecideWhatIsBoundAndWhatIsDeleted)
{
    // First a full principal, so that each of its stores has something on disk.
    test::await(mode->applyIdentity(meOf(u"staff:1"_s, true, true), hubOf(u"1"_s), nsOf(u"staff:1"_s)));
    ASSERT_NE(mode->offlineStore(), nullptr);
    seedImFile(*mode->imFileCache());
    const QString principalDir = nsOf(u"staff:1"_s).documentsDirectoryPath();
    const QString imFiles = mode->imFileCache()->root();
    // Puts a snapshot in the offline cache folder. Without it, the check that the folder is gone
    // could pass because it never existed.
    test::await(mode->offlineStore()->saveSnapshot(u"dev"_s, Json::object()));

    // IM without the agent hub: the IM files stay, everything of the agent side goes.
    test::await(mode->applyIdentity(meOf(u"staff:1"_s, true, false), hubOf(u"1"_s), nsOf(u"staff:1"_s)));
    EXPECT_FALSE(mode->ready());
    EXPECT_EQ(mode->hubClient(), nullptr);
    EXPECT_NE(mode->imFileCache(), nullptr);
    EXPECT_TRUE(QDir(imFiles).exists());
    EXPECT_FALSE(QDir(principalDir).exists(u"offline_cache"_s));

    // Neither: the IM files go too.
    test::await(mode->applyIdentity(meOf(u"staff:1"_s, false, false), std::nullopt, nsOf(u"staff:1"_s)));
    EXPECT_EQ(mode->imFileCache(), nullptr);
    EXPECT_FALSE(QDir(imFiles).exists());
}

// Each refusal below changes one input: the user, the presence of a hub, the namespace or a
// capability. False tells the caller that a resume is not enough.
TEST_F(AgentModeControllerTest, AHubResumesOnlyForTheSameHubClientAndUser)
{
    test::await(mode->applyIdentity(meOf(u"staff:1"_s, true, true), hubOf(u"1"_s), nsOf(u"staff:1"_s)));
    const auto me = meOf(u"staff:1"_s, true, true);
    mode->suspendHubForIdentityRefresh();
    EXPECT_TRUE(mode->resumeHubAfterIdentityRefresh(me, hubOf(u"1"_s, u"t2"_s), nsOf(u"staff:1"_s)))
        << "a new token alone resumes the held client";
    EXPECT_FALSE(mode->resumeHubAfterIdentityRefresh(me, hubOf(u"9"_s), nsOf(u"staff:1"_s)));
    EXPECT_FALSE(mode->resumeHubAfterIdentityRefresh(me, std::nullopt, nsOf(u"staff:1"_s)));
    EXPECT_FALSE(mode->resumeHubAfterIdentityRefresh(me, hubOf(u"1"_s), nsOf(u"staff:2"_s)));
    EXPECT_FALSE(mode->resumeHubAfterIdentityRefresh(
        meOf(u"staff:1"_s, false, true), hubOf(u"1"_s), nsOf(u"staff:1"_s)))
        << "the IM capability changed: the caller applies the identity again";
}

// Unlike a suspend, which keeps the namespace and files, a purge removes the files and unbinds the
// controller and the truth store.
TEST_F(AgentModeControllerTest, APurgeDeletesTheNamespaceAndLeavesNothingBound)
{
    test::await(mode->applyIdentity(meOf(u"staff:1"_s, true, true), std::nullopt, nsOf(u"staff:1"_s)));
    // Read before the purge, since nothing is bound afterwards to ask for the path.
    const QString imFiles = mode->imFileCache()->root();
    seedImFile(*mode->imFileCache());
    test::await(mode->purgeAll(nsOf(u"staff:1"_s)));
    EXPECT_FALSE(QDir(imFiles).exists());
    EXPECT_FALSE(mode->principalNamespace());
    EXPECT_FALSE(truth.boundNamespace());
    EXPECT_FALSE(mode->ready());
}

} // namespace
} // namespace pelican
