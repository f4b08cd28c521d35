/*
 * Checks how a consent store combines a consent file on the device, an account cache file and the
 * remote account, and which records the snapshot parser accepts. A store test puts files in a
 * temporary directory where it needs them, queues remote answers in call order, runs load, revoke
 * or a background refresh, and then compares the record in force, the recorded calls and the cache
 * on disk. Answers have to be queued before the store asks for them, because an unscripted call
 * throws. A fake clock lets the refresh interval pass without waiting.
 */
#include "core/files.h"
#include "core/json_object.h"
#include "core/time_format.h"
#include "log/log.h"
#include "state/identity/ai_data_consent_fakes.h"
#include "state/identity/ai_data_consent_store.h"
#include "support/atomic_write_refusal.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/json_test_helpers.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::await;
using test::consentSnapshot;
using Status = AiDataConsentStatus;

// The same instant as 09:02:03+08:00 in the device file below, so a record that came from either
// text must compare equal to it.
const qint64 kAcceptedAt = *parseIsoMicros(u"2026-09-08T01:02:03Z");

class AiDataConsentStoreTest : public ::testing::Test {
protected:
    // Some tests search the pending log lines, so lines left by an earlier test must not be there
    // to match.
    void SetUp() override { Log::resetForTesting(); }

    // Keeps what follows the second colon as the account id: "provider:crm:7" gives "7". The
    // identity check reads the current flag when it is called, so a test can flip it after the
    // store is built.
    std::unique_ptr<AiDataConsentStore> makeStore(const QString& principal = u"provider:crm:7"_s)
    {
        return std::make_unique<AiDataConsentStore>(
            PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, principal.section(u':', 2)),
            dir.path(), [this] { return current; }, remote);
    }
    /// A store of its own over a new remote, for one case of a table.
    std::unique_ptr<AiDataConsentStore>& freshStore(const test::TempDir& where)
    {
        // A new remote for each row keeps unused answers and recorded calls of one row from
        // reaching the next.
        remote = std::make_shared<test::ScriptedConsentRemote>();
        tableStore = std::make_unique<AiDataConsentStore>(
            PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"7"_s), where.path(),
            [] { return true; }, remote);
        return tableStore;
    }
    void writeLocal(const QByteArray& text, AiDataConsentStore& store) const
    {
        // A failing ASSERT only leaves this helper; the calling test carries on.
        ASSERT_TRUE(writeFileAtomic(store.localConsentPath(), text));
    }
    static QByteArray localConsent()
    {
        return R"({"schema_version":1,"disclosure_version":"2026-09-07-qwen-v1","accepted_at":"2026-09-08T09:02:03+08:00"})";
    }
    // The rest argument is raw JSON members without outer braces, placed after the shared ones;
    // the closing brace is added here. The caller picks the principal, so a cache can also belong
    // to another account.
    static QByteArray accountCache(const QString& principal, const char* rest)
    {
        return (u"{\"schema_version\":1,\"principal\":\""_s + principal
            + u"\",\"disclosure_version\":\"2026-09-07-qwen-v1\","_s + QString::fromUtf8(rest) + u"}"_s)
            .toUtf8();
    }
    static Json readJson(const QString& path)
    {
        QFile file(path);
        // EXPECT is used because ASSERT only compiles in a function that returns void.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return Json::parse(file.readAll().toStdString());
    }

    // Members are destroyed from last to first, so the table store goes before the remote, the
    // directory and the clock.
    test::FakeClock fakeClock;
    test::TempDir dir;
    bool current = true;
    std::shared_ptr<test::ScriptedConsentRemote> remote = std::make_shared<test::ScriptedConsentRemote>();
    std::unique_ptr<AiDataConsentStore> tableStore;
};

TEST_F(AiDataConsentStoreTest, DeviceOnlyConsentIsUploadedOnceWithoutAnAccountCache)
{
    auto store = makeStore();
    writeLocal(localConsent(), *store);
    // The first answer is for the read and the second for the upload. The grant must carry
    // revision 0, taken from the first answer, and the account then stands at 1.
    remote->answer(consentSnapshot(Status::NotGranted, 0));
    remote->answer(consentSnapshot(Status::Granted, 1, kAcceptedAt));

    const auto record = await(store->load());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->acceptedAtMicros, kAcceptedAt);
    ASSERT_EQ(remote->calls.size(), 2u);
    EXPECT_EQ(remote->calls[1].op, u"grant"_s);
    EXPECT_EQ(remote->calls[1].expectedRevision, 0);

    const Json cache = readJson(store->accountCachePath());
    std::vector<std::string> keys;
    for (const auto& [key, value] : cache.items())
        keys.push_back(key);
    // Compared as a list, so the order of the keys in the file matters as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string> { "schema_version", "principal", "disclosure_version",
                        "status", "revision", "accepted_at", "pending_revocation",
                        "account_state_known", "pending_grant" }));
    EXPECT_EQ(cache["principal"], "provider:crm:7");
    EXPECT_EQ(cache["status"], "granted");
    // Written in UTC, although the device file gives the instant with a +08:00 offset.
    EXPECT_EQ(cache["accepted_at"], "2026-09-08T01:02:03Z");
    EXPECT_EQ(cache["account_state_known"], true);
    EXPECT_TRUE(cache["pending_grant"].is_null());
}

TEST_F(AiDataConsentStoreTest, LocalConsentCountsOnlyWithoutAnAccountCache)
{
    struct Case {
        const char* name;
        QByteArray local;
        bool cacheFile;
        bool uploaded;
    };
    const QByteArray fourKeys = R"({"schema_version":1,"disclosure_version":"2026-09-07-qwen-v1","accepted_at":"2026-09-08T01:02:03Z","x":1})";
    // The first row has a valid device file, so only the cache beside it prevents the upload. The
    // other two have no cache and fail on the device file itself: one key too many, or another
    // disclosure version.
    for (const Case& c : { Case { "cache exists", localConsent(), true, false },
             Case { "fourth key", fourKeys, false, false },
             Case { "other version",
                 R"({"schema_version":1,"disclosure_version":"v0","accepted_at":"2026-09-08T01:02:03Z"})", false,
                 false } }) {
        SCOPED_TRACE(c.name);
        test::TempDir fresh;
        AiDataConsentStore& store = *freshStore(fresh);
        ASSERT_TRUE(writeFileAtomic(store.localConsentPath(), c.local));
        if (c.cacheFile) {
            ASSERT_TRUE(writeFileAtomic(store.accountCachePath(),
                accountCache(u"provider:crm:7"_s,
                    R"("status":"not_granted","revision":0,"accepted_at":null,"pending_revocation":false,"account_state_known":false,"pending_grant":null)")));
        }
        remote->answer(consentSnapshot(Status::NotGranted, 0));
        if (c.uploaded)
            remote->answer(consentSnapshot(Status::Granted, 1, kAcceptedAt));
        EXPECT_FALSE(await(store.load()));
        // An upload would be counted even with no answer scripted for it, since the remote records
        // a call before it looks at the script.
        EXPECT_EQ(remote->count(u"grant"_s), 0);
    }
}

TEST_F(AiDataConsentStoreTest, AccountCacheOfAnotherPrincipalIsIgnored)
{
    auto store = makeStore();
    // The cached grant names account 8 while the store is for account 7. If it were accepted, load
    // would return a record.
    ASSERT_TRUE(writeFileAtomic(store->accountCachePath(),
        accountCache(u"provider:crm:8"_s,
            R"("status":"granted","revision":2,"accepted_at":"2026-09-08T01:02:03Z","pending_revocation":false,"pending_grant":null)")));
    remote->answer(consentSnapshot(Status::NotGranted, 0));
    EXPECT_FALSE(await(store->load()));
    EXPECT_EQ(remote->count(u"get"_s), 1);
}

TEST_F(AiDataConsentStoreTest, CachedGrantAnswersAtOnceAndRefreshesInTheBackground)
{
    auto store = makeStore();
    ASSERT_TRUE(writeFileAtomic(store->accountCachePath(),
        accountCache(u"provider:crm:7"_s,
            R"("status":"granted","revision":2,"accepted_at":"2026-09-08T01:02:03Z","pending_revocation":false,"pending_grant":null)")));
    // Agrees with the cache, so the background read leaves the grant in place for the steps below.
    remote->answer(consentSnapshot(Status::Granted, 2, kAcceptedAt));
    const auto record = await(store->load());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->acceptedAtMicros, kAcceptedAt);
    // The load has already returned by now; the event loop has to run for the background read to
    // reach the remote.
    ASSERT_TRUE(test::runUntil([&] { return remote->count(u"get"_s) == 1; }));

    // Within the five-minute floor nothing more is read; after it, one read.
    await(store->refreshInBackground());
    // Four minutes here and one more below make exactly five, so the floor ends at the full five
    // minutes and not after it.
    fakeClock.advance(4 * 60 * 1000);
    await(store->refreshInBackground());
    EXPECT_EQ(remote->count(u"get"_s), 1);
    fakeClock.advance(60 * 1000);
    // Revision 3 follows the cached 2, and the refresh must drop the record that was in force.
    remote->answer(consentSnapshot(Status::Revoked, 3));
    await(store->refreshInBackground());
    EXPECT_EQ(remote->count(u"get"_s), 2);
    EXPECT_FALSE(store->effectiveRecord());
}

TEST_F(AiDataConsentStoreTest, PendingGrantFollowsTheAccountRevision)
{
    struct Case {
        const char* name;
        // Spliced into the cache text as it stands, so "null" becomes a JSON null and "3" a
        // number.
        const char* expected; // JSON text of "expected_revision"
        AiDataConsentSnapshot account;
        bool granted;
        bool keptPending;
    };
    // The upload goes ahead if the account still has the expected revision, or if none was
    // expected and nothing is granted. A later revocation (4 against 3) or an existing grant
    // discards the pending one without sending it. A not-granted account at 0 against an expected
    // 3 sends nothing and keeps it for later.
    const std::vector<Case> cases = {
        { "revoked at the expected revision", "3", consentSnapshot(Status::Revoked, 3), true, false },
        { "revoked elsewhere since", "3", consentSnapshot(Status::Revoked, 4), false, false },
        { "not granted at another revision", "3", consentSnapshot(Status::NotGranted, 0), false, true },
        { "no expected revision", "null", consentSnapshot(Status::NotGranted, 0), true, false },
        { "already granted", "3", consentSnapshot(Status::Granted, 5, kAcceptedAt), false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir fresh;
        AiDataConsentStore& store = *freshStore(fresh);
        const QByteArray rest = QByteArray(R"("status":"not_granted","revision":0,"accepted_at":null,"pending_revocation":false,"account_state_known":false,"pending_grant":{"accepted_at":"2026-09-08T01:02:03Z","expected_revision":)")
            + c.expected + "}";
        ASSERT_TRUE(writeFileAtomic(store.accountCachePath(), accountCache(u"provider:crm:7"_s, rest.constData())));
        remote->answer(c.account);
        // The account moves one revision per grant: revoked at 3 becomes granted at 4, and 0
        // becomes 1.
        if (c.granted)
            remote->answer(consentSnapshot(Status::Granted, c.account.revision + 1, kAcceptedAt));

        // The pending grant is in force at once; the account is read in the background.
        ASSERT_TRUE(await(store.load()));
        // An empty script means the read and any upload have been taken, but the store may not
        // have handled the last answer yet, so the next wait looks at the file. The flag starts as
        // false there and turns true only once the account's state is saved.
        ASSERT_TRUE(test::runUntil([&] { return remote->script.empty(); }));
        ASSERT_TRUE(test::runUntil([&] { return readJson(store.accountCachePath())["account_state_known"] == true; }));
        EXPECT_EQ(remote->count(u"grant"_s), c.granted ? 1 : 0);
        if (c.granted) {
            // Call 0 is the read, so call 1 is the grant. It carries the revision just read, which
            // is 0 in the row whose pending grant expected none.
            EXPECT_EQ(remote->calls[1].expectedRevision, c.account.revision);
        }
        EXPECT_EQ(!readJson(store.accountCachePath())["pending_grant"].is_null(), c.keptPending);
    }
}

TEST_F(AiDataConsentStoreTest, RevokeStopsTheDeviceBeforeAnyWait)
{
    auto store = makeStore();
    remote->answer(consentSnapshot(Status::Granted, 2, kAcceptedAt));
    ASSERT_TRUE(await(store->load()));

    remote->answer(consentSnapshot(Status::Revoked, 3));
    // The task is held and not awaited yet. The checks that follow show that the stop takes effect
    // within the call itself, without waiting for the account to answer.
    auto revoking = store->revoke();
    EXPECT_TRUE(store->isRevoking());
    EXPECT_FALSE(store->effectiveRecord());
    EXPECT_TRUE(await(std::move(revoking)));
    EXPECT_FALSE(store->isRevoking());
    EXPECT_FALSE(store->hasPendingRevocation());
    EXPECT_EQ(remote->calls.back().op, u"revoke"_s);
    // No revision was passed to revoke, so the 2 comes from the account state that load obtained.
    EXPECT_EQ(remote->calls.back().expectedRevision, 2);
    EXPECT_EQ(readJson(store->accountCachePath())["status"], "revoked");
}

TEST_F(AiDataConsentStoreTest, UnconfirmedRevocationIsKeptAcrossRestarts)
{
    {
        auto store = makeStore();
        // No expected revision and no known account: nothing to send.
        EXPECT_FALSE(await(store->revoke()));
        EXPECT_TRUE(store->hasPendingRevocation());
        EXPECT_TRUE(remote->calls.empty());
        EXPECT_EQ(readJson(store->accountCachePath())["pending_revocation"], true);
    }
    // The first store is gone, so this one can know of the revocation only from the cache file. It
    // must outweigh both signs of consent set up next: a valid device file and an account that
    // says granted.
    auto again = makeStore();
    writeLocal(localConsent(), *again);
    remote->answer(consentSnapshot(Status::Granted, 2, kAcceptedAt));
    EXPECT_FALSE(await(again->load()));
    EXPECT_TRUE(again->hasPendingRevocation());
    // A failing account answer leaves the local stop in force.
    remote->failWith(u"down"_s);
    // The revision is given here, so there is something to send, and the failure comes back as
    // false and not as an exception.
    EXPECT_FALSE(await(again->revoke(2)));
    EXPECT_TRUE(again->hasPendingRevocation());
    EXPECT_FALSE(again->effectiveRecord());
}

TEST_F(AiDataConsentStoreTest, IdentityChangeStopsWorkAndDisposeClosesTheRemote)
{
    auto store = makeStore();
    current = false;
    // The three entry points report a changed identity differently: load throws, revoke returns
    // false, and the background refresh only logs. None of them reaches the remote.
    EXPECT_EQ(test::messageOf([&] { await(store->load()); }), u"AI consent identity changed"_s);
    EXPECT_FALSE(await(store->revoke(1)));
    EXPECT_TRUE(remote->calls.empty());
    await(store->refreshInBackground());
    EXPECT_TRUE(Log::pendingLines().join(u'\n').contains(u"background_read_failed type=StateError"_s));
    store->dispose();
    // Repeated on purpose: a second dispose must not close the remote again.
    store->dispose();
    EXPECT_EQ(remote->closeCount, 1);
}

TEST_F(AiDataConsentStoreTest, CutShortCacheWriteLeavesTheOldFile)
{
    auto store = makeStore();
    const QByteArray old = accountCache(u"provider:crm:7"_s,
        R"("status":"granted","revision":2,"accepted_at":"2026-09-08T01:02:03Z","pending_revocation":false,"pending_grant":null)");
    ASSERT_TRUE(writeFileAtomic(store->accountCachePath(), old));
    // The temporary file cannot be created.
    const test::AtomicWriteRefusal full(store->accountCachePath());
    // Nothing is loaded first, yet the revocation succeeds, unlike the earlier case without a
    // cache where there was nothing to send.
    remote->answer(consentSnapshot(Status::Revoked, 3));
    // The result follows the account's confirmation; a cache that can't be written is logged and
    // doesn't turn it into a failure.
    EXPECT_TRUE(await(store->revoke()));
    EXPECT_TRUE(Log::pendingLines().join(u'\n').contains(u"account_cache_write_failed"_s));
    // Compared byte for byte, so a partial or emptied file would fail as well.
    EXPECT_EQ(readFileIfPresent(store->accountCachePath()), old);
}

TEST(AiDataConsentSnapshotTest, FromJsonAcceptsOnlyConsistentRecords)
{
    struct Case {
        const char* json;
        bool ok;
    };
    // Each rejected row breaks one rule. Granted needs a revision of at least 1 and a time with a
    // zone; revoked needs at least 1; not granted needs a null time. The time key must be present
    // even when null, and 1.0 is no integer revision.
    const Case cases[] = {
        { R"({"disclosure_version":"2026-09-07-qwen-v1","status":"granted","revision":1,"accepted_at":"2026-09-08T01:02:03Z"})", true },
        { R"({"disclosure_version":"2026-09-07-qwen-v1","status":"granted","revision":1,"accepted_at":"2026-09-08T09:02:03+08:00"})", true },
        { R"({"disclosure_version":"2026-09-07-qwen-v1","status":"not_granted","revision":0,"accepted_at":null})", true },
        { R"({"disclosure_version":"2026-09-07-qwen-v1","status":"revoked","revision":4,"accepted_at":null})", true },
        { R"({"disclosure_version":"2026-09-07-qwen-v1","status":"granted","revision":0,"accepted_at":"2026-09-08T01:02:03Z"})", false },
        { R"({"disclosure_version":"2026-09-07-qwen-v1","status":"granted","revision":1,"accepted_at":null})", false },
        { R"({"disclosure_version":"2026-09-07-qwen-v1","status":"not_granted","revision":0,"accepted_at":"2026-09-08T01:02:03Z"})", false },
        { R"({"disclosure_version":"2026-09-07-qwen-v1","status":"granted","revision":1,"accepted_at":"2026-09-08T01:02:03"})", false },
        { R"({"disclosure_version":"2026-09-07-qwen-v1","status":"revoked","revision":0,"accepted_at":null})", false },
        { R"({"disclosure_version":"2026-09-07-qwen-v1","status":"not_granted","revision":0})", false },
        { R"({"disclosure_version":"2026-09-07-qwen-v1","status":"granted","revision":1.0,"accepted_at":"2026-09-08T01:02:03Z"})", false },
        { R"({"disclosure_version":"v2","status":"not_granted","revision":0,"accepted_at":null})", false },
        { R"({"disclosure_version":"2026-09-07-qwen-v1","status":"paused","revision":0,"accepted_at":null})", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const QString message = test::messageOf([&] { AiDataConsentSnapshot::fromJson(test::parse(c.json)); });
        // The helper returns "<no failure>" when nothing was thrown, so one comparison covers
        // accepted and rejected rows.
        EXPECT_EQ(message, c.ok ? u"<no failure>"_s : u"Invalid AI consent response"_s);
    }
}

} // namespace
} // namespace pelican
