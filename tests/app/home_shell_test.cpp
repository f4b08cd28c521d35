/*
 * Runs a real home page and the desktop shell over it against loopback fakes, then checks what the
 * user would see and which requests went out. The fixture brings the page to its sign-in screen,
 * builds the shell, signs in and waits for two room rows, so each test on it starts from a loaded
 * room list. From there data flows one way: the page announces a change, a listener refills the
 * shell's inputs, and the shell redraws. Tests act through mouse clicks, key events or the page's
 * features, and wait with runUntil because replies and page changes arrive through the event loop.
 * One table test needs no fixture and checks the rule for offering the workbench.
 */
#include "app/home_page_view.h"
#include "app/home_shell_inputs.h"
#include "assembly/home_features.h"
#include "assembly/home_im_runtime.h"
#include "assembly/home_page.h"
#include "auth/credentials/beacon_hub_credential_store.h"
#include "auth/tokens/service_token_cache.h"
#include "core/memory_secure_store.h"
#include "core/platform_paths.h"
#include "core/spawn.h"
#include "state/composer/inline_image_controller.h"
#include "state/identity/identity_api_access.h"
#include "state/identity/identity_coordinator.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/im_store.h"
#include "state/room/group_from_direct_coordinator.h"
#include "state/room/room_chat_controller.h"
#include "state/workbench/app_page_routes.h"
#include "state/workbench/sdui_view_context.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "support/url_open_recorder.h"
#include "support/fake_http_server.h"
#include "support/gallery.h"
#include "ui/composer/chat_composer.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_session_adapter.h"
#include "platform/desktop_clipboard_paste_bridge.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/desktop/desktop_messages_pane.h"
#include "ui/desktop/desktop_navigation_rail.h"
#include "ui/im/inline_image_text_edit.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/pickers/desktop_organization_page.h"
#include "ui/pickers/person_picker_page.h"
#include "ui/room/info/room_agent_dialogs.h"
#include "ui/room/info/room_info_page.h"
#include "ui/room/links/im_link_web_page.h"
#include "ui/room/message/im_link_card.h"
#include "ui/room/message/room_report_card.h"
#include "ui/room/page/room_composer_host.h"
#include "ui/room/page/room_page.h"
#include "ui/scribe/list/scribe_detail_entry.h"
#include "ui/workbench/sdui_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// The signed-in CRM person and the identity service answering for them.
class SignedInIdentity final : public IdentityApiAccess {
public:
    // The profile comes from the session handed in, so whatever the login stored is what the page
    // sees and no identity request is made.
    Task<Me> me(StoredAppSession session) override { co_return session.me; }
    // Each call makes a new cache, and its fetcher answers any audience with the same token,
    // echoing that audience back.
    std::shared_ptr<ServiceTokenCache> tokenCacheFor(const StoredAppSession&) override
    {
        return std::make_shared<ServiceTokenCache>(
            [](QString audience) -> Task<ServiceToken> { co_return ServiceToken { u"t-im"_s, audience, 600, {} }; });
    }
};

// The assistant side stays empty: this screen is the messages area. Its reports workspace is
// there only while `sharedStatus` is set.
class NoAssistant final : public DesktopAssistantArea {
public:
    // A fixed id, so the shell has a current conversation although the assistant side holds none.
    QString currentConversationId() const override { return u"c0"_s; }
    int archivedCount() const override { return 0; }
    std::optional<ReportSharedStatus> sharedReportStatus(const QString&) const override { return sharedStatus; }
    // Keeps only the share id, which is enough for a test to tell which card was opened and how
    // many times.
    void openSharedReport(const ReportRoomRefV1& reference) override { openedShares.append(reference.shareId); }

    std::optional<ReportSharedStatus> sharedStatus;
    QStringList openedShares;
};

// Records what the room pages ask of the desktop paste bridge.
class RecordingPasteBridge final : public DesktopClipboardPasteBridge {
public:
    // The list keeps every bind in order, while the map holds one handler per owner. A second bind
    // by the same owner would lengthen the list but only replace the handler.
    void bind(const QObject* owner, PasteHandler handler) override
    {
        bound.append(owner);
        handlers.insert(owner, std::move(handler));
    }
    // Removes the live handler but leaves the entry in the bound list, so the map always shows who
    // is still bound and the lists show what happened.
    Task<> unbind(const QObject* owner) override
    {
        unbound.append(owner);
        handlers.remove(owner);
        co_return;
    }
    // Focus changes are accepted and dropped; no test here looks at them.
    Task<> setComposerFocused(const QObject*, bool) override { co_return; }

    QList<const QObject*> bound;
    QList<const QObject*> unbound;
    QHash<const QObject*, PasteHandler> handlers;
};

/// A home page signed in as "staff:42" against loopback fakes, and the desktop shell made from
/// its IM inputs before the sign-in and kept in step with the page as the home page's view
/// keeps it, on a navigator in a 1280 x 800 window.
class HomeShellTest : public ::testing::Test {
protected:
    // The order matters: routes first, because the page may ask for them once it starts; then the
    // page up to its sign-in screen; then the shell, its hooks and its listener; and the sign-in
    // last, so that its changes reach a shell that is already listening. A failed ASSERT ends the
    // set-up and skips the test body, but TearDown still runs.
    void SetUp() override
    {
        // Two rooms: the group "r1" with two messages, one of them unread, and the empty direct
        // chat "r2". The group was updated later, at 11:01 against 09:00, and is expected first in
        // the sidebar.
        http.route("GET", u"/im/room.list.v2"_s,
            FakeHttpReply::json(200, R"({"schema_version":2,"server_time":"t","rooms":[)"
                                     R"({"room_id":"r1","title":"面料群","room_type":"group","scene":"chat",)"
                                     R"("phase":"active","last_seq":2,"unread_message_count":1,)"
                                     R"("updated_at":"2026-01-01T11:01:00Z","muted":false,"hidden":false,"membership_epoch":1},)"
                                     R"({"room_id":"r2","title":"李娜","room_type":"direct","scene":"chat",)"
                                     R"("phase":"active","last_seq":0,"unread_message_count":0,)"
                                     R"("updated_at":"2026-01-01T09:00:00Z","muted":false,"hidden":false,"membership_epoch":1}]})"));
        // The route is given by path alone, so it answers for whichever room is opened, although
        // its messages name "r1".
        http.route("GET", u"/im/history.paginate"_s,
            FakeHttpReply::json(200, R"({"has_more":false,"messages":[)"
                                     R"({"room_seq":1,"msg_id":1001,"room_id":"r1","msg_type":"text","sender_role":"team",)"
                                     R"("sender_principal":"staff:2","created_at":"2026-01-01T11:00:00Z","content":"面料到了"},)"
                                     R"({"room_seq":2,"msg_id":1002,"room_id":"r1","msg_type":"text","sender_role":"team",)"
                                     R"("sender_principal":"staff:2","created_at":"2026-01-01T11:01:00Z","content":"明天发货"}]})"));
        http.route("GET", u"/im/member.list"_s, FakeHttpReply::json(200, "[]"));
        http.route("POST", u"/im/sticker.favorite.list"_s, FakeHttpReply::json(200, R"({"items":[]})"));
        http.route("POST", u"/im/ws.ticket"_s, FakeHttpReply::json(200, R"({"ticket":"t"})"));

        HomePageInputs parts;
        parts.channels = &channels;
        parts.secureStore = secrets;
        // The base URL ends in /im, so a call such as room.list.v2 lands on the fake route
        // /im/room.list.v2. The workbench base below works the same way with /wf.
        parts.imConfig = ImConfig { http.url(u"/im"_s).toString() };
        parts.identityApi = std::make_shared<SignedInIdentity>();
        parts.agentHubUrl = u"ws://127.0.0.1:9/ws"_s;
        parts.workbenchBaseUrl = http.url(u"/wf"_s).toString();
        page = std::make_unique<HomePage>(RoomClientMetadata::fallback(), std::move(parts));
        page->initialise();
        page->onFirstFrame();
        ASSERT_TRUE(test::runUntil([&] { return page->screen() == HomeScreen::SignIn; }));

        window.resize(1280, 800);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* home = new QWidget;
        auto* homeLayout = new QVBoxLayout(home);
        homeLayout->setContentsMargins(0, 0, 0, 0);
        // The widget holding the shell is the navigator's first page. One page opened over the
        // shell therefore gives a depth of 2, which the meeting tests rely on.
        navigator = new Navigator(home);
        layout->addWidget(navigator);
        new OverlayLayer(&window);
        DesktopAssistantShellInputs in;
        in.assistant = &assistant;
        in.displayName = u"王小明"_s;
        in.accountLabel = u"CRM"_s;
        // Before the sign-in this leaves the workspace null; the same call in the listener below
        // fills it in later.
        fillShellImInputs(in, *page);
        shell = new DesktopAssistantShell(std::move(in));
        homeLayout->addWidget(shell);
        // The page's features reach the screen through these hooks, so they are set once the shell
        // exists and before a sign-in can set a feature going.
        HomePageViewHooks hooks;
        fillFeatureViewHooks(hooks, shell);
        page->setViewHooks(std::move(hooks));
        // Starts from the shell's present inputs and overwrites the IM ones, so the assistant and
        // the display name set above survive each refresh. The shell is the connection's context
        // object, so Qt drops the connection when the shell is deleted.
        QObject::connect(page.get(), &ChangeNotifier::changed, shell, [this] {
            DesktopAssistantShellInputs next = shell->inputs();
            fillShellImInputs(next, *page);
            shell->setInputs(std::move(next));
        });
        window.show();
        EXPECT_EQ(shell->inputs().imWorkspace, nullptr) << "no IM session before the sign-in";

        // The shell follows the sign-in: its IM inputs arrive with the page's rebuilds.
        const Json me = Json::parse(R"({"principal":{"sub":"staff:42","principal_type":"staff","staff_id":42},)"
                                    R"("roles":["staff"],"capabilities":{"im":true,"compass":false}})");
        // The login is reported under the provider lease that is current at this moment, so it is
        // read just before the call and not kept from earlier.
        const auto lease = *page->identity()->providerLeaseGuard().current();
        test::await(page->onLoginSuccess(
            CrmBusinessLoginOutcome(LoginResult::v2(u"app-1"_s, http.url(u"/id/api.do"_s).toString(), me)), lease));
        // A session alone is not enough; its runtime must also have finished getting ready. The
        // next wait covers the shell's side, since the rows appear only after the refreshed inputs
        // have reached the sidebar.
        ASSERT_TRUE(test::runUntil([&] { return page->currentImSession() && page->imRuntime()->ready().isFinished(); }));
        ASSERT_TRUE(test::runUntil([&] { return shell->imSidebar() && shell->imSidebar()->shownRows().size() == 2; }));
    }

    // The page is disposed while the shell still exists, because disposing can announce changes
    // that the listener passes to the shell. The shell goes next, since its inputs hold pointers
    // obtained from the page, and only then the page itself. If set-up stopped before the shell
    // was made, the pointer is null and deleting it does nothing.
    void TearDown() override
    {
        page->dispose();
        test::drainEvents();
        delete shell;
        page.reset();
        test::drainEvents();
    }

    // Sends a real click to the centre of the painted row, because rows are drawn by the list and
    // are not widgets that could be clicked themselves. The id carries the "im:" prefix, as in
    // "im:r1". The ASSERT leaves only this helper, so the calling test goes on to its next wait.
    void clickRow(const QString& rowId)
    {
        auto* list = shell->imSidebar()->list();
        const QRect rect = list->rectOfKey(desktopImRowKey(rowId));
        ASSERT_TRUE(rect.isValid()) << rowId.toStdString();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Null until a room has been opened, and a different object after a switch, so waits test it
    // first and tests fetch it again after each click.
    RoomPage* roomPage() const { return shell->messagesPane()->roomPage(); }

    // Members are built in the order written here, and the next one reads this directory's path,
    // so the two must not be swapped.
    test::TempDir root;
    PlatformPathsOverride paths { root.path() };
    test::FakeClock clock;
    test::FakeChannelHost channels;
    test::FakeHttpServer http;
    // Shared with the page, so a credential that a test saves here is one the page can read.
    std::shared_ptr<MemorySecureStore> secrets = std::make_shared<MemorySecureStore>();
    std::unique_ptr<HomePage> page;
    NoAssistant assistant;
    // Must stay above the reduced motion scope, which takes its address. It is also the top of the
    // widget tree in which the navigator and the shell live.
    QWidget window;
    ReducedMotionScope motion { true, &window };
    Navigator* navigator = nullptr;
    DesktopAssistantShell* shell = nullptr;
    // Outlives the shell, whose room pages unbind from it as they go.
    RecordingPasteBridge pasteBridge;
};

TEST_F(HomeShellTest, TheSignedInShellListsTheRoomsAndAClickOpensARoomWithItsHistoryAndComposer)
{
    EXPECT_EQ(shell->frame().mode(), DesktopWorkspaceMode::Messages);
    EXPECT_NE(shell->inputs().imWorkspace, nullptr) << "the room list is ready";
    EXPECT_FALSE(shell->inputs().imLoading);
    EXPECT_FALSE(shell->inputs().imLoadError);
    QStringList titles;
    for (const auto& row : shell->imSidebar()->shownRows())
        titles << row->title;
    EXPECT_EQ(titles, (QStringList { u"面料群"_s, u"李娜"_s }));
    ASSERT_NE(shell->inputs().imSession, nullptr);
    EXPECT_TRUE(shell->inputs().imSession->canStartConversations() && shell->inputs().imSession->canSearchPeople())
        << "a stored app session and an IM session: conversations may be started";
    test::renderToGallery(window, u"home_shell_rooms"_s);

    clickRow(u"im:r1"_s);
    ASSERT_TRUE(test::runUntil([&] { return roomPage() && roomPage()->controller(); }));
    RoomChatController* room = roomPage()->controller();
    EXPECT_EQ(room->roomId(), u"r1"_s);
    EXPECT_EQ(page->currentRoomController(), room);
    ASSERT_TRUE(test::runUntil([&] { return room->historyLoaded() && room->messages().size() == 2; }));
    EXPECT_NE(roomPage()->params().timelineServices, nullptr);
    EXPECT_TRUE(roomPage()->params().messageActions.forwardApi && roomPage()->params().messageActions.forwardTargets);

    // The room's live channel is asked for (its ticket); the composer sits in the page and
    // takes the text, its send waiting for that channel (which these fakes do not serve).
    ASSERT_TRUE(test::runUntil([&] {
        // The path does not say which room a ticket is for, so the query has to be checked as
        // well.
        for (const auto& r : http.requests())
            if (r.path == u"/im/ws.ticket"_s && r.query.contains("room_id=r1"))
                return true;
        return false;
    }));
    auto* composer = roomPage()->composerSlot()->findChild<RoomComposerHost*>();
    ASSERT_NE(composer, nullptr);
    composer->composer()->editor()->setFocus();
    for (const QChar c : u"收到"_s) {
        // These characters have no key of their own, so the event carries key code 0 and the text
        // alone. Each of the two fits in one QChar, so stepping through the string by QChar splits
        // nothing.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(composer->composer()->editor(), &press);
    }
    test::drainEvents();
    EXPECT_EQ(composer->input()->text(), u"收到"_s);
    // Compared with the room's own state and not with a fixed false, so the check holds whether or
    // not the channel has connected by now.
    EXPECT_EQ(composer->composer()->canSend(), room->connected());
    test::renderToGallery(window, u"home_shell_room"_s);

    // Another row switches the page to that room.
    clickRow(u"im:r2"_s);
    // The room id is part of the wait because the page of "r1" would satisfy the first two
    // conditions at once.
    ASSERT_TRUE(test::runUntil([&] { return roomPage() && roomPage()->controller() && roomPage()->controller()->roomId() == u"r2"_s; }));
    EXPECT_NE(roomPage()->composerSlot()->findChild<RoomComposerHost*>(), nullptr);
}

TEST_F(HomeShellTest, TheRoomHeadersInfoButtonOpensTheRoomInfoPanelWithTheHomesServicesAndEscapeClosesIt)
{
    clickRow(u"im:r1"_s);
    ASSERT_TRUE(test::runUntil([&] { return roomPage() && roomPage()->controller(); }));
    auto* info = roomPage()->findChild<QAbstractButton*>(u"room-info-button"_s);
    ASSERT_NE(info, nullptr) << "the shell gives its room pages an info panel";
    // Finding the button is not enough, as a click needs it on screen.
    ASSERT_TRUE(test::runUntil([&] { return info->isVisible(); }));
    QTest::mouseClick(info, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return roomPage()->findChild<RoomInfoPage*>() != nullptr; }));
    auto* panel = roomPage()->findChild<RoomInfoPage*>();
    // A reference into the panel, so it is read only while the panel is open, before Escape closes
    // it.
    const RoomInfoPageInputs& in = panel->inputs();
    EXPECT_EQ(in.title, u"面料群"_s);
    EXPECT_EQ(in.controller, roomPage()->controller());
    EXPECT_TRUE(in.isGroup);
    EXPECT_TRUE(in.desktopPanel);
    EXPECT_NE(in.store, nullptr);
    EXPECT_TRUE(in.searchPeople && in.searchDepartments && in.resolveDirectorySelection && in.browseRecentPeople)
        << "the stored app session gives the member pickers their people";
    EXPECT_TRUE(in.loadAgents && in.startDirectChat && in.startGroupFromDirect && in.prepareAgentDirectChat);
    test::renderToGallery(window, u"home_shell_room_info"_s);

    QTest::keyClick(panel, Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return !roomPage()->infoOpen(); }));
}

TEST_F(HomeShellTest, EachRoomPageBindsItsComposerToThePasteBridgeAndUnbindsWhenItGoes)
{
    RecordingPasteBridge& bridge = pasteBridge;
    // The adapter belongs to the page's session, so this is possible only after the sign-in. It
    // comes before the first click so that the first room page already finds the bridge.
    DesktopSessionAdapter::of(*page->session()).setPasteBridge(&bridge);
    clickRow(u"im:r1"_s);
    ASSERT_TRUE(test::runUntil([&] { return roomPage() && roomPage()->findChild<RoomComposerHost*>(); }));
    ASSERT_EQ(bridge.bound.size(), 1);
    const QObject* first = bridge.bound.front();
    EXPECT_EQ(first->parent(), roomPage()) << "the page's own token";
    EXPECT_TRUE(bridge.unbound.isEmpty());

    // Another room: its page binds anew, the page that went unbinds its token.
    const QPointer<RoomPage> firstPage = roomPage();
    clickRow(u"im:r2"_s);
    // The QPointer turns null once the old page is destroyed, so the wait ends only when that page
    // is gone and the new one has bound.
    ASSERT_TRUE(test::runUntil([&] { return !firstPage && roomPage() && bridge.bound.size() == 2; }));
    // The token was a child of the page that has just been destroyed, so from here on it may only
    // be compared as an address, never used.
    EXPECT_EQ(bridge.unbound, QList<const QObject*> { first });
    EXPECT_NE(bridge.bound.back(), first);
    // Two binds less one unbind leave a single live handler, that of the room now open.
    EXPECT_EQ(bridge.handlers.size(), 1);
}

TEST_F(HomeShellTest, OneClickOnALinkCardHandsItToTheBrowserAndShowsNoColumn)
{
    // Takes the place of the history route from the set-up. It has to be in place before the
    // click, which is what makes the room load its history.
    http.route("GET", u"/im/history.paginate"_s,
        FakeHttpReply::json(200, R"({"has_more":false,"messages":[)"
                                 R"({"room_seq":1,"msg_id":1001,"room_id":"r1","msg_type":"text","sender_role":"team",)"
                                 R"("sender_principal":"staff:2","created_at":"2026-01-01T11:00:00Z",)"
                                 R"("content":"https://docs.example.com/spec?id=7"}]})"));
    // Must exist before the card is clicked, so that the opened address is recorded.
    test::UrlOpenRecorder browser;
    clickRow(u"im:r1"_s);
    ASSERT_TRUE(test::runUntil([&] { return roomPage() && roomPage()->controller() && roomPage()->controller()->historyLoaded(); }));
    ImLinkCard* card = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        card = roomPage()->findChild<ImLinkCard*>();
        return card && card->isVisible();
    }));

    QTest::mouseClick(card->openArea(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return !browser.opened().isEmpty(); }));
    // Lets anything still queued run first, so a second opening caused by the same click would
    // show up in the count.
    test::drainEvents();
    ASSERT_EQ(browser.opened().size(), 1);
    EXPECT_EQ(browser.opened().front(), QUrl(u"https://docs.example.com/spec?id=7"_s));
    EXPECT_FALSE(shell->previewColumnShown());
    EXPECT_EQ(shell->frame().preview().pane(), DesktopPreviewPane::None);
    EXPECT_EQ(window.findChild<ImLinkWebPage*>(), nullptr) << "the desktop has no in-app web view";
}

TEST_F(HomeShellTest, AReportSharedIntoARoomShowsTheWorkspacesCardThatOpensItElseTheDegradedOne)
{
    const Json envelope = Json::parse(R"({"text":"周报已分享","report_ref":{"schema_version":1,"report_id":"rp-1",)"
                                      R"("share_id":"sh-1","title":"面料周报","shared_version_id":"v2",)"
                                      R"("shared_version_no":2,"data_as_of":"2026-01-01T10:00:00Z"}})");
    Json message = Json::parse(R"({"room_seq":1,"msg_id":1001,"room_id":"r1","msg_type":"agent","sender_role":"agent",)"
                               R"("sender_principal":"agent:a1","created_at":"2026-01-01T11:00:00Z"})");
    // The content field is text that itself holds JSON. The envelope is therefore dumped to a
    // string here, and dumping the whole history below escapes it a second time.
    message["content"] = envelope.dump();
    Json history = Json::object();
    history["has_more"] = false;
    history["messages"] = Json::array({ message });
    http.route("GET", u"/im/history.paginate"_s, FakeHttpReply::json(200, QByteArray::fromStdString(history.dump())));

    // Set before the room is opened, so the answer is ready when the card asks for the share's
    // status.
    assistant.sharedStatus = ReportSharedStatus { 3, true, std::nullopt };
    clickRow(u"im:r1"_s);
    RoomReportCard* card = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        card = roomPage() ? roomPage()->findChild<RoomReportCard*>() : nullptr;
        return card && card->isVisible();
    }));
    // The share id ends the object name, so several shares in one room can be told apart.
    EXPECT_EQ(card->objectName(), u"room-report-card-sh-1"_s);
    auto* open = card->findChild<QWidget*>(u"room-report-open"_s);
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
    // Checked right after the click with no wait: the card calls the assistant area within the
    // click itself. Exactly one entry also rules out a double opening.
    EXPECT_EQ(assistant.openedShares, QStringList { u"sh-1"_s });

    // Without the workspace the room shows the share for what it is.
    assistant.sharedStatus.reset();
    // The history route answers "r2" with the same message, so the same share is drawn again, this
    // time with no status to be had.
    clickRow(u"im:r2"_s);
    ASSERT_TRUE(test::runUntil([&] {
        auto* degraded = roomPage() ? roomPage()->findChild<QWidget*>(u"room-report-degraded"_s) : nullptr;
        return degraded && degraded->isVisible();
    }));
    EXPECT_EQ(roomPage()->findChild<RoomReportCard*>(), nullptr);
}

TEST_F(HomeShellTest, TheComposeMenuOpensThePersonPickerOfANewDirectChat)
{
    QToolButton* compose = nullptr;
    // The sidebar has several tool buttons to search, so this one is picked by its accessible
    // name, which is also what a screen reader would announce.
    for (auto* button : shell->imSidebar()->findChildren<QToolButton*>()) {
        if (button->accessibleName() == u"发起会话"_s)
            compose = button;
    }
    ASSERT_NE(compose, nullptr);
    QTest::mouseClick(compose, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return shell->imSidebar()->openMenu() != nullptr; }));
    auto* direct = shell->imSidebar()->openMenu()->findChild<QAction*>(u"desktop-im-compose-direct"_s);
    ASSERT_NE(direct, nullptr);
    // Triggers the action itself, so the test does not depend on where the menu places its
    // entries.
    direct->trigger();
    ASSERT_TRUE(test::runUntil([&] { return window.findChild<PersonPickerPage*>() != nullptr; }));
    test::renderToGallery(window, u"home_shell_direct_picker"_s);
    // The picker is only open and nobody has been chosen, so no start may be under way yet.
    EXPECT_FALSE(page->features()->conversations().directChatStartInFlight());
}

TEST_F(HomeShellTest, AWorkbenchMeetingCardOpensTheMeetingPageOnTheNavigator)
{
    // The routes to the record pages belong to the workbench, so its client is made before a route
    // is opened.
    ASSERT_TRUE(page->features()->workbench().ensureSduiClient());
    // A card's tap names the record page; the route table sends it to the native page.
    EXPECT_EQ(AppPageRoutes::open(shell, u"scribe.detail/7"_s), std::optional<bool>(true));
    ASSERT_TRUE(test::runUntil([&] { return navigator->depth() == 2; }));
    EXPECT_EQ(navigator->currentName(), u"/native/scribe/detail/7"_s);
    QWidget* meeting = navigator->currentPage();
    EXPECT_TRUE(qobject_cast<ScribeDetailEntry*>(meeting) || meeting->findChild<ScribeDetailEntry*>());
    // The leading zero is what makes "07" fail where "7" passed. The result is an optional holding
    // false, which is different from an empty one, and the depth stays at 2.
    EXPECT_EQ(AppPageRoutes::open(shell, u"scribe.detail/07"_s), std::optional<bool>(false)) << "not a record id: nothing opens";
    EXPECT_EQ(navigator->depth(), 2);
    test::renderToGallery(window, u"home_shell_meeting_page"_s);

    // The identity ends: the record pages are the workbench's no more.
    page->dispose();
    // TearDown disposes the page again after this, so dispose must put up with a second call.
    EXPECT_EQ(AppPageRoutes::owner(), nullptr);
}

TEST_F(HomeShellTest, AnAgentChosenForAGroupMadeFromADirectChatIsProvisionedThroughTheRoomsAgentChoices)
{
    // The direct chat "r2" with staff:7 becomes the group "r3"; the hub of the staff member's
    // stored credential answers the new room's agent choices.
    http.route("GET", u"/im/room.list.v2"_s,
        FakeHttpReply::json(200, R"({"schema_version":2,"server_time":"t","rooms":[)"
                                 R"({"room_id":"r2","title":"李娜","room_type":"direct","scene":"chat",)"
                                 R"("phase":"active","last_seq":0,"unread_message_count":0,)"
                                 R"("updated_at":"2026-01-01T09:00:00Z","muted":false,"hidden":false,"membership_epoch":1},)"
                                 R"({"room_id":"r3","title":"面料小组","room_type":"group","scene":"chat",)"
                                 R"("phase":"active","last_seq":0,"unread_message_count":0,)"
                                 R"("updated_at":"2026-01-01T12:00:00Z","muted":false,"hidden":false,"membership_epoch":1}]})"));
    // Answers with "r3", which the room list above already contains, so the new group can be
    // opened as soon as it is created.
    http.route("POST", u"/im/group.create"_s, FakeHttpReply::json(200, R"({"room_id":"r3","phase":"active","created_at":"t"})"));
    http.route("GET", u"/im/member.list"_s,
        FakeHttpReply::json(200, R"([{"principal":"staff:42","role":"member","status":0,"membership_epoch":1},)"
                                 R"({"principal":"staff:7","role":"member","status":0,"membership_epoch":1,)"
                                 R"("display_name_snapshot":"李娜"}])"));
    http.route("POST", u"/im/agent.room.add"_s, FakeHttpReply::json(200, R"({"agent_membership_epoch":1,"join_seq":1})"));
    http.route("GET", u"/control/v1/room-agent-choices"_s,
        FakeHttpReply::json(200, R"({"occupied":false,"templates":[],"bindable":[{"agent_id":"hub-1",)"
                                 R"("agent_type":"claude","display_name":"面料顾问","bound_room_count":0}]})"));
    // Reads the server's log afresh at every call and copies the matches, so it can be polled in a
    // wait and indexed afterwards.
    auto requestsTo = [&](const QString& path) {
        QList<test::FakeHttpRecord> out;
        for (const auto& r : http.requests()) {
            if (r.path == path)
                out.append(r);
        }
        return out;
    };
    // The stored hub address is the fake server's own under the ws scheme. The request for the
    // agent choices goes to that same host, which is why its route can sit on this server.
    QUrl hub = http.url(u"/ws"_s);
    hub.setScheme(u"ws"_s);
    BeaconHubCredentialStore credentials(*secrets);
    // The account "42" matches the staff id signed in by the fixture, and the store is the one the
    // page was given.
    ASSERT_TRUE(test::await(credentials.save(BeaconHubCredential::make(
        u"pelican-staff-42"_s, hub.toString(), u"pelican-inst-1"_s, u"42"_s, u"beacon-token"_s))));

    ImAgent agent;
    agent.agentId = u"a7"_s;
    agent.displayName = u"小鹈"_s;
    agent.runtimeKind = u"connector"_s;
    agent.shared = true;
    agent.visibilityVersion = 1;
    // Fills a complete set first and then replaces one hook, because setting the hooks hands over
    // the whole set and the others are still needed.
    HomePageViewHooks hooks;
    fillFeatureViewHooks(hooks, shell);
    // Stands in for the picker by confirming at once with a title, no people and the one agent.
    // The parameters are taken by value, so they live in the coroutine's frame across the await;
    // the captured agent lives in the closure, which the hooks keep.
    hooks.showFromDirectPicker = [agent](QString, ImPersonOption, PersonPickerPageModel::Inputs in) -> Task<std::optional<QString>> {
        co_return co_await in.createFromDirectGroup(u"面料小组"_s, {}, agent);
    };
    page->setViewHooks(std::move(hooks));

    // The store still holds the list loaded during set-up, which has no "r3"; this reads the
    // replaced route.
    test::await(page->currentImSession()->store->refresh());
    clickRow(u"im:r2"_s);
    ASSERT_TRUE(test::runUntil([&] { return roomPage() && roomPage()->controller() && roomPage()->controller()->roomId() == u"r2"_s; }));
    // Loads the members from the replaced route, so the direct chat knows staff:7 before the group
    // is started from it.
    test::await(roomPage()->controller()->refreshMembers());
    const StaffDirectGroupSource source { u"r2"_s, u"direct"_s, u"chat"_s, u"active"_s, u"staff:7"_s, u"李娜"_s, {} };
    // Started without awaiting it, because the flow asks for a choice that this test makes further
    // down; waiting here would keep it from ever getting there.
    spawn(page->features()->groups().startGroupFromDirect(source));

    // Not a bare add: the new room's choices are asked for and offered.
    RoomAgentChoicePanel* choices = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (choices = window.findChild<RoomAgentChoicePanel*>()) != nullptr; }));
    EXPECT_EQ(roomPage()->controller()->roomId(), u"r3"_s) << "the new group is open";
    ASSERT_EQ(requestsTo(u"/control/v1/room-agent-choices"_s).size(), 1);
    EXPECT_EQ(requestsTo(u"/control/v1/room-agent-choices"_s)[0].query, "room_id=r3");
    EXPECT_TRUE(requestsTo(u"/im/agent.room.add"_s).isEmpty()) << "nothing is added before a choice";
    // Selecting only marks the choice; the command goes out after the confirm button is clicked.
    choices->select(u"hub-1"_s);
    QTest::mouseClick(choices->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return !requestsTo(u"/im/agent.room.add"_s).isEmpty(); }));
    // Two ids are in play: "hub-1" was selected in the panel, yet the request must name "a7", the
    // agent from the picker.
    const Json add = Json::parse(requestsTo(u"/im/agent.room.add"_s)[0].body.toStdString());
    EXPECT_EQ(add["room_id"], "r3");
    EXPECT_EQ(add["agent_id"], "a7") << "the agent chosen in the picker carries the command";
    // The panel may already be deleted or merely hidden, and either counts as closed.
    ASSERT_TRUE(test::runUntil([&] {
        auto* open = window.findChild<RoomAgentChoicePanel*>();
        return !open || !open->isVisible();
    }));
}

TEST(ShellWorkbenchRuleTest, OnlyTheCrmRuntimeWithAWorkbenchClientOffersTheWorkbench)
{
    Me compass;
    compass.capabilities.compass = true;
    // Each row gives provider, person, client and the expected answer. The first three differ only
    // in the person and all expect true, so neither the compass capability nor a missing profile
    // matters. The fourth drops the client, and the last three change or drop the provider; each
    // of these alone is enough for false.
    const struct {
        std::optional<BusinessProviderCode> provider;
        std::optional<Me> me;
        bool client;
        bool offered;
    } cases[] = {
        { BusinessProviderCode::Crm, Me {}, true, true },
        { BusinessProviderCode::Crm, compass, true, true },
        { BusinessProviderCode::Crm, std::nullopt, true, true },
        { BusinessProviderCode::Crm, Me {}, false, false },
        { BusinessProviderCode::Sable, Me {}, true, false },
        { BusinessProviderCode::Birch, Me {}, true, false },
        { std::nullopt, Me {}, true, false },
    };
    for (const auto& c : cases) {
        // Names the failing row by its provider's number, with -1 for the row without one.
        SCOPED_TRACE(c.provider ? int(*c.provider) : -1);
        EXPECT_EQ(shellOffersWorkbench(c.provider, c.me, c.client), c.offered);
    }
}

TEST_F(HomeShellTest, TheWorkbenchPageIsMadeOnItsFirstVisitKeptAfterwardsAndFeedsTheRailBadge)
{
    // The pending count is deliberately not whole: 5.7 must reach the rail as 5, not as 6.
    http.route("GET", u"/wf/api/wb/apps"_s, FakeHttpReply::json(200, R"({"page_id": "wb.home", "title": "工作台",
        "template": {"hash": "h1", "root": {"w": "column", "c": [{"w": "text", "a": {"text": "待审批订单"}}]}},
        "data": {"todo": {"pending": 5.7}}})"));
    const auto homeLoads = [&] {
        int count = 0;
        // Adds the comparison's result, 1 for a match and 0 otherwise.
        for (const auto& r : http.requests())
            count += r.path == u"/wf/api/wb/apps"_s;
        return count;
    };
    ShellWorkbench workbench;
    // Context object of the connection below. Being declared after the workbench it is destroyed
    // before it, which cuts the connection while everything the lambda refers to still exists, and
    // well before TearDown disposes the page.
    QObject listening;
    const auto follow = [&] {
        DesktopAssistantShellInputs next = shell->inputs();
        workbench.fill(next, *page);
        shell->setInputs(std::move(next));
    };
    QObject::connect(page.get(), &ChangeNotifier::changed, &listening, follow);
    // Connecting only covers later changes, so the first fill is made by hand.
    follow();

    // Offered to this CRM person, the page view waits for the first visit.
    QWidget* holder = shell->inputs().workbenchPage;
    ASSERT_NE(holder, nullptr);
    DesktopRailItem* entry = shell->rail()->item(DesktopWorkspaceMode::Workbench);
    ASSERT_TRUE(entry && entry->isVisible());
    EXPECT_EQ(workbench.page(), nullptr);
    follow();
    EXPECT_EQ(shell->inputs().workbenchPage, holder) << "the same client keeps the holder";
    // Gives a queued load the chance to run, so the zero below means that none was started.
    test::drainEvents();
    EXPECT_EQ(homeLoads(), 0);
    EXPECT_EQ(shell->inputs().workbenchPendingCount, 0);

    QTest::mouseClick(entry, Qt::LeftButton);
    ASSERT_EQ(shell->frame().mode(), DesktopWorkspaceMode::Workbench);
    SduiPage* made = workbench.page();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isVisible());
    // Belongs to the page's controller. It is used again near the end, which holds because the
    // same page is kept until the workbench is cleared.
    const SduiPage::Config& config = made->controller()->config();
    EXPECT_EQ(config.pageId, u"wb.home"_s);
    EXPECT_TRUE(config.embeddedHome && config.desktopLayout);
    EXPECT_EQ(config.bottomPadding, 24);
    EXPECT_EQ(config.fallbackTitle, u"工作台"_s);
    // Asking again must return the same client, not make another; the holder is kept on that basis
    // too.
    EXPECT_EQ(config.client, page->features()->workbench().ensureSduiClient());
    EXPECT_TRUE(config.nativeRouter && config.onPayload && config.staffPicker);

    // The to-do count of the payload reaches the rail, truncated.
    ASSERT_TRUE(test::runUntil([&] { return shell->inputs().workbenchPendingCount == 5; }));
    EXPECT_EQ(entry->badgeCount(), 5);
    EXPECT_EQ(homeLoads(), 1);
    test::renderToGallery(window, u"home_shell_workbench"_s);

    // Away and back: the same page, not loaded afresh.
    QTest::mouseClick(shell->rail()->item(DesktopWorkspaceMode::Messages), Qt::LeftButton);
    EXPECT_FALSE(made->isVisible());
    QTest::mouseClick(entry, Qt::LeftButton);
    EXPECT_EQ(workbench.page(), made);
    EXPECT_TRUE(made->isVisible());
    // Any reload caused by coming back would be sent by now, so the count must still be 1.
    test::drainEvents();
    EXPECT_EQ(homeLoads(), 1);

    // The page's native router opens the meeting pages over the shell.
    EXPECT_TRUE(config.nativeRouter(SduiViewContext(made), u"scribe/detail/12"_s, {}));
    ASSERT_TRUE(test::runUntil([&] { return navigator->depth() == 2; }));
    EXPECT_EQ(navigator->currentName(), u"/native/scribe/detail/12"_s);
    // The same rule as for the record routes: "012" has a leading zero, is not a record id and is
    // refused.
    EXPECT_FALSE(config.nativeRouter(SduiViewContext(made), u"scribe/detail/012"_s, {}));

    // Let go (a screen without the shell), the workbench starts afresh at the next fill.
    workbench.clear();
    EXPECT_EQ(workbench.holder(), nullptr);
    follow();
    EXPECT_NE(shell->inputs().workbenchPage, nullptr);
    EXPECT_NE(shell->inputs().workbenchPage, holder);
    // The workbench goes here, before the shell it lent its page to: the shell's refreshes at
    // the page's dispose must not reach the page.
}

TEST_F(HomeShellTest, TheOrganisationPageIsOfferedWithTheAppSessionAndMadeOnItsFirstVisit)
{
    // One department with no parent, so the root of the tree gets exactly one child. The path is
    // the one the fixture's login gave as the app session's address.
    http.route("POST", u"/id/api.do"_s,
        FakeHttpReply::json(200, R"({"code":0,"data":{"list":[{"department_id":"d1","name":"面料部",)"
                                 R"("parent_department_id":null,"path":["面料部"],"has_children":false}]}})"));
    ShellOrganization organization;
    // Ends the connection before the organisation object goes, by the same order of declaration as
    // in the workbench test.
    QObject listening;
    const auto follow = [&] {
        DesktopAssistantShellInputs next = shell->inputs();
        organization.fill(next, *page);
        shell->setInputs(std::move(next));
    };
    QObject::connect(page.get(), &ChangeNotifier::changed, &listening, follow);
    follow();

    QWidget* holder = shell->inputs().organizationPage;
    ASSERT_NE(holder, nullptr) << "a stored app session that may start conversations";
    // The name carries the identity epoch, which ties the page to one sign-in.
    EXPECT_EQ(holder->objectName(), u"desktop-directory-"_s + QString::number(page->identity()->identityEpoch()));
    DesktopRailItem* entry = shell->rail()->item(DesktopWorkspaceMode::Organization);
    ASSERT_TRUE(entry && entry->isVisible());
    EXPECT_EQ(organization.page(), nullptr);
    follow();
    EXPECT_EQ(shell->inputs().organizationPage, holder) << "the same identity keeps the page";

    QTest::mouseClick(entry, Qt::LeftButton);
    ASSERT_EQ(shell->frame().mode(), DesktopWorkspaceMode::Organization);
    DesktopOrganizationPage* made = organization.page();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isVisible());
    // The page exists right after the click, but its departments come with the reply, so only they
    // need a wait.
    ASSERT_TRUE(test::runUntil([&] { return made->model().root().children.size() == 1; }));
    EXPECT_EQ(made->model().root().children.front()->name, u"面料部"_s);
    test::renderToGallery(window, u"home_shell_organization"_s);

    // The embedded list is the organisation form of the person picker.
    made->showTreeView(false);
    auto* list = qobject_cast<PersonPickerPage*>(made->listView());
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->model().isOrganizationList());
    // The directory only: no recent contacts (nothing loads them) and no agents.
    EXPECT_FALSE(list->model().inputs().browseRecentPeople);
    // Neither loading nor loaded means that browsing was never begun, not just that it has not
    // finished.
    EXPECT_FALSE(list->model().browseLoading() || list->model().browseLoaded());
    EXPECT_FALSE(list->model().canPickAgent());
    for (const PersonPickerRow& row : list->rows())
        EXPECT_NE(row.title, u"最近联系人"_s);

    // Lets go of the holder while the shell is still there; TearDown deletes the shell only after
    // the test body has ended.
    organization.clear();
    EXPECT_EQ(organization.holder(), nullptr);
}

} // namespace
} // namespace pelican
