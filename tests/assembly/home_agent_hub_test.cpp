/*
 * Checks how a signed-in home page works with an agent hub over a loopback WebSocket: projections
 * that fill the truth store, rejected credentials, and the inputs handed to a session page.
 * signIn() brings the page to a live hub connection; tests then push raw JSON frames or close the
 * socket from the server side and wait for the page to react. The secure store is shared between
 * fixture and page, so a test can count its keys or make its writes fail. Negative checks drain
 * the event loop, as there is no event to wait for.
 */
#include "assembly/home_agent_hub.h"

#include "assembly/home_im_runtime.h"
#include "assembly/home_page.h"
#include "auth/tokens/service_token_cache.h"
#include "core/memory_secure_store.h"
#include "core/platform_paths.h"
#include "media/files/sent_image_store.h"
#include "net/agents/hub_client.h"
#include "state/agents/agent_mode_controller.h"
#include "state/agents/offline_cache_store.h"
#include "state/agents/session_detail_controller.h"
#include "state/agents/transcript_cache.h"
#include "state/agents/truth_store.h"
#include "state/assistant/beacon_chat_controller.h"
#include "state/identity/identity_api_access.h"
#include "state/identity/identity_coordinator.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/fake_ws_server.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// Answers identity calls without a network. Each call to tokenCacheFor builds a new cache, but the
// caches share one counter, so successive exchanges give tok-1, tok-2 and so on whichever cache
// asks. The exchange function captures this, so the object must outlive the caches; the fixture's
// shared pointer keeps it alive.
class HubTokenIdentityApi final : public IdentityApiAccess {
public:
    Task<Me> me(StoredAppSession session) override { co_return session.me; }
    std::shared_ptr<ServiceTokenCache> tokenCacheFor(const StoredAppSession&) override
    {
        return std::make_shared<ServiceTokenCache>([this](QString audience) -> Task<ServiceToken> {
            ++exchanges;
            co_return ServiceToken { u"tok-%1"_s.arg(exchanges), audience, 3600, {} };
        });
    }
    int exchanges = 0;
};

/// A home page over a loopback IM server and a loopback agent hub.
class HomeAgentHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Empty but well-formed answers for the room list and the favourite stickers, so the IM
        // side has something to load while the tests look at the hub.
        http.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(200, R"({"rooms":[]})"));
        http.route("POST", u"/im/sticker.favorite.list"_s, FakeHttpReply::json(200, R"({"items":[]})"));
        HomePageInputs p;
        p.channels = &channels;
        p.secureStore = store;
        p.imConfig = ImConfig { http.url(u"/im"_s).toString() };
        p.identityApi = identityApi;
        page = std::make_unique<HomePage>(RoomClientMetadata::fallback(), std::move(p));
        page->initialise();
        HomePageViewHooks hooks;
        hooks.toast = [this](QString text) { notices << text; };
        page->setViewHooks(hooks);
        page->onFirstFrame();
        EXPECT_TRUE(test::runUntil([&] { return page->screen() == HomeScreen::SignIn; }));
    }

    void TearDown() override
    {
        page->dispose();
        page.reset();
        test::drainEvents();
    }

    // The URL is built from the running fake server. userId matches compass_user_id in the staff
    // JSON of signIn(), so both kinds of sign-in name the same hub user.
    HubConfig hubConfig() const
    {
        HubConfig config;
        config.hubUrl = hub.url(u"/ws"_s).toString();
        config.clientId = u"mobile-42"_s;
        config.userId = u"u-42"_s;
        config.token = u"configured"_s;
        return config;
    }

    /// A staff sign-in with an app session (its hub is the built-in one), or a legacy team
    /// sign-in with the loopback hub's credentials.
    void signIn(bool bearer)
    {
        const Json me = Json::parse(R"({"principal":{"sub":"staff:42","principal_type":"staff","staff_id":42,)"
                                    R"("compass_user_id":"u-42"},"roles":["staff","team_member"],"capabilities":{"im":true,"compass":true}})");
        LoginResult result = bearer ? LoginResult::v2(u"app-1"_s, u"https://id.example/api.do"_s, me, hubConfig())
                                    : LoginResult::legacyTeam(hubConfig());
        // Dereferenced unchecked: signIn() may only be called while the page holds a provider
        // lease. The login is completed under that same lease.
        const auto lease = *page->identity()->providerLeaseGuard().current();
        // Both counts are taken before the login so that a second signIn() in one test cannot be
        // satisfied by the first one's traffic. With one hello already on record, the wait below
        // needs two.
        const int connections = hub.connectionCount();
        const int helloed = hellos();
        test::await(page->onLoginSuccess(CrmBusinessLoginOutcome(std::move(result)), lease));
        // The client's hello shows its side of the socket is open, not only the server's.
        ASSERT_TRUE(test::runUntil([&] {
            return page->mode()->hubClient() && hub.connectionCount() >= connections + 1 && hellos() >= helloed + 1;
        }));
    }

    // Counts by plain text search, adding 1 for each matching frame. It relies on compact JSON: a
    // space after the colon would make a hello go uncounted.
    int hellos() const
    {
        int n = 0;
        for (const QString& frame : hub.received())
            n += frame.contains(u"\"kind\":\"hello\""_s);
        return n;
    }

    void send(const char* frame) { hub.sendText(QString::fromUtf8(frame)); }

    // Reads the marker from disk, so it shows what the offline store has written and not what the
    // page holds in memory. False covers several cases: no offline store yet, no readable state
    // file, or a file without the in_progress mark.
    bool projectionMarked() const
    {
        auto offline = page->mode()->offlineStore();
        QFile state(offline ? offline->rootPath() + u"/projection-state.json"_s : QString());
        return state.open(QIODevice::ReadOnly) && state.readAll().contains("in_progress");
    }

    test::TempDir root;
    PlatformPathsOverride paths { root.path() };
    test::FakeClock clock;
    test::FakeChannelHost channels;
    test::FakeHttpServer http;
    test::FakeWsServer hub;
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
    std::shared_ptr<HubTokenIdentityApi> identityApi = std::make_shared<HubTokenIdentityApi>();
    std::unique_ptr<HomePage> page;
    QStringList notices;
};

TEST_F(HomeAgentHubTest, ProjectionsOfferedWithoutAUsableIdStartNothingAndAValidOneFillsTheTruthStore)
{
    signIn(false);
    // Without an offline store projectionMarked() is false whatever the hub sends, and the checks
    // in the loop would pass without testing anything.
    ASSERT_TRUE(test::runUntil([&] { return page->mode()->offlineStore() != nullptr; }));

    // Three ways to be refused: an id of 0, no id at all, and the positive id 4 on a frame that
    // names device d1. The accepted begin further down has a positive id and an empty device_id.
    for (const char* begin : { R"({"device_id":"","kind":"projection_begin","payload":{"projection_id":0}})",
             R"({"device_id":"","kind":"projection_begin","payload":{}})",
             R"({"device_id":"d1","kind":"projection_begin","payload":{"projection_id":4}})" }) {
        send(begin);
        test::drainEvents();
        EXPECT_FALSE(projectionMarked()) << begin;
        EXPECT_FALSE(page->truthStore()->isProjectionOpen()) << begin;
    }

    send(R"({"device_id":"","kind":"projection_begin","payload":{"projection_id":5}})");
    ASSERT_TRUE(test::runUntil([&] { return page->truthStore()->isProjectionOpen(); }));
    EXPECT_TRUE(projectionMarked());
    // An open projection is not yet a usable snapshot. Readiness comes with the projection_end of
    // the same id, here 5, after the device's full_snapshot has arrived in between.
    EXPECT_FALSE(page->hubSnapshotReady());
    send(R"({"device_id":"bh-1","kind":"full_snapshot","payload":{"device":{"device_id":"bh-1","label":"前台","kind":"beacon_host",)"
         R"("controllable":true,"beacon":{"staff_id":"42"}},"sessions":[]}})");
    send(R"({"device_id":"","kind":"projection_end","payload":{"projection_id":5}})");
    ASSERT_TRUE(test::runUntil([&] { return page->hubSnapshotReady(); }));
    EXPECT_FALSE(page->truthStore()->isProjectionOpen());
    EXPECT_TRUE(page->truthStore()->projectedDeviceIds().contains(u"bh-1"_s));

    // The Beacon host gives the page its Beacon chat; losing the host takes it away again.
    ASSERT_TRUE(test::runUntil([&] { return page->beaconController() != nullptr; }));
    EXPECT_EQ(page->beaconController()->deviceId(), u"bh-1"_s);
    EXPECT_EQ(page->beaconController()->staffId(), u"42"_s);
    // Projection 6 begins and ends with no full_snapshot inside it, so bh-1 is no longer among the
    // projected devices and its chat controller goes.
    send(R"({"device_id":"","kind":"projection_begin","payload":{"projection_id":6}})");
    send(R"({"device_id":"","kind":"projection_end","payload":{"projection_id":6}})");
    ASSERT_TRUE(test::runUntil([&] { return page->beaconController() == nullptr; }));
}

TEST_F(HomeAgentHubTest, RejectedStoredLegacyCredentialsAreDeletedAndMemoryOnesOnlyTold)
{
    // Both rounds use the same page and store, so the second starts with a logout to leave the
    // first round's account.
    for (const bool stored : { true, false }) {
        SCOPED_TRACE(stored);
        if (!stored) {
            // The store refuses the credentials: they live in memory only.
            test::await(page->logout());
            store->setFailure(QString(), MemorySecureStore::Op::Write);
        }
        signIn(false);
        // Taken after the sign-in so that the count includes the credentials just stored. Clearing
        // the notices makes sure the text awaited below was caused by the close.
        const auto keysBefore = store->keys();
        notices.clear();
        // 1008 is the WebSocket close code for a policy violation; the page treats this close as
        // rejected credentials, not as a lost connection.
        hub.close(1008, u"unauthorized"_s);
        if (stored) {
            ASSERT_TRUE(test::runUntil([&] { return notices.contains(u"Agent 凭据已失效，消息服务不受影响"_s); }));
            // Read as soon as the notice is seen, so the deletion has to be done by the time the
            // person is told.
            EXPECT_LT(store->keys().size(), keysBefore.size()) << "the rejected legacy credentials are deleted";
        } else {
            ASSERT_TRUE(test::runUntil([&] {
                return notices.contains(u"Agent 连接鉴权失败：token 已失效（开发通道，请更新凭据）"_s);
            }));
            EXPECT_TRUE(page->mode()->hubClient()) << "the client stays in place";
        }
    }
}

// An opened agent notification reaches the session page only with the active compass mode's
// client and the signed-in principal's own caches.
TEST_F(HomeAgentHubTest, TheSessionPageOpensOverTheActiveHubAndThePrincipalsCaches)
{
    std::optional<SessionDetailInputs> pushed;
    HomePageViewHooks hooks;
    // The copy in pushed tells a refused call from an opened page: it stays empty until the hook
    // has run.
    hooks.pushSessionPage = [&](const SessionDetailInputs& inputs) {
        pushed = inputs;
        return true;
    };
    page->setViewHooks(hooks);
    // Only the ids are filled in, and the hub never reports this device or session. The page opens
    // from the values passed in, without a lookup in the truth store.
    DeviceState device;
    device.deviceId = u"d1"_s;
    SessionSnapshot session;
    session.sessionId = u"s1"_s;
    EXPECT_FALSE(page->openSessionPage(device, session)) << "no compass mode before a sign-in";
    EXPECT_FALSE(pushed);

    signIn(false);
    // signIn() returns once the hub has the hello, which says nothing about the principal's
    // caches, so these are awaited separately.
    ASSERT_TRUE(test::runUntil([&] { return page->mode()->sentImages() != nullptr; }));
    ASSERT_TRUE(page->openSessionPage(device, session));
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->hub, page->mode()->hubClient());
    EXPECT_EQ(pushed->truthStore, page->truthStore());
    EXPECT_EQ(pushed->device.deviceId, u"d1"_s);
    EXPECT_EQ(pushed->session.sessionId, u"s1"_s);
    const auto ns = page->identity()->principalNamespace();
    ASSERT_TRUE(ns);
    // Both caches must carry the signed-in principal's namespace; otherwise one account's
    // transcripts or images could show up under another.
    EXPECT_EQ(pushed->transcriptCache->principalNamespace(), *ns);
    EXPECT_EQ(pushed->sentImageStore->cacheNamespace(), *ns);
}

} // namespace
} // namespace pelican
