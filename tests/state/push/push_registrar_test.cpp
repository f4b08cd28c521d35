/*
 * Drives a push registrar end to end against a fake clock, a fake platform channel, a local HTTP
 * server and an in-memory secure store. The tests activate the registrar for an identity, then
 * check its state, the requests that reached the server, the stored revoke journal and the log
 * lines. Time moves only through the fake clock, so a test first waits until a step is reached and
 * then advances past the delay that step set. Later registrars in a test share the same store,
 * which is how a restart is played out.
 */
#include "auth/tokens/service_token_cache.h"
#include "core/completer.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/memory_secure_store.h"
#include "log/log.h"
#include "net/push/hub_push_api.h"
#include "net/im/im_client.h"
#include "net/push/im_push_client.h"
#include "state/push/push_registrar.h"
#include "state/push/push_secure_store.h"
#include "state/push/system_push_platform_bridge.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;

const QString kRegistrarChannel = QString::fromLatin1(SystemPushPlatformBridge::kChannel);
const QString kJournal = QString::fromLatin1(PushRegistrar::kJournalKey);
const QString kInstance = QString::fromLatin1(PushRegistrar::kInstanceKey);
// Carries no binding id. That is enough for an upsert through the IM client, while the hub test at
// the end shows the same answer being refused there.
const QByteArray kUpsertOk = R"({"installation_id":1,"provider_ready":true})";

Task<std::optional<HubTicket>> registrarTicketNow()
{
    // Expiry is counted in microseconds from the fake clock, so 60'000'000 puts it 60 seconds
    // ahead of the test's own time, not of real time.
    co_return HubTicket { u"hub-ticket"_s, pelican::clock().nowMicros() + 60'000'000 };
}

/// A secure store whose operations on chosen keys wait until the test lets them go.
class HoldingSecureStore final : public SecureStore {
public:
    explicit HoldingSecureStore(std::shared_ptr<MemorySecureStore> inner)
        : m_inner(std::move(inner))
    {
    }
    // Lets waiting operations go, so no coroutine stays suspended on a gate that nothing can
    // complete any more.
    ~HoldingSecureStore() override { releaseAll(); }

    // Not a coroutine itself: the gate is picked at the moment of the call, so a later hold() or
    // releaseAll() does not change whether this operation has one. The waiting is done in a static
    // coroutine that owns copies of all it uses and so does not depend on this object.
    Task<std::optional<QString>> read(QString key) override
    {
        auto inner = m_inner;
        auto gate = gateFor(key);
        return heldRead(inner, gate, key);
    }
    Task<> write(QString key, QString value) override { return heldWrite(m_inner, gateFor(key), key, value); }
    Task<> remove(QString key) override { return heldRemove(m_inner, gateFor(key), key); }

    // Affects only operations started from now on; one already past gateFor() runs through.
    void hold(QString key) { m_held.insert(std::move(key)); }
    void releaseAll()
    {
        // The holds go first, so an operation started by a resumed caller passes straight through
        // instead of making a new gate.
        m_held.clear();
        // The gates are moved out before any is completed, because a resumed coroutine could call
        // back into this store and add to m_gates while the loop walks over it.
        auto gates = std::move(m_gates);
        m_gates.clear();
        for (auto& gate : gates)
            gate.complete();
    }
    // Counts the gates made since the last releaseAll(). A caller that gave up on a timeout is
    // still counted, since only a release empties the list.
    int waiting() const { return int(m_gates.size()); }

private:
    // Gives each operation on a held key a gate of its own, and nullopt to the others, which then
    // go to the inner store without waiting.
    std::optional<SharedFuture<>> gateFor(const QString& key)
    {
        if (!m_held.contains(key))
            return std::nullopt;
        m_gates.emplace_back();
        return m_gates.back().future();
    }
    // The parameters are taken by value because the coroutine outlives the call that made it:
    // references to the caller's key or store pointer could dangle by the time the gate opens.
    static Task<std::optional<QString>> heldRead(
        std::shared_ptr<MemorySecureStore> inner, std::optional<SharedFuture<>> gate, QString key)
    {
        if (gate)
            co_await *gate;
        co_return co_await inner->read(key);
    }
    static Task<> heldWrite(
        std::shared_ptr<MemorySecureStore> inner, std::optional<SharedFuture<>> gate, QString key, QString value)
    {
        if (gate)
            co_await *gate;
        co_await inner->write(key, value);
    }
    static Task<> heldRemove(std::shared_ptr<MemorySecureStore> inner, std::optional<SharedFuture<>> gate, QString key)
    {
        if (gate)
            co_await *gate;
        co_await inner->remove(key);
    }

    // Shared with the fixture, which looks into it directly and so sees the stored values even
    // while operations here are held back.
    std::shared_ptr<MemorySecureStore> m_inner;
    QSet<QString> m_held;
    std::vector<Completer<>> m_gates;
};

// Builds the answer of the host's status call. A null token leaves the key out altogether, which
// is a different input from a blank token such as " ".
CodecValue pushStatus(bool configured, const char* token, const char* permission = "granted")
{
    CodecMap status { { CodecValue(u"configured"), CodecValue(configured) },
        { CodecValue(u"permission"), CodecValue(QString::fromLatin1(permission)) },
        { CodecValue(u"package_id"), CodecValue(u"pkg") } };
    if (token)
        status.insert(CodecValue(u"token"), CodecValue(QString::fromLatin1(token)));
    return CodecValue(status);
}

// Sets up a world in which registration succeeds: platform configured, permission granted, server
// accepting. Each test then spoils the one part it is about.
class PushRegistrarTest : public ::testing::Test {
protected:
    PushRegistrarTest()
    {
        // Several tests search or count the pending log lines, so lines left from an earlier test
        // would give false matches.
        Log::resetForTesting();
        // The token is padded on purpose; the registration test expects the server to receive it
        // trimmed, as "tok".
        host.answer(kRegistrarChannel, u"status"_s, pushStatus(true, " tok "));
        server.route("POST", u"/im/push.installation.upsert"_s, FakeHttpReply::json(200, kUpsertOk));
        server.route("POST", u"/push.installation.revoke.lease"_s, FakeHttpReply::json(200, R"({"revoked":true})"));
        server.route("POST", u"/im/push.installation.revoke"_s, FakeHttpReply::json(200, R"({"revoked":true})"));
    }
    // Runs before the members are destroyed: held operations are released and the event loop
    // drained while the server, host and stores they may still use exist.
    ~PushRegistrarTest() override
    {
        holding->releaseAll();
        test::drainEvents();
    }

    // Makes a registrar over the shared store and host. Its random source is predictable yet never
    // repeats the previous result: with randomSeed 1, a call for 4 bytes gives 1, 2, 3, 4 and the
    // next gives 2, 3, 4, 5. The lambda captures the fixture, so the registrar must not outlive
    // it.
    std::unique_ptr<PushRegistrar> registrar()
    {
        return std::make_unique<PushRegistrar>(std::make_shared<PushSecureStore>(holding), &host,
            [this](int count) {
                QByteArray bytes(count, char(0));
                for (int i = 0; i < count; ++i)
                    bytes[i] = char(randomSeed + i);
                ++randomSeed;
                return bytes;
            });
    }

    // Compares the whole path, so "/im/push.installation.revoke" does not also pick up the lease
    // route. The records are copies and stay valid when more requests arrive.
    QList<test::FakeHttpRecord> requestsTo(const QString& path) const
    {
        QList<test::FakeHttpRecord> found;
        for (const auto& r : server.requests()) {
            if (r.path == path)
                found.append(r);
        }
        return found;
    }
    static Json bodyOf(const test::FakeHttpRecord& record) { return Json::parse(record.body.toStdString()); }

    // Reads the inner store directly, past any hold, and gives a null Json when no journal was
    // written.
    Json journal() const
    {
        const auto text = memory->peek(kJournal);
        return text ? Json::parse(text->toStdString()) : Json();
    }
    // Matches any part of a line, so a test can ask for just "delay_ms=4000" whatever stage and
    // generation stand before it.
    static bool logged(const QString& text)
    {
        for (const QString& line : Log::pendingLines()) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

    test::FakeClock clock;
    test::FakeChannelHost host;
    FakeHttpServer server;
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    // The token handed out here is what the registration test finds in the Authorization header,
    // as "Bearer im-token".
    std::shared_ptr<ServiceTokenCache> tokens = std::make_shared<ServiceTokenCache>(
        [](QString audience) -> Task<ServiceToken> { co_return ServiceToken { u"im-token"_s, audience, 3600, {} }; });
    // Two clients on one server: this one sends a bearer token and works under /im, the lease-only
    // one works from the root without a token. The path of a recorded request therefore tells
    // which client sent it.
    std::shared_ptr<ImPushClient> im = std::make_shared<ImPushClient>(
        ImClient::bearer(server.url(u"/im"_s).toString(), std::nullopt, tokens, http));
    std::shared_ptr<ImPushClient> leaseOnly = std::make_shared<ImPushClient>(
        ImClient::leaseOnly(server.url(u"/"_s).toString(), RoomClientMetadata::fallback(), http));
    std::shared_ptr<MemorySecureStore> memory = std::make_shared<MemorySecureStore>();
    // Initialised from memory, which must stay declared above it. The same order matters for
    // server before the clients and for identity before hash.
    std::shared_ptr<HoldingSecureStore> holding = std::make_shared<HoldingSecureStore>(memory);
    int randomSeed = 1;
    const QString identity = u"provider:birch:7"_s;
    const QString hash = PushRevokeJournal::identityHash(identity);
};

// The plain successful path. The identity is passed with leading blanks, and the journal entry is
// still found under the hash of the trimmed one.
TEST_F(PushRegistrarTest, RegistersWithALeaseJournaledFirst)
{
    auto push = registrar();
    test::await(push->activate(im, u"  "_s + identity, leaseOnly));
    EXPECT_EQ(push->registrationState(), PushRegistrationState::Registered);
    EXPECT_TRUE(push->providerReady());

    const auto upserts = requestsTo(u"/im/push.installation.upsert"_s);
    ASSERT_EQ(upserts.size(), 1);
    const Json body = bodyOf(upserts[0]);
    const QString instanceId = QString::fromStdString(body["app_instance_id"]);
    // The id sent to the server has to be the stored one, otherwise a later run could not name
    // this installation when it revokes.
    EXPECT_EQ(memory->peek(kInstance), instanceId);
    EXPECT_EQ(instanceId.size(), 32);
    EXPECT_EQ(body["token"], "tok");
    EXPECT_EQ(body["package_id"], "pkg");
    EXPECT_EQ(body["platform"], "windows");
    EXPECT_EQ(body["provider"], "wns");
    EXPECT_EQ(body["notification_sound_enabled"], true);
    const QString lease = QString::fromStdString(body["revoke_lease"]);
    EXPECT_TRUE(PushRevokeJournal::isRevokeLease(lease));
    EXPECT_EQ(upserts[0].header("Authorization"), "Bearer im-token");

    // Committed: only the lease that reached the server is left.
    EXPECT_EQ(journal(), Json::parse("{\"version\":3,\"entries\":{\"" + hash.toStdString() + "\":{\"leases\":[\""
                             + lease.toStdString() + "\"]}}}"));
    EXPECT_EQ(push->compassBindingId(), std::nullopt) << "the IM server has no binding";
    EXPECT_TRUE(logged(u"stage=activate generation=1"_s));
    EXPECT_TRUE(logged(u"stage=prepare_completed generation=1 platform_configured=true permission=granted token_present=true"_s));
    EXPECT_TRUE(logged(u"stage=server_upsert_completed generation=1 provider_ready=true"_s));
    // A lease is enough to revoke an installation without an Authorization header, as the next
    // test shows, so it must not appear in the log.
    for (const QString& line : Log::pendingLines())
        EXPECT_FALSE(line.contains(lease)) << line.toStdString();
}

// Follows one lease through a failed upsert, a retry, the loss of the registrar and a sign-out by
// its successor. The lease has to stay the same throughout, because it is the only means left to
// end a registration whose answer never came.
TEST_F(PushRegistrarTest, RetriesWithBackOffAndReusesThePreparedLease)
{
    // The delay doubles from 2000 ms and is capped at 120000: n = 5 gives 64000, and n = 6 would
    // give 128000 but stops at the cap.
    const qint64 expected[] = { 2000, 4000, 8000, 16000, 32000, 64000, 120000, 120000 };
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(PushRegistrar::retryDelayMs(n), expected[n]) << n;

    server.route("POST", u"/im/push.installation.upsert"_s, FakeHttpReply::json(500, "{}"));
    auto push = registrar();
    test::await(push->activate(im, identity, leaseOnly));
    EXPECT_EQ(push->registrationState(), PushRegistrationState::RetryScheduled);
    EXPECT_TRUE(logged(u"stage=server_upsert_failed generation=1 retriable=true"_s));
    EXPECT_TRUE(logged(u"stage=retry_scheduled generation=1 delay_ms=2000"_s));
    // One millisecond short of the 2000 ms delay: the request count must still be 1. The held
    // reply is installed before the last millisecond passes, so the retry reaches the server and
    // then hangs there.
    clock.advance(1999);
    EXPECT_EQ(requestsTo(u"/im/push.installation.upsert"_s).size(), 1);
    server.route("POST", u"/im/push.installation.upsert"_s, FakeHttpReply::json(200, kUpsertOk).held());
    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    const auto upserts = requestsTo(u"/im/push.installation.upsert"_s);
    ASSERT_EQ(upserts.size(), 2);
    EXPECT_EQ(bodyOf(upserts[0])["revoke_lease"], bodyOf(upserts[1])["revoke_lease"]);

    // The process dies before the answer; the lease it sent is in the journal.
    const std::string lease = bodyOf(upserts[0])["revoke_lease"];
    EXPECT_EQ(journal()["entries"][hash.toStdString()]["prepared_lease"], lease);
    push.reset();

    // With the platform unconfigured the second registrar sends no upsert of its own, so the lease
    // it revokes below can only be the one found in the journal.
    host.answer(kRegistrarChannel, u"status"_s, pushStatus(false, nullptr));
    auto next = registrar();
    test::await(next->activate(im, identity, leaseOnly));
    EXPECT_EQ(next->registrationState(), PushRegistrationState::PlatformUnconfigured);
    // The first argument is null, so the revoke goes out through the lease-only client, which is
    // why it carries no Authorization header.
    test::await(next->deactivate(nullptr, leaseOnly));
    EXPECT_EQ(next->registrationState(), PushRegistrationState::Idle);
    const auto revokes = requestsTo(u"/push.installation.revoke.lease"_s);
    ASSERT_EQ(revokes.size(), 1);
    EXPECT_EQ(bodyOf(revokes[0])["revoke_lease"], lease);
    EXPECT_EQ(bodyOf(revokes[0])["app_instance_id"], bodyOf(upserts[0])["app_instance_id"]) << "the durable id";
    EXPECT_FALSE(revokes[0].hasHeader("Authorization"));
    EXPECT_FALSE(journal()["entries"][hash.toStdString()].contains("pending_generation")) << "confirmed";
    // The reply held since the first registrar's retry is let go only now, so its answer played no
    // part in the checks above.
    server.release();
}

// Two timers overlap here. The first activation fails at 0 and 2000 ms and arms a retry for 6000;
// the second starts at 3000, fails, and must arm its own for 5000 rather than leave the older one
// in charge.
TEST_F(PushRegistrarTest, ANewActivationArmsItsOwnRetryOverAnEarlierOne)
{
    server.route("POST", u"/im/push.installation.upsert"_s, FakeHttpReply::json(500, "{}"));
    auto push = registrar();
    test::await(push->activate(im, identity, leaseOnly));
    clock.advance(2000);
    ASSERT_TRUE(test::runUntil([&] { return logged(u"stage=retry_scheduled generation=1 delay_ms=4000"_s); }));

    // The earlier activation's timer is still pending; the new one starts over from 2 s.
    clock.advance(1000);
    test::await(push->activate(im, identity, leaseOnly));
    EXPECT_TRUE(logged(u"stage=retry_scheduled generation=2 delay_ms=2000"_s));
    server.route("POST", u"/im/push.installation.upsert"_s, FakeHttpReply::json(200, kUpsertOk));
    // Taken after the new activation's failed attempt. The clock then stops at 5000 ms, before the
    // first activation's timer would have been due, and exactly one more upsert may arrive.
    const auto before = requestsTo(u"/im/push.installation.upsert"_s).size();
    clock.advance(2000);
    ASSERT_TRUE(test::runUntil([&] { return push->registrationState() == PushRegistrationState::Registered; }));
    EXPECT_EQ(requestsTo(u"/im/push.installation.upsert"_s).size(), before + 1);
}

// The journal starts with an unconfirmed sign-out of another identity. Registering this
// installation for the current identity makes that entry pointless, so it goes even though its
// revoke was not confirmed.
TEST_F(PushRegistrarTest, ACommitEndsEveryOtherIdentitysEntry)
{
    const std::string other = PushRevokeJournal::identityHash(u"provider:birch:6"_s).toStdString();
    const std::string oldLease(43, 'A');
    memory->put(kJournal,
        QString::fromStdString("{\"version\":3,\"entries\":{\"" + other + "\":{\"leases\":[\"" + oldLease
            + "\"],\"pending_generation\":\"0123456789abcdef0123456789abcdef\"}}}"));
    // The server answers, but with revoked false, so the entry cannot have disappeared because of
    // a confirmed revoke; only the successful upsert explains it.
    server.route("POST", u"/push.installation.revoke.lease"_s, FakeHttpReply::json(200, R"({"revoked":false})"));
    auto push = registrar();
    test::await(push->activate(im, identity, leaseOnly));
    const auto revokes = requestsTo(u"/push.installation.revoke.lease"_s);
    ASSERT_EQ(revokes.size(), 1) << "the unconfirmed sign-out is tried first";
    EXPECT_EQ(bodyOf(revokes[0])["revoke_lease"], oldLease);
    EXPECT_EQ(push->registrationState(), PushRegistrationState::Registered);
    EXPECT_FALSE(journal()["entries"].contains(other));
    EXPECT_TRUE(journal()["entries"].contains(hash.toStdString()));

    // 2000 ms is the first back-off step, so a revoke retry still armed for the old entry would
    // fire here.
    clock.advance(2000);
    test::drainEvents();
    EXPECT_EQ(requestsTo(u"/push.installation.revoke.lease"_s).size(), 1) << "nothing left to retry";
}

// Order on the wire matters: a revoke sent before a running upsert could be undone when that
// upsert lands. The sign-out therefore waits for the running one, while a queued one must notice
// that it is outdated and send nothing.
TEST_F(PushRegistrarTest, ASignOutOvertakesNoUpsertAndStopsTheQueuedOne)
{
    server.route("POST", u"/im/push.installation.upsert"_s, FakeHttpReply::json(200, kUpsertOk).held());
    auto push = registrar();
    auto activating = push->activate(im, identity, leaseOnly);
    // The activation is not awaited because its upsert is held at the server; awaiting it here
    // would never finish.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // A new token queues a second upsert behind the one on the wire.
    test::await(host.invokeOnApp(kRegistrarChannel, u"tokenChanged"_s, CodecValue(u"tok-2")));
    // The second upsert logs its start but cannot reach the server yet, so the log, not the
    // request list, shows that it is queued.
    ASSERT_TRUE(test::runUntil([&] { return Log::pendingLines().filter(u"stage=server_upsert_started"_s).size() == 2; }));

    // Kept as a running task for the same reason: it can complete only after server.release()
    // below.
    auto signingOut = push->deactivate(nullptr, leaseOnly);
    test::drainEvents();
    EXPECT_TRUE(requestsTo(u"/push.installation.revoke.lease"_s).isEmpty()) << "waits for the upsert on the wire";
    server.release();
    test::await(std::move(signingOut));
    test::await(std::move(activating));

    QStringList order;
    for (const auto& r : server.requests())
        order.append(r.path);
    // Two requests in all: the upsert for tok-2 was dropped without being sent.
    EXPECT_EQ(order, (QStringList { u"/im/push.installation.upsert"_s, u"/push.installation.revoke.lease"_s }));
    EXPECT_TRUE(logged(u"stage=server_upsert_stale generation=1"_s));
    EXPECT_EQ(push->registrationState(), PushRegistrationState::Idle);
    EXPECT_FALSE(journal()["entries"][hash.toStdString()].contains("pending_generation"));
}

// Runs one activation through four kinds of store trouble in turn. Each failed attempt doubles the
// delay, so waiting for 4000, 8000 and then 16000 in the log tells exactly which attempt has just
// ended.
TEST_F(PushRegistrarTest, SecureStoreLimitsOfFiveSeconds)
{
    // Only the instance key is held; the journal is still written, so the attempt gets as far as
    // asking for the id.
    holding->hold(kInstance);
    auto push = registrar();
    auto activating = push->activate(im, identity, leaseOnly);
    // The clock may move only after this stage is logged. Advanced earlier, the time would pass
    // before the wait for the instance id had begun.
    ASSERT_TRUE(test::runUntil([&] { return logged(u"stage=journal_prepared generation=1"_s); }));
    clock.advance(PushSecureStore::kTimeoutMs);
    test::await(std::move(activating));
    EXPECT_TRUE(logged(u"stage=instance_unavailable generation=1"_s));
    EXPECT_EQ(push->registrationState(), PushRegistrationState::RetryScheduled);
    EXPECT_TRUE(requestsTo(u"/im/push.installation.upsert"_s).isEmpty());

    // Dropped writes: the new id does not read back, so none is used.
    holding->releaseAll();
    // Writes now report success but store nothing. Using such an id would register an installation
    // that the next run could not name.
    memory->setDropWrites(kInstance);
    clock.advance(2000);
    ASSERT_TRUE(test::runUntil([&] { return logged(u"delay_ms=4000"_s); }));
    EXPECT_EQ(Log::pendingLines().filter(u"stage=instance_unavailable"_s).size(), 2);

    // A failing journal write fails the preparation, and nothing is sent without a lease.
    memory->setDropWrites(kInstance, false);
    memory->setFailure(kJournal, MemorySecureStore::Op::Write);
    clock.advance(4000);
    ASSERT_TRUE(test::runUntil([&] { return logged(u"delay_ms=8000"_s); }));
    EXPECT_TRUE(logged(u"stage=journal_prepare_failed generation=1 exception=SecureStoreError"_s));
    EXPECT_TRUE(requestsTo(u"/im/push.installation.upsert"_s).isEmpty());

    // An unreadable journal is not written over: the other identity's revoke survives.
    memory->setFailure(kJournal, MemorySecureStore::Op::Write, false);
    // An entry of a different identity with a revoke still pending, the kind of data that would be
    // lost if an unread journal were treated as empty and saved again.
    const QString kept = u"{\"version\":3,\"entries\":{\""_s + QString(64, u'b')
        + u"\":{\"leases\":[],\"pending_generation\":\"0123456789abcdef0123456789abcdef\"}}}"_s;
    memory->put(kJournal, kept);
    holding->hold(kJournal);
    clock.advance(8000);
    // The earlier release emptied the list of gates, so a count of 1 can only be the journal
    // operation. Only then is the clock moved to the timeout.
    ASSERT_TRUE(test::runUntil([&] { return holding->waiting() == 1; }));
    clock.advance(PushSecureStore::kTimeoutMs);
    ASSERT_TRUE(test::runUntil([&] { return logged(u"delay_ms=16000"_s); }));
    EXPECT_TRUE(logged(u"stage=journal_prepare_failed generation=1 exception=TimeoutError"_s));
    EXPECT_EQ(memory->peek(kJournal), kept);
}

// With notifications stored as "0" the platform is not even asked for its status, yet a revoke
// left from an earlier sign-out must still go out: switching notifications off must not keep an
// old registration alive.
TEST_F(PushRegistrarTest, NotificationsSwitchedOffNeverPrepare)
{
    memory->put(QString::fromLatin1(PushRegistrar::kNotificationsKey), u"0"_s);
    memory->put(QString::fromLatin1(PushRegistrar::kSoundKey), u"0"_s);
    // The pending sign-out belongs to the same identity that is activated below.
    memory->put(kJournal, u"{\"version\":3,\"entries\":{\""_s + hash + u"\":{\"leases\":[\""_s + QString(43, u'Q')
            + u"\"],\"pending_generation\":\"0123456789abcdef0123456789abcdef\"}}}"_s);
    auto push = registrar();
    test::await(push->activate(im, identity, leaseOnly));
    EXPECT_EQ(host.callCount(kRegistrarChannel, u"status"_s), 0);
    EXPECT_EQ(push->settings(), (PushSettingsState { false, false, false }));
    EXPECT_EQ(requestsTo(u"/push.installation.revoke.lease"_s).size(), 1) << "revokes are flushed all the same";
    EXPECT_EQ(push->registrationState(), PushRegistrationState::Idle);
}

// A read error must not switch notifications on against the user's choice, so it stops the
// preparation like a stored "0". The settings still differ from the test above: the first field is
// true here and false when both keys hold "0".
TEST_F(PushRegistrarTest, NotificationsFailingToReadCountAsOff)
{
    memory->setFailure(QString::fromLatin1(PushRegistrar::kNotificationsKey), MemorySecureStore::Op::Read);
    memory->setFailure(QString::fromLatin1(PushRegistrar::kSoundKey), MemorySecureStore::Op::Read);
    auto push = registrar();
    test::await(push->activate(im, identity, leaseOnly));
    EXPECT_EQ(push->settings(), (PushSettingsState { true, false, false }));
    EXPECT_EQ(host.callCount(kRegistrarChannel, u"status"_s), 0);
}

// Without a usable token the status alone picks the state, and nothing is sent. Only the
// undetermined case is retried on a timer; a denied permission waits for the host to report a
// change.
TEST_F(PushRegistrarTest, StatusDecidesWhatHappensWithoutAToken)
{
    struct Case {
        const char* name;
        CodecValue status;
        PushRegistrationState state;
    };
    // The first row has a token and still ends unconfigured, so that flag is checked first. The
    // last has a blank token, which counts as none.
    const Case cases[] = {
        { "unconfigured", pushStatus(false, "tok"), PushRegistrationState::PlatformUnconfigured },
        { "denied", pushStatus(true, nullptr, "denied"), PushRegistrationState::PermissionDenied },
        { "undetermined", pushStatus(true, " ", "not_determined"), PushRegistrationState::RetryScheduled },
    };
    // Each row gets a new registrar, destroyed at the end of its turn, so no state or timer
    // carries over to the next row.
    for (const auto& c : cases) {
        host.answer(kRegistrarChannel, u"status"_s, c.status);
        auto push = registrar();
        test::await(push->activate(im, identity, leaseOnly));
        EXPECT_EQ(push->registrationState(), c.state) << c.name;
    }
    EXPECT_TRUE(requestsTo(u"/im/push.installation.upsert"_s).isEmpty());

    // The user grants the permission later: the host says so, and the registrar asks again.
    host.answer(kRegistrarChannel, u"status"_s, pushStatus(true, nullptr, "denied"));
    auto denied = registrar();
    test::await(denied->activate(im, identity, leaseOnly));
    EXPECT_EQ(denied->registrationState(), PushRegistrationState::PermissionDenied);
    host.answer(kRegistrarChannel, u"status"_s, pushStatus(true, "tok"));
    // The event itself carries no value. The new status was installed just before it, and the
    // registrar has to fetch that to learn about the token.
    test::await(host.invokeOnApp(kRegistrarChannel, u"permissionChanged"_s, CodecValue()));
    ASSERT_TRUE(test::runUntil([&] { return denied->registrationState() == PushRegistrationState::Registered; }));
    // Ends this registrar before the server starts to refuse, so the 403 below is met only by the
    // next one.
    denied.reset();

    server.route("POST", u"/im/push.installation.upsert"_s, FakeHttpReply::json(403, R"({"code":"FORBIDDEN"})"));
    auto push = registrar();
    test::await(push->activate(im, identity, leaseOnly));
    EXPECT_EQ(push->registrationState(), PushRegistrationState::PlatformUnconfigured) << "not retriable";
    EXPECT_TRUE(logged(u"retriable=false"_s));
}

// An event is remembered by its id together with whether it was opened. An open is therefore
// passed on after a delivery of the same event, but a delivery that comes after the open adds
// nothing.
TEST_F(PushRegistrarTest, EachNotificationEventIsForwardedOnce)
{
    auto push = registrar();
    QList<PushNotificationEvent> events;
    // Declared after the list it guards, so it is destroyed first and cuts the connection before
    // the list goes away.
    QObject context;
    QObject::connect(push.get(), &PushRegistrar::notificationEvent, &context,
        [&](const PushNotificationEvent& e) { events.append(e); });
    test::await(push->activate(im, identity, leaseOnly));

    // Only the event id varies with n; the other fields are constant, so they cannot be what tells
    // two events apart.
    const auto payload = [](int n) {
        return CodecValue(CodecMap { { CodecValue(u"event_id"), CodecValue(u"e"_s + QString::number(n)) },
            { CodecValue(u"event_type"), CodecValue(u"message") }, { CodecValue(u"room_id"), CodecValue(u"r") },
            { CodecValue(u"message_id"), CodecValue(qint64(1)) }, { CodecValue(u"room_seq"), CodecValue(qint64(1)) } });
    };
    const auto send = [&](const char* method, int n) {
        test::await(host.invokeOnApp(kRegistrarChannel, QString::fromLatin1(method), payload(n)));
    };
    send("notificationOpened", 0);
    send("notificationOpened", 0);
    send("notificationReceived", 0);
    EXPECT_EQ(events.size(), 1) << "opened twice, then received after opened";
    // Delivery and open of e1 both count: 1 + 2 = 3.
    send("notificationReceived", 1);
    send("notificationOpened", 1);
    EXPECT_EQ(events.size(), 3) << "an open after the delivery is news";

    // 253 more keys fill the memory of 256; one more pushes out the first.
    for (int n = 2; n < 255; ++n)
        send("notificationReceived", n);
    // The loop sends n = 2 to 254, which is 253 events, and 3 + 253 = 256.
    EXPECT_EQ(events.size(), 256);
    // A repeat does not renew the key's place in the queue. The open of e0 stays the oldest, so
    // the next new key, for e255, pushes it out and the following open of e0 counts as new: 256 +
    // 2 = 258.
    send("notificationOpened", 0);
    EXPECT_EQ(events.size(), 256) << "still remembered";
    send("notificationReceived", 255);
    send("notificationOpened", 0);
    EXPECT_EQ(events.size(), 258) << "the oldest key was dropped";

    test::await(push->deactivate(nullptr, leaseOnly));
    send("notificationOpened", 999);
    EXPECT_EQ(events.size(), 258) << "not while inactive";
}

// Through the hub an upsert counts only if the answer names a binding. Without one it fails as a
// format error and is retried, although the server answered 200.
TEST_F(PushRegistrarTest, HubRegistrationNeedsABindingAndKeepsIt)
{
    int tickets = 0;
    // The client is pointed at the local server by its port. The callback holds tickets by
    // reference and counts each request for one, which shows below that every upsert attempt asks
    // anew.
    auto makeHub = [&] {
        return std::make_shared<HubPushApi>(
            u"ws://127.0.0.1:"_s + QString::number(server.port()) + u"/ws"_s, [] { return true; },
            [&tickets]() -> Task<std::optional<HubTicket>> {
                ++tickets;
                return registrarTicketNow();
            },
            [](const QString&) {}, [] {}, http);
    };
    const QString path = u"/auth/compass/push/installation.upsert"_s;
    server.route("POST", path, FakeHttpReply::json(200, R"({"installation_id":1,"provider_ready":true})"));
    auto hub = makeHub();
    auto push = registrar();
    // Set beforehand so that the check after the successful upsert proves the flag is cleared by
    // it and was not merely unset all along.
    push->markCompassUnavailable(true);
    test::await(push->activate(hub, identity, leaseOnly));
    EXPECT_TRUE(logged(u"stage=upsert_failed generation=1 exception=FormatError"_s));
    EXPECT_EQ(push->registrationState(), PushRegistrationState::RetryScheduled);
    EXPECT_EQ(push->compassBindingId(), std::nullopt);

    server.route("POST", path,
        FakeHttpReply::json(200, R"({"installation_id":1,"provider_ready":true,"binding_id":"0123456789abcdef0123456789abcdef"})"));
    clock.advance(2000);
    ASSERT_TRUE(test::runUntil([&] { return push->registrationState() == PushRegistrationState::Registered; }));
    EXPECT_EQ(push->compassBindingId(), u"0123456789abcdef0123456789abcdef"_s);
    EXPECT_FALSE(push->settings().compassNotificationsUnavailable);
    // One ticket for the attempt without a binding and one for the retry.
    EXPECT_EQ(tickets, 2);

    test::await(push->deactivate(nullptr, leaseOnly));
    EXPECT_EQ(push->compassBindingId(), std::nullopt);
}

} // namespace
} // namespace pelican
