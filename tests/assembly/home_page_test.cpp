/*
 * Runs a HomePage against a fake HTTP server, a fake channel host, an in-memory secure store and a
 * fake clock, and checks start-up, sign-in, IM sessions, notifications, sign-out and disposal. The
 * fixture brings the page up in stages: inputs, initialisation, then the first frame, which starts
 * the bootstrap that ends at the sign-in screen. From there a test starts an IM session directly
 * or passes a sign-in outcome to the page. The work is asynchronous, so tests await tasks or run
 * the event loop until a condition holds. A few plain tests at the end of their topics check the
 * text and prefill functions without a page.
 */
#include "assembly/home_page.h"
#include "assembly/no_file_dialogs.h"

#include "assembly/home_features.h"
#include "assembly/home_im_runtime.h"
#include "assembly/home_sign_in.h"
#include "assembly/session.h"
#include "auth/signin/business_auth_exception.h"
#include "auth/tokens/service_token_cache.h"
#include "core/codec_value.h"
#include "core/completer.h"
#include "core/memory_secure_store.h"
#include "core/platform_paths.h"
#include "core/shared_task.h"
#include "media/file_cache/im_file_actions.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "scribe/scribe_runtime.h"
#include "state/agents/agent_mode_controller.h"
#include "state/identity/identity_api_access.h"
#include "state/identity/identity_coordinator.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/im_directory_store.h"
#include "state/im/im_read_cursor_store.h"
#include "state/im/im_store.h"
#include "state/im/viewing_fence.h"
#include "state/push/agent_notification_coordinator.h"
#include "state/push/notification_coordinator.h"
#include "state/push/push_registrar.h"
#include "state/push/system_push_platform_bridge.h"
#include "state/room/group_from_direct_coordinator.h"
#include "state/room/room_chat_controller.h"
#include "state/shell/desktop_workspace_selection_controller.h"
#include "state/workbench/sdui_directory_cache.h"
#include "state/workbench/sdui_workbench_defaults.h"
#include "support/event_loop.h"
#include "support/test_images.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;

// Makes a sign-in outcome with account sets numbered from 1, so sableOutcome(2) offers ids 1 and 2
// named 账套1 and 账套2. The count matters to the callers: with one set the page asks nothing, with
// two it opens the dialog.
SableBusinessLoginOutcome sableOutcome(int tenants)
{
    auto session = SableBusinessSession::make(u"s-1"_s, u"42"_s, u"王芳"_s, 7, std::nullopt,
        { u"https://a.example/sable/"_s }, u"https://a.example/sable/"_s);
    QList<SableAccessibleTenant> sets;
    for (int i = 1; i <= tenants; ++i)
        sets << SableAccessibleTenant::make(i, u"账套%1"_s.arg(i), Json::object());
    return SableBusinessLoginOutcome(session, sets);
}

// The identity service of a signed-in CRM session: the IM token is always there.
class TokenIdentityApi final : public IdentityApiAccess {
public:
    // Answers with the person already held in the stored session, so the identity that a test
    // signs in with is the one the page gets back.
    Task<Me> me(StoredAppSession session) override { co_return session.me; }
    std::shared_ptr<ServiceTokenCache> tokenCacheFor(const StoredAppSession&) override
    {
        // The fetcher answers whatever audience is asked for with the same token text, so no token
        // request reaches the fake server. The audience is copied into the token, and the lifetime
        // is given as 3600.
        return std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
            co_return ServiceToken { u"tok"_s, audience, 3600, {} };
        });
    }
};

// One group room "r1" with two messages.
constexpr const char* kRoomList = R"({"schema_version":2,"server_time":"t","rooms":[{"room_id":"r1","title":"面料群",)"
                                  R"("room_type":"group","scene":"chat","phase":"active","last_seq":2,)"
                                  R"("unread_message_count":0,"updated_at":"2026-01-01T10:00:00Z","muted":false,)"
                                  R"("hidden":false,"membership_epoch":1}]})";
// The sequence numbers 1 and 2 agree with last_seq 2 in the room list above, and has_more is
// false, so this single page is the room's whole history.
constexpr const char* kHistory = R"({"has_more":false,"messages":[)"
                                 R"({"room_seq":1,"msg_id":1001,"room_id":"r1","msg_type":"text","sender_role":"team",)"
                                 R"("sender_principal":"staff:2","created_at":"2026-01-01T11:00:00Z","content":"到货了"},)"
                                 R"({"room_seq":2,"msg_id":1002,"room_id":"r1","msg_type":"text","sender_role":"team",)"
                                 R"("sender_principal":"staff:2","created_at":"2026-01-01T11:01:00Z","content":"好的"}]})";

class HomePageTest : public ::testing::Test {
protected:
    // Gives the requests of an ordinary start empty lists as answers. A test that needs rooms or a
    // failure routes the same path again with another reply.
    void SetUp() override
    {
        http.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(200, R"({"rooms":[]})"));
        http.route("POST", u"/im/sticker.favorite.list"_s, FakeHttpReply::json(200, R"({"items":[]})"));
    }

    void TearDown() override
    {
        // A test may have disposed the page already, which is harmless because a second dispose
        // does nothing. The drain after the reset lets work that is still queued run while the
        // channel host and the server exist, since they are members and go later.
        if (page)
            page->dispose();
        page.reset();
        test::drainEvents();
    }

    HomePageInputs parts()
    {
        HomePageInputs p;
        // The page gets a plain pointer to the fixture's channel host, so the host must outlive
        // the page; the secure store is shared instead.
        p.channels = &channels;
        p.secureStore = store;
        p.imConfig = ImConfig { http.url(u"/im"_s).toString() };
        return p;
    }

    // Leaves the page initialised but before its first frame. The bootstrap has not begun at this
    // point, so a test that needs a provider or the sign-in screen must call onFirstFrame()
    // itself.
    HomePage& make(HomePageInputs p)
    {
        page = std::make_unique<HomePage>(RoomClientMetadata::fallback(), std::move(p));
        page->initialise();
        return *page;
    }

    /// An IM session of "staff:1" for the page's identity epoch, as the identity wiring starts it.
    HomeImRuntime* startIm()
    {
        ImRuntimeStart start(PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"staff:1"_s));
        // The epoch is read from the page at this moment, so the session belongs to the identity
        // the page now has. Tests compare it with identityEpoch() later.
        start.epoch = page->identity()->identityEpoch();
        start.me.principal.sub = u"staff:1"_s;
        start.me.principal.name = u"王小明"_s;
        start.me.capabilities.im = true;
        // The session is built from start.me, so the principal and the capabilities have to be
        // filled in before this line.
        start.session = StoredAppSession { u"app"_s, u"https://id.example"_s, start.me };
        start.tokens = std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
            co_return ServiceToken { u"tok"_s, audience, 3600, {} };
        });
        start.config = ImConfig { http.url(u"/im"_s).toString() };
        // This session is told that its identity is current whatever the page does later, so the
        // tests using it end it through the page and not through this callback.
        start.isIdentityCurrent = [] { return true; };
        HomeImRuntime* runtime = page->imRuntime();
        test::await(runtime->start(start));
        return runtime;
    }

    /// A configured device whose installation the IM server registers and revokes.
    void servePush()
    {
        // The native side reports a configured device with permission granted and a token. The two
        // routes below then let the registration and its revocation succeed on the server.
        channels.answer(QString::fromLatin1(SystemPushPlatformBridge::kChannel), u"status"_s,
            CodecValue(CodecMap { { CodecValue(u"configured"), CodecValue(true) },
                { CodecValue(u"permission"), CodecValue(u"granted"_s) }, { CodecValue(u"package_id"), CodecValue(u"pkg"_s) },
                { CodecValue(u"token"), CodecValue(u"tok"_s) } }));
        http.route("POST", u"/im/push.installation.upsert"_s, FakeHttpReply::json(200, R"({"installation_id":1,"provider_ready":true})"));
        http.route("POST", u"/im/push.installation.revoke"_s, FakeHttpReply::json(200, R"({"revoked":true})"));
    }
    // Runs the event loop until the registrar reports Registered, because registration goes on in
    // the background after the session starts. A false result means that the state was not
    // reached.
    bool registered() const
    {
        return test::runUntil([&] { return page->pushRegistrar()->registrationState() == PushRegistrationState::Registered; });
    }

    /// A CRM sign-in of "staff:42" whose IM session is ready; null when it is not reached.
    HomeImRuntime* signIn(HomePageViewHooks hooks = {})
    {
        auto p = parts();
        // Replaces the identity service before the page is built, so the sign-in below gets its
        // person and its IM token without a server.
        p.identityApi = std::make_shared<TokenIdentityApi>();
        make(std::move(p));
        page->onFirstFrame();
        if (!test::runUntil([&] { return page->screen() == HomeScreen::SignIn; }))
            return nullptr;
        // The hooks go in after the sign-in screen is reached and before the login, so they are in
        // place when the IM session is made. The file actions of a session, for instance, need the
        // platform given here.
        page->setViewHooks(std::move(hooks));
        const Json me = Json::parse(R"({"principal":{"sub":"staff:42","principal_type":"staff","staff_id":42},)"
                                    R"("roles":["staff"],"capabilities":{"im":true,"compass":false}})");
        // The lease must be the one in force when the login is reported, so it is read here and
        // not earlier. Reading it through the optional relies on the bootstrap having selected a
        // provider, which the wait above ensures.
        const auto lease = *page->identity()->providerLeaseGuard().current();
        test::await(page->onLoginSuccess(
            CrmBusinessLoginOutcome(LoginResult::v2(u"app-1"_s, u"https://id.example/api.do"_s, me)), lease));
        HomeImRuntime* runtime = page->imRuntime();
        // Having a session is not enough: ready() must have finished too, so the callers can use
        // the store, the workspace and the client without waiting again.
        if (!test::runUntil([&] { return runtime->hasSession() && runtime->ready().isFinished(); }))
            return nullptr;
        return runtime;
    }

    // Brings the page to the sign-in screen, where a provider is selected but nobody is signed in.
    // Tests that read the current provider lease depend on that selection. A page that does not
    // get there is recorded as a failure and still returned.
    HomePage& makeSignedOut()
    {
        make(parts());
        page->onFirstFrame();
        EXPECT_TRUE(test::runUntil([&] { return page->screen() == HomeScreen::SignIn; }));
        return *page;
    }

    // The order of these members matters. paths reads root.path() when it is initialised, so root
    // comes first, and page comes last so that it is destroyed before the channels, the server and
    // the clock.
    test::TempDir root;
    PlatformPathsOverride paths { root.path() };
    test::FakeClock clock;
    test::FakeChannelHost channels;
    FakeHttpServer http;
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
    std::unique_ptr<HomePage> page;
};

TEST_F(HomePageTest, InitialisationWiresEverythingAndTheBootstrapWaitsForTheFirstFrame)
{
    make(parts());
    EXPECT_NE(page->identity(), nullptr);
    EXPECT_NE(page->imRuntime(), nullptr);
    EXPECT_NE(page->mode(), nullptr);
    EXPECT_NE(page->pushRegistrar(), nullptr);
    EXPECT_NE(page->providerRegistry(), nullptr) << "this build's provider configuration is valid";
    EXPECT_THROW(page->initialise(), StateError);
    // Running the queued events shows that the bootstrap is truly waiting for the frame and was
    // not merely posted to the event loop by initialise().
    test::drainEvents();
    EXPECT_FALSE(page->bootstrapStarted());
    EXPECT_FALSE(page->identity()->selectedProviderCode());
    EXPECT_EQ(page->screen(), HomeScreen::Loading) << "nothing selected before the bootstrap";
    EXPECT_FALSE(page->loginInputs()) << "no sign-in client before a provider is chosen";

    int rebuilds = 0;
    QObject::connect(page.get(), &ChangeNotifier::changed, [&] { ++rebuilds; });
    page->onFirstFrame();
    ASSERT_TRUE(test::runUntil([&] { return page->screen() == HomeScreen::SignIn; }));
    EXPECT_GT(rebuilds, 0);
    EXPECT_EQ(page->identity()->selectedProviderCode(), BusinessProviderCode::Crm);

    const std::optional<LoginPageInputs> inputs = page->loginInputs();
    ASSERT_TRUE(inputs);
    const LoginPageInputs& in = *inputs;
    EXPECT_EQ(in.providerCode, BusinessProviderCode::Crm);
    EXPECT_EQ(in.businessTab, LoginBusinessTab::Garment);
    EXPECT_EQ(in.businessTabs, (std::vector { LoginBusinessTab::Garment, LoginBusinessTab::Crm }));
    EXPECT_FALSE(in.debugPrefill);
    EXPECT_TRUE(in.providerOptions.empty()) << "garment on: no provider choice on the page";
    ASSERT_TRUE(page->loginPageKey());
}

TEST_F(HomePageTest, AnInvalidProviderConfigurationShowsTheErrorScreenWithoutARegistry)
{
    auto p = parts();
    // The build configuration holds an error in place of a configuration. The page must still
    // initialise and take its first frame, and end on the error screen where it would otherwise
    // offer a sign-in.
    p.buildConfig = PelicanProviderConfigError::invalidFixedProvider();
    make(std::move(p));
    page->onFirstFrame();
    test::drainEvents();
    EXPECT_EQ(page->providerRegistry(), nullptr);
    EXPECT_EQ(page->screen(), HomeScreen::ConfigurationError);
}

TEST_F(HomePageTest, DisposingBeforeTheFirstFrameNeverStartsTheBootstrapAndStillEndsEverything)
{
    make(parts());
    page->dispose();
    // A frame that arrives after the dispose must not bring the page back to life. The accessors
    // used below still answer, because dispose() ends the parts without destroying the objects.
    page->onFirstFrame();
    test::drainEvents();
    EXPECT_FALSE(page->bootstrapStarted());
    EXPECT_FALSE(page->isShellMounted());
    EXPECT_FALSE(page->identity()->isActive());
    EXPECT_TRUE(page->notificationCoordinator()->isDisposed());
    EXPECT_TRUE(page->agentNotificationCoordinator()->isDisposed());
    EXPECT_TRUE(page->viewingFence()->isDisposed());
    EXPECT_FALSE(page->viewingFence()->state().imActive);
    page->dispose(); // a second dispose does nothing
}

TEST_F(HomePageTest, DisposingWhileAnImSessionRunsClosesItAndKeepsTheCursorAndNameFiles)
{
    makeSignedOut();
    HomeImRuntime* runtime = startIm();
    // The directory and the cursor store are taken before the dispose, since the runtime has no
    // current session to ask afterwards.
    auto directory = runtime->current()->directory;
    auto cursors = runtime->current()->cursorStore;
    // The name file is written in the background. Waiting for it here gives the later check its
    // meaning: the file was there before the close and is still there after it.
    ASSERT_TRUE(test::runUntil([&] { return QFile::exists(directory->filePath()); }));

    page->dispose();
    EXPECT_FALSE(runtime->hasSession());
    // The session is gone from the runtime at once, but its closing goes on in the background.
    // Checking the files before pendingCloses() reaches 0 could miss a deletion.
    ASSERT_TRUE(test::runUntil([&] { return runtime->pendingCloses() == 0; }));
    EXPECT_TRUE(QFile::exists(directory->filePath()));
    EXPECT_FALSE(cursors->isClosed()) << "a shutdown close never deletes the read cursors";
}

TEST_F(HomePageTest, ARoomSelectedInTheMessagesPaneGetsAControllerWithItsHistory)
{
    // The routes are set before the IM session starts, so its first room list already holds "r1"
    // and replaces the empty list from SetUp().
    http.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(200, kRoomList));
    http.route("GET", u"/im/history.paginate"_s, FakeHttpReply::json(200, kHistory));
    http.route("GET", u"/im/member.list"_s, FakeHttpReply::json(200, "[]"));
    makeSignedOut();
    HomeImRuntime* runtime = startIm();
    ASSERT_TRUE(runtime->current() && runtime->current()->workspace);
    ImStore* store = runtime->current()->store.get();
    // selectRoom() needs the row itself, and rowOf() gives null until the room list has arrived
    // and been stored.
    ASSERT_TRUE(test::runUntil([&] { return store->rowOf(u"r1"_s) != nullptr; }));
    auto* workspace = runtime->current()->workspace->controller();
    test::await(workspace->setActive(true));
    test::await(workspace->selectRoom(*store->rowOf(u"r1"_s)));

    RoomChatController* room = page->currentRoomController();
    ASSERT_TRUE(room);
    EXPECT_EQ(room->roomId(), u"r1"_s);
    EXPECT_EQ(room->title(), u"面料群"_s);
    // The controller exists as soon as the room is selected, while its messages come later.
    // Counting them before historyLoaded() could find fewer than the two of kHistory.
    ASSERT_TRUE(test::runUntil([&] { return room->historyLoaded(); }));
    EXPECT_EQ(room->messages().size(), 2u);
    EXPECT_EQ(room->myPrincipal(), runtime->current()->plan.principal);
}

// A tapped notification of the native push channel, for message 1002 at seq 2 of room "r1".
CodecValue tappedNotification(const QString& eventId)
{
    // The message id travels as text and the sequence number as an integer. The caller chooses the
    // event id, so two taps on the same message can be told apart as two events.
    return CodecValue(CodecMap { { CodecValue(u"event_id"), CodecValue(eventId) },
        { CodecValue(u"event_type"), CodecValue(u"message") }, { CodecValue(u"room_id"), CodecValue(u"r1"_s) },
        { CodecValue(u"message_id"), CodecValue(u"1002"_s) }, { CodecValue(u"room_seq"), CodecValue(qint64(2)) } });
}

TEST_F(HomePageTest, ATappedNotificationOpensItsRoomInTheMessagesPaneAndAFailedRefreshWaits)
{
    http.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(200, kRoomList));
    // The page before seq 3 holds the tapped message alone.
    http.route("GET", u"/im/history.paginate"_s,
        FakeHttpReply::json(200, R"({"has_more":true,"messages":[{"room_seq":2,"msg_id":1002,"room_id":"r1",)"
                                 R"("msg_type":"text","sender_role":"team","sender_principal":"staff:2",)"
                                 R"("created_at":"2026-01-01T11:01:00Z","content":"好的"}]})"));
    http.route("GET", u"/im/member.list"_s, FakeHttpReply::json(200, "[]"));
    servePush();
    HomeImRuntime* runtime = signIn();
    ASSERT_TRUE(runtime && runtime->current()->workspace);
    auto* workspace = runtime->current()->workspace->controller();
    const QString channel = QString::fromLatin1(SystemPushPlatformBridge::kChannel);
    ASSERT_TRUE(registered()) << "the tap handler is installed by the session's registration";
    // The count so far is kept because sign-in may have asked the shell for something already; the
    // test then expects exactly one more.
    const int requestsBefore = page->workspaceSelection()->requestCount();

    // The room list refresh fails: the intent is kept for later, nothing is selected.
    http.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(500, "{}"));
    test::await(channels.invokeOnApp(channel, u"notificationOpened"_s, tappedNotification(u"e-1"_s)));
    // The drain has to be over before anything is checked. Otherwise "no room selected" could just
    // mean that the refresh had not failed yet.
    ASSERT_TRUE(test::runUntil([&] { return !page->notificationCoordinator()->isDraining(); }));
    EXPECT_TRUE(page->notificationCoordinator()->pendingIntent()) << "retry later";
    EXPECT_FALSE(workspace->selectedRoom());

    // With the list back, the next tap opens the room in the messages area.
    http.route("GET", u"/im/room.list.v2"_s, FakeHttpReply::json(200, kRoomList));
    // The second tap carries the new id "e-2" while the intent of "e-1" is still pending, so it is
    // a fresh event and not a repeat of the first.
    test::await(channels.invokeOnApp(channel, u"notificationOpened"_s, tappedNotification(u"e-2"_s)));
    ASSERT_TRUE(test::runUntil([&] { return workspace->selectedRoom().has_value(); }));
    EXPECT_EQ(workspace->selectedRoom()->roomId, u"r1"_s);
    EXPECT_TRUE(workspace->isActive());
    EXPECT_EQ(page->workspaceSelection()->requestCount(), requestsBefore + 1) << "the shell is asked to show messages";
    // The room is selected before the intent is cleared, so this needs a wait of its own.
    ASSERT_TRUE(test::runUntil([&] { return !page->notificationCoordinator()->pendingIntent(); }));
}

TEST_F(HomePageTest, ModeSnapshotCallbacksCopyFromTheModeControllerAndResetTheHubSnapshotFlag)
{
    makeSignedOut();
    // The namespace decides the directory in which the selection file lies. The same value goes to
    // applyIdentity() below, which is how the mode controller comes to find the file.
    const auto ns = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"staff:1"_s);
    // A stored device selection of the principal, as an earlier run left it.
    QDir().mkpath(ns.documentsDirectoryPath());
    QFile file(QDir(ns.documentsDirectoryPath()).filePath(u"device_selection.json"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"selected_device_id":"dev-1"})");
    // Closing the file puts its content on disk before applyIdentity() reads it; bytes still held
    // in the buffer would not be seen.
    file.close();
    Me me;
    me.principal.sub = u"staff:1"_s;
    me.capabilities.compass = true;
    test::await(page->mode()->applyIdentity(me, std::nullopt, ns));
    ASSERT_TRUE(page->mode()->ready());

    // The page keeps its own copy of the mode state. This call brings "dev-1" over from the
    // controller, and clearModeSnapshot() empties the copy again, cached devices included.
    page->syncModeSnapshot();
    EXPECT_EQ(page->selectedDeviceId(), u"dev-1"_s);
    EXPECT_FALSE(page->hubSnapshotReady());
    page->clearModeSnapshot();
    EXPECT_FALSE(page->selectedDeviceId());
    EXPECT_FALSE(page->hasCachedDevices());
}

TEST_F(HomePageTest, TheAccountSetDialogDecidesASableSignIn)
{
    makeSignedOut();
    const ProviderRuntimeLease lease = *page->identity()->providerLeaseGuard().current();
    int dialogs = 0;
    std::optional<qint64> answer;
    bool moveIdentity = false;
    HomePageViewHooks hooks;
    // The lambda holds references to answer, moveIdentity and dialogs, so changing those variables
    // later alters what the installed hook does without setting it again. An empty answer means
    // that the user cancelled.
    hooks.chooseSableTenant = [&](QList<SableAccessibleTenant> tenants) -> Task<std::optional<qint64>> {
        ++dialogs;
        EXPECT_EQ(tenants.size(), 2);
        // Moves the identity after the question was put and before its answer is returned, which
        // is the gap in which a choice can become stale.
        if (moveIdentity)
            page->identity()->beginProviderTransition(BusinessProviderCode::Crm);
        co_return answer;
    };
    page->setViewHooks(hooks);

    // One account set: no dialog, the outcome unchanged.
    const auto single = test::await(page->selectSableTenantIfNeeded(sableOutcome(1), lease));
    EXPECT_EQ(std::get<SableBusinessLoginOutcome>(single).accessibleTenants.size(), 1);
    EXPECT_EQ(dialogs, 0);

    // "取消": the sign-in fails with the text the sign-in page shows.
    try {
        // Goes through the whole login and not just the selection, to show that the cancelled
        // choice reaches the caller as an exception which the sign-in page can display.
        test::await(page->onLoginSuccess(sableOutcome(2), lease));
        ADD_FAILURE() << "a cancelled choice must fail";
    } catch (const BusinessAuthException& e) {
        EXPECT_EQ(e.kind(), BusinessAuthErrorKind::InvalidInput);
        EXPECT_EQ(e.message(), u"请选择账套后继续"_s);
        EXPECT_EQ(e.statusCode(), 400);
    }
    EXPECT_EQ(dialogs, 1);

    // The identity moved while the dialog was open: the choice is ignored.
    moveIdentity = true;
    answer = 2;
    // The answer 2 is one of the ids on offer, so it is not turned down for being unknown. Both
    // account sets are still in the result, which shows that the choice was not applied to a moved
    // identity.
    const auto unchanged = test::await(page->selectSableTenantIfNeeded(sableOutcome(2), lease));
    EXPECT_EQ(std::get<SableBusinessLoginOutcome>(unchanged).accessibleTenants.size(), 2);
}

TEST_F(HomePageTest, ACrmSignInStartsTheIdentitysImSessionAndASignOutClosesItKeepingTheCursors)
{
    servePush();
    HomePageViewHooks hooks;
    hooks.confirmLogout = [](QString) -> Task<bool> { co_return true; };
    HomeImRuntime* runtime = signIn(std::move(hooks));
    ASSERT_TRUE(runtime);
    ASSERT_TRUE(registered()) << "the session registers the device";
    EXPECT_EQ(runtime->current()->plan.principal, u"staff:42"_s);
    EXPECT_EQ(runtime->current()->epoch, page->identity()->identityEpoch());
    ASSERT_TRUE(test::runUntil([&] { return page->conversationGroups() != nullptr; }))
        << "the first store change makes the conversation groups of the session's client";
    EXPECT_TRUE(page->canLogout());
    auto cursors = runtime->current()->cursorStore;

    test::await(page->logout());
    EXPECT_FALSE(runtime->hasSession());
    // The installation is revoked with the leaving user's token, taken before the IM client went.
    auto revokes = [&] {
        QList<test::FakeHttpRecord> out;
        for (const auto& r : http.requests()) {
            if (r.path == u"/im/push.installation.revoke"_s)
                out.append(r);
        }
        return out;
    };
    ASSERT_TRUE(test::runUntil([&] { return !revokes().isEmpty(); }));
    QByteArray upsertAuthorization;
    for (const auto& r : http.requests()) {
        if (r.path == u"/im/push.installation.upsert"_s)
            upsertAuthorization = r.header("Authorization");
    }
    // Guards the comparison on the next line: if neither request carried an Authorization header,
    // two empty values would be equal and prove nothing.
    EXPECT_TRUE(upsertAuthorization.startsWith("Bearer"));
    EXPECT_EQ(revokes().front().header("Authorization"), upsertAuthorization);
    ASSERT_TRUE(test::runUntil([&] { return runtime->pendingCloses() == 0; }));
    EXPECT_FALSE(cursors->isClosed()) << "a sign-out keeps the read cursors";
    EXPECT_EQ(page->screen(), HomeScreen::SignIn);
    EXPECT_FALSE(page->workPhoneLoginAllowed());
}

// The screen's save dialog and launcher, never used here.
TEST_F(HomePageTest, TheSignedInPrincipalsSessionComesWithTheImSessionAndItsScreenPartsGoAtOnceWithTheSignOut)
{
    HomePageViewHooks hooks;
    hooks.confirmLogout = [](QString) -> Task<bool> { co_return true; };
    hooks.fileActionsPlatform = std::make_shared<test::NoFileDialogs>();
    HomeImRuntime* runtime = signIn(std::move(hooks));
    ASSERT_TRUE(runtime);
    // A QPointer becomes null when its object is destroyed, so the test can watch the session's
    // end without owning it or keeping it alive.
    QPointer<Session> session = page->session();
    ASSERT_TRUE(session);
    // The pointers are compared, not the contents: the session must hand out the very objects of
    // the page and of the IM runtime, so that no second store or client works beside the first.
    EXPECT_EQ(&session->im(), runtime->current());
    EXPECT_EQ(session->epoch(), page->identity()->identityEpoch());
    EXPECT_EQ(session->store(), runtime->current()->store.get());
    EXPECT_EQ(session->clients().core, runtime->current()->client);
    EXPECT_EQ(&session->rooms(), page->roomOpener());
    EXPECT_EQ(&session->conversations(), &page->features()->conversations());
    EXPECT_EQ(session->assistantBinding(), page->assistantBinding());
    EXPECT_EQ(session->reportGateway(), page->reportGateway());
    EXPECT_EQ(session->channels(), &channels);
    EXPECT_EQ(session->largeTextReader(), page->largeTextReaderBridge().get());
    EXPECT_TRUE(session->fileActions() && session->clipboard() && session->voice());
    EXPECT_TRUE(session->canStartConversations() && session->canSearchPeople())
        << "a stored app session and the IM principal";
    EXPECT_TRUE(session->identityApi());

    // A plain child of the session stands for something a screen made. It must be gone when
    // logout() returns, while the session object itself waits for the event loop.
    QPointer<QObject> screenPart = new QObject(session);
    const LifeToken life = session->token();
    test::await(page->logout());
    EXPECT_FALSE(runtime->hasSession());
    EXPECT_EQ(page->session(), nullptr);
    EXPECT_FALSE(life) << "what the session handed out is inert";
    EXPECT_FALSE(screenPart) << "the screens' parts go with the teardown, their pages with them";
    // Lets the deferred deletion run. Before this drain the session may still exist, although its
    // token is already dead and the page no longer returns it.
    test::drainEvents();
    EXPECT_FALSE(session) << "the session itself is deleted later";
}

TEST_F(HomePageTest, TheHomePagesDisposeEndsThePrincipalsSessionWithTheImSession)
{
    makeSignedOut();
    EXPECT_EQ(page->session(), nullptr) << "no IM session, no session";
    startIm();
    QPointer<Session> session = page->session();
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->fileActions()) << "without the screen's platform there are no file actions";
    const LifeToken life = session->token();
    // No events run between the dispose and the next two checks, so the token and the page's
    // pointer must change inside dispose() itself.
    page->dispose();
    EXPECT_FALSE(life);
    EXPECT_EQ(page->session(), nullptr);
    test::drainEvents();
    EXPECT_FALSE(session);
}

TEST_F(HomePageTest, InitialisationAndDisposeRunTheirStepsInOrder)
{
    // Each step is recorded with what the page already holds when it begins.
    QStringList steps;
    QStringList facts;
    auto p = parts();
    // The observer is called as a step begins, so a fact tells what earlier steps left behind.
    // "init identity" therefore expects identity=0, and "init bootstrap" expects identity=1 with
    // bootstrap=0.
    p.observeStep = [&](const QString& step) {
        steps << step;
        // page is assigned after the constructor returns, so a step reported during construction
        // would find no page to look at.
        if (!page)
            return;
        if (step == u"init identity"_s)
            facts << u"runtime=%1 push=%2 mode=%3 binding=%4 identity=%5"_s.arg(page->imRuntime() != nullptr)
                         .arg(page->pushRegistrar() != nullptr)
                         .arg(page->mode() != nullptr)
                         .arg(page->assistantBinding() != nullptr)
                         .arg(page->identity() != nullptr);
        if (step == u"init bootstrap"_s)
            facts << u"identity=%1 bootstrap=%2"_s.arg(page->identity() != nullptr).arg(page->providerBootstrap() != nullptr);
        if (step == u"dispose workbench"_s)
            facts << u"identity active=%1"_s.arg(page->identity()->isActive());
        if (step == u"dispose assistant"_s)
            facts << u"fence im=%1"_s.arg(page->viewingFence()->state().imActive);
        if (step == u"dispose selections"_s)
            facts << u"notifications disposed=%1"_s.arg(page->notificationCoordinator()->isDisposed());
        if (step == u"dispose im"_s)
            facts << u"fence disposed=%1 im session=%2"_s.arg(page->viewingFence()->isDisposed())
                         .arg(page->imRuntime()->hasSession());
        if (step == u"dispose mode"_s)
            facts << u"im session=%1"_s.arg(page->imRuntime()->hasSession());
    };
    page = std::make_unique<HomePage>(RoomClientMetadata::fallback(), std::move(p));
    page->initialise();
    EXPECT_EQ(steps,
        (QStringList { u"init imRuntime"_s, u"init updates"_s, u"init garment"_s, u"init lifecycle"_s,
            u"init features"_s, u"init desktopStatus"_s, u"init fence"_s, u"init providerConfig"_s, u"init mode"_s,
            u"init assistantBinding"_s, u"init identity"_s, u"init bootstrap"_s, u"init truthStore"_s }));
    EXPECT_EQ(ScribeRuntime::config().channels, &channels) << "meeting runtimes answer on the page's channels";
    page->onFirstFrame();
    ASSERT_TRUE(test::runUntil([&] { return page->screen() == HomeScreen::SignIn; }));
    startIm();
    // Switched on so that "fence im=0" at the assistant step means something: an earlier step of
    // the disposal must have switched it off.
    page->viewingFence()->setImActive(true);

    // Just the step names are cleared. The two facts from initialisation stay and stand before the
    // five that the disposal adds.
    steps.clear();
    page->dispose();
    // The order carries dependencies. The identity is inactive before the workbench goes, the
    // notifications end before the selections they use, and the IM session is still present when
    // its own step begins but gone when the mode is disposed.
    EXPECT_EQ(steps,
        (QStringList { u"dispose identity"_s, u"dispose workbench"_s, u"dispose consent"_s, u"dispose garment"_s,
            u"dispose notifications"_s, u"dispose assistant"_s, u"dispose push"_s, u"dispose selections"_s,
            u"dispose im"_s, u"dispose mode"_s }));
    EXPECT_EQ(facts,
        (QStringList { u"runtime=1 push=1 mode=1 binding=1 identity=0"_s, u"identity=1 bootstrap=0"_s,
            u"identity active=0"_s, u"fence im=0"_s, u"notifications disposed=1"_s,
            u"fence disposed=1 im session=1"_s, u"im session=0"_s }));
    EXPECT_EQ(ScribeRuntime::config().channels, nullptr) << "a later runtime no longer serves a gone page";
}

TEST_F(HomePageTest, ASignOutLeavesNoneOfThePersonsNamesGroupsWorkbenchOrPictures)
{
    QStringList persistent;
    std::function<void()> retry;
    HomePageViewHooks hooks;
    hooks.confirmLogout = [](QString) -> Task<bool> { co_return true; };
    // Keeps the text and the label as one string, and stores the action so that the test can press
    // the button later.
    hooks.persistentNotice = [&](QString text, QString label, std::function<void()> action) {
        persistent << text + u"|"_s + label;
        retry = std::move(action);
    };
    HomeImRuntime* runtime = signIn(std::move(hooks));
    ASSERT_TRUE(runtime);
    Session* session = page->session();
    ASSERT_TRUE(session);

    // The workbench client is the app-wide default while its identity lasts.
    const std::shared_ptr<SduiClient> workbench = page->features()->workbench().ensureSduiClient();
    ASSERT_TRUE(workbench);
    EXPECT_EQ(SduiWorkbenchDefaults::client(), workbench) << "a deep-linked page finds the client";
    EXPECT_TRUE(SduiWorkbenchDefaults::staffPicker());
    // The name cache is static and belongs to the process, not to the page, so it would outlast
    // this person if the sign-out did not clear it.
    SduiDirectoryCache::rememberName(u"staff"_s, u"42"_s, u"王芳"_s);

    // A picture fetched for this person stays in the process's cache while signed in.
    http.route("GET", u"/face.png"_s, FakeHttpReply::text(200, test::pngBytes(QSize(8, 8), Qt::red), "image/png"));
    test::await(page->imageCache()->load(http.url(u"/face.png"_s)));
    EXPECT_EQ(page->imageCache()->count(), 1);

    // A group made from a direct chat that the list does not show yet: a notice that stays,
    // whose "重试" looks again; its outcome is remembered for the room page.
    const ImRuntimeSession* im = runtime->current();
    // The session value is put together by hand from the runtime's parts. It holds plain pointers
    // to the store and the workspace controller, so it must be used before the sign-out ends the
    // session.
    ImSession current;
    current.clients = ImSessionClients::over(im->client);
    current.store = im->store.get();
    current.workspace = im->workspace ? im->workspace->controller() : nullptr;
    current.cacheNamespace = im->ns;
    current.planPrincipal = im->plan.principal;
    // "r-new" is in no room list: the server still answers with the empty one from SetUp().
    // Opening the group therefore cannot find its room and has to leave the notice.
    DirectGroupCreationOutcome made;
    made.sourceRoomId = u"r-direct"_s;
    made.roomId = u"r-new"_s;
    GroupFromDirectCoordinator& groups = page->features()->groups();
    test::await(groups.openCreatedDirectGroup(current, page->identity()->identityEpoch(), makeDirectGroupOutcome(made)));
    EXPECT_EQ(persistent, QStringList { u"群聊已创建，列表暂未显示|重试"_s });
    ASSERT_TRUE(groups.registry().outcomeForRoom(u"r-new"_s));
    const auto listRequests = [&] {
        int n = 0;
        // The comparison adds 1 for a room list request and 0 for another one.
        for (const auto& r : http.requests())
            n += r.path == u"/im/room.list.v2"_s;
        return n;
    };
    const int before = listRequests();
    ASSERT_TRUE(retry);
    retry();
    // The list is still empty, so the second look fails as well and puts up the notice again. Its
    // arrival shows that the retry ran to its end.
    ASSERT_TRUE(test::runUntil([&] { return persistent.size() == 2; }));
    EXPECT_GT(listRequests(), before) << "the action looks for the room again";

    test::await(page->logout());
    EXPECT_EQ(SduiWorkbenchDefaults::client(), nullptr);
    EXPECT_FALSE(SduiWorkbenchDefaults::staffPicker());
    EXPECT_EQ(SduiDirectoryCache::nameFor(u"staff"_s, u"42"_s), std::nullopt) << "the next account sees no such name";
    EXPECT_FALSE(groups.registry().outcomeForRoom(u"r-new"_s)) << "the next person opens no group of this one";
    EXPECT_EQ(page->imageCache()->count(), 0) << "no face of this person shows to the next";
    EXPECT_EQ(page->reportGateway(), nullptr);
}

TEST_F(HomePageTest, PicturesOutliveTheImSessionAndGoWhenAnotherPrincipalTakesOver)
{
    ASSERT_TRUE(signIn());
    NetworkImageCache* pictures = page->imageCache();
    ASSERT_NE(pictures, nullptr);
    http.route("GET", u"/face.png"_s, FakeHttpReply::text(200, test::pngBytes(QSize(8, 8), Qt::red), "image/png"));
    http.route("GET", u"/doc.png"_s, FakeHttpReply::text(200, test::pngBytes(QSize(8, 8), Qt::blue), "image/png"));
    test::await(pictures->load(http.url(u"/face.png"_s)));

    // The IM server ends the session; the person stays signed in and pictures keep loading.
    test::await(page->teardownIm(false));
    EXPECT_EQ(page->session(), nullptr);
    EXPECT_EQ(page->imageCache(), pictures);
    EXPECT_TRUE(pictures->cached(http.url(u"/face.png"_s)));
    const QImage doc = test::await(pictures->load(http.url(u"/doc.png"_s)));
    // The two pictures differ in colour, so a blue pixel shows that this is the newly fetched one
    // and not the red one from the cache.
    EXPECT_EQ(doc.pixelColor(0, 0), QColor(Qt::blue)) << "a new picture is fetched without an IM session";

    // Another principal of the same provider: nothing of the first one's pictures.
    const Json other = Json::parse(R"({"principal":{"sub":"staff:43","principal_type":"staff","staff_id":43},)"
                                   R"("roles":["staff"],"capabilities":{"im":true,"compass":false}})");
    // Read again because the login must be reported under the lease that holds now, not the one
    // from the first sign-in.
    const auto lease = *page->identity()->providerLeaseGuard().current();
    test::await(page->onLoginSuccess(
        CrmBusinessLoginOutcome(LoginResult::v2(u"app-2"_s, u"https://id.example/api.do"_s, other)), lease));
    // The change of principal finishes in the background. Counting pictures before the namespace
    // names 43 could still find those of 42.
    ASSERT_TRUE(test::runUntil([&] { return page->identity()->principalNamespace()
        && page->identity()->principalNamespace()->principal().contains(u"43"_s); }));
    EXPECT_EQ(pictures->count(), 0);
    // Its IM session rejected too, the cache still serves the new person.
    test::await(page->teardownIm(false));
    // The same address as before has to be fetched again, and the count goes from 0 to 1, so the
    // cache is empty but still working.
    test::await(pictures->load(http.url(u"/face.png"_s)));
    EXPECT_EQ(pictures->count(), 1);
}

TEST(HomeLogoutTest, TheQuestionSaysWhatHappensToTheCredentials)
{
    // One row for each origin of the credentials. Without a source the text speaks of external
    // credentials, which are not deleted, so it must not promise that they are cleared.
    const struct {
        std::optional<CredSource> source;
        const char16_t* text;
    } cases[] = {
        { CredSource::Store, u"将清除本机登录凭据并断开连接，需重新登录。" },
        { CredSource::Memory, u"将退出当前登录并断开连接。本次会话仅保存在内存中，退出后需重新登录。" },
        { std::nullopt, u"将退出当前登录并断开连接。外部开发凭据不会被删除，本次启动内不会再次自动登录。" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(logoutConfirmationText(c.source), QString::fromUtf16(c.text));
}

TEST_F(HomePageTest, ASignOutHappensOnlyWhenConfirmedForTheSameLeaseAndEndsAutomaticSignIn)
{
    makeSignedOut();
    std::optional<bool> answer;
    bool moveIdentity = false;
    QStringList asked;
    HomePageViewHooks hooks;
    // The lambda reads answer and moveIdentity by reference, so the three sign-outs below run
    // through one installed hook. The question is recorded before the identity moves, and an
    // answer that was not set counts as a refusal.
    hooks.confirmLogout = [&](QString text) -> Task<bool> {
        asked << text;
        if (moveIdentity)
            page->identity()->beginProviderTransition(BusinessProviderCode::Crm);
        co_return answer.value_or(false);
    };
    page->setViewHooks(hooks);
    const quint64 before = page->identity()->identityEpoch();

    answer = false; // "取消"
    test::await(page->logout());
    EXPECT_EQ(page->identity()->identityEpoch(), before);
    EXPECT_TRUE(page->workPhoneLoginAllowed());

    answer = true; // confirmed, but another identity came meanwhile
    moveIdentity = true;
    // The user says yes, but the lease for which the question was asked is no longer the current
    // one. Work phone login stays allowed, so this confirmation did not sign the new identity out.
    test::await(page->logout());
    EXPECT_TRUE(page->workPhoneLoginAllowed());

    moveIdentity = false;
    // The epoch is taken again because the transition in the previous step may have raised it.
    // Compared with the value from the start, the check could pass without any sign-out.
    const quint64 current = page->identity()->identityEpoch();
    test::await(page->logout());
    EXPECT_GT(page->identity()->identityEpoch(), current) << "the identity was cleared";
    EXPECT_FALSE(page->workPhoneLoginAllowed());
    EXPECT_EQ(asked.size(), 3);
}

TEST_F(HomePageTest, IdentityClearsOfTheReaderWindowRunOneAfterTheOther)
{
    make(parts());
    int clears = 0;
    Completer<> firstAnswer;
    channels.setNativeHandler(u"com.orbel.pelican/desktop_large_text_reader"_s,
        [&](QString method, CodecValue) -> Task<CodecValue> {
            EXPECT_EQ(method, u"clear"_s);
            // The first call hangs until the test answers it, while a later call returns at once.
            // If the page sent both clears together, the count would be 2 by the time the events
            // are drained.
            if (++clears == 1)
                co_await firstAnswer.future();
            co_return CodecValue(true);
        });
    // Both clears are queued before either is awaited, and the shared tasks let the test ask later
    // whether each has finished.
    const auto first = shareTask(page->queueLargeTextReaderClear());
    const auto second = shareTask(page->queueLargeTextReaderClear());
    test::drainEvents();
    EXPECT_EQ(clears, 1) << "the second clear waits for the first";
    firstAnswer.complete();
    ASSERT_TRUE(test::runUntil([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(clears, 2);
}

TEST_F(HomePageTest, SetupWithoutAnImIdentityReportsImUnavailableAndStartsNothing)
{
    makeSignedOut();
    // A provider is selected but nobody is signed in, so there is no principal for whom an IM
    // session could be opened. The call must return normally and leave the runtime empty.
    page->setupIm();
    test::drainEvents();
    EXPECT_FALSE(page->imRuntime()->hasSession());
}

TEST(HomeSignInTest, RememberedProvidersAndPrefillsFollowTheBuild)
{
    EXPECT_EQ(normalizeRememberedLoginProvider(std::nullopt), std::nullopt);
    // Whichever provider was remembered, the result is Crm, while having remembered none stays
    // none, as the line above checks.
    for (auto code : { BusinessProviderCode::Crm, BusinessProviderCode::Sable, BusinessProviderCode::Birch })
        EXPECT_EQ(normalizeRememberedLoginProvider(code), BusinessProviderCode::Crm);

    const DebugLoginPrefills prefills { { u"123456"_s, u"654321"_s }, { u"13800000000"_s, u"1234"_s } };
    const std::variant<PelicanProviderBuildConfig, PelicanProviderConfigError> choosing = PelicanProviderBuildConfig {};
    // This build is fixed to Sable, in contrast to the default one above, which leaves the choice
    // open.
    const std::variant<PelicanProviderBuildConfig, PelicanProviderConfigError> fixed
        = PelicanProviderBuildConfig { BusinessProviderCode::Sable, false };
    // The second and fourth rows ask for the same provider and differ in the build alone: the open
    // build gives the Sable prefill and the fixed one gives none. The third row shows that Crm has
    // no prefill even where the choice is open.
    const struct {
        const std::variant<PelicanProviderBuildConfig, PelicanProviderConfigError>* config;
        BusinessProviderCode code;
        std::optional<std::pair<QString, QString>> expected;
    } cases[] = {
        { &choosing, BusinessProviderCode::Birch, prefills.birch },
        { &choosing, BusinessProviderCode::Sable, prefills.sable },
        { &choosing, BusinessProviderCode::Crm, std::nullopt },
        { &fixed, BusinessProviderCode::Sable, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(debugLoginPrefill(*c.config, c.code, prefills), c.expected);
    EXPECT_EQ(debugLoginPrefill(choosing, BusinessProviderCode::Birch), std::nullopt)
        << "this build defines no prefill";
}

} // namespace
} // namespace pelican
