// The main road end to end: the real client, from process start, driven with keys and clicks
// against the stand-in servers, and the faults a user meets on it.

#include "app/app_root.h"
#include "assembly/home_im_runtime.h"
#include "core/platform_paths.h"
#include "assembly/home_page.h"
#include "auth/signin/auth_api.h"
#include "app/home_page_view.h"
#include "net/assistant/hub_beacon_assistant_service.h"
#include "road_harness.h"
#include "ui/desktop/desktop_session_adapter.h"
#include "ui/pickers/person_picker_page.h"
#include "core/spawn.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/im/sticker_panel_actions.h"
#include "ui/image/image_preview_dialog.h"
#include "stand_in/stand_in_workbench.h"
#include "state/assistant/assistant_controller.h"
#include "state/composer/inline_image_controller.h"
#include "state/identity/identity_coordinator.h"
#include "state/im/conversation_rows.h"
#include "state/im/im_room_read_coordinator.h"
#include "state/im/im_store.h"
#include "state/room/room_chat_controller.h"
#include "support/fake_http_server.h"
#include "support/url_open_recorder.h"
#include "ui/assistant/assistant_conversation_view.h"
#include "ui/composer/chat_composer.h"
#include "ui/desktop/desktop_account_menu.h"
#include "ui/desktop/desktop_assistant_composer.h"
#include "ui/desktop/desktop_assistant_panel.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "media/upload/doc_upload_client.h"
#include "support/test_images.h"
#include "ui/desktop/desktop_assistant_sidebar.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/desktop/desktop_messages_pane.h"
#include "ui/desktop/desktop_navigation_rail.h"
#include "ui/desktop/file_location_dialog.h"
#include "ui/im/inline_image_text_edit.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/markdown/markdown_lite.h"
#include "ui/markdown/markdown_table.h"
#include "ui/markdown/span_text_view.h"
#include "state/workbench/sdui_page_controller.h"
#include "ui/workbench/sdui_page.h"
#include "ui/workbench/widgets/sdui_widget_kit.h"
#include "ui/markdown/mermaid_block.h"
#include "ui/room/message/im_link_card.h"
#include "ui/room/page/room_composer_host.h"
#include "ui/room/page/room_page.h"
#include "ui/room/message/room_view_contract.h"
#include "ui/signin/login_page.h"
#include "ui/starfish/pet_settings_dialog.h"

#include <QDirIterator>
#include <QFile>
#include "ui/room/message/system_notice_card.h"
#include "ui/artifact/artifact_file_card.h"
#include "ui/im/conversation_group_dialog.h"
#include "ui/markdown/markdown_lite.h"
#include "ui/image/network_image_preview.h"
#include "ui/starfish/starfish_character.h"
#include "ui/kit/controls/accessible_parts.h"
#include "protocol/im/im_system_notice.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QVBoxLayout>
#include <QKeyEvent>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "road_harness.h"
#include "stand_in/stand_in_workbench.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::Road;

// Both sign-in fault tests compare the page's error label with this exact text, whether the answer
// timed out or broke off.
const QString kNetworkFailure = u"网络异常，请检查网络后重试"_s;

using test::composer;
using test::openRoom;
using test::myRowsWith;
using test::roomController;
using test::roomPage;
using test::typeText;

// Reads the rows the sidebar shows, not the store, so a wait on it also covers the way from store
// to screen. Callers that take value() need the room to be listed: an absent one throws, which
// GoogleTest reports as a failure.
std::optional<ConversationRow> listedRow(Road& road, const QString& roomId)
{
    for (const ConversationRow& row : road.shell()->imSidebar()->shownRows()) {
        if (row->id == conversationRowIdOf(roomId))
            return row;
    }
    return std::nullopt;
}

// Counts the list requests since the server's record began, adding 1 for each matching path. The
// number means something only against an earlier reading, as in pollRoomListUntil().
int roomListRequests(Road& road)
{
    int n = 0;
    for (const test::FakeHttpRecord& r : road.server().http().requests())
        n += r.path.endsWith(u"/room.list.v2"_s);
    return n;
}

/// Moves time one room-list poll at a time, at most `polls` times, until `done`. After each poll
/// it waits until the server took a list request and the store applied its answer, rather than
/// for a fixed time that a loaded machine may overrun.
bool pollRoomListUntil(Road& road, const std::function<bool()>& done, int polls)
{
    // The step is the client's own poll interval, so one advance brings one poll due. The store is
    // taken from the current session, so somebody must be signed in.
    const qint64 poll = HomeImRuntimeInputs::kPollIntervalMs;
    ImStore* store = road.home()->currentImSession()->store.get();
    // `done` is asked before time moves, so a condition that already holds costs no poll.
    for (int i = 0; i < polls && !done(); ++i) {
        // Read before the clock moves, so that the request this poll causes shows as a rise. Taken
        // afterwards, the request might already be included and the wait below would look for one
        // more.
        const int asked = roomListRequests(road);
        road.clock().advance(poll);
        // The request count rises when the server receives the request, before the client has the
        // answer, hence the second check on loading(). The result of the wait is ignored on
        // purpose: after a poll without an answer the loop goes on to the next one.
        test::runUntil([&] { return done() || (roomListRequests(road) > asked && !store->loading()); }, 60000);
    }
    // Asked once more because the answer to the last poll may be the one that fulfils it.
    return done();
}

/// The open room was seen up to `seq`: its read mark is held, goes out after the debounce and
/// the server stores it.
void readMarkGoesOut(Road& road, const QString& roomId, qint64 seq)
{
    // The controller is that of the open room, while the other checks go by `roomId`; the two must
    // be the same room.
    RoomChatController* room = roomController(road);
    ASSERT_TRUE(test::runUntil([&] { return room->displayedReadSeq() == seq; })) << "seen up to " << room->displayedReadSeq();
    ImRoomReadCoordinator* reads = road.home()->currentImSession()->readCoordinator.get();
    ASSERT_NE(reads, nullptr);
    // Either state is accepted, since the debounce may have run out already: the mark is still
    // pending on the client, or the server has it. For a room with no pending read, value() gives
    // a default entry.
    ASSERT_TRUE(test::runUntil([&] {
        return road.server().lastReadSeq(roomId) == seq || reads->pendingReads().value(roomId).pendingSeq == seq;
    }));
    // A read still in flight for an earlier seq holds this one until the coordinator's retry.
    ASSERT_TRUE(road.advanceUntil([&] { return road.server().lastReadSeq(roomId) == seq; },
        ImRoomReadCoordinator::kRetryMs * 3, ImRoomReadCoordinator::kDebounceMs))
        << road.server().lastReadSeq(roomId);
    // The list clears once the client took the server's answer. An answer that found a newer read
    // stored meanwhile leaves it to the coordinator's retry, which runs on the clock: waiting on
    // real time alone would hang there.
    ASSERT_TRUE(road.advanceUntil([&] {
        return !reads->pendingReads().contains(roomId) && listedRow(road, roomId).value()->unreadCount == 0;
    }, ImRoomReadCoordinator::kRetryMs * 3, ImRoomReadCoordinator::kDebounceMs))
        << listedRow(road, roomId).value()->unreadCount << " pending " << reads->pendingReads().value(roomId).pendingSeq;
}

// The text must match exactly and the sender is not looked at, so a test has to use a text that no
// other message in the room carries.
int storedCopies(Road& road, const QString& roomId, const QString& text)
{
    int n = 0;
    for (const test::StandInMessage& m : road.server().messages(roomId))
        n += m.text == text;
    return n;
}

// One client is taken through the whole road, each stage starting from the state the last one
// left. The sequence numbers show it: history ends at 58, the user's message becomes 59 and the
// peer's answer 60. A stage put in between that posts to r-fabric would shift the later numbers.
TEST(RoadTest, FromStartThroughSignInToTheShellARoomAndBack)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.start());
    road.shot(u"01_sign_in"_s);

    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    ASSERT_NO_FATAL_FAILURE(road.requestCode());
    road.shot(u"02_code_sent"_s);

    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_NO_FATAL_FAILURE(road.waitForShell());
    DesktopAssistantShell* shell = road.shell();
    EXPECT_EQ(shell->frame().mode(), DesktopWorkspaceMode::Messages);
    // The mode is right before the rooms are there, so the rows are waited for separately. The
    // sidebar is checked for null first because this wait may begin before it exists.
    ASSERT_TRUE(test::runUntil([&] { return shell->imSidebar() && shell->imSidebar()->shownRows().size() == 3; }))
        << road.describe();
    QStringList titles;
    for (const ConversationRow& row : shell->imSidebar()->shownRows())
        titles << row->title;
    // Comparing whole lists checks the order of the rooms as well as their names.
    EXPECT_EQ(titles, (QStringList { u"打样进度"_s, u"王芳"_s, u"面料采购群"_s }));
    // The starting count for the read mark: readMarkGoesOut() later waits for this same number to
    // fall to 0.
    EXPECT_EQ(listedRow(road, u"r-fabric"_s).value()->unreadCount, 2);
    road.shot(u"03_shell_rooms"_s);

    // A click opens the room: its latest page of history, the composer below it.
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-fabric"_s));
    RoomChatController* room = roomController(road);
    // One page is loaded, and since the highest sequence is 58, the newest message, it is the last
    // page and not the first.
    EXPECT_EQ(room->messages().size(), RoomChatController::kHistoryPageSize);
    EXPECT_EQ(room->maxSeq(), 58);
    ASSERT_TRUE(test::runUntil([&] { return room->connected(); }, 60000)) << road.describe();
    // The newest message is seen; its read mark goes out once the read debounce passed.
    ASSERT_NO_FATAL_FAILURE(readMarkGoesOut(road, u"r-fabric"_s, 58));
    road.shot(u"04_room_history"_s);

    // Shift+Enter breaks the line and sends nothing; Enter sends.
    RoomComposerHost* host = composer(road);
    typeText(host->composer()->editor(), u"你好"_s);
    QTest::keyClick(host->composer()->editor(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(host->input()->text(), u"你好\n"_s);
    EXPECT_TRUE(myRowsWith(road, u"你好"_s).isEmpty());
    // Removes the line break again, so that what is sent is exactly 你好. storedCopies() compares
    // whole texts and would not count a version with the break.
    QTest::keyClick(host->composer()->editor(), Qt::Key_Backspace);
    EXPECT_EQ(host->input()->text(), u"你好"_s);
    road.shot(u"05_typed"_s);
    QTest::keyClick(host->composer()->editor(), Qt::Key_Return);
    // The row shows before it is settled; its state and stored sequence are waited for separately
    // below.
    ASSERT_TRUE(test::runUntil([&] { return !myRowsWith(road, u"你好"_s).isEmpty(); })) << road.describe();
    EXPECT_TRUE(host->input()->text().isEmpty()) << "the sent text left the composer";

    // The echo settles when the server's frame arrives: one row, sent, with the stored seq.
    ASSERT_TRUE(test::runUntil([&] {
        const auto rows = myRowsWith(road, u"你好"_s);
        return rows.size() == 1 && rows[0].state == RoomRowState::Sent && rows[0].seq;
    }, 60000)) << road.describe();
    EXPECT_EQ(storedCopies(road, u"r-fabric"_s, u"你好"_s), 1);
    // The fixture's newest message is 58, so the first one sent gets 59.
    EXPECT_EQ(*myRowsWith(road, u"你好"_s)[0].seq, 59);
    EXPECT_TRUE(room->pendingEchoes().empty());
    road.shot(u"06_sent"_s);

    // Another person writes while the user looks at another window: the message arrives live
    // and the room's unread count moves; back in the window it is read.
    QApplication::setActiveWindow(nullptr);
    // The window must have lost its focus before the peer writes. Otherwise the message could
    // count as seen on arrival, and the check that reading stays at 59 would fail.
    ASSERT_TRUE(test::runUntil([&] { return !road.window().isActiveWindow(); }));
    road.server().postFromPeer(u"r-fabric"_s, 1002, u"收到，下午见"_s);
    // The controller's rows are searched for a text that is not the user's own, which shows that
    // the message came in live with the room still open.
    ASSERT_TRUE(test::runUntil([&] {
        for (const auto& row : *room->rows())
            if (row->text == u"收到，下午见"_s && !row->mine)
                return true;
        return false;
    })) << road.describe();
    // The preview follows the live message, while the unread number waits for the next list fetch;
    // that is why the two are checked by different means.
    ASSERT_TRUE(test::runUntil([&] { return listedRow(road, u"r-fabric"_s).value()->preview.contains(u"收到，下午见"_s); }));
    // The count is the server's: the next fetch of the room list brings it.
    // (A fetch that was on its way before the message may answer first: the next one counts it.)
    ASSERT_TRUE(pollRoomListUntil(road, [&] { return listedRow(road, u"r-fabric"_s).value()->unreadCount == 1; }, 3))
        << listedRow(road, u"r-fabric"_s).value()->unreadCount;
    EXPECT_EQ(room->displayedReadSeq(), 59) << "not read while the window is behind another";
    road.shot(u"07_peer_message"_s);
    // Focus is what turns the message into a read one: the room is still open, and the mark moves
    // from 59 to 60.
    ASSERT_NO_FATAL_FAILURE(road.focusWindow());
    ASSERT_NO_FATAL_FAILURE(readMarkGoesOut(road, u"r-fabric"_s, 60));

    // A link in a message goes to the system browser with one click; no column opens for it.
    test::UrlOpenRecorder browser;
    road.server().postFromPeer(u"r-fabric"_s, 1002, u"https://docs.example.com/fabric?id=7"_s);
    ImLinkCard* card = nullptr;
    // The search is repeated because the card is built after the message arrives. Hidden cards are
    // passed over, and if several are visible the last one found is clicked.
    ASSERT_TRUE(test::runUntil([&] {
        for (ImLinkCard* c : roomPage(road)->findChildren<ImLinkCard*>())
            if (c->isVisible())
                card = c;
        return card != nullptr;
    })) << road.describe();
    QTest::mouseClick(card->openArea(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return !browser.opened().isEmpty(); })) << road.describe();
    // Equality with a list of one also catches a click that opens the same address twice.
    EXPECT_EQ(browser.opened(), QList<QUrl> { QUrl(u"https://docs.example.com/fabric?id=7"_s) });
    EXPECT_FALSE(shell->previewColumnShown());
    road.shot(u"07b_message_link"_s);

    // Each entry of the account menu opens its dialog.
    const auto openFromMenu = [&](const QString& label, const auto& shown) {
        // The steps run in the order a person takes them: the button, then the menu once it
        // exists, then the entry with the given text. An ASSERT in here leaves just the lambda, so
        // each call is wrapped in ASSERT_NO_FATAL_FAILURE.
        DesktopAccountMenuButton* button = shell->accountButton();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(test::runUntil([&] { return button->menu() != nullptr; }));
        QAbstractButton* entry = nullptr;
        for (QAbstractButton* e : button->menu()->entries())
            if (e->text() == label)
                entry = e;
        ASSERT_NE(entry, nullptr) << label.toStdString();
        QTest::mouseClick(entry, Qt::LeftButton);
        QWidget* dialog = nullptr;
        // `shown` looks the dialog up anew on each poll, and the pointer it last gave is kept for
        // finding the route. A dialog that exists but is still hidden does not end the wait.
        ASSERT_TRUE(test::runUntil([&] { return (dialog = shown()) != nullptr && dialog->isVisible(); })) << label.toStdString();
        ModalRoute* route = ModalRoute::of(dialog);
        ASSERT_NE(route, nullptr);
        // Closes the route without a result, so no choice is made in the dialog. The wait and the
        // drained events that follow let it finish before the next entry opens the menu again.
        route->close(std::nullopt);
        ASSERT_TRUE(test::runUntil([&] { return route->isClosed(); }));
        test::drainEvents();
    };
    ASSERT_NO_FATAL_FAILURE(openFromMenu(u"已归档"_s, [&]() -> QWidget* { return road.window().findChild<DesktopArchivedDialog*>(); }));
    ASSERT_NO_FATAL_FAILURE(openFromMenu(u"文件保存位置"_s, [&]() -> QWidget* { return road.window().findChild<FileLocationDialog*>(); }));
    ASSERT_NO_FATAL_FAILURE(openFromMenu(u"宠物设置"_s, [&]() -> QWidget* { return road.window().findChild<PetSettingsDialog*>(); }));
    shell->frame().selectMode(DesktopWorkspaceMode::Messages);
    ASSERT_NO_FATAL_FAILURE(road.focusWindow());

    // The assistant: a click on its rail item, a question typed and sent with Enter; the
    // answer streams in and shows its table and flowchart.
    auto* assistantItem = shell->findChild<QAbstractButton*>(u"desktop-workspace-assistant-segment"_s);
    ASSERT_NE(assistantItem, nullptr);
    QTest::mouseClick(assistantItem, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return shell->frame().mode() == DesktopWorkspaceMode::Assistant; }));
    auto* panel = dynamic_cast<DesktopAssistantPanel*>(shell->inputs().assistant);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return panel->composer() && panel->composer()->isVisible(); })) << road.describe();
    road.shot(u"08_assistant"_s);
    DesktopComposerTextEdit* field = panel->composer()->field();
    typeText(field, u"本周面料采购怎么安排？"_s);
    QTest::keyClick(field, Qt::Key_Return);
    AssistantController* assistant = panel->inputs().controller;
    ASSERT_NE(assistant, nullptr);
    // The server's turn count shows that the question arrived; without it a missing answer could
    // not be told from a question that never left.
    ASSERT_TRUE(test::runUntil([&] { return road.server().assistantTurns() == 1; }, 60000)) << road.describe();
    // Goes by the first completed assistant message and compares its whole text with what the
    // server gives for this question, so an answer cut short while streaming does not pass.
    const auto answered = [&] {
        for (const AssistantMessage& m : assistant->currentAssistantMessages())
            if (m.role == AssistantMessageRole::Assistant && m.status == AssistantMessageStatus::Completed)
                return m.markdown == test::StandInServer::assistantAnswer(u"本周面料采购怎么安排？"_s);
        return false;
    };
    ASSERT_TRUE(test::runUntil(answered, 60000)) << road.describe();
    QWidget* view = panel->conversationView();
    ASSERT_NE(view, nullptr);
    // The text being right does not show that it was drawn, so the widgets for the table and the
    // flowchart are looked for as well.
    ASSERT_TRUE(test::runUntil([&] { return view->findChild<MarkdownTable*>() && view->findChild<MermaidBlock*>(); }))
        << "the answer shows its table and flowchart";
    MermaidBlock* flowchart = view->findChild<MermaidBlock*>();
    // The block is there before its layout is, so the result of the layout is waited for
    // separately.
    ASSERT_TRUE(test::runUntil([&] { return flowchart->flowchart().has_value(); }, 60000)) << "the flowchart is laid out";
    road.shot(u"09_assistant_answer"_s);

    // The answer's workbench link, clicked where it is painted, lands on the page.
    MarkdownLite* markdown = nullptr;
    MarkdownLinkDescriptor workbench;
    // The link descriptor is copied out together with the view that holds it, since both are
    // needed afterwards to find where it is painted.
    ASSERT_TRUE(test::runUntil([&] {
        for (MarkdownLite* m : view->findChildren<MarkdownLite*>())
            for (const MarkdownLinkDescriptor& link : m->liveLinks())
                if (link.activation.url == u"pelican://page/wb.home"_s && m->isVisible()) {
                    markdown = m;
                    workbench = link;
                }
        return markdown != nullptr;
    })) << "the answer carries the workbench link";
    SpanTextView* linkView = nullptr;
    QRectF box;
    // An answer may be split over several text views. Each is asked for the link's rectangle, and
    // an empty one means that the link is not painted there.
    for (SpanTextView* v : markdown->findChildren<SpanTextView*>())
        if (const QRectF r = v->linkRect(workbench); !r.isEmpty()) {
            linkView = v;
            box = r;
        }
    ASSERT_NE(linkView, nullptr) << "the link is painted";
    QTest::mouseMove(linkView, box.center().toPoint());
    QTest::mouseClick(linkView, Qt::LeftButton, {}, box.center().toPoint());
    Navigator* navigator = Navigator::of(shell);
    ASSERT_NE(navigator, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return navigator->currentName() == u"/page/wb.home"_s; }, 60000))
        << navigator->currentName().toStdString();
    // The page loads the workbench home: its meeting card shows.
    const QString meeting = QString::fromUtf16(test::StandInWorkbench::kMeetingTitle);
    // The route is the page itself (or its frame).
    const auto shownPage = [&]() -> SduiPage* {
        QWidget* route = navigator->currentPage();
        if (auto* page = qobject_cast<SduiPage*>(route))
            return page;
        return route ? route->findChild<SduiPage*>() : nullptr;
    };
    // The page is looked up on each poll, because the route can be current before its page and
    // content exist. Only the visible title ends the wait, so a page still loading or showing an
    // error does not pass.
    ASSERT_TRUE(test::runUntil([&] {
        SduiPage* page = shownPage();
        if (!page)
            return false;
        for (SduiTextView* text : page->findChildren<SduiTextView*>())
            if (text->text() == meeting && text->isVisible())
                return true;
        return false;
    }, 60000)) << road.describe() << [&] {
        // This lambda is called inside the streamed message, so it runs only when the wait has
        // failed. It tells a page that never came from one that is loading, failed or on another
        // id, and lists the related requests.
        std::string paths;
        if (SduiPage* page = shownPage())
            paths += "loading " + std::to_string(page->controller()->isLoading()) + " error "
                + page->controller()->errorMessage().value_or(QString()).toStdString() + " payload "
                + std::to_string(page->controller()->payload().has_value()) + " page "
                + page->controller()->currentPageId().toStdString() + "\n";
        else
            paths += "no page\n";
        for (const auto& r : road.server().http().requests())
            if (r.path.startsWith(u"/wf"_s) || r.path.contains(u"page"_s))
                paths += r.method.toStdString() + " " + r.path.toStdString() + "\n";
        return paths;
    }();
    road.shot(u"09b_assistant_workbench_page"_s);
    navigator->pop();
    // Waits for the route to be left without naming the one that follows, so the sign-out starts
    // from outside the workbench page.
    ASSERT_TRUE(test::runUntil([&] { return navigator->currentName() != u"/page/wb.home"_s; }));

    ASSERT_NO_FATAL_FAILURE(road.signOut());
    road.shot(u"10_signed_out"_s);
    // Stands last so that it covers what the whole run has logged, the sign-out included.
    road.expectNoSecretInTheLogs();
}

/// Where a key stands in the running window: a shown widget of that name that assistive
/// technology reaches, its interface neither invisible nor cut off from the window's.
std::string keyNotFindable(QWidget* window, const QString& key, bool mustShow)
{
    // An empty result means the key was found; any other text names the first condition that
    // failed. The window itself is not a candidate, since findChildren() returns descendants.
    QWidget* found = nullptr;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // A key that ends in a colon is a prefix: "message-reactions:" matches any object name
        // that begins with it. Other keys must match in full.
        const bool named = key.endsWith(u':') ? w->objectName().startsWith(key) : w->objectName() == key;
        // Several widgets may share a name. The first is kept until a visible one turns up, so a
        // hidden twin earlier in the tree does not cause a false "not shown".
        if (named && (!found || (w->isVisible() && !found->isVisible())))
            found = w;
    }
    if (!found)
        return "no widget";
    if (mustShow && !found->isVisible())
        return "not shown";
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(found);
    if (!face)
        return "no accessible interface";
    if (mustShow && face->state().invisible)
        return "invisible to accessibility";
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(window);
    // Climbs from the part itself to the window's interface. A chain that ends before it means
    // assistive technology could not reach the part by walking down from the window.
    for (QAccessibleInterface* up = face; up; up = up->parent())
        if (up == top)
            return {};
    return "not under the window in the accessibility tree";
}

TEST(RoadTest, EveryNamedPartIsFindableByTestsAndAccessibility)
{
    Road road;
    // A key given alone must be visible. One given with false may be hidden, but it must exist and
    // hang in the window's accessibility tree.
    struct Key {
        const char* key;
        bool mustShow = true;
    };
    // Uses EXPECT, so one run reports each key that cannot be found, with its screen, and does not
    // stop at the first.
    const auto expectFindable = [&](const char* screen, std::initializer_list<Key> keys) {
        for (const Key& k : keys)
            EXPECT_EQ(keyNotFindable(&road.window(), QString::fromLatin1(k.key), k.mustShow), std::string {})
                << screen << ": " << k.key;
    };

    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    expectFindable("sign-in", { { "login-desktop-sidebar" }, { "login-desktop-sidebar-surface" }, { "login-desktop-brand" } });

    // A link and a sticker token are waiting in the room before it is opened.
    road.server().postFromPeer(u"r-fabric"_s, 1002, u"https://docs.example.com/a"_s);
    // Shown in the room, the bracketed token is what the key "room-inline-doge" below looks for.
    road.server().postFromPeer(u"r-fabric"_s, 1002, u"好的[狗头]"_s);
    ASSERT_NO_FATAL_FAILURE(road.requestCode());
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_NO_FATAL_FAILURE(road.waitForShell());
    DesktopAssistantShell* shell = road.shell();
    ASSERT_TRUE(test::runUntil([&] { return shell->imSidebar()->shownRows().size() == 3; })) << road.describe();

    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-fabric"_s));
    // The card comes from the link posted before the sign-in. Once it exists the history has been
    // built, and the drained events let the rest of the layout settle before the keys are checked.
    ASSERT_TRUE(test::runUntil([&] { return roomPage(road)->findChild<ImLinkCard*>() != nullptr; })) << road.describe();
    test::drainEvents();
    expectFindable("room", { { "im-composer" }, { "desktop-composer-emoji-glyph" }, { "desktop-composer-file-glyph" },
        { "desktop-composer-screenshot-glyph" }, { "desktop-composer-mic-glyph" }, { "room-marquee-viewport" },
        { "room-timestamp-slot" }, { "room-unread-divider-slot" }, { "message-reactions:" }, { "im-link-leading-icon" }, { "room-inline-doge" } });
    auto* info = roomPage(road)->findChild<QAbstractButton*>(u"room-info-button"_s);
    ASSERT_NE(info, nullptr);
    QTest::mouseClick(info, Qt::LeftButton);
    // The opened state is waited for first, so the key check does not run before the click has
    // taken effect.
    ASSERT_TRUE(test::runUntil([&] { return roomPage(road)->findChild<QWidget*>(u"room-info-open"_s) != nullptr; }));
    expectFindable("room info", { { "desktop-room-info-slide" } });

    // The assistant, its sidebar and an answer with a table.
    DesktopAssistantPanel* panel = nullptr;
    ASSERT_NO_FATAL_FAILURE(test::openAssistant(road, panel));
    expectFindable("assistant", { { "desktop-assistant-sidebar-toggle" }, { "desktop-assistant-sidebar-tooltip-visibility" },
        { "desktop-assistant-header-divider" }, { "desktop-assistant-send-surface" } });
    auto* sidebarHeader = shell->findChild<QWidget*>(u"desktop-assistant-sidebar-header"_s);
    ASSERT_NE(sidebarHeader, nullptr);
    // Another widget may carry the same name, and the general check is content with either.
    // Searching beneath the header proves that this one is there.
    EXPECT_NE(sidebarHeader->findChild<QWidget*>(u"desktop-assistant-sidebar-toggle"_s), nullptr)
        << "the sidebar's own toggle, told apart by its parent";
    // The history waits for the hub's connection, which follows virtual time.
    ASSERT_TRUE(road.advanceUntil([&] { return panel->composer()->field()->isEnabled(); }, 60000, 1000)) << road.describe();
    typeText(panel->composer()->field(), u"本周面料采购怎么安排？"_s);
    QTest::keyClick(panel->composer()->field(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return road.server().assistantTurns() == 1; }, 60000)) << road.describe();
    // Waits for the table widget and not merely for a finished answer, because the markdown frame
    // is one of the keys checked next.
    ASSERT_TRUE(test::runUntil([&] { return panel->conversationView() && panel->conversationView()->findChild<MarkdownTable*>(); }, 60000))
        << road.describe();
    // The scrollbar and the back-to-bottom surface are listed with false: they need not be visible
    // at this moment, but they must be in the tree.
    expectFindable("assistant answer", { { "desktop-assistant-scrollbar", false }, { "markdown-table-frame" },
        { "assistant-back-to-bottom-surface", false } });

    // The archive question of a conversation in the sidebar, asked from its tile's menu.
    DesktopHistoryTile* tile = nullptr;
    // The tile belongs to the conversation that the question above started. Its callback is waited
    // for too, since it is called directly in the next step.
    ASSERT_TRUE(test::runUntil([&] {
        const auto tiles = shell->findChildren<DesktopHistoryTile*>();
        tile = tiles.isEmpty() ? nullptr : tiles.front();
        return tile && tile->onArchive;
    }, 60000)) << road.describe();
    tile->onArchive();
    QWidget* archive = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        return (archive = road.window().findChild<QWidget*>(u"desktop-assistant-archive-dialog"_s)) && archive->isVisible();
    }));
    test::drainEvents();
    expectFindable("archive question", { { "desktop-assistant-archive-dialog" }, { "desktop-assistant-archive-confirm" } });
    QTest::keyClick(archive, Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] {
        // Looked up again rather than through `archive`, because closing may destroy the dialog.
        // Gone and hidden both count as closed.
        auto* open = road.window().findChild<QWidget*>(u"desktop-assistant-archive-dialog"_s);
        return !open || !open->isVisible();
    })) << "Esc leaves the conversation where it was";

    // The person picker of a new direct chat: its two panes, and its spinner while a search runs.
    DesktopSessionAdapter::of(*road.home()->session()).composeDirectChat();
    PersonPickerPage* picker = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (picker = road.window().findChild<PersonPickerPage*>()) && picker->isVisible(); }))
        << road.describe();
    expectFindable("picker", { { "picker-desktop-group-layout" } });
    auto* search = picker->findChild<QLineEdit*>(u"picker-search-field"_s);
    ASSERT_NE(search, nullptr);
    // With the answers held back, the search cannot finish, so its spinner stays long enough to be
    // checked.
    road.server().setStalled(true);
    typeText(search, u"王"_s);
    // The spinner is given up to 2000 ms of virtual time in steps of 100, in case it does not show
    // at once.
    ASSERT_TRUE(road.advanceUntil([&] {
        auto* spinner = search->findChild<QWidget*>(u"picker-search-loading"_s);
        return spinner && spinner->isVisible();
    }, 2000, 100)) << road.describe();
    expectFindable("picker searching", { { "picker-search-loading" } });
    // Has to be lifted before the cards below, one of which loads its picture from this server.
    road.server().setStalled(false);

    // Cards and panes that the road's fixture does not bring, made in the same window.
    auto* host = new QWidget(&road.window());
    // The layout makes each added widget a child of `host`, which belongs to the window. That
    // places the parts where keyNotFindable() looks, and they are destroyed with the window.
    auto* column = new QVBoxLayout(host);
    auto* picture = new NetworkPreviewImage(u"https://127.0.0.1:9/p.png"_s, 256);
    picture->setMinimumHeight(120);
    column->addWidget(picture);
    // A picture the document service serves: its thumbnail and full image come in.
    const QString servedUrl = road.server().servePicture(test::pngBytes(QSize(80, 60), Qt::darkGreen),
        DocUploadClient::defaultBaseUrls().front().toString());
    auto* served = new NetworkPreviewImage(servedUrl, 64);
    served->setMinimumHeight(120);
    column->addWidget(served);
    // Subtitle, status and footnote are all filled in because the list of keys below asks for a
    // part of each.
    ImSystemNotice notice;
    notice.title = u"面料到货"_s;
    notice.subtitle = u"第二批"_s;
    notice.status = u"已完成"_s;
    notice.footnote = u"来自仓库"_s;
    column->addWidget(new SystemNoticeCard(notice, 0));
    column->addWidget(new ArtifactFileCard(ArtifactDescriptorV1(u"a1"_s, u"报价.xlsx"_s, u"application/octet-stream"_s, 2048,
                                               QString(64, u'a'), ArtifactRenderType::Spreadsheet, { ArtifactCapability::Download }),
        std::nullopt, {}, {}, {}));
    column->addWidget(new ArtifactDownloadOnlyCard(u"报价.xlsx"_s, u"XLSX"_s, u"下载中"_s, ArtifactDownloadOnlyTone::Progress, 0.4, {}));
    // The option is set before the view is built from it. The small table then gives the
    // "markdown-compact-table" part.
    MarkdownLiteInputs cards;
    cards.cardTables = true;
    auto* table = new MarkdownLite(cards);
    table->setText(u"| 名称 |\n|---|\n| 棉布 |"_s);
    table->setFixedWidth(360);
    column->addWidget(table);
    // The 3 gives the item something to show, so that its unread badge is there to be found.
    auto* rail = new DesktopRailItem(DesktopWorkspaceMode::Messages, DesktopNavigationGlyph::Messages, u"消息"_s);
    rail->setState(false, 3, false, false);
    column->addWidget(rail);
    auto* stop = new DesktopSendButton;
    stop->setState(true, false);
    column->addWidget(stop);
    // A sidebar of its own with a single pinned row, which brings the pin zone without changing
    // the rooms of the signed-in person.
    auto* list = new DesktopImSidebar;
    DesktopImSidebarSpec spec;
    ConversationRow pinned;
    pinned.edit().id = u"im:r-pin"_s;
    pinned.edit().title = u"置顶群"_s;
    pinned.edit().pinned = true;
    spec.rows = { pinned };
    list->setSpec(spec);
    list->setFixedHeight(240);
    column->addWidget(list);
    // The two dialogs differ only in the second argument: without a conversation the
    // create-conversation-group parts are expected, with one the add-to-new-group parts.
    column->addWidget(new ConversationGroupDialog(nullptr, std::nullopt));
    column->addWidget(new ConversationGroupDialog(nullptr, u"im:r-pin"_s));
    // A widget added to a window that is already shown stays hidden until show() is called, and
    // raise() puts it above the shell. Without these the visibility checks would fail.
    host->setGeometry(0, 0, 560, road.window().height());
    host->show();
    host->raise();
    test::drainEvents();
    expectFindable("cards", { { "system-notice-rail" }, { "system-notice-status" }, { "system-notice-subtitle" },
        { "system-notice-footnote" }, { "artifact-download-only-status" }, { "artifact-download-only-progress" },
        { "artifact-download-only-action" }, { "artifact-file-status" }, { "create-conversation-group-field" },
        { "create-conversation-group-submit" }, { "add-to-new-group-field" }, { "add-to-new-group-submit" }, { "desktop-assistant-stop-icon" }, { "desktop-workspace-messages-unread-badge" }, { "markdown-compact-table" }, { "image-preview-loading" }, { "desktop-im-pin-zone" } });
    // The parts follow what the view paints.
    ASSERT_TRUE(test::runUntil([&] {
        // repaint() draws at once, so the phase and the thumbnail are read after a fresh paint on
        // each poll.
        served->repaint();
        auto* thumbnail = served->findChild<QWidget*>(u"image-preview-thumbnail"_s);
        return served->phase() == NetworkPreviewPhase::Ready && thumbnail && thumbnail->isVisible();
    }, 60000)) << road.describe();
    expectFindable("served picture", { { "image-preview-thumbnail" }, { "image-preview-full-image" } });
    // A picture's preview and the sticker removal question, over the window.
    QImage pictureImage(64, 48, QImage::Format_RGB32);
    pictureImage.fill(Qt::darkCyan);
    // The folder holds the picture the preview opens and lives to the end of the test, past the
    // checks on the dialogs.
    test::TempDir pictures;
    const QString png = pictures.path() + u"/p.png"_s;
    ASSERT_TRUE(pictureImage.save(png));
    // Started without waiting for an end: the preview stays open, and awaiting it would keep the
    // test from looking at it.
    spawn(showImagePreviewFile(&road.window(), png));
    // The window is passed as a parameter because a coroutine keeps its parameters in its own
    // frame. A capture would live in the temporary lambda, which is gone at the end of this
    // statement while the question is still open.
    spawn([](QWidget* context) -> Task<> {
        auto asking = ConfirmDialog::ask(context, stickerRemovalQuestion());
        co_await std::move(asking);
    }(&road.window()));
    ASSERT_TRUE(test::runUntil([&] { return road.window().findChild<QWidget*>(u"image-preview-toolbar"_s) != nullptr; }));
    test::drainEvents();
    expectFindable("dialogs", { { "image-preview-toolbar-surface" }, { "sticker-confirm-remove" } });

    // The pet beside agent replies stays out of the tree.
    EXPECT_TRUE(road.window().findChildren<StarfishCharacter*>().isEmpty()
        || isHiddenFromAccessibility(road.window().findChildren<StarfishCharacter*>().front()));
}

/// Signs in and opens the group room with its live channel up.
void signInAndOpenTheFabricRoom(Road& road)
{
    // For tests that break something in the room. Fatal failures end this helper alone, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-fabric"_s));
    // A loaded history does not mean a live channel. The channel must be up so that the fault set
    // next meets a send over it.
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->connected(); }, 60000)) << road.describe();
}


// The user must end with one row and at most one stored copy, whichever side of the storing the
// socket breaks on. A row may end as failed only if the server does not have the message, because
// its retry would otherwise make a second one.
TEST(RoadTest, ARoomSocketDroppedMidSendSendsTheMessageOnceAndNeverLosesItSilently)
{
    // In both cases the client sees the socket go before its message is confirmed. They differ in
    // whether the server holds the message, which the client cannot tell at that moment.
    const struct {
        test::StandInServer::SendFault fault;
        const char* name;
    } cases[] = {
        { test::StandInServer::SendFault::DropAfterStore, "after_store" },
        { test::StandInServer::SendFault::DropBeforeStore, "before_store" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client and server for each fault, so stored copies and rows of the first case are
        // not counted in the second.
        Road road;
        ASSERT_NO_FATAL_FAILURE(signInAndOpenTheFabricRoom(road));
        RoomChatController* room = roomController(road);
        const QString text = u"样衣今天寄出"_s;

        road.server().failNextSend(c.fault);
        RoomComposerHost* host = composer(road);
        typeText(host->composer()->editor(), text);
        QTest::keyClick(host->composer()->editor(), Qt::Key_Return);
        ASSERT_TRUE(test::runUntil([&] { return !myRowsWith(road, text).isEmpty(); }));
        // The drop must be seen before the reconnection is waited for; otherwise the old
        // connection, still marked as up, would satisfy that wait at once.
        ASSERT_TRUE(test::runUntil([&] { return !room->connected(); })) << "the socket dropped";
        road.shot(u"drop_%1_sending"_s.arg(QLatin1String(c.name)));

        // The channel comes back; the message settles once, or shows as failed with its retry.
        ASSERT_TRUE(road.advanceUntil([&] { return room->connected(); }, 60000, 1000)) << road.describe();
        // A pending row does not count, nor does a sent one without its sequence. Two rows are
        // refused as well, since the message would then show twice.
        const auto settledOrFailed = [&] {
            const auto rows = myRowsWith(road, text);
            return rows.size() == 1
                && ((rows[0].state == RoomRowState::Sent && rows[0].seq) || rows[0].state == RoomRowState::Failed);
        };
        // The budget is the echo time-out plus one more step of 10000 ms, so a row that nothing
        // confirms has had time to turn into a failed one.
        ASSERT_TRUE(road.advanceUntil(settledOrFailed, RoomChatController::kEchoTimeoutMs + 10000, 10000))
            << road.describe();
        EXPECT_LE(storedCopies(road, u"r-fabric"_s, text), 1) << "never twice";
        // Here the server has the message, so failing is not an accepted outcome: the returning
        // channel must bring it back to the same row.
        if (c.fault == test::StandInServer::SendFault::DropAfterStore) {
            EXPECT_EQ(myRowsWith(road, text)[0].state, RoomRowState::Sent) << "the stored message comes back and settles";
            EXPECT_EQ(storedCopies(road, u"r-fabric"_s, text), 1);
        }
        // Reached only when the message was not stored. Such a row may also have been settled by
        // then, in which case there is no retry to press.
        if (myRowsWith(road, text)[0].state == RoomRowState::Failed) {
            EXPECT_EQ(storedCopies(road, u"r-fabric"_s, text), 0) << "shown as failed only when it was not stored";
            road.shot(u"drop_%1_failed"_s.arg(QLatin1String(c.name)));
            // The pending id names the retry button, so it is read while the row is still in its
            // failed state.
            const QString id = *myRowsWith(road, text)[0].pendingId;
            QAbstractButton* retry = nullptr;
            ASSERT_TRUE(test::runUntil([&] {
                retry = roomPage(road)->findChild<QAbstractButton*>(roomRetryKey(id));
                return retry && retry->isVisible();
            })) << "the failed message offers its retry";
            EXPECT_EQ(retry->text(), u"重发"_s);
            QTest::mouseClick(retry, Qt::LeftButton);
            // One row after the retry shows that it reused the failed row and did not add another
            // beside it.
            ASSERT_TRUE(test::runUntil([&] {
                const auto rows = myRowsWith(road, text);
                return rows.size() == 1 && rows[0].state == RoomRowState::Sent && rows[0].seq;
            }, 60000)) << road.describe();
            EXPECT_EQ(storedCopies(road, u"r-fabric"_s, text), 1);
        }
        road.shot(u"drop_%1_settled"_s.arg(QLatin1String(c.name)));
        road.expectNoSecretInTheLogs();
    }
}

// Kept failures have to survive a restart but not a sign-out, so one message is followed through
// the first and a second one through the other.
TEST(RoadTest, AFailedSendIsShownAgainAfterARestartAndItsRetryDeliversItOnce)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(signInAndOpenTheFabricRoom(road));
    const QString text = u"色卡周五前寄到"_s;

    // The server takes the send and never stores it: the row fails with its retry.
    road.server().failNextSend(test::StandInServer::SendFault::DropBeforeStore);
    RoomComposerHost* host = composer(road);
    typeText(host->composer()->editor(), text);
    QTest::keyClick(host->composer()->editor(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !myRowsWith(road, text).isEmpty(); }));
    ASSERT_TRUE(road.advanceUntil(
        [&] {
            const auto rows = myRowsWith(road, text);
            return rows.size() == 1 && rows[0].state == RoomRowState::Failed;
        },
        RoomChatController::kEchoTimeoutMs + 10000, 10000))
        << road.describe();
    EXPECT_EQ(storedCopies(road, u"r-fabric"_s, text), 0);
    // Kept across the restart: finding the retry under this same id afterwards shows that the row
    // was restored and not made anew.
    const QString id = *myRowsWith(road, text)[0].pendingId;

    // The client ends and starts again: the room shows the failed row with its retry.
    ASSERT_NO_FATAL_FAILURE(road.restart());
    ASSERT_NO_FATAL_FAILURE(road.waitForShell());
    // The widgets from before the restart are not used again; the room, its controller and its
    // composer are looked up anew from here on.
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-fabric"_s));
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->connected(); }, 60000))
        << road.describe();
    QAbstractButton* retry = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        retry = roomPage(road)->findChild<QAbstractButton*>(roomRetryKey(id));
        return retry && retry->isVisible();
    })) << road.describe();
    EXPECT_EQ(retry->text(), u"重发"_s);
    // The size is asserted before the first row is read, and it also shows that the restored
    // message is listed once.
    ASSERT_EQ(myRowsWith(road, text).size(), 1);
    EXPECT_EQ(myRowsWith(road, text)[0].state, RoomRowState::Failed);
    road.shot(u"restart_failed_send"_s);

    // Pressed, it is delivered once.
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil(
        [&] {
            const auto rows = myRowsWith(road, text);
            return rows.size() == 1 && rows[0].state == RoomRowState::Sent && rows[0].seq;
        },
        60000))
        << road.describe();
    // The first attempt was never stored, so one copy here comes from the retry alone.
    EXPECT_EQ(storedCopies(road, u"r-fabric"_s, text), 1);
    road.shot(u"restart_failed_send_delivered"_s);

    // Another one fails and stays kept; signing out removes it with the rest of the person.
    const QString later = u"报价单明天发"_s;
    // The first message has been delivered, so a new failure is needed to leave something kept for
    // the sign-out to remove.
    road.server().failNextSend(test::StandInServer::SendFault::DropBeforeStore);
    typeText(composer(road)->composer()->editor(), later);
    QTest::keyClick(composer(road)->composer()->editor(), Qt::Key_Return);
    ASSERT_TRUE(road.advanceUntil([&] {
        const auto rows = myRowsWith(road, later);
        return rows.size() == 1 && rows[0].state == RoomRowState::Failed;
    }, RoomChatController::kEchoTimeoutMs + 10000, 10000)) << road.describe();
    const auto keptFiles = [] {
        // Counts the files of that name at any depth under the documents folder, so the test need
        // not know which folder belongs to the person.
        int n = 0;
        for (QDirIterator it(PlatformPaths::documentsDir(), { u"im_failed_sends.json"_s }, QDir::Files,
                 QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            ++n;
        return n;
    };
    // Polled because the file may be written after the row has turned to failed. Seeing it here
    // gives the check for none after the sign-out its meaning.
    ASSERT_TRUE(test::runUntil([&] { return keptFiles() == 1; }));
    ASSERT_NO_FATAL_FAILURE(road.signOut());
    ASSERT_TRUE(test::runUntil([&] { return keptFiles() == 0; })) << "nothing of the person is left";
    road.expectNoSecretInTheLogs();
}

// The same stall is used twice, first on the room's send and then on the assistant's question. It
// is lifted in between so that the held message can arrive late.
TEST(RoadTest, StalledServersEndInTheFailureTextsAndNothingIsSentTwice)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(signInAndOpenTheFabricRoom(road));
    const QString text = u"面料小样明天到"_s;

    // The room socket takes the send and never answers: the echo fails after its time-out and
    // offers its retry.
    road.server().setStalled(true);
    RoomComposerHost* host = composer(road);
    typeText(host->composer()->editor(), text);
    QTest::keyClick(host->composer()->editor(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !myRowsWith(road, text).isEmpty(); }));
    // Nothing can answer while the server is stalled, so the row is certain to be pending until
    // the clock is moved.
    EXPECT_EQ(myRowsWith(road, text)[0].state, RoomRowState::Pending);
    ASSERT_TRUE(road.advanceUntil([&] {
        const auto rows = myRowsWith(road, text);
        return rows.size() == 1 && rows[0].state == RoomRowState::Failed;
    }, RoomChatController::kEchoTimeoutMs + 10000, 10000)) << road.describe();
    const QString id = *myRowsWith(road, text)[0].pendingId;
    ASSERT_TRUE(test::runUntil([&] {
        auto* retry = roomPage(road)->findChild<QAbstractButton*>(roomRetryKey(id));
        return retry && retry->isVisible() && retry->text() == u"重发"_s;
    }));
    // The held send is not stored yet, so the single copy that appears after the stall comes from
    // that same send and not from a retry, which nobody presses.
    EXPECT_EQ(storedCopies(road, u"r-fabric"_s, text), 0);
    road.shot(u"stall_send_failed"_s);

    // The stall ends: the held send is answered and stored once; the failed row takes the
    // stored message instead of sending it again.
    road.server().setStalled(false);
    ASSERT_TRUE(test::runUntil([&] { return storedCopies(road, u"r-fabric"_s, text) == 1; })) << road.describe();
    // Matching the late message to the failed row may take further virtual time, so the clock goes
    // on in steps. The size of 1 shows that the row changed its state and was not joined by a
    // second.
    ASSERT_TRUE(road.advanceUntil([&] {
        const auto rows = myRowsWith(road, text);
        return rows.size() == 1 && rows[0].state == RoomRowState::Sent && rows[0].seq;
    }, 60000, 1000)) << road.describe();
    // Counted again after the clock has moved, since a resend started meanwhile would show as a
    // second copy.
    EXPECT_EQ(storedCopies(road, u"r-fabric"_s, text), 1);

    // The Beacon hub answers no command: the question ends in the time-out text.
    auto* assistantItem = road.shell()->findChild<QAbstractButton*>(u"desktop-workspace-assistant-segment"_s);
    ASSERT_NE(assistantItem, nullptr);
    QTest::mouseClick(assistantItem, Qt::LeftButton);
    auto* panel = dynamic_cast<DesktopAssistantPanel*>(road.shell()->inputs().assistant);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return panel->composer() && panel->composer()->isVisible(); }));
    AssistantController* assistant = panel->inputs().controller;
    // The panel is opened before the stall begins, so that the question is what meets it and not
    // the opening.
    road.server().setStalled(true);
    typeText(panel->composer()->field(), u"今天的到货汇总"_s);
    QTest::keyClick(panel->composer()->field(), Qt::Key_Return);
    // Looks for an assistant message in the given state, so the one helper serves both the pending
    // stage and the failed one.
    const auto answerIs = [&](AssistantMessageStatus status) {
        for (const AssistantMessage& m : assistant->currentAssistantMessages())
            if (m.role == AssistantMessageRole::Assistant && m.status == status)
                return true;
        return false;
    };
    // The pending answer must be there before time moves; otherwise the clock could pass the
    // time-out before the question had started to wait.
    ASSERT_TRUE(test::runUntil([&] { return answerIs(AssistantMessageStatus::Pending); })) << road.describe();
    // Allows the reply time-out and 30000 ms beyond it, three steps of 10000.
    ASSERT_TRUE(road.advanceUntil([&] { return answerIs(AssistantMessageStatus::Failed); },
        HubBeaconAssistantService::kReplyTimeoutMs + 30000, 10000)) << road.describe();
    for (const AssistantMessage& m : assistant->currentAssistantMessages()) {
        if (m.role == AssistantMessageRole::Assistant && m.status == AssistantMessageStatus::Failed) {
            EXPECT_EQ(m.markdown, u"回答超时，请重试"_s);
        }
    }
    // Read before the stall is lifted, because the held question could be answered after that.
    EXPECT_EQ(road.server().assistantTurns(), 0);
    road.shot(u"stall_assistant_timed_out"_s);
    road.server().setStalled(false);
    road.expectNoSecretInTheLogs();
}

/// Every text the window shows that says the messages failed or are not connected.
QStringList messageFailureTextsShown(Road& road)
{
    // The phrases are matched as parts of a widget's text, so a label that wraps one in a longer
    // sentence is found too.
    static const QStringList failures { u"消息连接已断开，请重新连接。"_s, u"消息暂未连接"_s, u"消息加载失败"_s,
        u"重新连接"_s, u"退出并重新登录"_s };
    QStringList shown;
    for (QWidget* w : road.window().findChildren<QWidget*>()) {
        // Panes that are built but hidden carry these texts as well; counting them would report a
        // failure the user does not see.
        if (!w->isVisible())
            continue;
        // Labels and buttons are read; for other widgets the text stays empty and is passed over.
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        // A text is added once for each phrase it contains: 消息连接已断开，请重新连接。 also contains 重新连接 and
        // so appears twice. The callers compare with an empty list, where this makes no
        // difference.
        for (const QString& f : failures)
            if (!text.isEmpty() && text.contains(f))
                shown << text;
    }
    return shown;
}

// The first list request is held by the server, which stretches the loading stage so that it can
// be looked at. The texts are checked while it loads, then the list fails and has to recover.
TEST(RoadTest, WhileTheFirstRoomListLoadsTheShellSaysSoAndAFailureOnlyOnceItFailed)
{
    Road road;
    const QString list = u"/im/room.list.v2"_s;
    // The route is in place before the client starts, so the very first list request meets it. The
    // held reply is a 503 that goes out at release().
    road.server().http().route("GET", list, test::FakeHttpReply::json(503, "{}").held());
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    ASSERT_NO_FATAL_FAILURE(road.requestCode());
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    // Waits for the shell alone, since no room can be listed while the answer is held.
    ASSERT_TRUE(test::runUntil([&] { return road.shell() != nullptr; }, 60000)) << road.describe();
    DesktopAssistantShell* shell = road.shell();

    // From the shell's first build to the held list: loading, never a failure.
    QStringList seen;
    // The texts are collected on each poll before the condition is checked, so a failure message
    // that shows for a moment between the shell's first build and the request is caught too.
    ASSERT_TRUE(test::runUntil([&] {
        seen << messageFailureTextsShown(road);
        return road.server().http().waiting() == 1;
    }, 60000)) << road.describe();
    EXPECT_EQ(seen, QStringList {});
    ASSERT_TRUE(test::runUntil([&] {
        auto* loading = shell->findChild<QWidget*>(u"desktop-im-loading"_s);
        return loading && loading->isVisible();
    })) << road.describe();
    EXPECT_EQ(messageFailureTextsShown(road), QStringList {});
    EXPECT_TRUE(shell->findChild<QWidget*>(u"desktop-messages-empty-pane"_s)->isVisible());
    road.shot(u"first_room_list_loading"_s);

    // The list fails: now, and only now, the sidebar may say so, with its retry; a failed list
    // is never a broken connection.
    road.server().http().unroute("GET", list);
    // The 503 route is taken away before the held answer is let go, so a request made right after
    // the failure already gets the ordinary list.
    road.server().http().release();
    QWidget* error = shell->findChild<QWidget*>(u"desktop-im-error"_s);
    // Both outcomes are accepted because the client may fetch the list again by itself before the
    // error is seen. The rows are then there and no retry is needed.
    ASSERT_TRUE(test::runUntil([&] { return error->isVisible() || shell->imSidebar()->shownRows().size() == 3; }, 60000))
        << road.describe();
    // The list's failure belongs in the sidebar; neither pane that speaks of the connection may
    // show for it.
    EXPECT_FALSE(shell->findChild<QWidget*>(u"desktop-messages-unavailable-pane"_s)->isVisible());
    EXPECT_FALSE(shell->findChild<QWidget*>(u"desktop-messages-restoring-pane"_s)->isVisible());
    if (error->isVisible()) {
        road.shot(u"first_room_list_failed"_s);
        QTest::mouseClick(shell->findChild<QAbstractButton*>(u"desktop-im-retry"_s), Qt::LeftButton);
    }
    ASSERT_TRUE(test::runUntil([&] { return shell->imSidebar()->shownRows().size() == 3; }, 60000)) << road.describe();
    EXPECT_EQ(messageFailureTextsShown(road), QStringList {});
}

// Two things must hold together: the sign-in screen is at no time shown, and the server is asked
// about the stored session before it is used.
TEST(RoadTest, TheNextStartSignsTheStoredSessionInAgainWithoutTheSignInScreen)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    ASSERT_NO_FATAL_FAILURE(road.requestCode());
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_NO_FATAL_FAILURE(road.waitForSignedIn());

    const auto identityCalls = [&] {
        // The path alone does not tell this call from others, so the body is searched for the
        // call's name too.
        int n = 0;
        for (const auto& request : road.server().http().requests())
            n += request.path == u"/vantor/api.do"_s && request.body.contains("obn-vantor-auth-me");
        return n;
    };
    // The first sign-in may have made such calls already, so the count is taken before the restart
    // and compared afterwards.
    const int callsBefore = identityCalls();
    ASSERT_NO_FATAL_FAILURE(road.restart());
    // Reads the screen as it is now, since the connection below reports later changes only.
    // Together they cover a sign-in screen that shows briefly and goes away again.
    bool signInShown = road.view()->shownScreen() == HomeScreen::SignIn;
    QObject::connect(road.home(), &ChangeNotifier::changed, road.home(),
        [&] { signInShown = signInShown || road.home()->screen() == HomeScreen::SignIn; });
    ASSERT_NO_FATAL_FAILURE(road.waitForSignedIn());
    EXPECT_FALSE(signInShown);
    EXPECT_GT(identityCalls(), callsBefore) << "the stored session was checked before it was applied";
    road.shot(u"restart_signed_in"_s);
    road.expectNoSecretInTheLogs();
}

TEST(RoadTest, AStalledSignInEndsInTheNetworkTextAndTheNextTrySignsIn)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    ASSERT_NO_FATAL_FAILURE(road.requestCode());

    // Set after the code has been requested, so the answer held back is the one to the sign-in.
    road.server().setStalled(true);
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    // The request must have reached the server before the clock moves; only then does the time-out
    // end an answer that is really outstanding.
    ASSERT_TRUE(test::runUntil([&] { return road.server().stalledAnswers() == 1; }));
    LoginPage* page = road.loginPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->model()->isLoggingIn());
    EXPECT_TRUE(page->loginSpinner()->isVisible());
    road.shot(u"stall_signing_in"_s);

    road.clock().advance(AuthApi::kTimeoutMs);
    // Advancing the clock makes the time-out due, but the page takes it in through the event loop,
    // hence a wait and not a direct check.
    ASSERT_TRUE(test::runUntil([&] { return !page->model()->isLoggingIn(); }));
    EXPECT_EQ(page->errorLabel()->text(), kNetworkFailure);
    EXPECT_TRUE(page->errorLabel()->isVisible());
    // The pointer is compared, so a sign-in page built anew would not pass: the form the user
    // filled in must be the one still there.
    EXPECT_EQ(road.loginPage(), page) << "still the sign-in screen";
    road.shot(u"stall_timed_out"_s);

    // The stall ends; the answer held back comes too late to count, the next try signs in.
    road.server().setStalled(false);
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn(/*withEnter=*/true));
    ASSERT_NO_FATAL_FAILURE(road.waitForSignedIn());
    road.expectNoSecretInTheLogs();
}

// Each of the two requests loses its answer once. After either loss the user must be able to press
// again without filling in the form anew.
TEST(RoadTest, ADroppedAnswerOfTheCodeRequestOrOfTheSignInShowsTheNetworkTextAndTheNextTryWorks)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    LoginPage* page = road.loginPage();
    ASSERT_NE(page, nullptr);

    road.server().dropNextAnswer(u"/auth/send-captcha"_s);
    // The number, the consent and the button are worked one by one here, because this request is
    // meant to fail and the page is examined right after it.
    QTest::keyClicks(page->accountField(), road.mobile());
    QTest::mouseClick(page->consentBox(), Qt::LeftButton, {}, page->consentBox()->rect().center());
    QTest::mouseClick(page->sendCaptchaButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return page->model()->errorText().has_value(); }));
    EXPECT_EQ(page->errorLabel()->text(), kNetworkFailure);
    // A countdown would keep the user from asking again, so it must not start for a code that was
    // not confirmed. The button's text must be back to its first form for the same reason.
    EXPECT_EQ(page->model()->countdown(), 0) << "no code went out, so no countdown";
    EXPECT_EQ(page->sendCaptchaButton()->text(), u"发送验证码"_s);
    road.shot(u"drop_code_request"_s);

    // The number and the consent are not entered again: the failure must have left both in place.
    QTest::mouseClick(page->sendCaptchaButton(), Qt::LeftButton);
    // The countdown starting is the sign that the second request went through.
    ASSERT_TRUE(test::runUntil([&] { return page->model()->countdown() > 0; }));
    EXPECT_FALSE(page->errorLabel()->isVisible());

    // The sign-in's answer breaks off: nobody is signed in, the page says so and keeps the form.
    road.server().dropNextAnswer(u"/auth/login"_s);
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_TRUE(test::runUntil([&] { return page->model()->errorText().has_value(); }));
    EXPECT_EQ(page->errorLabel()->text(), kNetworkFailure);
    EXPECT_EQ(road.loginPage(), page);
    // Checked on the identity itself and not just on the screen, so a half-finished sign-in behind
    // the page would be noticed.
    EXPECT_FALSE(road.home()->identity()->me());
    EXPECT_EQ(page->model()->secretText(), QString::fromLatin1(test::StandInServer::kSignInCode));

    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_NO_FATAL_FAILURE(road.waitForSignedIn());
    road.expectNoSecretInTheLogs();
}

// "软件更新" from the account menu shows the release the update feed announces; the engine
// fetched its installer from the feed's address and found it as announced.
TEST(UpdateRoadTest, SoftwareUpdateShowsTheFeedsRelease)
{
    Road road;
    // Chosen before signInToShell() starts the client, so the update engine is in place from the
    // start.
    road.useUpdateEngine();
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    ASSERT_NO_FATAL_FAILURE(test::pressAccountMenuEntry(road, u"软件更新"_s));
    QLabel* title = nullptr;
    QLabel* version = nullptr;
    // The dialog is built after the click, so its labels are looked up on each poll and kept once
    // the title is visible.
    ASSERT_TRUE(test::runUntil([&] {
        title = road.window().findChild<QLabel*>(u"software-update-status-title"_s);
        version = road.window().findChild<QLabel*>(u"software-update-version"_s);
        return title && title->isVisible() && version;
    }));
    EXPECT_EQ(version->text(), u"2.4.0"_s) << "the installed version";
    // Not yet checked: the dialog's own button asks the feed.
    if (auto* primary = road.window().findChild<QAbstractButton*>(u"software-update-primary"_s);
        primary && primary->text() == u"检查更新"_s)
        QTest::mouseClick(primary, Qt::LeftButton);
    const QString release = QString::fromLatin1(test::StandInServer::kUpdateVersion);
    // The title is matched on the version alone, so this holds while the release is being fetched
    // as well as when it is ready.
    ASSERT_TRUE(test::runUntil([&] { return title->text().contains(release); }))
        << title->text().toStdString() << " / "
        << road.window().findChild<QLabel*>(u"software-update-status-detail"_s)->text().toStdString();
    road.shot(u"software_update"_s);
}

// The feed's release is fetched and checked up to ready; "重启并更新" hands the kept installer to
// the runner, whose refusal leaves the app running with the reason and a retry, and the retry
// the runner takes starts the install once.
TEST(UpdateRoadTest, AReadyUpdateIsRefusedByTheRunnerThenRetried)
{
    const QString channel = u"com.orbel.pelican/update"_s;
    Road road;
    road.useUpdateEngine();
    // Sets the runner's reply before anything can ask for it, so the first install request is
    // refused.
    road.channels().answer(channel, u"installUpdate"_s, CodecValue(u"launchFailed"_s));
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    ASSERT_NO_FATAL_FAILURE(test::pressAccountMenuEntry(road, u"软件更新"_s));
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
    QAbstractButton* primary = nullptr;
    // The three widgets are kept and read through the refusal and the retry, so the dialog has to
    // update them in place.
    ASSERT_TRUE(test::runUntil([&] {
        title = road.window().findChild<QLabel*>(u"software-update-status-title"_s);
        detail = road.window().findChild<QLabel*>(u"software-update-status-detail"_s);
        primary = road.window().findChild<QAbstractButton*>(u"software-update-primary"_s);
        return title && title->isVisible() && detail && primary;
    }));
    // The same button checks, restarts and retries, so its text is read before it is pressed. If
    // the check has already run there is nothing to press here.
    if (primary->text() == u"检查更新"_s)
        QTest::mouseClick(primary, Qt::LeftButton);
    const QString release = QString::fromLatin1(test::StandInServer::kUpdateVersion);
    // The beginning and the end of the title are matched: the version with build 60, then the
    // words for ready. What stands between them is left open.
    ASSERT_TRUE(test::runUntil([&] {
        return title->text().startsWith(release + u"（构建 60）"_s)
            && title->text().endsWith(u" 已准备好安装"_s);
    })) << title->text().toStdString()
        << " / " << detail->text().toStdString();
    // The installer has been fetched once before the user is asked; the same count at the end
    // shows that the retry did not fetch it again.
    EXPECT_EQ(road.server().installerDownloads(), 1);
    ASSERT_TRUE(primary->isVisible() && primary->isEnabled());
    EXPECT_EQ(primary->text(), u"重启并更新"_s);
    EXPECT_EQ(road.channels().callCount(channel, u"installUpdate"_s), 0)
        << "nothing installs unasked";
    road.shot(u"software_update_ready"_s);

    QTest::mouseClick(primary, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return title->text() == u"尚未启动安装"_s; }))
        << title->text().toStdString();
    EXPECT_EQ(
        detail->text(), u"无法启动更新安装，应用尚未退出。请重试；若仍失败，请联系管理员。"_s);
    EXPECT_EQ(primary->text(), u"重试重启更新"_s);
    EXPECT_TRUE(primary->isEnabled());
    const auto calls = road.channels().calls(channel, u"installUpdate"_s);
    ASSERT_EQ(calls.size(), 1) << "one press, one install request";
    // The path is taken from the recorded call, so the file examined below is the very one handed
    // to the runner.
    const CodecValue* given = calls.first().args.toMap().find(CodecValue(u"path"_s));
    ASSERT_NE(given, nullptr);
    const QString path = given->toString();
    EXPECT_TRUE(path.endsWith(u"pelican-setup-60.exe"_s)) << path.toStdString();
    // The path may come with the platform's own separators and is turned into Qt's form before
    // opening.
    QFile kept(QDir::fromNativeSeparators(path));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << path.toStdString();
    EXPECT_EQ(kept.readAll(), test::StandInServer::installerBytes())
        << "the feed's installer, whole";
    EXPECT_FALSE(calls.first().args.toMap().contains(CodecValue(u"automatic"_s)));
    road.shot(u"software_update_refused"_s);

    // From here the runner accepts, so the second press differs from the first in the answer
    // alone.
    road.channels().answer(channel, u"installUpdate"_s, CodecValue(u"accepted"_s));
    QTest::mouseClick(primary, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return title->text() == u"正在启动更新安装"_s; }))
        << title->text().toStdString();
    EXPECT_FALSE(primary->isEnabled()) << "a started install is not started again";
    // Pressed once more while disabled. The count stays at 2, the refused request and the accepted
    // one, so this press started nothing.
    QTest::mouseClick(primary, Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(road.channels().callCount(channel, u"installUpdate"_s), 2);
    EXPECT_EQ(road.server().installerDownloads(), 1) << "the retry installs the kept file";
}

} // namespace
} // namespace pelican
