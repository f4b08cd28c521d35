// Answers that come late on the main road, and what a person copies: a report card and the
// reports mode follow the Beacon hub's late capabilities, the meeting page keeps its open list
// and scroll over its polls, a start with the identity service away says why and offers a retry,
// an ended room keeps naming its people, the room list keeps its rows under a failed refresh, and
// Select All in a long assistant conversation copies all of it.

#include "core/json.h"
#include "core/json_read.h"
#include "road_harness.h"
#include "support/fake_http_server.h"
#include "stand_in/stand_in_reports.h"
#include "stand_in/stand_in_workbench.h"
#include "state/identity/identity_coordinator.h"
#include "state/im/conversation_rows.h"
#include "state/room/room_chat_controller.h"
#include "scribe/scribe_runtime.h"
#include "ui/assistant/assistant_conversation_view.h"
#include "ui/desktop/desktop_assistant_composer.h"
#include "ui/desktop/desktop_assistant_panel.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/desktop/desktop_messages_pane.h"
#include "ui/desktop/desktop_navigation_rail.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/lists/virtual_widget_list.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/markdown/markdown_lite.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/message/room_report_card.h"
#include "ui/room/page/room_page.h"
#include "ui/scribe/detail/scribe_detail_page.h"
#include "ui/scribe/list/scribe_page.h"
#include "ui/workbench/sdui_page.h"
#include "ui/workbench/widgets/sdui_widget_kit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::Road;
using test::StandInServer;

// The longest that runUntil waits for a condition in these tests. The waits return a bool, so one
// that runs out fails its ASSERT or EXPECT and usually prints road.describe().
constexpr int kGuardMs = 60000;

/// Clicks `button` when it is shown and enabled, as a person can.
void press(QAbstractButton* button)
{
    // Fatal checks leave only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test as well. The null check comes first because the next line reads the button.
    ASSERT_NE(button, nullptr);
    // QTest sends the click straight to the widget it is given, so without this check a hidden
    // button would take it too and the test would pass where a person had nothing to click.
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// Null covers three cases alike: no room page, no card for this share, or a card that is hidden.
// That lets the tests poll it with runUntil and also use it to say that no card shows yet.
RoomReportCard* shownCard(Road& road, const QString& shareId)
{
    RoomPage* page = test::roomPage(road);
    auto* card = page ? page->findChild<RoomReportCard*>(roomReportCardKey(shareId)) : nullptr;
    return card && card->isVisible() ? card : nullptr;
}

TEST(LateAnswersRoadTest, AReportCardBuiltBeforeTheHubAnsweredOpensOnceTheWorkspaceIsKnown)
{
    Road road;
    // A slow hub at sign-in: the report service's capabilities wait with every other command.
    road.server().setFault(u"beacon"_s, StandInServer::Fault::Stall);
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    // Shared before the room is opened, so the room builds this message's card while the hub still
    // holds its answers.
    const QString shareId = road.server().reports().shareInto(u"r-fabric"_s);
    ASSERT_FALSE(shareId.isEmpty());
    ASSERT_NO_FATAL_FAILURE(test::openRoom(road, u"r-fabric"_s));

    RoomReportDegradedCard* degraded = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        // Looked up again on each pass, since the room may not have built the card yet. The room
        // page itself is there because openRoom has succeeded.
        degraded = test::roomPage(road)->findChild<RoomReportDegradedCard*>();
        return degraded && degraded->isVisible();
    }, kGuardMs)) << road.describe();
    // The two cards exclude each other: while the degraded one shows, the real one must not, and
    // after the hub's answer the degraded one must be gone from the page.
    EXPECT_EQ(shownCard(road, shareId), nullptr);
    road.shot(u"late_01_degraded_card"_s);

    // The hub answers: the card the room already built becomes the one that opens.
    road.server().setFault(u"beacon"_s, StandInServer::Fault::None);
    RoomReportCard* card = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (card = shownCard(road, shareId)) != nullptr; }, kGuardMs))
        << road.describe();
    // A lower bound: what matters is that the capabilities were asked for at all, not how many
    // times.
    EXPECT_GE(road.server().reports().calls(u"report.capabilities"_s), 1);
    EXPECT_NE(card->findChild<QAbstractButton*>(u"room-report-open"_s), nullptr);
    EXPECT_EQ(test::roomPage(road)->findChild<RoomReportDegradedCard*>(), nullptr);
    road.shot(u"late_02_card"_s);
}

TEST(LateAnswersRoadTest, AiReportsOpensOnTheFirstClickWhenTheCapabilitiesCameLate)
{
    Road road;
    road.server().setFault(u"beacon"_s, StandInServer::Fault::Stall);
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    DesktopAssistantPanel* panel = nullptr;
    ASSERT_NO_FATAL_FAILURE(test::openAssistant(road, panel));
    DesktopAssistantShell* shell = road.shell();
    // The button is already a child of the shell before the capabilities arrive and only its
    // visibility changes, so this one pointer serves the hidden check, the wait and the click.
    auto* reports = shell->findChild<QAbstractButton*>(u"desktop-workspace-mode-reports"_s);
    ASSERT_NE(reports, nullptr);
    EXPECT_FALSE(reports->isVisible()) << "no reports before the service said so";

    road.server().setFault(u"beacon"_s, StandInServer::Fault::None);
    ASSERT_TRUE(test::runUntil([&] { return reports->isVisible(); }, kGuardMs)) << road.describe();
    ASSERT_NO_FATAL_FAILURE(press(reports));
    // Read straight after a single press with no wait between, so the mode has to change within
    // the click itself.
    EXPECT_EQ(shell->frame().mode(), DesktopWorkspaceMode::Reports) << "the first click opens the reports";
    road.shot(u"late_03_reports"_s);
}

/// The meeting pages find their environment by the gateway's host.
class StandInScribeEnvironment {
public:
    StandInScribeEnvironment()
    {
        ScribeRuntimeConfig config;
        config.hosts.testGatewayHost = u"127.0.0.1"_s;
        ScribeRuntime::configure(std::move(config));
    }
    // Runs after the test body, whether it passed or stopped early. There may be no runtime by
    // then, which is why current() is checked before closing.
    ~StandInScribeEnvironment()
    {
        if (const auto runtime = ScribeRuntime::current()) {
            const SharedFuture<> closed = runtime->close();
            // Closing is asynchronous, so events are run until its future finishes. The result is
            // not checked: the configuration is reset afterwards either way, so a later test does
            // not inherit this host.
            test::runUntil([&] { return closed.isFinished(); });
        }
        ScribeRuntime::configure({});
    }
};

/// The shown text view of the workbench home that reads `text`.
QWidget* homeText(Road& road, const QString& text)
{
    // Gives null until the workbench page and the SduiPage inside it exist, so a test can poll it
    // while the home loads. The shell itself must already be up.
    QWidget* holder = road.shell()->inputs().workbenchPage;
    SduiPage* page = holder ? holder->findChild<SduiPage*>() : nullptr;
    if (!page)
        return nullptr;
    for (auto* label : page->findChildren<SduiTextView*>()) {
        if (label->text() == text && label->isVisible())
            return label;
    }
    return nullptr;
}

/// The shown label of `in` that reads `text`.
QLabel* shownLabel(QWidget* in, const QString& text)
{
    // The text must match in full. Qt counts a label as visible even when it is scrolled out of
    // the viewport, so this finds entries far down an open list.
    for (QLabel* label : in->findChildren<QLabel*>()) {
        if (label->text() == text && label->isVisible())
            return label;
    }
    return nullptr;
}

// Counts the requests so far whose body holds both words; each match adds 1, as a true bool does
// in a sum. The number means little alone: the test takes it before a wait and looks for it to
// rise.
int meetingDetailCalls(Road& road)
{
    int count = 0;
    for (const auto& request : road.server().http().requests())
        count += request.body.contains("meetingNoteApp") && request.body.contains("detail");
    return count;
}

TEST(LateAnswersRoadTest, AMeetingBeingTranscribedKeepsItsOpenPeopleAndScrollOverItsPolls)
{
    // Declared before the Road so that it is destroyed after it: the client goes first, then the
    // scribe runtime is closed and its configuration reset.
    StandInScribeEnvironment scribe;
    Road road;
    Json participants = Json::array();
    // The names are numbered so that the last entry, 参会人40, can be looked for by its text, and
    // forty of them make the open list long enough to scroll.
    for (int i = 1; i <= 40; ++i)
        participants.push_back(Json { { "name", json::toStd(u"参会人%1"_s.arg(i)) }, { "depName", "面料部" } });
    // Booked for the person who is about to sign in. The id returned names the card in the list:
    // an id of 7 would be looked up as "scribe-card-7".
    const qint64 meetingId
        = road.server().bookTranscribingMeeting(road.server().signInPerson().staffId, u"样衣复盘会"_s, participants);
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    DesktopAssistantShell* shell = road.shell();
    ASSERT_TRUE(test::runUntil([&] { return shell->inputs().workbenchPage != nullptr; }, kGuardMs)) << road.describe();
    QTest::mouseClick(shell->rail()->item(DesktopWorkspaceMode::Workbench), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return homeText(road, u"奥贝笔录"_s) != nullptr; }, kGuardMs)) << road.describe();
    Navigator* navigator = Navigator::of(shell);
    QTest::mouseClick(homeText(road, u"奥贝笔录"_s), Qt::LeftButton);
    QWidget* card = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        // The top page is read anew on each pass because the click before leads to another page,
        // and the card can only be found once that page is on top.
        QWidget* top = navigator->currentPage();
        card = top ? top->findChild<QWidget*>(u"scribe-card-"_s + QString::number(meetingId)) : nullptr;
        return card && card->isVisible();
    }, kGuardMs)) << road.describe();
    test::drainEvents();
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, 20));
    ScribeDetailPage* meeting = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        QWidget* top = navigator->currentPage();
        // The page on top may be the meeting page itself or a page that holds it, so both are
        // tried. The wait then goes on until its view is "processing", the state the polls must
        // leave alone.
        meeting = qobject_cast<ScribeDetailPage*>(top) ? qobject_cast<ScribeDetailPage*>(top)
                                                       : top->findChild<ScribeDetailPage*>();
        return meeting && meeting->view() == u"processing"_s;
    }, kGuardMs)) << navigator->currentName().toStdString() << " "
                  << (meeting ? meeting->view().toStdString() : std::string("no meeting page"));
    test::drainEvents();

    // The person opens the list of the people and scrolls down to read it.
    auto* people = meeting->findChild<QWidget*>(u"scribe-detail-people"_s);
    ASSERT_NE(people, nullptr);
    QTest::mouseClick(people, Qt::LeftButton, {}, people->rect().center());
    // The label is the booked name and department joined by two spaces. It is checked right after
    // the click without waiting, so the list has to open within it.
    ASSERT_NE(shownLabel(meeting, u"参会人40  面料部"_s), nullptr);
    // This pointer is kept and compared after the polls: a view that was rebuilt would hold
    // another scroll area, even if it looked the same.
    QScrollArea* scroll = meeting->body()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    test::drainEvents();
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200) << "the open list outgrows the window";
    QWidget* viewport = scroll->viewport();
    for (int i = 0; i < 4; ++i) {
        // Qt gives wheel angles in eighths of a degree, so -120 is one notch of 15 degrees, and
        // the minus sign scrolls down. The loop sends four notches.
        QWheelEvent wheel(QPointF(viewport->rect().center()), viewport->mapToGlobal(QPointF(viewport->rect().center())),
            QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }
    // The offset is read, not computed, because how far a notch scrolls depends on the platform's
    // settings. It must be above zero, or staying in place would prove nothing.
    const int offset = bar->value();
    ASSERT_GT(offset, 0);
    road.shot(u"late_04_meeting_people"_s);

    // Two polls bring the same meeting: what the person opened and where they are stay.
    for (int poll = 0; poll < 2; ++poll) {
        // Counted afresh in each turn, so the request that ended the first wait cannot also end
        // the second. With 3 calls seen, the wait needs a fourth.
        const int calls = meetingDetailCalls(road);
        ASSERT_TRUE(road.advanceUntil([&] { return meetingDetailCalls(road) > calls; }, 15000, 1000)) << road.describe();
        test::drainEvents();
    }
    EXPECT_EQ(meeting->view(), u"processing"_s);
    EXPECT_EQ(meeting->body()->findChild<QScrollArea*>(), scroll) << "the view was not made again";
    EXPECT_NE(shownLabel(meeting, u"参会人40  面料部"_s), nullptr) << "the list of people stays open";
    EXPECT_EQ(bar->value(), offset);
}

TEST(LateAnswersRoadTest, AStartWhileTheIdentityServiceIsAwaySaysWhyAndItsRetryRestoresTheMessages)
{
    Road road;
    // This sign-in needs the identity service answering, as it leaves the stored session that the
    // restart will try to confirm. The stall may begin only after it.
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    // The next start finds the identity service stalled: its confirmation of the stored
    // session runs into its time-out.
    road.server().setFault(u"identity"_s, StandInServer::Fault::Stall);
    ASSERT_NO_FATAL_FAILURE(road.restart());
    ASSERT_TRUE(test::runUntil([&] { return road.shell() != nullptr; }, kGuardMs)) << road.describe();
    // Taken after the restart; a shell pointer from before it would belong to the client that was
    // shut down.
    DesktopAssistantShell* shell = road.shell();
    QTest::mouseClick(shell->rail()->item(DesktopWorkspaceMode::Messages), Qt::LeftButton);
    DesktopMessagesPane* pane = shell->messagesPane();
    ASSERT_EQ(pane->state(), DesktopMessagesPane::State::Restoring);
    // The reason and the retry are in the pane from the start and only shown later, so they are
    // fetched once here and watched through the same pointers.
    auto* reason = pane->findChild<QLabel*>(u"desktop-messages-restoring-reason"_s);
    auto* retry = pane->findChild<QPushButton*>(u"desktop-messages-restoring-retry"_s);
    ASSERT_NE(reason, nullptr);
    ASSERT_NE(retry, nullptr);
    EXPECT_FALSE(retry->isVisible()) << "no retry before an attempt failed";
    // The sidebar beside it says the same.
    auto* sidebarReason = shell->findChild<QLabel*>(u"desktop-messages-restoring-sidebar-reason"_s);
    auto* sidebarRetry = shell->findChild<QPushButton*>(u"desktop-messages-restoring-sidebar-retry"_s);
    ASSERT_NE(sidebarReason, nullptr);
    ASSERT_NE(sidebarRetry, nullptr);
    EXPECT_FALSE(sidebarRetry->isVisible());

    // The attempt times out: the pane says why and offers the retry, before the next attempt
    // is due.
    ASSERT_TRUE(road.advanceUntil([&] { return retry->isVisible(); }, 120000, 500)) << road.describe();
    EXPECT_FALSE(reason->text().isEmpty());
    EXPECT_TRUE(reason->isVisible());
    EXPECT_TRUE(sidebarReason->isVisible());
    EXPECT_EQ(sidebarReason->text(), reason->text());
    EXPECT_TRUE(sidebarRetry->isVisible());
    // One attempt has failed and no second has run, because the wait above ends when the retry
    // appears. The count returns to 0 once the session is confirmed.
    EXPECT_EQ(road.home()->identity()->refreshAttempts(), 1);
    road.shot(u"late_05_restoring_failed"_s);

    // The service is back; the person's retry confirms the session at once.
    road.server().setFault(u"identity"_s, StandInServer::Fault::None);
    test::drainEvents();
    ASSERT_EQ(pane->state(), DesktopMessagesPane::State::Restoring) << "nothing retried by itself";
    ASSERT_NO_FATAL_FAILURE(press(retry));
    // The shell and its sidebar are read again on each pass and checked for null, as neither is
    // assumed to outlive the change from restoring to signed in. Three rows are the whole room
    // list here.
    ASSERT_TRUE(test::runUntil([&] {
        return road.shell() && road.shell()->imSidebar() && road.shell()->imSidebar()->shownRows().size() == 3;
    }, kGuardMs)) << road.describe();
    EXPECT_EQ(road.home()->identity()->refreshAttempts(), 0);
}

TEST(LateAnswersRoadTest, ADisbandedRoomKeepsNamingItsSenders)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    ASSERT_NO_FATAL_FAILURE(test::openRoom(road, u"r-sample"_s));
    RoomChatController* room = test::roomController(road);
    // The roster must be seen filled first; otherwise the empty roster awaited after the
    // disbanding could be one that had not loaded yet.
    ASSERT_TRUE(test::runUntil([&] { return room->membersLoaded() && !room->members().empty(); }, kGuardMs))
        << road.describe();
    // Searches only the rows that are built. "<no row>" keeps a message without a row apart from a
    // row with a wrong or empty sender, and it shows up as such in a failure.
    const auto senderOf = [&](const QString& text) {
        for (RoomMessageRow* row : test::builtRows(road)) {
            if (row->inputs().row.text == text)
                return row->senderLabel();
        }
        return u"<no row>"_s;
    };
    const QString line = u"春季衬衫第二版已出样"_s;
    ASSERT_TRUE(test::runUntil([&] { return senderOf(line) == u"陈刚"_s; }, kGuardMs)) << senderOf(line).toStdString();

    // "解散群聊" from the room's information, confirmed.
    RoomPage* page = test::roomPage(road);
    ASSERT_NO_FATAL_FAILURE(press(page->findChild<QAbstractButton*>(u"room-info-button"_s)));
    QWidget* disband = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        disband = test::shownInWindow<QWidget>(road, u"room-disband"_s);
        return disband != nullptr;
    }, kGuardMs)) << road.describe();
    QTest::mouseClick(disband, Qt::LeftButton, {}, disband->rect().center());
    QAbstractButton* confirm = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        // The loop does not stop at a match, so the last visible button with this text in the
        // window's child order is the one pressed.
        for (QAbstractButton* b : road.window().findChildren<QAbstractButton*>())
            if (b->isVisible() && b->text() == u"解散群聊"_s)
                confirm = b;
        return confirm != nullptr;
    }, kGuardMs)) << road.describe();
    ASSERT_NO_FATAL_FAILURE(press(confirm));
    // Both conditions matter: with the roster empty, a name found afterwards cannot have come from
    // the current members.
    ASSERT_TRUE(test::runUntil([&] { return room->terminal().has_value() && room->members().empty(); }, kGuardMs))
        << road.describe();
    // The ended room loads its history again, with nobody on its roster.
    ASSERT_TRUE(test::runUntil([&] { return room->historyLoaded() && senderOf(line) != u"<no row>"_s; }, kGuardMs))
        << "rows=" << room->rows()->size() << road.describe();
    EXPECT_EQ(senderOf(line), u"陈刚"_s) << "the ended room names its sender, not a staff number";
    road.shot(u"late_06_disbanded"_s);
}

TEST(LateAnswersRoadTest, ARoomNamesItsSendersWhileTheHubIsStalled)
{
    Road road;
    road.server().setFault(u"beacon"_s, StandInServer::Fault::Stall);
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    // A report shared into the room while the hub holds its answers.
    ASSERT_FALSE(road.server().reports().shareInto(u"r-fabric"_s).isEmpty());
    ASSERT_NO_FATAL_FAILURE(test::openRoom(road, u"r-fabric"_s));
    // The labels come in the order of the two texts, not of the rows on screen. If only the second
    // message had a row, the result would be "<no row>, 陈刚".
    const auto sendersOf = [&] {
        QStringList out;
        for (const QString& text : { u"下午三点前确认下周的采购量"_s, u"天丝的缩水率报告我发群里了"_s }) {
            QString label = u"<no row>"_s;
            for (RoomMessageRow* row : test::builtRows(road))
                if (row->inputs().row.text == text)
                    label = row->senderLabel();
            out << label;
        }
        return out.join(u", "_s);
    };
    // Waits for the rows before the names, so a failure tells a message that never showed from one
    // whose sender was not resolved.
    ASSERT_TRUE(test::runUntil([&] { return !sendersOf().contains(u"<no row>"_s); }, kGuardMs)) << road.describe();
    // The roster and the directory answer without the hub: the names come while it stays stalled.
    EXPECT_TRUE(test::runUntil([&] { return sendersOf() == u"王芳, 陈刚"_s; }, kGuardMs))
        << sendersOf().toStdString() << road.describe();
    // The hub's commands run into their time-outs; the names stay.
    QStringList seen;
    // The condition always returns false, so time runs to the limit and the lambda serves as a
    // sampler. It records a value only when it differs from the last: a name lost and regained
    // would leave three entries, while steady names leave one.
    road.advanceUntil([&] {
        const QString now = sendersOf();
        if (seen.isEmpty() || seen.back() != now)
            seen << now;
        return false;
    }, 120000, 5000);
    EXPECT_EQ(seen, QStringList { u"王芳, 陈刚"_s });
    road.shot(u"late_08_names_hub_stalled"_s);
}

TEST(LateAnswersRoadTest, AFailedRefreshOfTheRoomListKeepsTheRowsWithTheFailureAndRetryAbove)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    DesktopImSidebar* sidebar = road.shell()->imSidebar();
    road.server().setFault(u"im"_s, StandInServer::Fault::ServerError);
    // The refresh that fails is one the client makes itself as time passes, so this wait moves
    // time forward and does not only run events.
    ASSERT_TRUE(road.advanceUntil([&] { return road.shell()->inputs().imLoadError.has_value(); }, 120000, 5000))
        << road.describe();
    test::drainEvents();
    EXPECT_EQ(sidebar->shownRows().size(), 3);
    EXPECT_TRUE(sidebar->list()->isVisible()) << "the rows held stay";
    auto* errorView = sidebar->findChild<QWidget*>(u"desktop-im-error"_s);
    // The view for errors may be missing or merely hidden; both mean that it has not taken the
    // place of the rows.
    EXPECT_TRUE(!errorView || !errorView->isVisible());
    // The failure is an item of the painted list and not a widget, so it is found by key through
    // its rectangle. An invalid rectangle means there is no such item, which is how its removal is
    // checked below.
    const QRect status = sidebar->list()->rectOfKey(u"desktop-im-rooms-status"_s);
    ASSERT_TRUE(status.isValid()) << "the failure shows above the rows";
    EXPECT_LT(status.top(), sidebar->list()->rectOfKey(desktopImRowKey(conversationRowIdOf(u"r-fabric"_s))).top());
    road.shot(u"late_07_list_failure"_s);

    // "重试" once the server is back: the failure goes, the rows stay.
    road.server().setFault(u"im"_s, StandInServer::Fault::None);
    // A painted item has no button to look up, so the click goes to a point: 30 pixels in from the
    // right edge at half height. For a rectangle whose right is 279, x is 249.
    QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {}, QPoint(status.right() - 30, status.center().y()));
    ASSERT_TRUE(test::runUntil([&] { return !road.shell()->inputs().imLoadError.has_value(); }, kGuardMs))
        << road.describe();
    test::drainEvents();
    EXPECT_FALSE(sidebar->list()->rectOfKey(u"desktop-im-rooms-status"_s).isValid());
    EXPECT_EQ(sidebar->shownRows().size(), 3);
}

/// The answer's texts as the conversation shows them, for `question`.
QString answerText(const QString& question)
{
    return u"以下是本周三种面料的到货情况：\n"
           u"面料\t到货量（米）\t状态\n府绸\t1200\t已入库\n天丝\t800\t待检验\n雪纺\t450\t运输中\n"
           u"检验标准见面料检验规范，到货汇总在工作台。\n"
           u"以上是对“"_s
        + question + u"”的回答。"_s;
}

TEST(LateAnswersRoadTest, SelectAllInALongAssistantConversationCopiesEveryTurn)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    // The assistant's hub credential comes over the IM runtime's live channel.
    ASSERT_NO_FATAL_FAILURE(test::openRoom(road, u"r-fabric"_s));
    ASSERT_TRUE(test::runUntil([&] { return test::roomController(road)->connected(); }, kGuardMs)) << road.describe();
    ASSERT_NO_FATAL_FAILURE(road.focusWindow());
    DesktopAssistantPanel* panel = nullptr;
    ASSERT_NO_FATAL_FAILURE(test::openAssistant(road, panel));
    QPlainTextEdit* field = panel->composer()->field();
    ASSERT_TRUE(test::runUntil([&] {
        // Moves the road's clock on with each pass, so that work the client has timed by it can
        // fall due while the test waits for the field.
        road.clock().advance(100);
        return field->isEnabled();
    }, 30000)) << road.describe();

    QStringList expected;
    // Six turns make twelve messages, a question and an answer each, which is the number the built
    // items are compared with further down.
    for (int turn = 1; turn <= 6; ++turn) {
        const QString question = u"第%1周面料采购怎么安排？"_s.arg(turn);
        test::typeText(field, question);
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(test::runUntil([&] {
            // All three are needed before the next question: the server has counted this turn, the
            // field takes input again, and the old text is gone, so the new one is not typed onto
            // it.
            return road.server().assistantTurns() == turn && field->isEnabled() && field->toPlainText().isEmpty();
        }, kGuardMs)) << road.describe();
        expected << question << answerText(question);
    }
    // The person clicks into the conversation and goes to its end.
    auto* view = panel->conversationView();
    MarkdownLite* shown = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        // Takes the last visible text that has something to select. The check for an empty list
        // also makes the front() below valid.
        for (MarkdownLite* md : view->findChildren<MarkdownLite*>())
            if (md->isVisible() && !md->selectableTargets().empty())
                shown = md;
        return shown != nullptr;
    }, kGuardMs)) << road.describe();
    test::drainEvents();
    QWidget* text = shown->selectableTargets().front()->selectableWidget();
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(2, text->height() / 2));
    // The keys go to whatever widget the click gave the focus to, as they would for a person, and
    // the same widget later gets Ctrl+A and Ctrl+C.
    QWidget* keys = QApplication::focusWidget();
    ASSERT_NE(keys, nullptr);
    QTest::keyClick(keys, Qt::Key_End);
    ASSERT_TRUE(test::runUntil([&] {
        // The End key brings the last turn into view, and its row may have to be built first. The
        // answer quotes its question, so either text of the sixth turn satisfies this.
        for (MarkdownLite* md : view->findChildren<MarkdownLite*>())
            if (md->isVisible() && md->text().contains(u"第6周"_s))
                return true;
        return false;
    }, kGuardMs)) << road.describe();
    // Guards the point of the test: if each message had its row, a copy gathered from the widgets
    // alone would pass as well.
    EXPECT_LT(view->list()->builtItems().size(), 12u) << "most of the conversation has no rows built";

    // Cleared first, so that text left from before cannot pass for the copy. The clipboard is read
    // right after the keys, so copying has to finish within the key event.
    QApplication::clipboard()->clear();
    QTest::keyClick(keys, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(keys, Qt::Key_C, Qt::ControlModifier);
    // Twelve parts joined by single line breaks, question before answer and oldest turn first,
    // with no blank line between turns.
    EXPECT_EQ(QApplication::clipboard()->text(), expected.join(u'\n'));
}

} // namespace
} // namespace pelican
