// The home page as the identity coordinator's shell: every callback the real coordinator makes on
// each road of an identity change, in order, and what the page's collaborators did in answer.

#include "assembly/home_page.h"

#include "assembly/home_im_runtime.h"
#include "auth/credentials/app_session_store.h"
#include "auth/credentials/compass_legacy_credential_store.h"
#include "auth/credentials/provider_selection_store.h"
#include "auth/identity/identity_fixtures.h"
#include "auth/tokens/service_token_cache.h"
#include "core/memory_secure_store.h"
#include "core/platform_paths.h"
#include "home_test_fixture.h"
#include "state/agents/agent_mode_controller.h"
#include "state/assistant/provider_unavailable_assistant_service.h"
#include "state/identity/identity_api_access.h"
#include "state/identity/identity_coordinator.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/im_directory_store.h"
#include "state/im/im_profile_state.h"
#include "state/im/im_read_cursor_store.h"
#include "state/im/im_store.h"
#include "state/im/viewing_fence.h"
#include "state/room/room_chat_controller.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// A principal other than the one the tests sign in first. Its `im` capability is on because
// `signIn` waits for a ready IM session.
constexpr auto kStaff43MeJson = R"({"principal":{"sub":"staff:43","principal_type":"staff","staff_id":43},)"
                                   R"("roles":["staff"],"capabilities":{"im":true,"compass":false}})";

// The identity service: a stored session's `Me` is confirmed as it stands, every token is there.
class ConfirmingIdentityApi final : public IdentityApiAccess {
public:
    Task<Me> me(StoredAppSession session) override
    {
        // Counted so that a test can tell a road that confirms the session (one more call) from
        // one that has no session to confirm (still 0).
        ++meCalls;
        co_return session.me;
    }
    std::shared_ptr<ServiceTokenCache> tokenCacheFor(const StoredAppSession&) override
    {
        // The loader echoes the audience it was asked for, so no road fails for lack of a token.
        return std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
            co_return ServiceToken { u"tok"_s, audience, 3600, {} };
        });
    }
    int meCalls = 0;
};

SableBusinessLoginOutcome oneSetSableOutcome()
{
    // One accessible tenant is enough for this sign-in to end on the shell, which the garment test
    // expects.
    auto session = SableBusinessSession::make(u"s-1"_s, u"42"_s, u"王芳"_s, 7, std::nullopt,
        { u"https://a.example/sable/"_s }, u"https://a.example/sable/"_s);
    return SableBusinessLoginOutcome(session, { SableAccessibleTenant::make(1, u"账套1"_s, Json::object()) });
}

/// The calls without the rebuilds: those come from the coordinator's own calls and from every
/// change it notifies, so only their presence at the end is part of the contract.
QStringList withoutRefreshes(const QStringList& calls)
{
    // Order and repeats of the other calls are kept: refresh, popRoutes, refresh, setupIm becomes
    // popRoutes, setupIm.
    QStringList out;
    for (const auto& c : calls) {
        if (c != u"refresh"_s)
            out << c;
    }
    return out;
}

class HomeIdentityRoadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The replies an IM start and the profile load ask for. The profile carries a signature
        // because `imReady` waits until one has arrived.
        http.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(200, R"({"rooms":[]})"));
        http.route("POST", u"/im/sticker.favorite.list"_s, FakeHttpReply::json(200, R"({"items":[]})"));
        http.route("GET", u"/im/profile.get"_s,
            FakeHttpReply::json(200, R"({"principal":"staff:42","avatar_url":null,"signature":"在忙"})"));
    }

    void TearDown() override
    {
        // A test that failed before `start` has no page. Otherwise the page is disposed, then
        // destroyed, and the queued events are drained while the fakes they may use still exist.
        if (page)
            page->dispose();
        page.reset();
        test::drainEvents();
    }

    /// Starts the page; the bootstrap runs with whatever the secure store holds.
    void start()
    {
        HomePageInputs p;
        p.channels = &channels;
        p.secureStore = store;
        p.imConfig = ImConfig { http.url(u"/im"_s).toString() };
        p.identityApi = api;
        p.sableAssistant = [](const SableBusinessSession&) -> std::shared_ptr<AssistantService> {
            return std::make_shared<ProviderUnavailableAssistantService>();
        };
        // The hook dereferences `page`, so no callback may come before `make_unique` has returned
        // and the member is set; `initialise` and the bootstrap therefore run after the
        // assignment.
        p.observeShellCall = [this](const QString& call) {
            calls << call;
            // What the page did before the coordinator went on: seen at the next callback.
            HomeImRuntime* runtime = page->imRuntime();
            const auto& key = page->profile().identityKey();
            seen.push_back(
                { call, runtime->hasSession(), key.has_value(), page->viewingFence()->state().imActive, page->screen() });
        };
        page = std::make_unique<HomePage>(RoomClientMetadata::fallback(), std::move(p));
        page->initialise();
        // The hooks are in place before the first frame. `confirmLogout` agrees at once, so
        // `logout` runs through without a dialog, and `viewPops` counts how often the screen was
        // told to pop its routes.
        HomePageViewHooks hooks;
        hooks.popPrincipalRoutes = [this] { ++viewPops; };
        hooks.confirmLogout = [](QString) -> Task<bool> { co_return true; };
        page->setViewHooks(std::move(hooks));
        page->onFirstFrame();
    }

    HomeImRuntime* runtime() const { return page->imRuntime(); }

    bool imReady() const
    {
        // All three conditions are needed: `ready` also finishes when IM turns out to be
        // unavailable, so it says nothing without a session, and the profile arrives by a request
        // of its own.
        return test::runUntil([&] {
            return runtime()->hasSession() && runtime()->ready().isFinished()
                && page->profile().signature().has_value();
        });
    }

    /// A CRM sign-in of `meJson` on the sign-in page's lease, with its IM session ready.
    void signIn(const char* meJson, const char* session = "sess-1")
    {
        // The lease is dereferenced unchecked, so the page must already have one; `startSignedIn`
        // waits for the sign-in screen for that reason.
        const auto lease = *page->identity()->providerLeaseGuard().current();
        test::await(page->onLoginSuccess(CrmBusinessLoginOutcome(test::v2Login(meJson, session)), lease));
        // A fatal assertion in a helper returns from the helper alone; the calling test goes on.
        ASSERT_TRUE(imReady());
    }

    void startSignedIn(const char* meJson)
    {
        // The secure store is still empty here, so the bootstrap ends on the sign-in page.
        start();
        ASSERT_TRUE(test::runUntil([&] { return page->screen() == HomeScreen::SignIn; }));
        signIn(meJson);
    }

    /// The name directory an earlier run of the principal left on disk.
    static void writeDirectoryFile(const QString& path)
    {
        // The tests ask just whether this file still exists after an identity change, so an empty
        // object is content enough. The folder may not be there yet.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }

    void record()
    {
        // Called right before the road under test, so that the comparison covers the calls of that
        // road and not those of the start or of an earlier sign-in.
        calls.clear();
        seen.clear();
        viewPops = 0;
    }

    // `start` fills this by position, so the order of the fields must match the braces there.
    struct Seen {
        QString call;
        bool imSession = false;
        bool profileBound = false;
        bool imActive = false;
        HomeScreen screen = HomeScreen::Loading;
    };
    /// What the page's collaborators looked like when `call`'s `nth` occurrence came.
    Seen seenAt(const QString& call, int nth = 0) const
    {
        // `nth` counts from zero and goes down on a matching call only, because && skips the
        // decrement otherwise. With nth = 1 the first match compares 1 with 0 and goes on; the
        // second compares 0 and is returned.
        for (const auto& s : seen) {
            if (s.call == call && nth-- == 0)
                return s;
        }
        // The default value returned below has every flag false and would satisfy an EXPECT_FALSE,
        // so a missing call has to be reported as a failure here.
        ADD_FAILURE() << "no call " << call.toStdString();
        return {};
    }

    bool hasStoredSession() const
    {
        // Looks for the key by a part of its name, so a session stored for any provider counts.
        for (const auto& key : store->keys()) {
            if (key.contains(u"app_session"_s))
                return true;
        }
        return false;
    }

    // The directory comes before the override that points at it: destruction runs backwards, so
    // the override ends first and the directory goes last.
    test::TempDir root;
    PlatformPathsOverride paths { root.path() };
    test::FakeClock clock;
    test::FakeChannelHost channels;
    test::FakeHttpServer http;
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
    std::shared_ptr<ConfirmingIdentityApi> api = std::make_shared<ConfirmingIdentityApi>();
    std::unique_ptr<HomePage> page;
    // The recorders are declared after `page` and would be destroyed before it; `TearDown` has
    // reset the page by then, so no callback reaches them.
    QStringList calls;
    std::vector<Seen> seen;
    int viewPops = 0;
};

TEST_F(HomeIdentityRoadsTest, ASignInOfTheSamePrincipalRestartsImKeepingItsCursorsAndDirectory)
{
    startSignedIn(test::kStaffMeJson);
    ImRuntimeSession* before = runtime()->current();
    // The store and the path are copied out because `before` must not be used once the second
    // sign-in has closed that session.
    const auto cursors = before->cursorStore;
    const QString directory = before->directory->filePath();
    writeDirectoryFile(directory);
    const quint64 epoch = page->identity()->identityEpoch();

    record();
    signIn(test::kStaffMeJson, "sess-2");
    // The epoch is read before the sign-in and the expectation built from it: one sign-in moves it
    // by exactly one. There is no `readerClear`, and IM is torn down with purge=0, because the
    // principal stays the same.
    EXPECT_EQ(withoutRefreshes(calls),
        (QStringList { u"invalidatePush epoch=%1"_s.arg(epoch + 1), u"teardownBeacon"_s, u"teardownIm purge=0"_s,
            u"popRoutes"_s, u"setupIm"_s, u"syncModeSnapshot"_s }));
    EXPECT_EQ(calls.last(), u"refresh"_s) << "the page is rebuilt last";
    EXPECT_EQ(viewPops, 1) << "the screen pops the routes above the home page";
    // The teardown closed the session at once.
    EXPECT_FALSE(seenAt(u"popRoutes"_s).imSession);
    EXPECT_FALSE(seenAt(u"popRoutes"_s).imActive);
    // The epoch is part of the profile's key: even the same principal's profile is loaded anew.
    EXPECT_FALSE(seenAt(u"popRoutes"_s).profileBound);
    EXPECT_FALSE(seenAt(u"setupIm"_s).imSession) << "IM starts only after the old session is gone";
    EXPECT_EQ(seenAt(u"teardownIm purge=0"_s).screen, HomeScreen::Shell) << "the same principal stays on screen";

    ImRuntimeSession* after = runtime()->current();
    // The new session carries the epoch of the second sign-in, although it took over the stores of
    // the first.
    EXPECT_EQ(after->epoch, epoch + 1);
    EXPECT_EQ(after->cursorStore, cursors) << "the same principal's read cursors go on";
    EXPECT_FALSE(cursors->isClosed());
    EXPECT_TRUE(QFile::exists(directory));
    EXPECT_EQ(page->profile().identityKey()->identityEpoch, epoch + 1);
    EXPECT_EQ(page->identity()->appSession()->appSession, u"sess-2"_s);
}

TEST_F(HomeIdentityRoadsTest, ASignInOfAnotherPrincipalClearsTheReaderAndPurgesTheOldCursors)
{
    startSignedIn(test::kStaffMeJson);
    // Holding the store keeps it alive after the runtime lets go of it, so `isClosed` can still be
    // asked at the end.
    const auto cursors = runtime()->current()->cursorStore;
    const QString directory = runtime()->current()->directory->filePath();
    writeDirectoryFile(directory);
    const quint64 epoch = page->identity()->identityEpoch();
    int readerClears = 0;
    channels.setNativeHandler(u"com.orbel.pelican/desktop_large_text_reader"_s,
        [&](QString, CodecValue) -> Task<CodecValue> {
            ++readerClears;
            co_return CodecValue(true);
        });

    record();
    // Replaced before the sign-in, since `signIn` does not return until the profile has been
    // loaded. The new signature then shows whose profile the page holds.
    http.route("GET", u"/im/profile.get"_s,
        FakeHttpReply::json(200, R"({"principal":"staff:43","avatar_url":null,"signature":"出差"})"));
    // Takes the default session name again, so the two logins differ in the principal alone.
    signIn(kStaff43MeJson);
    // Compared with a sign-in of the same principal, `readerClear` is added and IM is torn down
    // with purge=1.
    EXPECT_EQ(withoutRefreshes(calls),
        (QStringList { u"invalidatePush epoch=%1"_s.arg(epoch + 1), u"readerClear"_s, u"teardownBeacon"_s,
            u"teardownIm purge=1"_s, u"popRoutes"_s, u"setupIm"_s, u"syncModeSnapshot"_s }));
    EXPECT_EQ(calls.last(), u"refresh"_s);
    EXPECT_EQ(readerClears, 1);
    EXPECT_EQ(viewPops, 1);
    EXPECT_FALSE(seenAt(u"popRoutes"_s).profileBound) << "another principal's profile is dropped";
    EXPECT_FALSE(seenAt(u"setupIm"_s).imSession);
    EXPECT_NE(seenAt(u"teardownIm purge=1"_s).screen, HomeScreen::Shell)
        << "another principal's shell is gone while the identity changes";

    EXPECT_TRUE(cursors->isClosed()) << "the old principal's read cursors are purged";
    EXPECT_FALSE(QFile::exists(directory));
    EXPECT_EQ(runtime()->current()->plan.principal, u"staff:43"_s);
    EXPECT_EQ(page->profile().signature(), u"出差"_s);
}

TEST_F(HomeIdentityRoadsTest, AStoredSessionIsRefreshedAtStartAndLaterResumesTheSameImSession)
{
    // Both the session and the provider choice are saved before `start`, because the bootstrap
    // reads them.
    ASSERT_TRUE(test::await(AppSessionStore::forProvider(*store).save(test::v2Login(test::kStaffMeJson))));
    test::await(ProviderSelectionStore().save(BusinessProviderCode::Crm));
    // The list needs a room, for the second half of the test opens one. The route is replaced
    // before the start so that the first refresh already brings it.
    http.route("GET", u"/im/room.list.v2"_s, test::imRoomList({ test::imRoomJson(u"r1"_s) }));
    start();
    ASSERT_TRUE(imReady()) << calls.join(u',').toStdString();
    ASSERT_EQ(page->screen(), HomeScreen::Shell);
    EXPECT_EQ(api->meCalls, 1) << "the stored session is confirmed before IM starts";
    // The provider transition, then the refresh of the stored session with no IM session to
    // resume: IM is torn down before the hub decision and again before it starts anew.
    EXPECT_EQ(withoutRefreshes(calls),
        (QStringList { u"retirePrincipalServices"_s, u"disposeAiDataConsent"_s, u"invalidatePush epoch=1"_s,
            u"readerClear"_s, u"popRoutes"_s, u"clearModeSnapshot"_s, u"teardownBeacon"_s, u"teardownIm purge=0"_s,
            u"popRoutes"_s, u"teardownIm purge=0"_s, u"setupIm"_s, u"syncModeSnapshot"_s }));
    EXPECT_EQ(calls.last(), u"refresh"_s);
    EXPECT_EQ(page->identity()->credSource(), CredSource::Store);

    // The user's retry: the running session is suspended and resumed, not rebuilt, and the
    // room open in the messages pane stays.
    ImRuntimeSession* session = runtime()->current();
    ASSERT_TRUE(session->workspace);
    ImStore* imStore = session->store.get();
    // The row is dereferenced below, so the test waits until the list has put r1 into the store.
    ASSERT_TRUE(test::runUntil([&] { return imStore->rowOf(u"r1"_s) != nullptr; }));
    auto* workspace = session->workspace->controller();
    test::await(workspace->setActive(true));
    test::await(workspace->selectRoom(*imStore->rowOf(u"r1"_s)));
    RoomChatController* room = page->currentRoomController();
    ASSERT_TRUE(room);
    // Client, session, room controller and epoch are noted before the retry; each must be the same
    // afterwards, which a restart of IM would not give.
    const auto client = session->client;
    const quint64 epoch = page->identity()->identityEpoch();
    record();
    test::await(page->identity()->retryCurrentSession());
    EXPECT_EQ(api->meCalls, 2);
    // Neither `teardownIm` nor `setupIm` appears, and the coordinator asks for the current room
    // where a new identity would pop the routes.
    EXPECT_EQ(withoutRefreshes(calls), (QStringList { u"teardownBeacon"_s, u"currentRoom"_s, u"syncModeSnapshot"_s }));
    EXPECT_EQ(calls.last(), u"refresh"_s);
    EXPECT_EQ(viewPops, 0) << "a resumed session keeps the open pages";
    ASSERT_TRUE(test::runUntil([&] { return runtime()->ready().isFinished(); }));
    EXPECT_EQ(runtime()->current(), session);
    EXPECT_EQ(runtime()->current()->client, client);
    EXPECT_EQ(runtime()->pendingCloses(), 0);
    EXPECT_EQ(page->identity()->identityEpoch(), epoch);
    EXPECT_TRUE(runtime()->isCurrent(session));
    EXPECT_EQ(page->currentRoomController(), room);
}

TEST_F(HomeIdentityRoadsTest, AStoredHubLoginWithoutAnAppSessionAppliesTheIdentityAndFindsImUnavailable)
{
    HubConfig hub = test::hubConfig(u"u-9"_s);
    hub.hubUrl = u"ws://127.0.0.1:9/ws"_s; // nothing answers there
    ASSERT_TRUE(test::await(CompassLegacyCredentialStore::forProvider(*store).save(hub)));
    test::await(ProviderSelectionStore().save(BusinessProviderCode::Crm));
    start();
    // The hub never connects, so the identity has to be resolved from the stored login alone. Both
    // conditions are awaited because `me` is what the mode controller's namespace is compared for
    // below.
    ASSERT_TRUE(test::runUntil([&] { return page->identity()->identityResolved() && page->identity()->me(); }))
        << calls.join(u',').toStdString();
    ASSERT_TRUE(test::runUntil([&] { return runtime()->ready().isFinished(); }));
    EXPECT_EQ(api->meCalls, 0) << "no session to refresh";
    // Unlike the start with a stored session, nothing is torn down before `setupIm`. That call is
    // still made, and it is there that IM is found to have no session to start.
    EXPECT_EQ(withoutRefreshes(calls),
        (QStringList { u"retirePrincipalServices"_s, u"disposeAiDataConsent"_s, u"invalidatePush epoch=1"_s,
            u"readerClear"_s, u"popRoutes"_s, u"clearModeSnapshot"_s, u"setupIm"_s, u"syncModeSnapshot"_s }));
    EXPECT_EQ(calls.last(), u"refresh"_s);
    EXPECT_FALSE(runtime()->hasSession()) << "without an app session IM has no bearer plan";
    // The mode controller follows the identity even though IM is unavailable.
    EXPECT_EQ(page->mode()->principalNamespace(), page->identity()->principalNamespace());
}

TEST_F(HomeIdentityRoadsTest, AGarmentProviderSignInAfterCrmRunsNeitherImNorTheModeController)
{
    startSignedIn(test::kStaffMeJson);
    const auto cursors = runtime()->current()->cursorStore;
    const quint64 epoch = page->identity()->identityEpoch();

    // The garment sign-in first moves to the provider: the CRM identity goes with the transition.
    record();
    // The transition returns the lease for the sign-in that follows, and a future for the teardown
    // it has begun.
    const ProviderIdentityTransition transition = page->identity()->beginProviderTransition(BusinessProviderCode::Sable);
    // The future is awaited through a small coroutine that takes it as a parameter, so the
    // coroutine frame holds its own copy.
    test::await([](SharedFuture<> teardown) -> Task<> { co_await teardown.settled(); }(transition.teardown));
    // A change of provider purges the old principal's cursors, as a sign-in of another principal
    // does.
    EXPECT_EQ(withoutRefreshes(calls),
        (QStringList { u"retirePrincipalServices"_s, u"disposeAiDataConsent"_s,
            u"invalidatePush epoch=%1"_s.arg(epoch + 1), u"readerClear"_s, u"teardownBeacon"_s,
            u"teardownIm purge=1"_s, u"popRoutes"_s, u"clearModeSnapshot"_s }));
    EXPECT_FALSE(runtime()->hasSession());
    EXPECT_TRUE(cursors->isClosed());

    // Then the sign-in itself: no provider context and no IM session are left to tear down.
    record();
    // The epoch moves once for each step: with 1 after the CRM sign-in it is 2 after the
    // transition, 3 after this sign-in and 4 after the next one. The lease of the transition
    // serves both sign-ins.
    test::await(page->onLoginSuccess(oneSetSableOutcome(), transition.lease));
    EXPECT_EQ(withoutRefreshes(calls),
        (QStringList { u"invalidatePush epoch=%1"_s.arg(epoch + 2), u"popRoutes"_s, u"clearModeSnapshot"_s }));
    EXPECT_EQ(calls.last(), u"refresh"_s);
    EXPECT_EQ(page->screen(), HomeScreen::Shell);

    // A second sign-in of the provider replaces a context: the reader is cleared behind it.
    record();
    test::await(page->onLoginSuccess(oneSetSableOutcome(), transition.lease));
    EXPECT_EQ(withoutRefreshes(calls),
        (QStringList { u"invalidatePush epoch=%1"_s.arg(epoch + 3), u"readerClear"_s, u"popRoutes"_s,
            u"clearModeSnapshot"_s }));
    // Lets queued work run first, so that an IM start still on its way would show in the checks
    // below.
    test::drainEvents();
    EXPECT_FALSE(runtime()->hasSession());
    EXPECT_FALSE(page->mode()->ready());
    EXPECT_TRUE(page->assistantController()) << "the provider's assistant is bound";
}

TEST_F(HomeIdentityRoadsTest, ASignOutClosesImKeepingTheCursorsPurgesTheAgentCachesAndDeletesTheSession)
{
    startSignedIn(test::kStaffMeJson);
    const auto cursors = runtime()->current()->cursorStore;
    const QString directory = runtime()->current()->directory->filePath();
    writeDirectoryFile(directory);
    // Both are asserted before the sign-out; otherwise their absence at the end would prove
    // nothing.
    ASSERT_TRUE(hasStoredSession());
    ASSERT_TRUE(page->mode()->principalNamespace());
    const quint64 epoch = page->identity()->identityEpoch();

    record();
    test::await(page->logout());
    // A sign-out tears IM down with purge=0, so the files stay for the principal's next sign-in,
    // while the reader is cleared as for a change of principal.
    EXPECT_EQ(withoutRefreshes(calls),
        (QStringList { u"invalidatePush epoch=%1"_s.arg(epoch + 1), u"readerClear"_s, u"disposeAiDataConsent"_s,
            u"retirePrincipalServices"_s, u"teardownBeacon"_s, u"teardownIm purge=0"_s, u"popRoutes"_s,
            u"pendingRetirement"_s, u"clearModeSnapshot"_s }));
    EXPECT_EQ(calls.last(), u"refresh"_s);
    EXPECT_EQ(viewPops, 1);
    EXPECT_FALSE(seenAt(u"popRoutes"_s).imSession);
    EXPECT_FALSE(seenAt(u"popRoutes"_s).profileBound) << "no IM identity is left to keep a profile for";

    EXPECT_FALSE(runtime()->hasSession());
    // The shutdown may outlast `logout`. The cursors are checked after no close is pending, since
    // a purge would show only then.
    ASSERT_TRUE(test::runUntil([&] { return runtime()->pendingCloses() == 0; }));
    EXPECT_FALSE(cursors->isClosed()) << "a sign-out keeps the read cursors";
    EXPECT_TRUE(QFile::exists(directory));
    EXPECT_FALSE(hasStoredSession());
    EXPECT_FALSE(page->mode()->principalNamespace()) << "the agent caches of the principal are purged";
    EXPECT_FALSE(page->hubSnapshotReady());
    EXPECT_FALSE(page->selectedDeviceId());
    EXPECT_FALSE(page->profile().identityKey());
    EXPECT_EQ(page->screen(), HomeScreen::SignIn);
}

} // namespace
} // namespace pelican
