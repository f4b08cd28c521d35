/*
 * Checks the room page from its pure rules (unread target, labels, widths, identity keys) up to
 * the whole widget over a real controller with a fake server, socket and clock. Page tests script
 * the history replies, make the controller, open the page, then act through clicks, scrolls, live
 * messages or new params and read the result from page, controller and request counts. Nothing
 * moves by itself: clock advances drive timers and slides, and pumped events drive paints and the
 * read scans that follow them. A page has to be deleted before the controller it points to.
 */
#include "core/completer.h"
#include "core/list_change_model.h"
#include "media/voice/voice_message_recorder.h"
#include "state/im/viewing_fence.h"
#include "state/room/room_reactions_controller.h"
#include "state/room/room_voice_messages.h"
#include "state/shell/transient_notice.h"
#include "state/shell/snack_bar_controller.h"
#include "state/voice/voice_message_controller.h"
#include "support/gallery.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/im/voice_recording_notice.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/room/page/room_info_panel_factory.h"
#include "ui/room/page/room_page_fixture.h"
#include "ui/room/page/room_page_header.h"
#include "ui/room/page/room_page_views.h"
#include "ui/room/page/room_reply_logic.h"
#include "ui/room/page/room_timeline_openers.h"
#include "ui/room/page/room_unread_logic.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::roomChatPage;
using test::roomChatText;
using test::roomPageTexts;

// Uses the same msgId rule as the messages of the page tests, 1000 plus the seq, so seq 108 has
// msgId 1108.
RoomChatRowPtr unreadRow(qint64 seq, QString type = u"text"_s)
{
    auto row = std::make_shared<RoomChatRow>();
    row->seq = seq;
    row->msgId = 1000 + seq;
    row->msgType = std::move(type);
    return row;
}

// Both ends are included and the rows run oldest first, the order in which the functions under
// test receive them.
RoomChatRows unreadRows(qint64 from, qint64 to, const QString& type = u"text"_s)
{
    RoomChatRows out;
    for (qint64 s = from; s <= to; ++s)
        out.push_back(unreadRow(s, type));
    return out;
}

// The target is the row at which the unread part starts: count the unread back from the newest
// business row, but never go to or past the anchor.
TEST(RoomUnreadLogic, TargetsDividerCapsuleAndLabels)
{
    struct Case {
        const char* name;
        RoomChatRows rows;
        qint64 anchor;
        qint64 unread;
        std::optional<qint64> target;
    };
    // Seven system rows, 101 to 107, then three texts, 108 to 110. Three unread must land on 108
    // because the count takes in text rows alone.
    RoomChatRows mixed = unreadRows(101, 107, u"system"_s);
    for (const auto& r : unreadRows(108, 110))
        mixed.push_back(r);
    // With rows 90 to 110 and anchor 100, three unread count 110, 109, 108. With 30 unread only
    // 101 to 110 lie past the anchor, so the oldest of them, 101, is taken. An anchor at the
    // newest row, or a count of zero, leaves no target.
    const Case cases[] = {
        { "third newest of all-business rows", unreadRows(90, 110), 100, 3, 108 },
        { "system rows are passed over", mixed, 100, 3, 108 },
        { "fewer business rows than unread", unreadRows(95, 110), 100, 30, 101 },
        { "read up to the newest", unreadRows(100, 110), 110, 1, std::nullopt },
        { "nothing unread", unreadRows(90, 110), 100, 0, std::nullopt },
    };
    // The capsule's target and the divider come from two functions that must agree, otherwise the
    // capsule would jump to a row without the divider.
    for (const auto& k : cases) {
        EXPECT_EQ(unreadTargetSeq(k.anchor, k.rows, k.unread), k.target) << k.name;
        EXPECT_EQ(unreadDividerSeq(k.rows, snapshotOnEnter(k.anchor, k.unread)), k.target) << k.name;
    }
    // The target is 108 and the newest row 110, so two rows lie below it.
    EXPECT_EQ(firstUnreadDistanceFromBottom(100, unreadRows(90, 110), 3), 2);

    EXPECT_EQ(unreadCapsuleLabel(99), u"查看 99 条未读"_s);
    EXPECT_EQ(unreadCapsuleLabel(100), u"查看 99+ 条未读"_s);
    // The limit itself is not deep: 500 unread can still be looked for, 501 cannot.
    EXPECT_FALSE(snapshotOnEnter(0, 500).deepUnread);
    EXPECT_TRUE(snapshotOnEnter(0, 501).deepUnread);
    EXPECT_EQ(snapshotOnEnter(7, 501).toString(), u"UnreadSnapshot(anchor=7, unreadCount=501, deepUnread=true)"_s);

    // 720 px fit ten rows of 72: a distance of 10 hides the capsule, 11 shows it.
    const auto snap = snapshotOnEnter(1, 20);
    EXPECT_EQ(unreadCapsuleFit(720.0), 10);
    // Without a known viewport height the fit falls back to eight rows.
    EXPECT_EQ(unreadCapsuleFit(std::nullopt), 8);
    EXPECT_EQ(unreadCapsuleVisibility(snap, false, 10, 10), CapsuleVisibility::Hidden);
    EXPECT_EQ(unreadCapsuleVisibility(snap, false, 11, 10), CapsuleVisibility::Visible);
    // The flag hides the capsule even at distance 11, which would show it otherwise.
    EXPECT_EQ(unreadCapsuleVisibility(snap, true, 11, 10), CapsuleVisibility::Hidden);

    // The two flags differ in what happens to the count: the second drops it to zero, the first
    // hides the indicator but keeps the three, so they can show later.
    EXPECT_EQ(floatState(false, true, 3), (FloatIndicatorState { false, 0 }));
    EXPECT_EQ(floatState(true, false, 3), (FloatIndicatorState { false, 3 }));
    EXPECT_EQ(floatState(false, false, 3), (FloatIndicatorState { true, 3 }));
    EXPECT_EQ(newMessageFloatLabel(3), u"3 条新消息"_s);
    EXPECT_FALSE(newMessageFloatLabel(0));

    // The last row has no seq, like a message that the server has not confirmed. From 5 the newest
    // confirmed seq is 7 and two rows, 6 and 7, are new; the row without a seq is not counted.
    // From 9 nothing is newer and the mark must not fall back to 7.
    RoomChatRows echoes = unreadRows(5, 7);
    echoes.push_back(std::make_shared<RoomChatRow>());
    EXPECT_EQ(confirmedMessageDelta(5, echoes), (ConfirmedMessageDelta { 7, 2 }));
    EXPECT_EQ(confirmedMessageDelta(9, echoes), (ConfirmedMessageDelta { 9, 0 }));
}

// The key prefers the pending id, then the msgId, then the seq. The echo holds both a pending id
// and msgId 55 and still answers with the pending id, so its key does not change when the server's
// id arrives.
TEST(RoomPageLayout, IdentityKeysAndPanelWidths)
{
    RoomChatRow echo;
    echo.pendingId = u"c1"_s;
    echo.msgId = 55;
    RoomChatRow stored;
    stored.msgId = 55;
    stored.seq = 3;
    RoomChatRow bare;
    bare.seq = 3;
    EXPECT_EQ(roomMessageIdentityKey(echo), u"room-message-identity:client:c1"_s);
    EXPECT_EQ(roomMessageIdentityKey(stored), u"room-message-identity:msg:55"_s);
    EXPECT_EQ(roomMessageIdentityKey(bare), u"room-message-identity:seq:3"_s);
    // The panel takes its full width, 380 or 640, where the room allows and shrinks to the page
    // where it does not.
    EXPECT_EQ(roomInfoPanelWidth(1000), 380);
    EXPECT_EQ(roomInfoPanelWidth(300), 300);
    EXPECT_EQ(roomAnnouncementPanelWidth(1000), 640);
    EXPECT_EQ(roomAnnouncementPanelWidth(300), 300);
    // The last argument selects the desktop form, which puts a space before the count. A count of
    // zero is left out, a direct chat shows none, and a title of blanks falls back to 会话.
    EXPECT_EQ(roomHeaderTitleText(u"项目组"_s, true, 12, false), u"项目组(12)"_s);
    EXPECT_EQ(roomHeaderTitleText(u"项目组"_s, true, 12, true), u"项目组 (12)"_s);
    EXPECT_EQ(roomHeaderTitleText(u"项目组"_s, true, 0, true), u"项目组"_s);
    EXPECT_EQ(roomHeaderTitleText(u"  "_s, false, 3, true), u"会话"_s);
}

class RoomPageTest : public test::RoomPageFixture {
protected:
    SnackBarController* snacks() { return SnackBarHost::of(view)->controller(); }
    // An empty string stands for no notice on screen, so tests can compare without checking for
    // null.
    QString snackText()
    {
        const auto* s = snacks()->current();
        return s ? s->text : QString();
    }
    /// Pages of 50 from seq 1000 down to 1: the newest first, as the controller asks for them.
    QList<FakeHttpReply> thousandPages(int heldIndex = -1)
    {
        QList<FakeHttpReply> pages;
        // Twenty replies: 951 to 1000 first, 1 to 50 last. The flag for older history is true
        // while top is above 50, so the last page alone ends the history.
        for (qint64 top = 1000; top > 0; top -= 50) {
            auto reply = FakeHttpReply::json(200, roomChatPage(roomPageTexts(top - 49, top), top > 50));
            // Compared before the reply is appended, so the index counts from zero: heldIndex 1
            // holds the second page, 901 to 950.
            if (int(pages.size()) == heldIndex)
                reply.held();
            pages.append(reply);
        }
        return pages;
    }
    // Counts the first page as well as the older ones, which is why the expectations below are
    // written as 1 plus the older loads.
    int pageRequests() const { return requestsTo(u"/im/history.paginate"_s); }
};

TEST_F(RoomPageTest, TenRowsAndOlderHistoryMakeElevenItemsAndOnlyOnScreenRowsAreBuilt)
{
    page(roomPageTexts(51, 60), true);
    make();
    auto* p = open(params());
    EXPECT_FALSE(p->findChild<QWidget*>(u"room-selection-area"_s))
        << "no text selection area on mobile";
    // Item 0 is the newest message and the indexes grow towards the past, so the load-older item
    // sits after the ten rows, at index 10.
    EXPECT_EQ(p->timelineModel()->rowCount(), 11);
    EXPECT_EQ(p->itemKey(0), u"room-message-identity:msg:1060"_s);
    EXPECT_EQ(p->indexOfItemKey(u"room-message-identity:msg:1060"_s), 0);
    EXPECT_EQ(p->indexOfItemKey(roomLoadOlderItemKey()), 10);

    // The oldest page arrives: 60 rows, no load-older item, and only what is on screen exists.
    http.route("GET", u"/im/history.paginate"_s, FakeHttpReply::json(200, roomChatPage(roomPageTexts(1, 50), false)));
    test::await(controller->loadOlder());
    frames();
    // Compared with the controller's rows alone: once the oldest page is in, no extra item may
    // remain.
    EXPECT_EQ(p->timelineModel()->rowCount(), int(controller->rows()->size()));
    EXPECT_EQ(p->indexOfItemKey(roomLoadOlderItemKey()), -1);
    EXPECT_LT(p->timeline()->builtItems().size(), 30u);

    // A live message touches its own item alone: the built rows stay the same widgets.
    std::vector<QPointer<QWidget>> before;
    for (int item : p->timeline()->builtItems())
        before.push_back(p->timeline()->itemWidget(item));
    // Taking the count also clears it, so the check below sees just the layouts caused by the live
    // message.
    p->timeline()->takeLayoutCount();
    ws.sendText(test::roomChatFrame(roomChatText(61, u"新消息"_s)));
    ASSERT_TRUE(test::runUntil([&] { return controller->maxSeq() == 61; }));
    frames();
    EXPECT_EQ(p->itemKey(0), u"room-message-identity:msg:1061"_s);
    EXPECT_EQ(p->timeline()->takeLayoutCount(), 1);
    // The new message becomes item 0 and pushes the old newest row to item 1. It must be the same
    // widget, since a rebuilt row would lose its state and cost another layout.
    EXPECT_EQ(p->timeline()->itemWidget(1), before.front().data()) << "the former newest row moved up, unbuilt";
}

TEST_F(RoomPageTest, AReactionChangeReLaysOutOneRow)
{
    page(roomPageTexts(1, 20), false);
    make();
    auto* p = open(params());
    // Drops the layouts of the opening, so that what is counted later belongs to the reaction.
    p->timeline()->takeLayoutCount();
    http.route("POST", u"/im/message.reaction.list"_s,
        FakeHttpReply::json(200,
            R"({"room_id":"r1","revision":2,"messages":[{"msg_id":1020,"revision":2,"reactions":[{"kind":"emoji","content":"👍","principal":"staff:2","display_name":"李雷"}]}]})"));
    // Makes the controller ask for the reactions again; the new answer names msgId 1020, the row
    // of seq 20, and no other.
    controller->reactions().invalidate();
    ASSERT_TRUE(test::runUntil([&] { return !controller->reactions().reactionsOf(1020).empty(); }));
    frames();
    EXPECT_EQ(p->timeline()->takeLayoutCount(), 1);
}

TEST_F(RoomPageTest, ScrollingNearTheTopLoadsOlderAndShowsTheLoadingRow)
{
    page(roomPageTexts(51, 110), true);
    make();
    auto* p = open(params());
    // Opening the page may already have caused requests, so the load is measured against this
    // number.
    const int initial = pageRequests();
    // The reply is held so that the loading row stays on screen long enough to be looked at.
    http.route("GET", u"/im/history.paginate"_s,
        FakeHttpReply::json(200, roomChatPage(roomPageTexts(1, 50), false)).held());
    // The largest offset is the oldest end of the list, because offset 0 is the newest.
    p->timeline()->jumpTo(p->timeline()->maxExtent());
    ASSERT_TRUE(test::runUntil([&] { return controller->loadingOlder(); }));
    frames();
    auto* loading = qobject_cast<RoomLoadOlderRow*>(p->timeline()->itemWidget(p->indexOfItemKey(roomLoadOlderItemKey())));
    ASSERT_TRUE(loading);
    EXPECT_FALSE(loading->chip()) << "载入更早的消息… while the page loads";
    EXPECT_EQ(loading->accessibleName(), u"载入更早的消息…"_s);
    http.release();
    ASSERT_TRUE(test::runUntil([&] { return !controller->loadingOlder(); }));
    // Several frames ran near the top while the load was under way, and they must not have asked
    // for the page again.
    EXPECT_EQ(pageRequests(), initial + 1);
}

// Reading is settled in two steps: the newest visible business row is marked, then recall events
// that follow directly may carry the mark further. A management event does not.
TEST_F(RoomPageTest, ReadScanMarksTheNewestVisibleBusinessRow)
{
    // An event for seq 21 recalls the message five before it, seq 16 with msgId 1016.
    const auto recallEvent = [](qint64 seq) {
        auto m = roomChatText(seq, {}, u"staff:2"_s);
        m.msgType = u"system"_s;
        m.content.reset();
        m.recall = ImRecallInfo { 1000 + seq - 5, seq - 5, u"staff:2"_s, {}, u"staff:2"_s, {} };
        return m;
    };
    auto management = roomChatText(20, {}, u"staff:9"_s);
    management.content.reset();
    management.msgType = u"management_event"_s;
    management.hasManagementEventKey = true;
    ImManagementEvent event;
    event.eventId = u"ev-20"_s;
    event.eventType = u"room_renamed"_s;
    event.actor = ImPrincipalSnapshot { u"staff:9"_s, u"管理员"_s };
    management.managementEvent = event;
    struct Case {
        const char* name;
        std::vector<ImMessage> messages;
        qint64 premarked;
        qint64 displayed;
    };
    auto withRecalls = roomPageTexts(10, 20);
    withRecalls.push_back(recallEvent(21));
    withRecalls.push_back(recallEvent(22));
    auto withManagement = roomPageTexts(10, 19);
    withManagement.push_back(management);
    // Texts 10 to 20 mark 20, and recalls 21 and 22 lift it to 22. In the second case the
    // management event sits at 20, so the mark stays at 19. The third starts at 20 already, where
    // the text scan has nothing to add, and must still reach 22.
    const Case cases[] = {
        { "20 marked, recall events 21 and 22 passed over", withRecalls, 0, 22 },
        { "a management event is refused, 19 marked", withManagement, 0, 19 },
        { "already at 20: the recall pass still runs", withRecalls, 20, 22 },
    };
    for (const auto& k : cases) {
        // Each case needs a controller of its own, since a read mark left from the case before
        // would hide a scan that did nothing.
        delete view;
        controller.reset();
        visibleReads.clear();
        page(k.messages, false);
        make();
        // Attaching by hand loads the messages before the page exists, so the page finds the mark
        // already at 20.
        if (k.premarked) {
            test::await(controller->attach());
            EXPECT_TRUE(controller->markDisplayedOrdinarySeq(k.premarked)) << k.name;
        }
        open(params());
        EXPECT_EQ(controller->displayedReadSeq(), k.displayed) << k.name;
    }
}

TEST_F(RoomPageTest, ARowTouchingTheVisibleEdgeIsNotReadAndTheFenceHoldsReading)
{
    page(roomPageTexts(1, 60), false);
    make();
    ViewingFence fence;
    fence.setImActive(true);
    fence.setDisplayedRoom(u"r1"_s);
    // The first flag is the window's focus. The room is shown and active, so focus is the one
    // thing that holds reading back here.
    fence.setWindowState(false, true);
    auto p = params(true);
    p.viewingFence = &fence;
    auto* pg = open(p);
    EXPECT_EQ(controller->displayedReadSeq(), 0) << "the window has no focus";

    // Put the newest row just below the visible bottom edge: its top lies on the edge.
    pg->timeline()->jumpTo(pg->timeline()->offsetFor(1, 0));
    frames();
    ASSERT_EQ(pg->timeline()->itemWidget(0)->geometry().top(), int(pg->timeline()->viewportHeight()));
    fence.setWindowState(true, true);
    frames();
    // Giving focus back is enough for a scan, and a row that merely touches the edge does not
    // count as visible.
    EXPECT_EQ(controller->displayedReadSeq(), 59);

    // Read tracking off holds reading, turning it on scans again.
    pg->timeline()->jumpTo(0);
    auto off = pg->params();
    off.readTrackingEnabled = false;
    // Tracking is switched off before any frame runs at the new offset. A frame in between would
    // read seq 60 and leave nothing to test.
    pg->setParams(off);
    frames();
    EXPECT_EQ(controller->displayedReadSeq(), 59);
    off.readTrackingEnabled = true;
    pg->setParams(off);
    frames();
    EXPECT_EQ(controller->displayedReadSeq(), 60);
}

TEST_F(RoomPageTest, UnreadSnapshotDividerCapsuleAndFloatIndicator)
{
    page(roomPageTexts(1, 30), false);
    auto s = setup();
    qint64 unread = 11;
    std::vector<qint64> marked;
    // The count is captured by reference, so the second half of the test can change it and reuse
    // the same setup.
    s.readSnapshot = [&] { return std::pair<qint64, qint64> { 5, unread }; };
    s.markRead = [&](qint64 seq) { marked.push_back(seq); };
    make(s);
    window.resize(480, 900);
    auto* p = open(params(true));
    viewportHeight(720);
    ASSERT_TRUE(p->unreadSnapshot());
    EXPECT_TRUE(p->unreadSnapshotSettled());
    // Opening marks the room read up to its newest seq, 30, although the divider below still works
    // from the snapshot taken on entry.
    EXPECT_EQ(marked, std::vector<qint64> { 30 });
    // Eleven back from 30 is 20, which leaves ten newer rows. At 720 px ten fit, so the capsule
    // has nothing to offer.
    EXPECT_EQ(p->dividerSeq(), 20) << "the 11th newest business row";
    EXPECT_FALSE(p->unreadCapsule()->isVisible()) << "10 newer rows fit at 720 px";

    // Twelve unread: the target lies 11 rows up and the capsule shows.
    delete view;
    // The page is gone by now, so the controller can be dropped; the next one takes a fresh
    // snapshot with the new count.
    controller.reset();
    unread = 12;
    make(s);
    p = open(params(true));
    viewportHeight(720);
    EXPECT_EQ(p->dividerSeq(), 19);
    ASSERT_TRUE(p->unreadCapsule()->isVisible());
    EXPECT_EQ(p->unreadCapsule()->text(), u"查看 12 条未读"_s);
    EXPECT_FALSE(p->floatIndicator()->isVisible()) << "hidden while the capsule shows";
    QTest::mouseClick(p->unreadCapsule(), Qt::LeftButton);
    // The jump scrolls for 160 ms of the clock before it flashes the row.
    ASSERT_TRUE(test::runUntil([&] {
        // The scroll moves on the fake clock, so the wait has to push it on by 16 ms at each look
        // or the jump would never end.
        fakeClock.advance(16);
        return p->highlightSeq() == 19;
    }));
    EXPECT_FALSE(p->unreadCapsule()->isVisible());
    auto* divided = p->timeline()->widgetOfKey(u"room-message-identity:msg:1019"_s);
    ASSERT_TRUE(divided);
    const QRect row = divided->geometry();
    // The jump places the row by sharing out the space it leaves free: 35 percent below it. A row
    // 60 px high would leave 660 px free and end about 231 px above the bottom edge.
    EXPECT_NEAR(p->timeline()->viewportHeight() - row.bottom(), 0.35 * (720 - row.height()), 2);
    // The highlight lasts 2000 ms.
    fakeClock.advance(2000);
    EXPECT_FALSE(p->highlightSeq());

    // Three new messages while 500 px up: "3 条新消息"; back within 300 px clears them.
    p->timeline()->jumpTo(500);
    frames();
    for (qint64 seq = 31; seq <= 33; ++seq)
        live(roomChatText(seq, u"新"_s));
    frames();
    ASSERT_TRUE(p->floatIndicator()->isVisible());
    EXPECT_EQ(p->floatIndicator()->text(), u"3 条新消息"_s);
    EXPECT_EQ(p->floatIndicator()->toolTip(), u"回到最新消息，3 条新消息"_s);
    // 200 px is within the 300 px that count as being at the newest, so the count is cleared
    // without scrolling the whole way down.
    p->timeline()->jumpTo(200);
    frames();
    EXPECT_EQ(p->pendingNewCount(), 0);
    EXPECT_FALSE(p->floatIndicator()->isVisible());
}

TEST_F(RoomPageTest, TheDividerStaysAboveTheFirstUnreadWhileNewerMessagesArrive)
{
    // One unread: the newest business row is the target, so a target worked out again would
    // follow every newer message down the list.
    page(roomPageTexts(1, 30), false);
    auto s = setup();
    s.readSnapshot = [] { return std::pair<qint64, qint64> { 29, 1 }; };
    make(s);
    window.resize(480, 900);
    auto* p = open(params(true));
    ASSERT_TRUE(p->unreadSnapshot());
    ASSERT_EQ(p->dividerSeq(), 30);
    const auto* area = p->findChild<QWidget*>(u"room-selection-area"_s);
    ASSERT_TRUE(area);
    EXPECT_TRUE(area->isAncestorOf(p->timeline()))
        << "the desktop's selection area holds the message list";
    for (qint64 seq = 31; seq <= 32; ++seq)
        live(roomChatText(seq, u"新"_s));
    frames();
    // Proves that the list has taken in message 32; without this the divider could stay in place
    // merely because nothing was updated.
    ASSERT_TRUE(p->timeline()->widgetOfKey(u"room-message-identity:msg:1032"_s));
    // Counting one unread back from the newest again would now give 32, so the answer must come
    // from the target fixed on entry.
    EXPECT_EQ(p->dividerSeq(), 30);
}

TEST_F(RoomPageTest, TheCapsuleGoesOnceTheUnreadAreScrolledIntoView)
{
    page(roomPageTexts(1, 40), false);
    auto s = setup();
    // Sixteen back from 40 is seq 25, with fifteen newer rows below it, more than the ten that
    // fit, so the capsule shows at first.
    s.readSnapshot = [] { return std::pair<qint64, qint64> { 24, 16 }; };
    make(s);
    window.resize(480, 900);
    // In the shell the page's own area is all under opaque children (list, header, composer),
    // so the page itself is not repainted when asked.
    QPointer<QWidget> cover;
    // open() makes the page itself, so the waiting condition is the first chance to put the cover
    // on it, before the history is in. The cover is larger than the page so that none of the
    // page's own area shows through.
    auto* p = open(params(true), [&] {
        if (!cover) {
            cover = new QWidget(view);
            cover->setAutoFillBackground(true);
            cover->setGeometry(0, 0, 4000, 4000);
            cover->show();
        }
        return controller->historyLoaded() && !controller->loading();
    });
    viewportHeight(720);
    ASSERT_TRUE(p->unreadCapsule()->isVisible());
    ASSERT_EQ(p->dividerSeq(), 25);
    // The person scrolls up with the wheel until the first unread is on screen.
    QWidget* first = nullptr;
    // Forty turns bound the loop, so a list that does not scroll fails at the assertion below
    // instead of hanging.
    for (int step = 0; step < 40; ++step) {
        first = p->timeline()->widgetOfKey(u"room-message-identity:msg:1025"_s);
        // The widget can exist while still above the view, so its top must also be at or below the
        // viewport's upper edge.
        if (first && first->geometry().top() >= 0)
            break;
        const QPoint at = p->timeline()->viewport()->rect().center();
        // An angle delta of plus 120 is one notch away from the user, which scrolls towards older
        // messages.
        QWheelEvent wheel(at, p->timeline()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(p->timeline()->viewport(), &wheel);
        frames();
    }
    ASSERT_TRUE(first && first->geometry().top() >= 0);
    EXPECT_TRUE(p->unreadSnapshotSettled());
    EXPECT_FALSE(p->unreadCapsule()->isVisible()) << "the first unread is on screen";
}

TEST_F(RoomPageTest, DeepUnreadStaysAtTheNewest)
{
    page(roomPageTexts(1, 30), false);
    auto s = setup();
    s.readSnapshot = [] { return std::pair<qint64, qint64> { 0, 501 }; };
    make(s);
    auto* p = open(params(true));
    ASSERT_TRUE(p->unreadCapsule()->isVisible());
    EXPECT_EQ(p->unreadCapsule()->text(), u"查看 99+ 条未读"_s);
    // Calls the tap handler directly. For a deep count it searches no history: it shows the
    // notice, highlights nothing and leaves the offset at 0.
    p->onCapsuleTap();
    EXPECT_EQ(snackText(), u"消息太久远，已为你停在最新"_s);
    EXPECT_FALSE(p->highlightSeq());
    EXPECT_EQ(p->timeline()->offset(), 0);
}

// The first page holds 951 to 1000 and each older load adds 50, so eight loads reach 551 to 600,
// the page with the target.
TEST_F(RoomPageTest, JumpsFourHundredBackAndGivesUpSixHundredBack)
{
    http.routeSequence("GET", u"/im/history.paginate"_s, thousandPages());
    make();
    auto* p = open(params(true));
    bool found = false;
    // The page is also the context object, so the connection ends with it and the local variable
    // is not written afterwards.
    QObject::connect(p, &RoomPage::jumpFinished, p, [&](bool f) { found = f; });
    test::await(p->jumpToSeq(600, true));
    EXPECT_TRUE(found);
    EXPECT_EQ(pageRequests(), 1 + 8);
    EXPECT_EQ(p->highlightSeq(), 600);
    ASSERT_TRUE(p->timeline()->widgetOfKey(u"room-message-identity:msg:1600"_s));

    // A second jump within 2 s moves the highlight and restarts its time.
    fakeClock.advance(1500);
    // Seq 620 is already held, so this jump needs no request.
    test::await(p->jumpToSeq(620, true));
    fakeClock.advance(1500);
    // 3000 ms have passed since the first highlight but just 1500 since the second. An old timer
    // still running would have cleared it by now.
    EXPECT_EQ(p->highlightSeq(), 620);
    fakeClock.advance(500);
    EXPECT_FALSE(p->highlightSeq());

    // 600 messages before the newest held one (now 551): ten more pages, then the notice.
    test::await(p->jumpToSeq(1, true));
    EXPECT_FALSE(found);
    // Ten loads bring the oldest held seq from 551 down to 51. The jump stops there, although one
    // more page, 1 to 50, holds the target: the limit is on loads and not on the end of history.
    EXPECT_EQ(pageRequests(), 1 + 8 + 10);
    EXPECT_EQ(snackText(), u"原消息太早，未能定位"_s);
}

TEST_F(RoomPageTest, AJumpDuringAScrollLoadWaitsForItInsteadOfCountingEmptyCalls)
{
    // Reply 1, the first older page, is held, so the load started by the scroll is still running
    // when the jump begins.
    http.routeSequence("GET", u"/im/history.paginate"_s, thousandPages(1));
    make();
    auto* p = open(params(true));
    // The scroll near the top starts a load that the server holds.
    p->timeline()->jumpTo(p->timeline()->maxExtent());
    ASSERT_TRUE(test::runUntil([&] { return controller->loadingOlder() && http.waiting() == 1; }));
    bool found = false;
    QObject::connect(p, &RoomPage::jumpFinished, p, [&](bool f) { found = f; });
    auto jump = p->jumpToSeq(600, true);
    // Lets the jump run up to the point where it waits for the load, so that the release really
    // comes second.
    test::drainEvents();
    http.release();
    test::await(std::move(jump));
    EXPECT_TRUE(found);
    EXPECT_EQ(p->highlightSeq(), 600);
    // Eight older pages are needed whoever asks for them. Calls that return at once because a load
    // is running must not use up the jump's limit.
    EXPECT_EQ(pageRequests(), 1 + 8) << "the running load counts once, no empty calls";
    EXPECT_EQ(snackText(), QString());
}

TEST_F(RoomPageTest, LoadUntilSeqStopsAtTheOldestPageAndOnDisposal)
{
    page(roomPageTexts(51, 100), true);
    http.routeSequence("GET", u"/im/history.paginate"_s,
        { FakeHttpReply::json(200, roomChatPage(roomPageTexts(51, 100), true)),
            FakeHttpReply::json(200, roomChatPage(roomPageTexts(1, 50), false)) });
    auto& c = make();
    test::await(c.attach());
    // Seq 70 is in the first page, so this returns without a request.
    EXPECT_TRUE(test::await(loadUntilSeq(&c, 70)));
    // A seq below all messages makes it load the last page, 1 to 50, and stop because no older
    // history is offered. That is the second request and there is no third.
    EXPECT_FALSE(test::await(loadUntilSeq(&c, -5))) << "the oldest page holds no such seq";
    EXPECT_EQ(pageRequests(), 2);
    c.dispose();
    // After disposal the search has to end with false; it must not wait for a load that can no
    // longer come.
    EXPECT_FALSE(test::await(loadUntilSeq(&c, -6)));
}

TEST(RoomConnectionBannerTest, ShowsAfterFiveSecondsDisconnectedAndHidesAtOnce)
{
    test::FakeClock clock;
    RoomConnectionBanner banner;
    banner.setState(false, false);
    clock.advance(4000);
    EXPECT_FALSE(banner.isShown()) << "a 4 s disconnection shows nothing";
    // Connecting again stops the wait altogether instead of pausing it.
    banner.setState(true, false);
    EXPECT_FALSE(banner.isWaiting());
    banner.setState(false, false);
    // Counted from the second loss. Had the first 4000 ms been kept, the banner would have
    // appeared after another 1000 ms.
    clock.advance(4999);
    EXPECT_FALSE(banner.isShown());
    clock.advance(1001);
    EXPECT_TRUE(banner.isShown()) << "6 s: shown since 5 s";
    EXPECT_EQ(banner.objectName(), u"room-connection-banner"_s);
    banner.setState(true, false);
    EXPECT_FALSE(banner.isShown());
    // The second flag marks a fatal room; it keeps the banner away even after 6000 ms without a
    // connection.
    banner.setState(false, true);
    clock.advance(6000);
    EXPECT_FALSE(banner.isShown()) << "a fatal room never shows it";
}

TEST_F(RoomPageTest, TheBannerFollowsTheLiveChannel)
{
    page(roomPageTexts(1, 3), false);
    make();
    auto* p = open(params());
    ASSERT_TRUE(test::runUntil([&] { return controller->connected(); }));
    frames();
    EXPECT_FALSE(p->connectionBanner()->isWaiting());
    // New connections are refused before the drop, otherwise the controller could connect again
    // before the page shows the loss.
    ws.setAccepting(false);
    ws.drop();
    ASSERT_TRUE(test::runUntil([&] { return !controller->connected(); }));
    frames();
    EXPECT_TRUE(p->connectionBanner()->isWaiting());
    // The clock has not moved since the drop, so the banner waits but does not show yet.
    EXPECT_FALSE(p->connectionBanner()->isVisible());
}

TEST_F(RoomPageTest, AHistoryThatFailedIsNoEmptyRoom)
{
    // The server stalls on the newest page until the request gives up.
    http.route("GET", u"/im/history.paginate"_s,
        FakeHttpReply::json(200, roomChatPage(roomPageTexts(1, 58), false)).held());
    make();
    // The history cannot load here, so the wait ends as soon as the request hangs on the server.
    auto* p = open(params(), [&] { return http.waiting() == 1; });
    // Carries the clock past the request's time limit, which turns the stalled request into a
    // failure.
    fakeClock.advance(120000);
    ASSERT_TRUE(
        test::runUntil([&] { return controller->historyFailed() && !controller->loading(); }));
    frames();
    auto* hint = p->findChild<QLabel*>(u"room-empty-hint"_s);
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->isVisible());
    // The empty-room hint has to tell a failed load from a room without messages, since both have
    // no rows.
    EXPECT_EQ(hint->text(), u"消息加载失败，可重试"_s);
    RoomNoticeBanner* banner = p->findChild<RoomNoticeBanner*>(u"room-error-banner"_s);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->text(), u"网络不可用，请检查网络"_s);
    test::renderToGallery(window, u"room_history_failed"_s);

    // The banner's retry loads the 58 messages.
    http.release();
    page(roomPageTexts(1, 58), false);
    ASSERT_TRUE(banner->action());
    QTest::mouseClick(banner->action(), Qt::LeftButton);
    ASSERT_TRUE(
        test::runUntil([&] { return controller->historyLoaded() && !controller->loading(); }));
    frames();
    EXPECT_FALSE(hint->isVisible());
    EXPECT_EQ(controller->rows()->size(), 58u);
    EXPECT_FALSE(controller->historyFailed());
}

// Builds the member list as the server sends it, a bare JSON array with principals staff:1 up to
// staff:count.
QByteArray roomPageMembers(int count)
{
    Json list = Json::array();
    for (int i = 1; i <= count; ++i)
        list.push_back({ { "principal", QStringLiteral("staff:%1").arg(i).toStdString() }, { "role", "member" },
            { "display_name_snapshot", QStringLiteral("成员%1").arg(i).toStdString() } });
    return QByteArray::fromStdString(list.dump());
}

TEST_F(RoomPageTest, HeaderTitlesAndSpokenLabels)
{
    http.route("GET", u"/im/member.list"_s, FakeHttpReply::json(200, roomPageMembers(12)));
    page(roomPageTexts(1, 3), false);
    auto s = setup();
    s.title = u"项目组"_s;
    make(s);
    auto p = params();
    p.title = u"项目组"_s;
    // A panel factory is what makes the header offer the chat info: the button is enabled and the
    // spoken title mentions it.
    p.infoPanel = [](const RoomPage&, const RoomInfoPanelRequest&, QWidget* parent) { return new QWidget(parent); };
    auto* pg = open(p);
    // The count in the title comes from the roster, which arrives on its own after the history.
    ASSERT_TRUE(test::runUntil([&] { return controller->rosterMembers().size() == 12; }));
    frames();
    auto* mobile = qobject_cast<RoomHeader*>(pg->header());
    ASSERT_TRUE(mobile);
    EXPECT_EQ(mobile->titleBlock()->titleText(), u"项目组(12)"_s);
    EXPECT_EQ(mobile->titleBlock()->accessibleName(), u"项目组(12)，查看聊天信息"_s);
    EXPECT_TRUE(mobile->infoButton()->isEnabled());
    EXPECT_EQ(mobile->backButton()->accessibleName(), u"返回"_s);

    p.desktop = true;
    p.summary = ImRoomSummary {};
    p.summary->hasExternalMembers = true;
    // Changing the layout swaps the header for one of another class, so the old pointer must not
    // be used afterwards and the header is fetched again.
    pg->setParams(p);
    frames();
    auto* desktop = qobject_cast<EmbeddedRoomHeader*>(pg->header());
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->titleBlock()->titleText(), u"项目组 (12)"_s);
    // External members are added to the spoken name alone; the visible title stays the same.
    EXPECT_EQ(desktop->titleBlock()->accessibleName(), u"项目组 (12)，外部群"_s);
    EXPECT_EQ(desktop->infoButton()->toolTip(), u"聊天信息"_s);
}

TEST_F(RoomPageTest, DesktopDirectHeaderLooksTheDepartmentUpOncePerPeer)
{
    ImRoomSummaryV2 summary;
    summary.roomId = u"r1"_s;
    summary.title = u"李雷"_s;
    summary.roomType = u"direct"_s;
    summary.directPeerPrincipal = u"staff:2"_s;
    summary.directPeerSignature = u"在忙"_s;
    page(roomPageTexts(1, 3), false);
    auto s = setup();
    s.summary = summary;
    make(s);
    int lookups = 0;
    Completer<std::vector<ImPersonOption>> answer;
    auto p = params(true);
    p.isGroup = false;
    p.title = u"李雷"_s;
    // The lookup is counted and then waits for the test's answer, so the header can be examined
    // while it is still open.
    p.loadStaffProfile = [&](QString) -> Task<std::vector<ImPersonOption>> {
        ++lookups;
        co_return co_await answer.future();
    };
    auto* pg = open(p);
    auto* header = qobject_cast<EmbeddedRoomHeader*>(pg->header());
    ASSERT_TRUE(header);
    // With a signature at hand the header shows it at once and does not wait for the department.
    EXPECT_EQ(header->titleBlock()->subtitleKey(), u"room-header-signature"_s);
    EXPECT_EQ(header->titleBlock()->subtitle(), u"在忙"_s);
    delete view;
    controller.reset();

    // Without a signature the loading placeholder shows until the lookup answers.
    summary.directPeerSignature.reset();
    s.summary = summary;
    make(s);
    p.controller = controller.get();
    pg = open(p);
    ASSERT_TRUE(test::runUntil([&] { return controller->connected(); }));
    header = qobject_cast<EmbeddedRoomHeader*>(pg->header());
    EXPECT_EQ(header->titleBlock()->subtitleKey(), u"room-header-department-loading"_s);
    EXPECT_EQ(header->titleBlock()->accessibleDescription(), u"部门加载中"_s);
    // A live message makes the room change while the lookup is open, the moment at which a
    // careless rebuild would ask again.
    live(roomChatText(4, u"再来"_s));
    frames();
    // The answer lists another person first, so the match has to be by principal and not by
    // position. The spaces around the department are trimmed.
    answer.complete({ ImPersonOption { u"staff:3"_s, u"别人"_s, u"财务部"_s, {} },
        ImPersonOption { u"staff:2"_s, u"李雷"_s, u" 面料部 "_s, {} } });
    frames();
    EXPECT_EQ(header->titleBlock()->subtitle(), u"面料部"_s);
    EXPECT_EQ(header->titleBlock()->subtitleKey(), u"room-header-department"_s);
    EXPECT_EQ(header->titleBlock()->accessibleName(), u"李雷，部门：面料部"_s);
    EXPECT_EQ(lookups, 2) << "one lookup per page and peer, however often the header rebuilds";
    EXPECT_EQ(roomHeaderSubtitle(u"面料部"_s, u"在忙"_s), u"面料部 · 在忙"_s);
    EXPECT_EQ(roomHeaderSubtitleTooltip(u"面料部"_s, u"在忙"_s), u"部门：面料部\n个性签名：在忙"_s);
}

TEST_F(RoomPageTest, InfoPanelOpensClosesWithEscapeAndOutsideAndKeepsTabInside)
{
    page(roomPageTexts(1, 3), false);
    make();
    window.resize(1000, 700);
    auto p = params(true);
    // Two input fields give the Tab key somewhere to go within the panel.
    p.infoPanel = [](const RoomPage&, const RoomInfoPanelRequest& request, QWidget* parent) {
        auto* panel = new QWidget(parent);
        panel->setObjectName(u"fake-info"_s);
        auto* layout = new QVBoxLayout(panel);
        layout->addWidget(new QLineEdit(request.displayTitle));
        layout->addWidget(new QLineEdit);
        return panel;
    };
    auto* pg = open(p);
    window.activateWindow();
    // Focus widgets exist only in an active window, so the keys below depend on this wait.
    ASSERT_TRUE(test::runUntil([&] { return window.isActiveWindow(); }));
    auto* header = qobject_cast<EmbeddedRoomHeader*>(pg->header());
    QTest::mouseClick(header->infoButton(), Qt::LeftButton);
    frames();
    ASSERT_TRUE(pg->infoPanel());
    EXPECT_EQ(pg->infoPanel()->objectName(), u"room-info-open"_s);
    EXPECT_EQ(pg->infoPanel()->width(), 380);
    // With two fields, three Tabs go past the last one; focus must come round again and not leave
    // for the page behind.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : pg, Qt::Key_Tab);
        ASSERT_TRUE(QApplication::focusWidget());
        EXPECT_TRUE(pg->infoPanel()->isAncestorOf(QApplication::focusWidget())) << i;
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    frames();
    EXPECT_FALSE(pg->infoOpen());

    QTest::mouseClick(header->infoButton(), Qt::LeftButton);
    frames();
    ASSERT_TRUE(pg->infoOpen());
    QWidget* outside = pg->findChild<QWidget*>(u"room-panel-outside"_s);
    ASSERT_TRUE(outside);
    // The panel is 380 wide in a window of 1000 and starts at x 620, so a click at x 50 lies well
    // outside it.
    QTest::mouseClick(outside, Qt::LeftButton, {}, QPoint(50, 300));
    frames();
    EXPECT_FALSE(pg->infoOpen());
    EXPECT_TRUE(header->infoButton()->focusPolicy() != Qt::NoFocus) << "the body takes focus again";
}

// A change asks for its frame by itself: nothing repaints the page here between events, and a
// rebuild of the page's chrome does not lose a scan that waits.
TEST_F(RoomPageTest, ALiveMessageOnScreenIsReadInItsOwnFrameAfterARebuildToo)
{
    page(roomPageTexts(1, 3), false);
    make();
    window.resize(1000, 700);
    auto* pg = open(params(true));
    ASSERT_EQ(controller->displayedReadSeq(), 3);
    live(roomChatText(4, u"再来"_s));
    // Draining is used in place of frames(), which would call update() on the page and hide a
    // change that forgot to ask for its frame.
    test::drainEvents();
    EXPECT_EQ(controller->displayedReadSeq(), 4);

    auto p = pg->params();
    p.desktop = false;
    // Going from desktop to mobile rebuilds the header. The next message follows at once, with no
    // frame between, so the waiting scan has to survive the rebuild.
    pg->setParams(p);
    live(roomChatText(5, u"又来"_s));
    test::drainEvents();
    EXPECT_EQ(controller->displayedReadSeq(), 5);
}

// While a panel covers the body nothing in it takes focus, across the rebuilds of room changes;
// closing the panel gives every one its own policy back.
TEST_F(RoomPageTest, APanelKeepsTheBodyOutOfFocusAcrossRoomChanges)
{
    page(roomPageTexts(1, 3), false);
    make();
    window.resize(1000, 700);
    auto p = params(true);
    p.infoPanel = [](const RoomPage&, const RoomInfoPanelRequest&, QWidget* parent) {
        auto* panel = new QWidget(parent);
        (new QVBoxLayout(panel))->addWidget(new QLineEdit);
        return panel;
    };
    auto* pg = open(p);
    // Collects the widgets outside the panel that can take focus, with their policies. The panel
    // and its children are left out because they must stay focusable.
    const auto focusable = [&] {
        QHash<QWidget*, Qt::FocusPolicy> held;
        for (auto* w : pg->findChildren<QWidget*>()) {
            const bool inPanel = pg->infoPanel() && (w == pg->infoPanel() || pg->infoPanel()->isAncestorOf(w));
            if (!inPanel && w->focusPolicy() != Qt::NoFocus)
                held.insert(w, w->focusPolicy());
        }
        return held;
    };
    const auto before = focusable();
    // Makes sure there was something to lose: with an empty map the later checks would pass
    // without proving anything.
    ASSERT_TRUE(before.contains(qobject_cast<EmbeddedRoomHeader*>(pg->header())->infoButton()));

    pg->openInfo();
    frames();
    ASSERT_TRUE(pg->infoOpen());
    for (qint64 seq = 4; seq <= 5; ++seq) {
        live(roomChatText(seq, u"再来"_s));
        frames();
        // A message builds new row widgets, which arrive with focus policies of their own and must
        // be silenced as well.
        EXPECT_TRUE(focusable().isEmpty()) << seq;
    }

    pg->closeInfo();
    frames();
    const auto after = focusable();
    // Goes through the widgets known before the panel opened; rows added meanwhile have no earlier
    // policy to compare with.
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(after.value(it.key(), Qt::NoFocus), it.value()) << it.key()->objectName().toStdString();
    live(roomChatText(6, u"又来"_s));
    frames();
    EXPECT_EQ(focusable(), after) << "with no panel a change leaves focus alone";
}

TEST_F(RoomPageTest, TheInfoFactoryMakesTheRoomInfoPanelOfThisRoom)
{
    page(roomPageTexts(1, 3), false);
    make();
    window.resize(1000, 700);
    auto p = params(true);
    p.infoPanel = roomInfoPanelFactory({});
    auto* pg = open(p);
    QTest::mouseClick(qobject_cast<EmbeddedRoomHeader*>(pg->header())->infoButton(), Qt::LeftButton);
    frames();
    ASSERT_TRUE(pg->infoPanel());
    auto* info = pg->infoPanel()->findChild<RoomInfoPage*>();
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->inputs().desktopPanel);
    EXPECT_EQ(info->inputs().controller, pg->controller());
    EXPECT_EQ(info->inputs().isGroup, p.isGroup);
    // Closing from within the panel's content must reach the page, which owns the open state.
    info->inputs().onClose();
    frames();
    EXPECT_FALSE(pg->infoOpen());
}

TEST_F(RoomPageTest, LifecycleAttachFlushDetachAndRoomSwitch)
{
    page(roomPageTexts(1, 5), false);
    auto s = setup();
    int snapshots = 0;
    s.readSnapshot = [&] {
        ++snapshots;
        return std::pair<qint64, qint64> { 0, 0 };
    };
    make(s);
    auto* pg = open(params());
    EXPECT_TRUE(controller->isAttached()) << "the mobile page attaches";
    EXPECT_EQ(snapshots, 1);

    // A room switch in the same page: the old room is detached, the new one attached and its
    // snapshot taken afresh.
    auto s2 = s;
    s2.roomId = u"r2"_s;
    auto second = std::make_unique<RoomChatController>(s2);
    auto next = pg->params();
    next.controller = second.get();
    pg->setParams(next);
    // Detaching the old room and loading the new one run side by side, so both are waited for.
    ASSERT_TRUE(test::runUntil([&] { return !controller->isAttached() && second->historyLoaded(); }));
    frames();
    EXPECT_TRUE(second->isAttached());
    EXPECT_EQ(snapshots, 2);
    EXPECT_EQ(pg->timelineModel()->rowCount(), int(second->rows()->size()));

    // Disposal flushes the read marks and detaches the controller the page attached.
    const int flushed = flushes;
    delete view;
    // Detaching goes on after the page is gone. The controller must live until it ends, which is
    // why it is reset last.
    ASSERT_TRUE(test::runUntil([&] { return !second->isAttached(); }));
    EXPECT_GT(flushes, flushed);
    second.reset();
}

TEST_F(RoomPageTest, BackSwipeAndRoutePopHappenOnce)
{
    page(roomPageTexts(1, 3), false);
    make();
    std::vector<qreal> mirrored;
    auto p = params();
    p.backSwipeProgress = [&](qreal v) { mirrored.push_back(v); };
    auto* pg = openPushed(p);
    // The navigator's first page and the room page make a depth of two.
    ASSERT_EQ(navigator->depth(), 2);
    struct Case {
        qreal progress;
        qreal velocity;
        bool pops;
    };
    // A drag of 27 percent at a velocity of 600 slides back, while one of just 10 percent at 650
    // leaves the room, so a fast flick wins over a short distance.
    for (const Case& k : { Case { 0.27, 600, false }, Case { 0.10, 650, true } }) {
        pg->updateBackDrag(k.progress * pg->width());
        EXPECT_NEAR(pg->backSwipeProgress(), k.progress, 0.01);
        pg->endBackDrag(k.velocity);
        // Long enough for the page to slide back to 0 after a refused drag.
        fakeClock.advance(300);
        frames();
        if (!k.pops) {
            EXPECT_EQ(pg->backSwipeProgress(), 0);
            EXPECT_EQ(navigator->depth(), 2);
            continue;
        }
        EXPECT_TRUE(test::runUntil([&] { return navigator->depth() == 1; }));
    }
    EXPECT_FALSE(mirrored.empty());
    EXPECT_EQ(mirrored.front(), 0);
}

TEST_F(RoomPageTest, TwoBackRequestsPopOnce)
{
    page(roomPageTexts(1, 3), false);
    make();
    navigator = new Navigator(new QWidget, &window);
    navigator->resize(window.size());
    window.show();
    // An extra page lies between the first one and the room. Without it a second pop could go
    // unnoticed, as there would be nothing to take by mistake.
    spawn(navigator->push(new QWidget, RouteOptions { u"under"_s }));
    view = new RoomPage(params());
    spawn(navigator->push(view, roomPageRoute().options));
    ASSERT_TRUE(test::runUntil([&] { return controller->historyLoaded(); }));
    fakeClock.advance(RoomPageRoute::kOpenMs);
    frames();
    ASSERT_EQ(navigator->depth(), 3);
    auto* mobile = qobject_cast<RoomHeader*>(view->header());
    QTest::mouseClick(mobile->backButton(), Qt::LeftButton);
    // The second request comes while the first is still being handled and has to be swallowed, not
    // passed on to the page below.
    view->requestRoutePop();
    EXPECT_TRUE(view->routeCanPop());
    frames();
    EXPECT_EQ(navigator->depth(), 2) << "the page below stays";
}

TEST_F(RoomPageTest, TheTerminalReceiptIsAcknowledgedOnceAfterItsRowWasBuilt)
{
    page(roomPageTexts(1, 3), false);
    // The acknowledgement fails on purpose: if the page sent it again on the second request or
    // after the failure, the count at the end would show it.
    http.route("POST", u"/im/terminal.ack"_s, FakeHttpReply::json(500, "{}"));
    auto s = setup();
    s.governanceClient = governance;
    s.roomStateApi = membership;
    make(s);
    auto p = params();
    p.infoPanel = [](const RoomPage&, const RoomInfoPanelRequest&, QWidget* parent) { return new QWidget(parent); };
    auto* pg = openPushed(p);
    ASSERT_TRUE(qobject_cast<RoomHeader*>(pg->header())->infoButton()->isEnabled());
    ASSERT_TRUE(test::runUntil([&] { return controller->connected(); }));
    ASSERT_NO_FATAL_FAILURE(removeMe(4));
    frames();
    ASSERT_EQ(controller->terminal()->terminalEventId, u"ev-4"_s);
    auto* bar = pg->findChild<RoomTerminalBar*>();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->text(), u"你已被移出群聊"_s);
    EXPECT_FALSE(pg->composerSlot()->isVisible());
    EXPECT_FALSE(qobject_cast<RoomHeader*>(pg->header())->infoButton()->isEnabled());
    // The page notes the event once its row has been built. Leaving acknowledges what the person
    // could have seen, so this has to hold before the pop.
    ASSERT_EQ(pg->renderedTerminalEventId(), u"ev-4"_s);
    pg->requestRoutePop();
    pg->requestRoutePop();
    // The result is not used; the depth and the request count are asserted below, where a failure
    // says more.
    test::runUntil([&] { return requestsTo(u"/im/terminal.ack"_s) >= 1 && navigator->depth() == 1; }, 2000);
    ASSERT_EQ(navigator->depth(), 1);
    frames();
    EXPECT_EQ(requestsTo(u"/im/terminal.ack"_s), 1);
}

TEST_F(RoomPageTest, TheInfoPanelAndTheJumpSlideOnTheClockAndNotUnderReducedMotion)
{
    for (const bool reduced : { false, true }) {
        SCOPED_TRACE(reduced ? "reduced motion" : "motion");
        http.routeSequence("GET", u"/im/history.paginate"_s, thousandPages());
        make();
        window.resize(1000, 700);
        // In place before the page opens, so that opening already follows the chosen motion.
        auto* motion = new ReducedMotionScope(reduced, &window);
        auto p = params(true);
        p.infoPanel = [](const RoomPage&, const RoomInfoPanelRequest&, QWidget* parent) { return new QWidget(parent); };
        auto* pg = open(p);

        // In over 220 ms (ease-out), out over 180 ms; the closed panel takes no input meanwhile.
        pg->openInfo();
        ASSERT_TRUE(pg->infoPanel());
        if (!reduced) {
            EXPECT_EQ(pg->infoSlide(), 0);
            // At slide 0 the panel starts just beyond the right edge of the 1000 px page; at slide
            // 1 it stands at 620.
            EXPECT_EQ(pg->infoPanel()->x(), 1000);
            fakeClock.advance(112);
            EXPECT_GT(pg->infoSlide(), 0.5) << "ease-out: more than half way at half time";
            EXPECT_LT(pg->infoSlide(), 1);
            // Twice 112 ms is 224, a little past the 220 ms of the slide.
            fakeClock.advance(112);
        }
        EXPECT_EQ(pg->infoSlide(), 1);
        EXPECT_EQ(pg->infoPanel()->x(), 1000 - 380);
        pg->closeInfo();
        // The page forgets the panel at once, while the widget slides out under another object
        // name. Code that asks for an open panel therefore gets none during the way out.
        EXPECT_FALSE(pg->infoPanel());
        if (!reduced) {
            QWidget* leaving = pg->findChild<QWidget*>(u"room-info-closed"_s);
            ASSERT_TRUE(leaving);
            EXPECT_TRUE(leaving->testAttribute(Qt::WA_TransparentForMouseEvents));
            fakeClock.advance(90);
            EXPECT_GT(leaving->x(), 1000 - 380);
            // 90 and 110 ms make 200, past the 180 ms of the way out.
            fakeClock.advance(110);
        }
        frames();
        EXPECT_FALSE(pg->findChild<QWidget*>(u"room-info-closed"_s));

        // The jump scrolls over 160 ms, then flashes the row.
        pg->timeline()->jumpTo(0);
        std::optional<bool> found;
        QObject::connect(pg, &RoomPage::jumpFinished, pg, [&](bool f) { found = f; });
        // Started without waiting, because it cannot finish until the clock moves. Seq 995 is in
        // the first page, so no load takes part.
        spawn(pg->jumpToSeq(995));
        test::drainEvents();
        if (!reduced) {
            EXPECT_FALSE(found);
            EXPECT_FALSE(pg->highlightSeq());
            fakeClock.advance(160);
        }
        ASSERT_TRUE(test::runUntil([&] { return found.has_value(); }));
        EXPECT_TRUE(*found);
        EXPECT_EQ(pg->highlightSeq(), 995);
        EXPECT_NEAR(pg->timeline()->offset(),
            pg->timeline()->offsetFor(pg->indexOfItemKey(u"room-message-identity:msg:1995"_s), 0.35), 1);
        // The page goes before the motion scope and the controller it was opened with, and the
        // next pass makes its own.
        delete view;
        delete motion;
        controller.reset();
    }
}

TEST_F(RoomPageTest, TheRouteSlidesAndTheSystemBackLeavesThroughTheGuard)
{
    page(roomPageTexts(1, 3), false);
    make();
    navigator = new Navigator(new QWidget, &window);
    navigator->resize(window.size());
    window.show();
    auto* pg = new RoomPage(params());
    view = pg;
    spawn(navigator->push(pg, roomPageRoute().options));
    ASSERT_TRUE(test::runUntil([&] { return controller->historyLoaded() && !controller->loading(); }));
    ASSERT_EQ(navigator->depth(), 2);
    // In from the right edge over 240 ms.
    fakeClock.advance(120);
    EXPECT_GT(pg->x(), 0);
    // At half time an ease-out cubic has covered 1 - 0.5³ = 0.875 of the way, so a page 480 wide
    // stands near x 60.
    EXPECT_LT(pg->x(), navigator->width() / 2) << "ease-out cubic";
    fakeClock.advance(130);
    EXPECT_EQ(pg->x(), 0);

    // The system back is refused by the guard, which leaves the room through the page's own pop.
    QTest::keyClick(navigator, Qt::Key_Back);
    EXPECT_TRUE(pg->routeCanPop());
    ASSERT_TRUE(test::runUntil([&] { return navigator->depth() == 1; }));
    // Out over 200 ms, taking no input; then gone.
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->testAttribute(Qt::WA_TransparentForMouseEvents));
    fakeClock.advance(100);
    EXPECT_GT(view->x(), 0);
    fakeClock.advance(110);
    frames();
    // 210 ms are past the 200 ms of the slide; the pointer reads null once the page has been
    // deleted.
    EXPECT_FALSE(view);
}

TEST_F(RoomPageTest, AnEndedRoomOffersNoOlderHistory)
{
    page(roomPageTexts(51, 60), true);
    make();
    auto* pg = open(params());
    ASSERT_EQ(pg->indexOfItemKey(roomLoadOlderItemKey()), 10);
    ASSERT_TRUE(test::runUntil([&] { return controller->connected(); }));
    ASSERT_NO_FATAL_FAILURE(removeMe(61));
    frames();
    // The server had said that older messages exist, but an ended room may no longer ask for them,
    // so the item goes.
    EXPECT_EQ(pg->indexOfItemKey(roomLoadOlderItemKey()), -1);
    EXPECT_EQ(pg->timelineModel()->rowCount(), int(controller->rows()->size()));
    EXPECT_FALSE(pg->findChild<QWidget*>(u"room-load-older"_s));
}

// ---- voice messages ----

/// What the page's microphone was asked, and the file it records into.
struct Microphone {
    bool permitted = true;
    int starts = 0;
    int cancels = 0;
    QString path;
};

// Stands in for the device. What happened is kept in the shared record, which the test can still
// read after the page has destroyed its recorder.
class PageMicrophone final : public VoiceMessageRecorder {
public:
    explicit PageMicrophone(std::shared_ptr<Microphone> mic)
        : m_mic(std::move(mic))
    {
    }
    Task<bool> hasPermission() override { co_return m_mic->permitted; }
    Task<> start(QString path) override
    {
        ++m_mic->starts;
        m_mic->path = path;
        QFile file(path);
        // Writes a real file, so that the tests can check whether an unsent recording is removed
        // from the disk.
        if (file.open(QIODevice::WriteOnly))
            file.write("m4a");
        co_return;
    }
    Task<std::optional<QString>> stop() override { co_return m_mic->path; }
    // Only counts and leaves the file in place; if the file is gone afterwards, the code that
    // called the recorder deleted it.
    Task<> cancel() override
    {
        ++m_mic->cancels;
        co_return;
    }

private:
    std::shared_ptr<Microphone> m_mic;
};

class RoomPageVoiceTest : public RoomPageTest {
protected:
    void SetUp() override
    {
        page(roomPageTexts(1, 5), false);
        make();
    }
    /// The desktop page over a microphone of its own.
    RoomPage* openWithMicrophone()
    {
        RoomPageInputs p = params(true);
        // Each page gets a recorder of its own, and all of them report to the same microphone
        // record.
        p.voiceRecorder = [this] {
            ++recordersMade;
            return std::make_unique<PageMicrophone>(mic);
        };
        return open(std::move(p));
    }
    /// Starts a recording on the page's recorder; its file is there.
    void record()
    {
        // Runs the real start, from permission to file, so a test goes on from an actual
        // recording.
        ASSERT_TRUE(test::await(view->voiceController()->start()));
        ASSERT_EQ(view->voiceController()->phase(), VoiceMessagePhase::Recording);
        ASSERT_TRUE(QFile::exists(mic->path));
    }

    std::shared_ptr<Microphone> mic = std::make_shared<Microphone>();
    int recordersMade = 0;
};

TEST_F(RoomPageVoiceTest, ThePageMakesItsRecorderAndItsEndCancelsTheRecording)
{
    EXPECT_EQ(open(params(true))->voiceController(), nullptr) << "no microphone, no recorder";
    delete view;

    openWithMicrophone();
    EXPECT_EQ(recordersMade, 1);
    const QPointer<VoiceMessageController> recorder = view->voiceController();
    ASSERT_TRUE(recorder);
    ASSERT_NO_FATAL_FAILURE(record());
    EXPECT_EQ(VoiceMessageController::activeRecorder(), recorder.data());
    // Copied now, because the next recording writes its own path into the shared record.
    const QString file = mic->path;

    delete view;
    // Cancelling is a task, so its end and the removal of the file are waited for by running
    // events.
    test::drainEvents();
    EXPECT_FALSE(recorder) << "the recorder goes with the page";
    EXPECT_EQ(mic->cancels, 1);
    EXPECT_FALSE(QFile::exists(file)) << "the unsent recording is deleted";
    EXPECT_EQ(VoiceMessageController::activeRecorder(), nullptr) << "another page may record now";

    openWithMicrophone();
    EXPECT_EQ(recordersMade, 2) << "a new page records over a recorder of its own";
    ASSERT_NO_FATAL_FAILURE(record());
}

TEST_F(RoomPageVoiceTest, LeavingTheForegroundEndsARecording)
{
    openWithMicrophone();
    struct Case {
        Qt::ApplicationState state;
        bool ends;
    };
    const Case cases[] = { { Qt::ApplicationActive, false }, { Qt::ApplicationInactive, true },
        { Qt::ApplicationHidden, true }, { Qt::ApplicationSuspended, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        ASSERT_NO_FATAL_FAILURE(record());
        // The counter runs on through the cases, so each one compares with its value from before
        // the state change.
        const int cancels = mic->cancels;
        view->setAppState(c.state);
        test::drainEvents();
        VoiceMessageController* recorder = view->voiceController();
        EXPECT_EQ(recorder->phase(), c.ends ? VoiceMessagePhase::Idle : VoiceMessagePhase::Recording);
        EXPECT_EQ(mic->cancels, cancels + (c.ends ? 1 : 0));
        EXPECT_EQ(QFile::exists(mic->path), !c.ends);
        if (!c.ends)
            recorder->cancel();
        // The recording that went on in the active state was cancelled by hand; each case must
        // leave the recorder idle for the next start.
        test::drainEvents();
        ASSERT_EQ(recorder->phase(), VoiceMessagePhase::Idle);
    }
}

TEST_F(RoomPageVoiceTest, ARefusedMicrophoneSaysWhyOverTheRoomAndAFailedSettingsLaunchSaysWhatToCheck)
{
    test::FakeClock clock;
    RoomVoiceMessages::Inputs shown;
    // Tells the voice work which room is on screen, so that the refusal is shown over this page.
    shown.shownRoomController = [this]() -> QObject* { return controller.get(); };
    RoomVoiceMessages voice(nullptr, std::move(shown));
    // The page goes before the voice work it holds.
    const auto pageGoes = qScopeGuard([this] { delete view; });
    auto services = std::make_shared<RoomTimelineOpenerInputs>();
    services->voice = &voice;
    RoomPageInputs p = params(true);
    p.timelineServices = services;
    mic->permitted = false;
    p.voiceRecorder = [this] { return std::make_unique<PageMicrophone>(mic); };
    QList<QUrl> launched;
    auto refused = std::make_shared<Completer<bool>>();
    // The launch stays open until the test completes it, which leaves time for a second click.
    p.voiceSettingsLauncher = [&launched, refused](QUrl url) -> Task<bool> {
        launched.append(url);
        co_return co_await refused->future();
    };
    open(std::move(p));
    EXPECT_EQ(view->findChild<VoiceRecordingNotice*>(), nullptr) << "nothing shows before a notice";

    EXPECT_FALSE(test::await(view->voiceController()->start()));
    // A refused permission ends the attempt before the device is touched.
    EXPECT_EQ(mic->starts, 0);
    auto* card = view->findChild<VoiceRecordingNotice*>();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->content().headline, u"请开启麦克风权限"_s);
    // Halving odd sizes can shift a centre by a pixel, so a distance of one is accepted.
    EXPECT_LE((card->geometry().center() - view->rect().center()).manhattanLength(), 1) << "centred over the room";
    StyledButton* settings = card->settingsButton();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->text(), u"打开麦克风权限设置"_s);

    // One launch at a time; the system's refusal turns the card into what to check.
    QTest::mouseClick(settings, Qt::LeftButton);
    QTest::mouseClick(settings, Qt::LeftButton);
    EXPECT_EQ(launched, QList<QUrl> { QUrl(u"ms-settings:privacy-microphone"_s) });
    refused->complete(false);
    test::drainEvents();
    QPointer<VoiceRecordingNotice> replaced;
    // The card that was replaced may still be a child of the page until its deletion runs, so the
    // visible one is picked.
    for (VoiceRecordingNotice* c : view->findChildren<VoiceRecordingNotice*>())
        if (c->isVisible())
            replaced = c;
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->content().headline, u"请在系统设置中检查麦克风设备和权限"_s);
    EXPECT_EQ(replaced->settingsButton(), nullptr);
    // The headline wraps onto two lines, and the card grows to hold both.
    auto* headline = replaced->findChild<QLabel*>(u"voice-recording-notice-headline"_s);
    ASSERT_NE(headline, nullptr);
    EXPECT_GE(headline->height(), headline->heightForWidth(headline->width()));
    EXPECT_LE(headline->geometry().bottom(), replaced->height());

    // The notice ends after its time, and the card with it.
    clock.advance(RoomVoiceMessages::kNoticeDurationMs);
    test::drainEvents();
    // Qt leaves deferred deletions waiting when events are pumped outside an event loop, so they
    // are sent by name before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(replaced);
}

} // namespace
} // namespace pelican
