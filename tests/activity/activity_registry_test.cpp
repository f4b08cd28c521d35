/*
 * Exercises a lease registry through acquire, close, move and dispose, checking its live counts,
 * its revision and its changed signal. The revision steps once for an acquire and once for the
 * close that releases the lease, and snapshots follow at once, while the signal for going idle
 * waits until the fake clock has passed the quiet period. The later tests hang registries into a
 * QObject tree through scopes and let a draft binding find one by walking up the parents. Leases
 * release when destroyed, so a test keeps them in named locals for as long as they should count.
 */
#include "activity/activity_registry.h"
#include "activity/activity_registry_scope.h"
#include "activity/draft_lease_binding.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

class ActivityRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The context object is declared after the registry and so dies first, which cuts this
        // connection before the registry is destroyed.
        QObject::connect(
            &m_registry, &ActivityRegistry::changed, &m_context, [this] { ++m_notified; });
    }

    // Declared ahead of the registry, so the fake clock is in place when the registry is built and
    // outlives it.
    test::FakeClock m_clock;
    ActivityRegistry m_registry;
    QObject m_context;
    int m_notified = 0;
};

TEST_F(ActivityRegistryTest, SnapshotCountsByCategoryAndSortsSites)
{
    auto a = m_registry.acquireTransfer(ActivitySite::DocUpload);
    auto b = m_registry.acquireTransfer(ActivitySite::DocUpload);
    auto c = m_registry.acquireDraft(ActivitySite::ChatComposerDraft);
    auto d = m_registry.acquireDraft(ActivitySite::AsrUpload); // counted by the site's own category
    const auto s = m_registry.snapshot();
    // Two docUpload leases and the asrUpload one make 3, though the last came through
    // acquireDraft; the chat composer is the one draft left.
    EXPECT_EQ(s.transferCount, 3);
    EXPECT_EQ(s.draftCount, 1);
    EXPECT_EQ(s.blockingOperationCount, 0);
    // Four leases give three ids: the two docUpload leases share one entry, and the order is
    // alphabetical rather than that of acquiring.
    EXPECT_EQ(
        s.activeSiteIds, (QStringList { u"asrUpload"_s, u"chatComposerDraft"_s, u"docUpload"_s }));
    EXPECT_TRUE(s.ready);
    EXPECT_EQ(s.revision, 4);

    // Takes no site argument; the lease is reported under assistantProviderTurn.
    auto e = m_registry.acquireBlockingOperation();
    EXPECT_EQ(m_registry.snapshot().blockingOperationCount, 1);
    EXPECT_TRUE(m_registry.snapshot().activeSiteIds.contains(u"assistantProviderTurn"_s));
}

TEST_F(ActivityRegistryTest, CloseCountsOnceAndIdsKeepGrowing)
{
    auto a = m_registry.acquire(ActivitySite::VodUpload);
    EXPECT_EQ(a.id(), 1u);
    a.close();
    a.close();
    // One acquire and one effective close give 2; the second close() changes nothing.
    EXPECT_EQ(m_registry.revision(), 2);
    auto b = m_registry.acquire(ActivitySite::VodUpload);
    EXPECT_EQ(b.id(), 2u);
    {
        // Moving leaves b closed, so when both objects are destroyed just one of them releases.
        // The acquire took the revision from 2 to 3, and the end of this block takes it to 4.
        auto moved = std::move(b);
        EXPECT_TRUE(b.isClosed());
    }
    EXPECT_EQ(m_registry.revision(), 4) << "a destroyed lease releases once";
    EXPECT_EQ(m_registry.liveLeaseCount(), 0);
}

TEST_F(ActivityRegistryTest, BusyNotifiesAtOnceIdleAfterOneQuietSecond)
{
    auto lease = m_registry.acquire(ActivitySite::DocUpload);
    EXPECT_EQ(m_registry.revision(), 1);
    EXPECT_EQ(m_notified, 1);
    lease.close();
    EXPECT_EQ(m_notified, 1);
    // The snapshot already shows the idle state while the signal is still held back, so a reader
    // that polls is ahead of one that listens.
    const auto s = m_registry.snapshot();
    EXPECT_EQ(s.revision, 2);
    EXPECT_EQ(s.transferCount, 0);
    EXPECT_TRUE(s.activeSiteIds.isEmpty());
    // One millisecond short of the quiet period must stay silent; the next advance of 1 lands
    // exactly on the limit and sends the notice.
    m_clock.advance(ActivityRegistry::kQuietPeriodMs - 1);
    EXPECT_EQ(m_notified, 1);
    m_clock.advance(1);
    EXPECT_EQ(m_notified, 2);
}

TEST_F(ActivityRegistryTest, AcquireDuringQuietSecondCancelsTheIdleNotice)
{
    auto first = m_registry.acquire(ActivitySite::DocUpload);
    first.close();
    m_clock.advance(500);
    auto second = m_registry.acquire(ActivitySite::ProfileEditDraft);
    // Both acquires notified and the close between them did not. The second lease stays open, so
    // the 2000 ms that follow bring no idle notice either.
    EXPECT_EQ(m_notified, 2);
    m_clock.advance(2000);
    EXPECT_EQ(m_notified, 2);
}

TEST_F(ActivityRegistryTest, DisposeForgetsLeasesWithoutNotifying)
{
    auto lease = m_registry.acquire(ActivitySite::DocUpload);
    auto other = m_registry.acquire(ActivitySite::DocUpload);
    other.close();
    // Taken while the close of `other` still has its idle notice pending, so the test also shows
    // that dispose() drops that notice.
    const int before = m_notified;
    m_registry.dispose();
    lease.close();
    m_clock.advance(5000);
    EXPECT_EQ(m_notified, before);
    // Two acquires and one close make 3. Closing `lease` after dispose() adds nothing, and a later
    // acquire returns an already closed lease without a step.
    EXPECT_EQ(m_registry.revision(), 3);
    EXPECT_TRUE(m_registry.acquire(ActivitySite::DocUpload).isClosed());
    EXPECT_EQ(m_registry.revision(), 3);
}

TEST(ActivitySnapshotData, MapAndTextForms)
{
    ActivitySnapshotData s;
    EXPECT_EQ(s.toString(),
        u"ActivitySnapshotData(revision: 0, ready: false, transfer: 0, draft: 0, blocking: 0, sites: [])"_s);
    s = { 7, true, 2, 1, 0, { u"chatComposerDraft"_s, u"docUpload"_s } };
    EXPECT_EQ(s.toString(),
        u"ActivitySnapshotData(revision: 7, ready: true, transfer: 2, draft: 1, blocking: 0, "
        u"sites: [chatComposerDraft, docUpload])"_s);
    const CodecMap map = s.toMap();
    QStringList keys;
    for (const auto& [key, value] : map)
        keys.append(key.toString());
    // Compared as a list, so the order of the keys counts as well as their names.
    EXPECT_EQ(keys,
        (QStringList { u"revision"_s, u"ready"_s, u"transferCount"_s, u"draftCount"_s,
            u"blockingOperationCount"_s, u"activeSiteIds"_s }));
    EXPECT_EQ(*map.find(u"revision"_s), CodecValue(qint64(7)));
    EXPECT_EQ(*map.find(u"ready"_s), CodecValue(true));
    EXPECT_EQ(*map.find(u"transferCount"_s), CodecValue(qint32(2)));
    EXPECT_EQ(*map.find(u"draftCount"_s), CodecValue(qint32(1)));
    EXPECT_EQ(*map.find(u"blockingOperationCount"_s), CodecValue(qint32(0)));
    EXPECT_EQ(*map.find(u"activeSiteIds"_s),
        CodecValue(CodecList { CodecValue(u"chatComposerDraft"_s), CodecValue(u"docUpload"_s) }));
}

TEST(ActivityRegistryGlobal, EveryCallerSeesTheSameLeases)
{
    test::FakeClock clock;
    // The registry is shared by the whole process and may already hold leases, so the test
    // compares against this starting count instead of zero.
    const int before = activityRegistry().liveLeaseCount();
    auto lease = activityRegistry().acquireDraft(ActivitySite::ComposeOrRenameDraft);
    EXPECT_EQ(activityRegistry().liveLeaseCount(), before + 1);
    EXPECT_TRUE(activityRegistry().snapshot().activeSiteIds.contains(u"composeOrRenameDraft"_s));
    lease.close();
    EXPECT_EQ(activityRegistry().liveLeaseCount(), before);
}

class ActivityScopeTest : public ::testing::Test {
protected:
    test::FakeClock m_clock;
    ActivityRegistry m_registry;
    // Scopes created under this object are its children. It is declared after m_registry, so they
    // are destroyed while the registry they point to still exists.
    QObject m_root;
    QObject* m_page = new QObject(&m_root);
    QObject* m_editor = new QObject(m_page);
};

TEST_F(ActivityScopeTest, NearestScopeAboveANestedObjectWins)
{
    EXPECT_EQ(ActivityRegistryScope::maybeOf(m_editor), nullptr);
    auto* scope = new ActivityRegistryScope(&m_registry, &m_root);
    EXPECT_EQ(ActivityRegistryScope::maybeOf(m_editor), &m_registry);

    ActivityRegistry inner;
    new ActivityRegistryScope(&inner, m_page);
    EXPECT_EQ(ActivityRegistryScope::maybeOf(m_editor), &inner);
    // m_root has no parent, so finding a registry here shows that the lookup starts at the object
    // itself and not one level above it.
    EXPECT_EQ(ActivityRegistryScope::maybeOf(&m_root), &m_registry);

    int changes = 0;
    QObject::connect(scope, &ActivityRegistryScope::registryChanged, &m_root, [&] { ++changes; });
    scope->setRegistry(&m_registry);
    EXPECT_EQ(changes, 0) << "the same registry is no change";
    scope->setRegistry(&inner);
    EXPECT_EQ(changes, 1);
}

TEST_F(ActivityScopeTest, DraftBindingHoldsOneLeaseWhileDirty)
{
    new ActivityRegistryScope(&m_registry, &m_root);
    DraftLeaseBinding binding(ActivitySite::ChatComposerDraft);
    binding.sync(true);
    EXPECT_EQ(m_registry.liveLeaseCount(), 0) << "unbound: nothing happens";

    binding.bind(m_editor);
    binding.sync(true);
    // Repeating the dirty state must not take a second lease, otherwise one sync(false) would
    // leave a lease behind.
    binding.sync(true);
    EXPECT_EQ(m_registry.liveLeaseCount(), 1);
    EXPECT_EQ(m_registry.snapshot().activeSiteIds, QStringList { u"chatComposerDraft"_s });
    binding.sync(false);
    EXPECT_EQ(m_registry.liveLeaseCount(), 0);

    binding.sync(true);
    QObject orphan;
    binding.bind(&orphan); // no scope above: the held lease stays, sync does nothing
    binding.sync(false);
    EXPECT_EQ(m_registry.liveLeaseCount(), 1);
    // dispose() releases the held lease directly, even though the current anchor has no scope
    // through which to find the registry.
    binding.dispose();
    EXPECT_EQ(m_registry.liveLeaseCount(), 0);
}

TEST_F(ActivityScopeTest, DestroyedBindingReleasesItsLease)
{
    new ActivityRegistryScope(&m_registry, &m_root);
    {
        // Neither sync(false) nor dispose() is called, so the release has to come from the
        // destructor.
        DraftLeaseBinding binding(ActivitySite::ProfileEditDraft);
        binding.bind(m_editor);
        binding.sync(true);
        EXPECT_EQ(m_registry.snapshot().draftCount, 1);
    }
    EXPECT_EQ(m_registry.snapshot().draftCount, 0);
}

} // namespace
} // namespace pelican
