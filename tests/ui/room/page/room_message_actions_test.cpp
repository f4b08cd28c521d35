/*
 * Drives the room page with synthetic mouse and key events and checks hovering, drag selection,
 * text selection, reactions, forwarding and menus. The fixture builds a controller over canned
 * HTTP answers, and a test that needs other messages replaces the page answer and the controller
 * before it opens the view. Events go straight to a chosen widget in its own coordinates, so a
 * drag can leave the pressed row without a real pointer. Delays and scroll ticks run on the fake
 * clock, while network work is awaited with `runUntil`. Pickers are never displayed: the fixture
 * records their specs, and the test calls their `forward` callback and completes the shared answer
 * itself.
 */
#include "core/json_read.h"
#include "log/log.h"
#include "net/im/im_message_client.h"
#include "platform/desktop_large_text_reader_bridge.h"
#include "protocol/im/im_file_url_policy.h"
#include "state/room/room_forward_session.h"
#include "state/room/room_reactions_controller.h"
#include "state/shell/snack_bar_controller.h"
#include "support/fake_channel_host.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/markdown/markdown_table.h"
#include "ui/markdown/span_text_view.h"
#include "ui/pickers/room_picker_page.h"
#include "ui/room/menus/room_hover_actions.h"
#include "ui/room/menus/room_multi_select_views.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/message/room_message_row_logic.h"
#include "ui/room/message/room_text_selection.h"
#include "ui/room/page/room_marquee.h"
#include "ui/room/page/room_message_actions.h"
#include "ui/room/page/room_page_fixture.h"
#include "ui/room/reactions/room_reaction_content.h"
#include "ui/room/reactions/room_reaction_picker.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

/// The room page acting on messages over the real controller, `ImMessageClient` and the
/// loopback fakes, on the fake clock.
class RoomMessageActionsTest : public test::RoomPageFixture {
protected:
    // The controller is made here but no view is opened, so a test can still change routes, the
    // window size or the inputs. Tests with other messages call `page`, reset the controller and
    // call `make` again, in that order.
    RoomMessageActionsTest()
    {
        Log::resetForTesting();
        page(test::roomPageTexts(1, 3), false);
        make();
    }

    // Inputs for a desktop page whose outgoing actions end in this fixture's fields. Tests adjust
    // the returned copy before `open`, for example to add a large text reader or to switch to
    // mobile.
    RoomPageInputs desktopParams()
    {
        auto p = params(true);
        p.messageActions.forwardApi = forward;
        // Two possible targets, because the forward test needs a second room to show that changing
        // the target changes the request id.
        p.messageActions.forwardTargets = [] {
            QList<RoomForwardTarget> targets(2);
            targets[0].roomId = u"r2"_s;
            targets[0].title = u"样衣群"_s;
            targets[1].roomId = u"r3"_s;
            targets[1].title = u"工厂群"_s;
            return targets;
        };
        p.messageActions.startReply = [this](const RoomChatRow& row) { replies.push_back(row.seq.value_or(0)); };
        // The spec is stored before the wait begins, so `pickers` is filled while the page still
        // believes the picker is open. The page's coroutine then stays suspended until
        // `pickerAnswer` completes.
        p.messageActions.showPicker = [this](QWidget*, RoomPickerSpec spec) -> Task<std::optional<bool>> {
            pickers.push_back(std::move(spec));
            co_return co_await pickerAnswer.future();
        };
        // The phrases file lives in a temporary directory that is deleted with the fixture, so one
        // test's phrases cannot reach another.
        p.messageActions.phrasesPath = phrasesDir.filePath(u"reaction_phrases.json"_s);
        return p;
    }

    /// The desktop page once the room's connection and its first reactions answer have come: a
    /// change of the controller cancels a drag.
    void openSettled()
    {
        // Waiting for the connection alone is not enough: the reactions answer is a controller
        // change too, and arriving after a press it would end the drag under test.
        open(desktopParams());
        ASSERT_TRUE(test::runUntil(
            [&] { return controller->connected() && controller->reactions().idle(); }));
        frames();
    }

    // Finds the visible row showing `seq`. Hidden rows are skipped, and null is a normal answer
    // for a message scrolled out of view, which the scrolling test relies on.
    RoomMessageRow* rowOf(qint64 seq) const
    {
        for (auto* row : view->findChildren<RoomMessageRow*>())
            if (row->inputs().row.seq == seq && row->isVisible())
                return row;
        return nullptr;
    }
    QRectF surfaceOf(RoomMessageRow* row) const
    {
        // The bubble's rectangle in the row's own coordinates, the same ones `send` expects when
        // the row is its target.
        return row->partRect(roomMessageSurfaceKey(row->inputs().row));
    }
    RoomMessageActions& actions() const { return *view->messageActions(); }
    // Text of the notice on show, or an empty string when there is none, so tests of silence
    // compare with `QString()`.
    QString snack() const
    {
        const auto* current = SnackBarHost::of(view)->controller()->current();
        return current ? current->text : QString();
    }
    int snacks() const { return SnackBarHost::of(view)->controller()->queued(); }

    // Delivers one mouse event directly to `target`, without hit testing. `local` may lie outside
    // the widget, which is how a pressed row keeps receiving a drag that has moved over another
    // one.
    void send(QWidget* target, QEvent::Type type, QPointF local, Qt::MouseButton button = Qt::LeftButton,
        Qt::MouseButtons buttons = Qt::LeftButton)
    {
        // The window's own mapping rounds to whole pixels; fractions matter here.
        const QPointF global = QPointF(target->mapToGlobal(QPoint(0, 0))) + local;
        // A row at global y 100 and a local y of 6.01 give 106.01. Rounded to 106, the move could
        // not be told from one of exactly 6 px, and the drag threshold could not be tested.
        QMouseEvent e(type, local, global, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    }
    // A move with no button held, so the page takes it as hovering and not as part of a drag.
    void hover(QWidget* target, QPointF local) { send(target, QEvent::MouseMove, local, Qt::NoButton, Qt::NoButton); }
    // `sendEvent` moves no real pointer, so Qt produces no leave or enter by itself; tests must
    // send both where a pointer would cause them.
    void leaveOf(QWidget* target)
    {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(target, &e);
    }
    void enterOf(QWidget* target)
    {
        QEnterEvent e(QPointF(2, 2), QPointF(2, 2), target->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(target, &e);
    }
    /// A point on the first line of `row`'s first text block, `fraction` across it.
    static QPointF textPoint(RoomMessageRow* row, qreal fraction)
    {
        // Needs a row with at least one text block. With a block 200 px wide, a fraction of 0.5
        // gives the block's origin plus (100, 6), and 6 px down is still within the first line.
        const RoomMessageRow::TextBlock b = row->textBlocks().first();
        return b.origin + QPointF(b.text->size().width() * fraction, 6);
    }
    // The counterpart of `textPoint`: turns a point in the row into a character offset in its
    // first block. Tests compute the expected cut with it, so they don't depend on font widths.
    static qsizetype textOffset(RoomMessageRow* row, QPointF at)
    {
        const RoomMessageRow::TextBlock b = row->textBlocks().first();
        return b.text->offsetAt(at - b.origin);
    }
    static QString textOf(RoomMessageRow* row) { return row->textBlocks().first().text->text(); }
    /// A press on `from` at `at`, a drag to `to` over `over` and the release there; the pressed
    /// row keeps the mouse, as it does under a real drag.
    void dragText(RoomMessageRow* from, QPointF at, QWidget* over, QPointF to)
    {
        send(from, QEvent::MouseButtonPress, at);
        // The target point is converted to the pressed row's coordinates through global ones. For
        // a row higher up, the resulting y is negative.
        const QPointF local = from->mapFromGlobal(over->mapToGlobal(to));
        send(from, QEvent::MouseMove, local);
        send(from, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton);
    }
    /// The desktop room with 80 texts, connected, its list 600 px high.
    void openEightyTexts()
    {
        // The page answer must be replaced before `make`, and the controller from the constructor
        // dropped, or the room would still hold its three texts.
        page(test::roomPageTexts(1, 80), false);
        controller.reset();
        make();
        open(desktopParams());
        // A failed ASSERT in a helper returns from the helper alone, so callers wrap this in
        // `ASSERT_NO_FATAL_FAILURE` to stop the test as well.
        ASSERT_TRUE(test::runUntil([&] { return controller->connected(); }));
        // At this height just a part of the 80 rows has views, which the tests of edge scrolling
        // and of rows that come and go depend on.
        viewportHeight(600);
    }
    /// A drag from the left of selectable view `from` to half across `to`'s first text, which
    /// the view keeps the mouse for; the offset reached in that text.
    qsizetype dragFromView(QWidget* from, RoomMessageRow* to)
    {
        const QPointF inTo = textPoint(to, 0.5);
        // One pixel from the left edge puts the start of the selection before the first character,
        // so the view's text is taken from offset 0.
        const QPointF start(1, from->height() / 2.0);
        send(from, QEvent::MouseButtonPress, start);
        const QPointF over = from->mapFromGlobal(to->mapToGlobal(inTo));
        send(from, QEvent::MouseMove, over);
        send(from, QEvent::MouseButtonRelease, over, Qt::LeftButton, Qt::NoButton);
        // Found by hit testing the release point, not read from the selection, so callers can
        // compare it with what was really selected.
        return textOffset(to, inTo);
    }
    /// The desktop room showing `messages`, connected, its rows built.
    void openDesktop(const std::vector<ImMessage>& messages)
    {
        page(messages, false);
        controller.reset();
        make();
        open(desktopParams());
        ASSERT_TRUE(test::runUntil([&] { return controller->connected(); }));
        frames();
    }
    QString copied()
    {
        // The marker tells "nothing was copied" from leftover text: if Ctrl+C has no selection to
        // take, "-" comes back. The key goes to the timeline, so a selection across several
        // messages is copied as one text.
        QGuiApplication::clipboard()->setText(u"-"_s);
        QTest::keyClick(view->timeline(), Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text();
    }

    // The id the client put in a forward's body, used to tell a retry from a new forward. A body
    // that does not parse gives an empty string.
    QString requestIdOf(const test::FakeHttpRecord& r) const
    {
        const auto body = json::parseJson(r.body);
        return body ? json::stringText((*body)["request_id"]) : QString();
    }

    ~RoomMessageActionsTest() override
    {
        // A picker still open at the end is dismissed while the page is alive, so its wait ends.
        pickerAnswer.complete(std::nullopt);
        // Members are destroyed after this body ends, so work released by the answer gets to run
        // while `pickers` and `replies` still exist.
        test::drainEvents();
    }

    QTemporaryDir phrasesDir;
    std::shared_ptr<ImMessageClient> forward = std::make_shared<ImMessageClient>(core);
    // Seq of each message a reply was started for, in order; a row without a seq is recorded as 0.
    std::vector<qint64> replies;
    // Specs of the pickers the page asked for, in order. Their `forward` callbacks are what the
    // forward tests call in place of a user choosing a room.
    std::vector<RoomPickerSpec> pickers;
    // One answer shared by the pickers. A test that opens a second picker must assign a new
    // completer first, or the second wait would find the earlier answer.
    Completer<std::optional<bool>> pickerAnswer;
};

// Follows the bar through its ways of hiding: the delay after leaving, Escape in the picker, an
// action and a scroll. The row is hovered again after each one, because the bar is gone by then.
TEST_F(RoomMessageActionsTest, HoverBarHidesAfterTheDelayAndHostsThePicker)
{
    open(desktopParams());
    auto* hoverBar = actions().hoverActions();
    ASSERT_TRUE(hoverBar);
    auto* row = rowOf(2);
    ASSERT_TRUE(row);
    const QPointF bubble = surfaceOf(row).center();

    hover(row, bubble);
    ASSERT_TRUE(hoverBar->shown());
    // The bar reports the message id, not the seq: in these pages seq 2 has id 1002.
    EXPECT_EQ(hoverBar->shownMessage(), 1002);
    EXPECT_EQ(hoverBar->panel()->width(), 100) << "no sticker button";
    EXPECT_TRUE(hoverBar->panel()->findChild<QWidget*>(u"room-hover-more"_s));

    leaveOf(row);
    // One millisecond short of the 200 ms delay. Entering the panel now must cancel the pending
    // hide, so the bar is still there 300 ms later, 499 ms after the row was left.
    fakeClock.advance(199);
    EXPECT_TRUE(hoverBar->shown());
    enterOf(hoverBar->panel()); // onto the bar within 200 ms
    fakeClock.advance(300);
    EXPECT_TRUE(hoverBar->shown());
    leaveOf(hoverBar->panel());
    // Leaving the panel starts a new delay of its own; exactly 200 ms is enough to hide the bar.
    fakeClock.advance(200);
    test::drainEvents();
    EXPECT_FALSE(hoverBar->shown());

    hover(row, bubble);
    QTest::mouseClick(hoverBar->panel()->findChild<QAbstractButton*>(u"room-hover-emoji"_s), Qt::LeftButton);
    ASSERT_TRUE(hoverBar->pickerOpen());
    ASSERT_TRUE(hoverBar->picker());
    EXPECT_EQ(hoverBar->picker()->layout(), RoomReactionPicker::Layout::Desktop);
    {
        // The panel is lower than the picker would like: the grid gives way to the shortcut line.
        test::drainEvents();
        RoomReactionPicker* picker = hoverBar->picker();
        auto* grid = picker->findChild<QWidget*>(u"reaction-emoji-panel"_s);
        auto* shortcuts = picker->findChild<QWidget*>(u"reaction-recent-emojis"_s);
        ASSERT_TRUE(grid && shortcuts);
        // Both boxes are mapped into the picker's coordinates, since their own positions are
        // relative to their parents and could not be compared.
        const QRect gridBox(grid->mapTo(picker, QPoint()), grid->size());
        const QRect lineBox(shortcuts->mapTo(picker, QPoint()), shortcuts->size());
        // Shows that the picker really is squeezed. At its preferred height the overlap check
        // below would pass without testing anything.
        EXPECT_LT(picker->height(), picker->sizeHint().height());
        EXPECT_FALSE(gridBox.intersects(lineBox)) << "the shortcut line lies over the grid";
        EXPECT_TRUE(picker->rect().contains(lineBox)) << "the shortcut line is cut";
        EXPECT_EQ(lineBox.bottom(), picker->rect().bottom());
    }
    leaveOf(row);
    // Five times the hide delay, so a hide that was merely late would show up here.
    fakeClock.advance(1000);
    EXPECT_TRUE(hoverBar->pickerOpen()) << "leaving does not hide the open picker";
    QTest::keyClick(hoverBar->picker(), Qt::Key_Escape);
    test::drainEvents();
    EXPECT_FALSE(hoverBar->shown());

    hover(row, bubble);
    QTest::mouseClick(hoverBar->panel()->findChild<QAbstractButton*>(u"room-hover-reply"_s), Qt::LeftButton);
    EXPECT_EQ(replies, std::vector<qint64> { 2 });
    EXPECT_FALSE(hoverBar->shown()) << "an action hides the bar at once";

    hover(row, bubble);
    ASSERT_TRUE(hoverBar->shown());
    // No clock step follows: scrolling must hide the bar at once, since the row it belongs to
    // moves away beneath it.
    hoverBar->onScrolled();
    EXPECT_FALSE(hoverBar->shown());
}

TEST_F(RoomMessageActionsTest, ThePickerOfANarrowWindowIs284Wide)
{
    // The panel takes the window's 300 px less 8 px on either side, which is 284. The window is
    // narrowed before `open`, so the page is laid out at this width from the start.
    window.resize(300, 800);
    open(desktopParams());
    auto* row = rowOf(2);
    ASSERT_TRUE(row);
    hover(row, surfaceOf(row).center());
    QTest::mouseClick(actions().hoverActions()->panel()->findChild<QAbstractButton*>(u"room-hover-emoji"_s), Qt::LeftButton);
    ASSERT_TRUE(actions().hoverActions()->pickerOpen());
    EXPECT_EQ(actions().hoverActions()->panel()->width(), 284);
    EXPECT_GE(actions().hoverActions()->panel()->x(), 8);
}

TEST_F(RoomMessageActionsTest, DragSelectionActivatesBeyondSixPixelsOnEmptySpaceOnly)
{
    // A reactions answer that arrived between press and release would end the drag, so the page
    // must be settled first.
    openSettled();
    auto* marquee = actions().marquee();
    ASSERT_TRUE(marquee);
    auto* row = rowOf(2);
    ASSERT_TRUE(row);
    const QRectF surface = surfaceOf(row);
    // Level with the bubble but 40 px from the row's right edge: beside the bubble and clear of
    // the 16 px strip where presses are blocked.
    const QPointF empty(row->width() - 40, surface.center().y());

    // Blocked presses: the bubble, the rightmost 16 px, the secondary button, two buttons.
    send(row, QEvent::MouseButtonPress, surface.center());
    EXPECT_FALSE(marquee->tracking()) << "a bubble";
    send(row, QEvent::MouseButtonRelease, surface.center());
    // The strip is measured from the viewport's right edge, so a point 10 px inside that edge is
    // converted to the row's coordinates instead of being taken from the row's width.
    const QPointF right(row->mapFrom(view->timeline()->viewport(), QPoint(view->timeline()->viewport()->width() - 10, 0)).x(),
        empty.y());
    send(row, QEvent::MouseButtonPress, right);
    EXPECT_FALSE(marquee->tracking()) << "the rightmost 16 px";
    send(row, QEvent::MouseButtonRelease, right);
    send(row, QEvent::MouseButtonPress, empty, Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(marquee->tracking()) << "the secondary button";
    // The event's button is the left one, as in a valid press; the button state alone, with the
    // right one held too, must block it.
    send(row, QEvent::MouseButtonPress, empty, Qt::LeftButton, Qt::LeftButton | Qt::RightButton);
    EXPECT_FALSE(marquee->tracking()) << "two buttons";

    send(row, QEvent::MouseButtonPress, empty);
    ASSERT_TRUE(marquee->tracking());
    // The distance has to exceed 6 px, so exactly 6 leaves the drag tracked but not active and
    // 6.01 activates it.
    send(row, QEvent::MouseMove, empty + QPointF(0, 6));
    EXPECT_FALSE(marquee->active()) << "exactly 6 px";
    send(row, QEvent::MouseMove, empty + QPointF(0, 6.01));
    ASSERT_TRUE(marquee->active());
    EXPECT_TRUE(marquee->painter()->isVisible());
    // The rectangle is 6.01 px high and lies beside the bubble without touching it. Row 2 is hit
    // because their vertical ranges overlap.
    EXPECT_EQ(marquee->hits(), QList<qint64> { 2 }) << "the vertical extent decides, not the gap beside the bubble";
    send(row, QEvent::MouseButtonRelease, empty + QPointF(0, 6.01));
    EXPECT_FALSE(marquee->tracking());
    // The release turns the drag's hits into the page's selection and switches multi-select on.
    EXPECT_TRUE(actions().multiSelect());
    EXPECT_EQ(actions().selection().selected(), QList<qint64> { 2 });
    frames();
    EXPECT_TRUE(view->findChild<RoomMultiSelectBar*>()) << "the bar takes the composer's place";
    EXPECT_TRUE(view->findChild<RoomSelectionGuide*>(u"room-selection-guide"_s));
    EXPECT_TRUE(view->findChild<RoomSelectableMessage*>(roomSelectCheckKey(2)));

    // The new bar changes the layout, so row 3 may no longer be visible; the press then goes to
    // the page itself.
    send(rowOf(3) ? static_cast<QWidget*>(rowOf(3)) : view, QEvent::MouseButtonPress, QPointF(5, 5));
    EXPECT_FALSE(marquee->tracking()) << "no drag while multi-select is on";
}

// Covers two duties of a press on empty space: it holds back read scans while the pointer is
// tracked, and without a drag it clears the text selection.
TEST_F(RoomMessageActionsTest, ATrackedDragHoldsReadScansAndAClickBesideTheTextEndsItsSelection)
{
    openSettled();
    auto* marquee = actions().marquee();
    auto* row = rowOf(2);
    ASSERT_TRUE(row);
    ASSERT_FALSE(row->textBlocks().isEmpty());
    const RoomMessageRow::TextBlock block = row->textBlocks().first();
    const QString text = block.text->text();
    ASSERT_GE(text.size(), 2);

    // A drag over the text selects part of it; Ctrl+C copies that part.
    send(row, QEvent::MouseButtonPress, block.origin + QPointF(0.5, 4));
    EXPECT_FALSE(marquee->tracking()) << "a press on text never starts the drag selection";
    // Ends half a pixel before the right edge. Whether the last character is included depends on
    // hit testing, so the selection is checked as a non-empty beginning of the text, not as the
    // whole.
    send(row, QEvent::MouseMove, block.origin + QPointF(block.text->size().width() - 0.5, 4));
    send(row, QEvent::MouseButtonRelease, block.origin + QPointF(block.text->size().width() - 0.5, 4), Qt::LeftButton,
        Qt::NoButton);
    const QString selected = row->selectedText();
    ASSERT_FALSE(selected.isEmpty());
    EXPECT_TRUE(text.startsWith(selected));
    QTest::keyClick(row, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), selected);

    // While a pointer is tracked, a read scan waits; the drag's end runs it.
    int scans = 0;
    QObject::connect(view, &RoomPage::readScanFinished, view, [&] { ++scans; });
    // Scans left over from opening the page run here, and the counter is then set back so that
    // they are not taken for the held one.
    frames();
    scans = 0;
    const QPointF empty(row->width() - 40, surfaceOf(row).center().y());
    send(row, QEvent::MouseButtonPress, empty);
    ASSERT_TRUE(marquee->tracking());
    view->scheduleVisibleReadScan();
    frames();
    EXPECT_EQ(scans, 0);
    EXPECT_TRUE(view->readScanDeferred());
    // A release without a move is a click. It ends the tracking, which frees the held scan, and
    // clears the selection made above.
    send(row, QEvent::MouseButtonRelease, empty, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(view->readScanDeferred());
    EXPECT_TRUE(row->selectedText().isEmpty()) << "the click ended the selection";
    EXPECT_EQ(RoomMessageRow::selectionHolder(), nullptr);
    frames();
    // At least one, not exactly one, since other causes may schedule a scan within the same
    // frames.
    EXPECT_GE(scans, 1) << "the held scan ran after the drag";
}

TEST_F(RoomMessageActionsTest, TextSelectionRunsAcrossMessagesWithoutTheirSenderActionsOrChips)
{
    page({ test::roomChatText(1, u"春季面料的样卡今天寄出"_s), test::roomChatText(2, u"收到样卡后请确认颜色"_s, u"staff:3"_s),
             test::roomChatText(3, u"好的明天上午回复你"_s, u"staff:1"_s) },
        false);
    // Gives the middle message a text reaction, so its chip row lies between the selected texts.
    // The route is set before the new controller asks for reactions.
    http.route("POST", u"/im/message.reaction.list"_s,
        FakeHttpReply::json(200,
            R"({"room_id":"r1","revision":2,"messages":[{"msg_id":1002,"revision":2,"reactions":[{"kind":"text","content":"已阅","principal":"staff:4","display_name":"王芳"}]}]})"));
    controller.reset();
    make();
    auto p = desktopParams();
    // Gives messages a mention action beside the sender. Its name is one of the strings that must
    // stay out of the copied text.
    p.messageActions.senderQuickMentionOf = [](const RoomChatRow& row) {
        return std::optional<ImMention>(ImMention { u"person"_s, row.senderPrincipal.value_or(QString()), u"韩梅梅"_s });
    };
    p.messageActions.quickMentionSender = [](const RoomChatRow&) {};
    open(std::move(p));
    ASSERT_TRUE(test::runUntil([&] { return controller->connected() && !controller->reactions().reactionsOf(1002).empty(); }));
    frames();
    RoomMessageRow* a = rowOf(1);
    RoomMessageRow* b = rowOf(2);
    RoomMessageRow* c = rowOf(3);
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(b->findChild<QWidget*>(roomSenderMentionKey(2))) << "the middle message shows its sender action";
    auto* chips = b->findChild<RoomReactionContent*>();
    ASSERT_TRUE(chips) << "and its chip row";
    const QPointF inA = textPoint(a, 0.5);
    const QPointF inC = textPoint(c, 0.5);
    const qsizetype fromA = textOffset(a, inA);
    const qsizetype toC = textOffset(c, inC);
    // Both cuts must fall strictly inside their texts. At offset 0 or at the end, a wholly
    // selected or an unselected message would look the same as a partial one.
    ASSERT_TRUE(fromA > 0 && fromA < textOf(a).size() && toC > 0 && toC < textOf(c).size());
    // The end of the first text, all of the second and the beginning of the third, joined by
    // newlines and without sender names.
    const QString expected = textOf(a).mid(fromA) + u'\n' + textOf(b) + u'\n' + textOf(c).left(toC);

    // Dragging upwards swaps the press and the release but not the reading order, so both
    // directions must copy the same text.
    for (const bool upwards : { false, true }) {
        SCOPED_TRACE(upwards ? "upwards" : "downwards");
        if (upwards)
            dragText(c, inC, a, inA);
        else
            dragText(a, inA, c, inC);
        EXPECT_EQ(a->selectedText(), textOf(a).mid(fromA));
        EXPECT_EQ(b->selectedText(), textOf(b)) << "the message between is wholly selected";
        EXPECT_EQ(c->selectedText(), textOf(c).left(toC));
        EXPECT_EQ(window.focusWidget(), view->timeline()) << "the list keeps the keys while rows come and go";
        const QString text = copied();
        EXPECT_EQ(text, expected);
        EXPECT_FALSE(text.contains(u"韩梅梅"_s) || text.contains(u"已阅"_s) || text.contains(u"王芳"_s))
            << "sender actions and chips take no part";
    }

    // The pointer over the chip row selects to the end of the text above it.
    dragText(a, inA, chips, QRectF(chips->rect()).center());
    EXPECT_EQ(copied(), textOf(a).mid(fromA) + u'\n' + textOf(b));
    EXPECT_TRUE(c->selectedText().isEmpty());

    // A click on empty space ends it.
    const QPointF empty(b->width() - 40, surfaceOf(b).center().y());
    send(b, QEvent::MouseButtonPress, empty);
    send(b, QEvent::MouseButtonRelease, empty, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(a->selectedText().isEmpty() && b->selectedText().isEmpty());
    EXPECT_EQ(RoomMessageRow::selectionHolder(), nullptr);
    EXPECT_EQ(copied(), u"-"_s) << "nothing left to copy";
}

TEST_F(RoomMessageActionsTest, ADragFromAnAgentAnswerIntoAPersonsMessageCopiesBoth)
{
    // The text of an agent message is a JSON object whose `text` holds Markdown, here a paragraph
    // and a table with one body row.
    auto agent = test::roomChatText(1,
        QString::fromStdString(Json { { "text", "答复第一段 alpha\n\n| 项 | 数量 |\n| --- | --- |\n| 面料 | 1200 |" } }.dump()),
        u"agent:a1"_s);
    agent.msgType = u"agent"_s;
    agent.senderRole = u"agent"_s;
    ASSERT_NO_FATAL_FAILURE(openDesktop({ agent, test::roomChatText(2, u"收到样卡后请确认颜色"_s, u"staff:3"_s) }));
    RoomMessageRow* answer = rowOf(1);
    RoomMessageRow* person = rowOf(2);
    ASSERT_TRUE(answer && person);
    ASSERT_EQ(answer->inputs().row.agentText, true);
    // The paragraph and the table are separate widgets that select for themselves, listed in
    // reading order. The row joins them with its neighbours' text.
    const auto targets = answer->markdownTargets();
    ASSERT_EQ(targets.size(), 2u) << "the answer's paragraph and table select";
    QWidget* paragraph = targets[0]->selectableWidget();
    const QPointF inC = textPoint(person, 0.5);
    const qsizetype toC = textOffset(person, inC);
    ASSERT_GT(toC, 0);

    // Pressed on the answer's text (which keeps the mouse), released over the person's text.
    const QPointF start(1, paragraph->height() / 2.0);
    send(paragraph, QEvent::MouseButtonPress, start);
    const QPointF over = paragraph->mapFromGlobal(person->mapToGlobal(inC));
    send(paragraph, QEvent::MouseMove, over);
    send(paragraph, QEvent::MouseButtonRelease, over, Qt::LeftButton, Qt::NoButton);
    // Table cells are joined by tabs and rows by newlines; the separator line of the Markdown
    // source is not copied.
    EXPECT_EQ(copied(), u"答复第一段 alpha\n项\t数量\n面料\t1200\n"_s + textOf(person).left(toC));
    EXPECT_EQ(person->selectedText(), textOf(person).left(toC));
    // The targets are pointers to a selection interface, so a dynamic cast is needed to reach the
    // widget behind one.
    auto* table = dynamic_cast<MarkdownTable*>(targets[1]);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->selectableText(0, table->selectableLength()), u"项\t数量\n面料\t1200"_s);

    // Upwards from the person's text into the table's body row: the row's cells and what follows.
    dragText(person, inC, table, QPointF(2, table->height() - 6));
    EXPECT_EQ(copied(), u"面料\t1200\n"_s + textOf(person).left(toC));
    // A double click on the answer's first word takes the word alone.
    auto* view = qobject_cast<SpanTextView*>(paragraph);
    ASSERT_NE(view, nullptr);
    QMouseEvent press(QEvent::MouseButtonDblClick, start, paragraph->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
        Qt::NoModifier);
    QApplication::sendEvent(paragraph, &press);
    send(paragraph, QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
    // The word's bounds are asked of the view, so the test does not fix where a word ends.
    EXPECT_EQ(copied(), view->selectableText(view->selectableWordAt(0).first, view->selectableWordAt(0).second));
    EXPECT_EQ(view->selectedRange().first, 0);
    EXPECT_GT(view->selectedRange().second, 0);
}

// A rich message of an agent lays its blocks out as Markdown views and, where it mentions
// someone, as text: a drag and Ctrl+A take them all in reading order.
TEST_F(RoomMessageActionsTest, ARichAgentMessageSelectsItsMarkdownBlocksInReadingOrder)
{
    auto rich = test::roomChatText(1, {}, u"agent:a1"_s);
    rich.msgType = u"rich"_s;
    rich.senderRole = u"agent"_s;
    ImRichBody body;
    ImFileMeta picture;
    picture.docId = u"p1"_s;
    // The host comes from the client's own list of document domains, so the picture's address
    // follows that policy if the list changes.
    picture.url = u"https://"_s + imDocumentDomains().first() + u"/i/p1.png"_s;
    picture.name = u"p1.png"_s;
    picture.size = 2048;
    picture.mime = u"image/png"_s;
    picture.w = 64;
    picture.h = 48;
    // Four blocks of different kinds: Markdown, text with a mention, a picture and a Markdown
    // table. The mention is what makes the second block the row's own text instead of a Markdown
    // view.
    body.blocks = { ImRichBlock { u"**答复** alpha"_s, std::nullopt }, ImRichBlock { u"@小鹈 看这里"_s, std::nullopt },
        ImRichBlock { std::nullopt, picture }, ImRichBlock { u"| 项 | 数量 |\n| --- | --- |\n| 面料 | 1200 |"_s, std::nullopt } };
    rich.richBody = body;
    rich.mentions = { ImMention { u"agent"_s, u"a1"_s, u"小鹈"_s } };
    ASSERT_NO_FATAL_FAILURE(openDesktop({ rich, test::roomChatText(2, u"收到样卡后请确认颜色"_s, u"staff:3"_s) }));
    RoomMessageRow* answer = rowOf(1);
    RoomMessageRow* person = rowOf(2);
    ASSERT_TRUE(answer && person);
    ASSERT_EQ(roomMessageBodyKind(answer->inputs().row), RoomMessageBodyKind::Rich);
    const auto targets = answer->selectionTargets();
    ASSERT_EQ(targets.size(), 2u) << "the first block's paragraph and the last block's table";
    ASSERT_EQ(answer->textBlocks().size(), 1) << "the block with the mention is the row's own text";
    // Selection blocks are numbered over what can be selected. The picture has no text and gets no
    // number, so the table is block 2 although it stands fourth in the body.
    EXPECT_EQ(targets[0].block, 0);
    EXPECT_EQ(answer->textSelectionBlock(0), 1);
    EXPECT_EQ(targets[1].block, 2);
    const QString whole = u"答复 alpha\n@小鹈 看这里\n项\t数量\n面料\t1200"_s;

    QTest::keyClick(view->timeline(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(copied(), whole + u'\n' + textOf(person));
    EXPECT_NE(dynamic_cast<MarkdownTable*>(targets[1].target), nullptr);
    auto* first = dynamic_cast<SpanTextView*>(targets[0].target);
    ASSERT_NE(first, nullptr);
    // The range covers the view from 0 to its full length, so the highlight is painted there as
    // well as counted in the copy.
    EXPECT_EQ(first->selectedRange(), std::make_pair(0, first->selectableLength())) << "the view paints its part";
    // Clears the selection made by Ctrl+A, so the copy below shows the drag's result alone.
    QTest::keyClick(view->timeline(), Qt::Key_Escape);

    // Pressed on the first paragraph, released over the person's text.
    const qsizetype toC = dragFromView(targets[0].target->selectableWidget(), person);
    ASSERT_GT(toC, 0);
    EXPECT_EQ(copied(), whole + u'\n' + textOf(person).left(toC));
    // The row's own `selectedText` leaves out what the Markdown views hold, so just the mention
    // block appears here although the whole message is selected.
    EXPECT_EQ(answer->selectedText(), u"@小鹈 看这里"_s) << "the text between the views is selected and painted";
}

TEST_F(RoomMessageActionsTest, ClicksPickAWordOrAParagraphShiftExtendsAndCtrlASelectsTheTimeline)
{
    page({ test::roomChatText(1, u"sample 今天寄出\n第二行"_s), test::roomChatText(2, u"收到后请确认颜色"_s, u"staff:3"_s) }, false);
    controller.reset();
    make();
    open(desktopParams());
    ASSERT_TRUE(test::runUntil([&] { return controller->connected(); }));
    frames();
    RoomMessageRow* a = rowOf(1);
    RoomMessageRow* b = rowOf(2);
    ASSERT_TRUE(a && b);
    // Two percent of the width falls within the first word, so the double click below must pick
    // "sample".
    const QPointF onFirstWord = textPoint(a, 0.02);
    // Sets the timestamps by hand. Counting clicks depends on the time between presses, which
    // `send` leaves unset.
    const auto click = [&](QEvent::Type type, QPointF at, quint64 ms, Qt::KeyboardModifiers modifiers = {}) {
        QMouseEvent press(type, at, a->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, modifiers);
        press.setTimestamp(ms);
        QApplication::sendEvent(a, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, a->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, modifiers);
        release.setTimestamp(ms + 5);
        QApplication::sendEvent(a, &release);
    };
    click(QEvent::MouseButtonPress, onFirstWord, 1000);
    click(QEvent::MouseButtonDblClick, onFirstWord, 1100);
    EXPECT_EQ(copied(), u"sample"_s);
    // Qt reports a third click as an ordinary press, so the row has to recognise it by its
    // closeness to the double click: 1200 ms against 1100 ms.
    click(QEvent::MouseButtonPress, onFirstWord, 1200);
    EXPECT_EQ(copied(), u"sample 今天寄出"_s) << "a third click takes the line's paragraph";

    // Shift+click on the next message extends from where the last press began.
    const QPointF inB = textPoint(b, 0.5);
    QMouseEvent shift(QEvent::MouseButtonPress, inB, b->mapToGlobal(inB), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    // Far enough from the last press at 1200 ms not to count as another click of that series.
    shift.setTimestamp(5000);
    QApplication::sendEvent(b, &shift);
    send(b, QEvent::MouseButtonRelease, inB, Qt::LeftButton, Qt::NoButton);
    // The third click was on the first word, so the range starts at the beginning of the first
    // message, includes its second line and ends at the pointer in the next message.
    EXPECT_EQ(copied(), textOf(a) + u'\n' + textOf(b).left(textOffset(b, inB)));

    QTest::keyClick(view->timeline(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(copied(), textOf(a) + u'\n' + textOf(b));
    QTest::keyClick(view->timeline(), Qt::Key_Escape);
    EXPECT_EQ(copied(), u"-"_s);
}

TEST_F(RoomMessageActionsTest, TextSelectionScrollsAtTheEdgeAndKeepsMessagesThatLostTheirRows)
{
    ASSERT_NO_FATAL_FAILURE(openEightyTexts());
    auto* t = view->timeline();
    auto* vp = t->viewport();
    RoomMessageRow* start = rowOf(78);
    // Row 78 is near the newest end of the 80 messages, so there is plenty to scroll through above
    // it.
    ASSERT_TRUE(start);
    const QPointF at = textPoint(start, 0.5);
    // The offset of the press is kept, as it later decides how much of message 78 is copied: the
    // part before it.
    const qsizetype anchor = textOffset(start, at);
    send(start, QEvent::MouseButtonPress, at);
    // The pointer is 20 px above the viewport's top. It stays there without further moves, so the
    // scrolling below comes from the clock ticks alone.
    const QPointF above(vp->width() / 2.0, -20);
    send(start, QEvent::MouseMove, start->mapFromGlobal(vp->mapToGlobal(above)));
    const qreal before = t->offset();
    for (int i = 0; i < 30; ++i)
        fakeClock.advance(RoomTextSelection::kTickMs);
    EXPECT_GT(t->offset(), before + 200) << "held above the list, it scrolls towards older messages";
    // The pressed row may be gone by now; the release reaches whatever is under the pointer.
    send(vp, QEvent::MouseButtonRelease, above, Qt::LeftButton, Qt::NoButton);

    const QString text = copied();
    const QStringList parts = text.split(u'\n');
    ASSERT_GT(parts.size(), 5) << text.toStdString();
    // One line is copied per message, so the oldest one follows from the count: 10 lines mean 78 -
    // 9 = 69.
    const qint64 first = 78 - (parts.size() - 1);
    // The pointer may cut the oldest message anywhere, so its line is checked as an ending of the
    // text; the messages between must be complete.
    EXPECT_TRUE(u"第%1条"_s.arg(first).endsWith(parts.front()));
    for (qsizetype i = 1; i + 1 < parts.size(); ++i)
        EXPECT_EQ(parts[i], u"第%1条"_s.arg(first + i));
    EXPECT_EQ(parts.back(), u"第78条"_s.left(anchor));

    // Scrolled back down, the oldest selected rows have no views; copy still takes them in.
    const qreal held = t->offset();
    // Offsets grow towards older messages, so 0 is the newest end and the oldest selected rows
    // lose their views.
    t->jumpTo(0);
    frames();
    EXPECT_EQ(rowOf(first + 1), nullptr);
    EXPECT_EQ(copied(), text);
    // Built again, a row shows its part.
    t->jumpTo(held);
    frames();
    // The message after the oldest is used because it is wholly selected, while the oldest may be
    // highlighted in part.
    RoomMessageRow* again = rowOf(first + 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->selectedText(), u"第%1条"_s.arg(first + 1));

    // The room's reset drops it; no row keeps a highlight.
    actions().resetForRoom();
    frames();
    EXPECT_TRUE(rowOf(first + 1)->selectedText().isEmpty());
    EXPECT_EQ(copied(), u"-"_s);
}

TEST_F(RoomMessageActionsTest, DragSelectionEndsOnEscapeOrAControllerChangeAndGivesFocusBack)
{
    // An ordinary field outside the page takes the focus first, to show that a drag borrows it and
    // then returns it.
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(0, 0, 10, 10);
    open(desktopParams());
    // A live socket connecting mid-drag is a controller change, which ends the drag.
    ASSERT_TRUE(test::runUntil([&] { return controller->connected(); }));
    window.activateWindow();
    // `QApplication::focusWidget` answers for the active window alone, so the window must be
    // active before the focus can be checked.
    QApplication::setActiveWindow(&window);
    edit->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), edit);
    auto* marquee = actions().marquee();
    auto* row = rowOf(2);
    ASSERT_TRUE(row);
    const QPointF empty(row->width() - 40, surfaceOf(row).center().y());

    send(row, QEvent::MouseButtonPress, empty);
    send(row, QEvent::MouseMove, empty + QPointF(0, 20));
    ASSERT_TRUE(marquee->active());
    // An active drag takes the focus so that Escape reaches it wherever the focus was before.
    EXPECT_EQ(QApplication::focusWidget(), marquee->focusNode());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(marquee->tracking());
    EXPECT_EQ(QApplication::focusWidget(), edit) << "focus goes back to what had it";
    // The button is still down after Escape, so its release arrives late and must not turn the
    // cancelled drag into a selection.
    send(row, QEvent::MouseButtonRelease, empty + QPointF(0, 20));
    EXPECT_FALSE(actions().multiSelect());

    send(row, QEvent::MouseButtonPress, empty);
    send(row, QEvent::MouseMove, empty + QPointF(0, 20));
    ASSERT_TRUE(marquee->active());
    // A message arriving live can move the rows under the rectangle, so the drag is dropped
    // instead of selecting what now lies there.
    live(test::roomChatText(4, u"新消息"_s));
    EXPECT_FALSE(marquee->tracking()) << "any controller change ends the drag";
    send(row, QEvent::MouseButtonRelease, empty + QPointF(0, 20));
    EXPECT_FALSE(actions().multiSelect()) << "and nothing is selected";
}

TEST_F(RoomMessageActionsTest, DragSelectionScrollsAt540PerSecond16PxFromTheTop)
{
    ASSERT_NO_FATAL_FAILURE(openEightyTexts());
    auto* marquee = actions().marquee();
    auto* t = view->timeline();
    auto* row = rowOf(78);
    ASSERT_TRUE(row);
    auto* vp = t->viewport();
    const QPointF start = row->mapTo(vp, QPointF(row->width() - 40, surfaceOf(row).center().y()));
    // Sent to the viewport and not to the row, because scrolling may remove the pressed row before
    // the release.
    send(vp, QEvent::MouseButtonPress, start);
    ASSERT_TRUE(marquee->tracking());
    send(vp, QEvent::MouseMove, QPointF(start.x(), 16));
    ASSERT_TRUE(marquee->active());
    const qreal before = t->offset();
    // Distance is speed times the time since the last tick. The first tick has no earlier one to
    // measure from and moves nothing.
    fakeClock.advance(RoomMarqueeGestureRecognizer::kTickMs); // the first tick records the time
    EXPECT_EQ(t->offset(), before);
    for (int i = 0; i < 10; ++i)
        fakeClock.advance(RoomMarqueeGestureRecognizer::kTickMs);
    ASSERT_TRUE(marquee->active()) << "a plain scroll is no layout move";
    // Ten ticks make 0.16 s, so at 540 px per second the list moves 86.4 px; half a pixel of
    // rounding is allowed.
    EXPECT_NEAR(t->offset() - before, 540 * 0.16, 0.5) << "towards older messages";
    send(vp, QEvent::MouseButtonRelease, QPointF(start.x(), 16));
    EXPECT_TRUE(actions().multiSelect());
    EXPECT_GT(actions().selection().count(), 1);
}

TEST_F(RoomMessageActionsTest, HundredTwentyBubblesGiveAHundredHitsAndOneNotice)
{
    page(test::roomPageTexts(1, 120), false);
    controller.reset();
    make();
    // Room for 120 rows of up to 100 px each. Rows outside the window would not be built, and the
    // drag could not reach more than the limit.
    window.resize(480, 12000);
    open(desktopParams());
    auto* marquee = actions().marquee();
    auto* vp = view->timeline()->viewport();
    int built = 0;
    for (qint64 s = 1; s <= 120; ++s)
        built += rowOf(s) ? 1 : 0;
    ASSERT_EQ(built, 120) << "all bubbles on screen";
    auto* top = rowOf(1);
    auto* bottom = rowOf(120);
    const QPointF from = top->mapTo(vp, QPointF(top->width() - 40, 0));
    const QPointF to = bottom->mapTo(vp, QPointF(bottom->width() - 40, bottom->height()));
    // One pixel inside the first row, as the moves below stay just inside the last, so the
    // rectangle spans the rows from the first to the last.
    send(vp, QEvent::MouseButtonPress, from + QPointF(0, 1));
    ASSERT_TRUE(marquee->tracking());
    send(vp, QEvent::MouseMove, QPointF(from.x(), (from.y() + to.y()) / 2));
    send(vp, QEvent::MouseMove, to - QPointF(0, 1));
    // A second move while still over the limit, which must not queue the notice again.
    send(vp, QEvent::MouseMove, to - QPointF(0, 2));
    ASSERT_EQ(marquee->hits().size(), 100);
    EXPECT_EQ(marquee->hits().front(), 1) << "top of the screen first";
    EXPECT_EQ(snack(), u"最多选择 100 条消息"_s);
    EXPECT_EQ(snacks(), 1) << "once per drag";
    send(vp, QEvent::MouseButtonRelease, to - QPointF(0, 2));
    EXPECT_EQ(actions().selection().count(), 100);
}

TEST_F(RoomMessageActionsTest, ReactionsGoThroughTheControllerAndFailuresAfterAnEpochChangeAreSilent)
{
    http.route("POST", u"/im/message.reaction.list"_s,
        FakeHttpReply::json(200,
            R"({"room_id":"r1","revision":2,"messages":[{"msg_id":1002,"revision":2,"reactions":[{"kind":"emoji","content":"👍","principal":"staff:1","display_name":"我"},{"kind":"emoji","content":"👍","principal":"staff:2","display_name":"李雷"}]}]})"));
    // The canned reactions are routed before the page opens, so the first answer already holds one
    // emoji from two people, my own included.
    open(desktopParams());
    ASSERT_TRUE(test::runUntil([&] { return !controller->reactions().reactionsOf(1002).empty(); }));
    frames();
    auto* chips = view->findChild<RoomReactionContent*>();
    ASSERT_TRUE(chips);
    ASSERT_EQ(chips->groups().size(), 1u);
    // The two reactions with the same content form one group. The answer lists mine first, but the
    // names put it last.
    EXPECT_EQ(roomReactionNames(chips->groups()[0]), (QStringList { u"李雷"_s, u"我"_s }));

    // A held answer keeps the request waiting until `http.release()`, which leaves time to look at
    // the busy state and to tap again.
    http.route("POST", u"/im/message.reaction.set"_s,
        FakeHttpReply::json(200, R"({"msg_id":1002,"room_id":"r1","revision":3,"reactions":[]})").held());
    QTest::mouseClick(chips, Qt::LeftButton, {}, chips->chipRects()[0].center().toPoint());
    ASSERT_TRUE(test::runUntil([&] { return http.waiting() == 1; }));
    frames();
    // The chips are looked up again after the frames, since the row may have replaced the earlier
    // widget.
    auto* busyChips = view->findChild<RoomReactionContent*>();
    ASSERT_TRUE(busyChips);
    EXPECT_TRUE(busyChips->params().busy);
    QTest::mouseClick(busyChips, Qt::LeftButton, {}, busyChips->chipRects()[0].center().toPoint());
    http.release();
    ASSERT_TRUE(test::runUntil([&] { return !controller->reactions().isBusy(1002); }));
    const auto sets = requestsOf(u"/im/message.reaction.set"_s);
    ASSERT_EQ(sets.size(), 1) << "a tap while the change runs does nothing";
    // My reaction is already in the group, so the tap asks for its removal. The default of true
    // makes a missing `present` field fail the check.
    EXPECT_EQ(json::parseJson(sets[0].body)->value("present", true), false) << "my own reaction is removed";

    http.route("POST", u"/im/message.reaction.set"_s, FakeHttpReply::json(500, R"({"error":"x"})"));
    // Started without awaiting it, as the page itself does not wait for a reaction; the failure is
    // seen through the notice.
    spawn(actions().reactToMessage(rowOf(2)->inputs().row, u"emoji"_s, u"🎉"_s, std::nullopt));
    ASSERT_TRUE(test::runUntil([&] { return snack() == u"回应未成功，请重试"_s; }));
    // Removes the first failure's notice, which would otherwise be mistaken for one from the
    // second.
    SnackBarHost::of(view)->controller()->removeAll();

    http.route("POST", u"/im/message.reaction.set"_s, FakeHttpReply::json(500, R"({"error":"x"})").held());
    controller->reactions().setMembershipEpoch(5);
    bool finished = false;
    // The lambda captures nothing and takes the task and the flag as parameters. Captures would
    // live in the temporary closure, which is gone before the coroutine resumes.
    spawn([](Task<> t, bool& done) -> Task<> {
        co_await std::move(t);
        done = true;
    }(actions().reactToMessage(rowOf(2)->inputs().row, u"emoji"_s, u"🎉"_s, std::nullopt), finished));
    ASSERT_TRUE(test::runUntil([&] { return http.waiting() == 1; }));
    // The reset moves the epoch while the request is held, so the 500 that follows belongs to an
    // earlier state of the room.
    controller->reactions().reset();
    http.release();
    // The flag proves that the reaction call has ended; without it, an empty notice could just
    // mean that the failure had not arrived yet.
    ASSERT_TRUE(test::runUntil([&] { return finished; }));
    test::drainEvents();
    EXPECT_EQ(snack(), QString()) << "the membership epoch moved: no notice";
}

// The busy mark is taken in place by the built chips: it must also clear in place when the
// answer leaves the reactions as they were, and chips made again must not keep a stale mark.
TEST_F(RoomMessageActionsTest, AFailedReactionClearsTheBusyMarkOfTheChipsInPlace)
{
    // The one reaction is somebody else's, so the tap tries to add mine. When that fails, the list
    // is the same as before and no changed reaction can refresh the chips.
    http.route("POST", u"/im/message.reaction.list"_s,
        FakeHttpReply::json(200,
            R"({"room_id":"r1","revision":2,"messages":[{"msg_id":1002,"revision":2,"reactions":[{"kind":"emoji","content":"👍","principal":"staff:2","display_name":"李雷"}]}]})"));
    open(desktopParams());
    ASSERT_TRUE(test::runUntil([&] { return !controller->reactions().reactionsOf(1002).empty(); }));
    frames();
    auto* chips = view->findChild<RoomReactionContent*>();
    ASSERT_TRUE(chips);
    http.route("POST", u"/im/message.reaction.set"_s, FakeHttpReply::json(500, R"({"error":"x"})").held());
    QTest::mouseClick(chips, Qt::LeftButton, {}, chips->chipRects()[0].center().toPoint());
    ASSERT_TRUE(test::runUntil([&] { return http.waiting() == 1; }));
    frames();
    chips = view->findChild<RoomReactionContent*>();
    ASSERT_TRUE(chips);
    EXPECT_FALSE(chips->canTap());
    auto* row = rowOf(2);
    ASSERT_TRUE(row);
    // Hiding and showing the row makes its chips again, so this checks that new chips take the
    // busy state of the moment.
    row->hide();
    row->show();
    chips = view->findChild<RoomReactionContent*>();
    ASSERT_TRUE(chips);
    EXPECT_FALSE(chips->canTap()) << "chips made again while busy";
    http.release();
    ASSERT_TRUE(test::runUntil([&] { return snack() == u"回应未成功，请重试"_s; }));
    frames();
    chips = view->findChild<RoomReactionContent*>();
    ASSERT_TRUE(chips);
    EXPECT_TRUE(chips->canTap()) << "the failed change left the reactions as they were";
    // The same remake after the failure: the new chips must start out free, not with the mark from
    // before.
    row->hide();
    row->show();
    chips = view->findChild<RoomReactionContent*>();
    ASSERT_TRUE(chips);
    EXPECT_TRUE(chips->canTap());
}

// Checks the rule for request ids: a retry to the same room repeats the id so the server can
// recognise it, and another room gets a new one.
TEST_F(RoomMessageActionsTest, ForwardKeepsItsRequestIdAcrossRetriesAndAnAcceptedLateForwardIsASuccess)
{
    open(desktopParams());
    http.route("POST", u"/im/message.forward"_s, FakeHttpReply::json(503, R"({"error":"busy"})"));
    actions().handleMessageAction(rowOf(2)->inputs().row, u"forward"_s);
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_EQ(pickers[0].kind, RoomForwardKind::Single);
    EXPECT_EQ(pickers[0].currentRoomId, u"r1"_s);
    EXPECT_FALSE(pickers[0].dropInvalid) << "a single forward offers no drop";
    // Calls the spec's callback directly, as the picker would when a room is chosen. The 503 fails
    // both tries, so the second is a true retry.
    EXPECT_FALSE(test::await(pickers[0].forward(u"r2"_s)).success);
    EXPECT_FALSE(test::await(pickers[0].forward(u"r2"_s)).success);
    auto sent = requestsOf(u"/im/message.forward"_s);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(requestIdOf(sent[0]), requestIdOf(sent[1])) << "the same forward is idempotent";
    test::await(pickers[0].forward(u"r3"_s));
    sent = requestsOf(u"/im/message.forward"_s);
    EXPECT_NE(requestIdOf(sent[2]), requestIdOf(sent[1])) << "another target mints a new id";

    http.route("POST", u"/im/message.forward"_s,
        FakeHttpReply::json(200, R"({"target_message_id":901,"room_seq":44,"replayed":false})"));
    EXPECT_TRUE(test::await(pickers[0].forward(u"r3"_s)).success);
    // The notice belongs to the page, not to the forward: it appears once the picker has closed
    // with true.
    pickerAnswer.complete(true);
    ASSERT_TRUE(test::runUntil([&] { return snack() == u"已转发"_s; }));
    SnackBarHost::of(view)->controller()->removeAll();

    // Accepted by the server after the page switched rooms: success, without the page's notice.
    pickerAnswer = {};
    http.route("POST", u"/im/message.forward"_s,
        FakeHttpReply::json(200, R"({"target_message_id":902,"room_seq":45,"replayed":false})").held());
    actions().handleMessageAction(rowOf(3)->inputs().row, u"forward"_s);
    ASSERT_EQ(pickers.size(), 2u);
    std::optional<RoomForwardOutcome> outcome;
    // The callback's task is awaited in a separate coroutine that writes into `outcome`, leaving
    // the test free to switch rooms while the answer is held.
    spawn([](std::optional<RoomForwardOutcome>& into, Task<RoomForwardOutcome> t) -> Task<> {
        into = co_await std::move(t);
    }(outcome, pickers[1].forward(u"r2"_s)));
    ASSERT_TRUE(test::runUntil([&] { return http.waiting() == 1; }));
    actions().resetForRoom();
    http.release();
    ASSERT_TRUE(test::runUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->success) << "not \"会话已切换，请重新选择\": that would invite a duplicate";
    pickerAnswer.complete(true);
    // Closing the picker with true would normally bring the notice, so the events are run before
    // checking that none appears.
    test::drainEvents();
    EXPECT_EQ(snack(), QString());
}

TEST_F(RoomMessageActionsTest, BundleOfTheSelectionMarksInvalidMessages)
{
    open(desktopParams());
    // Multi-select starts with message 3 and message 2 is added later, so the order of selection
    // is the reverse of the seq order expected in the request.
    actions().handleMessageAction(rowOf(3)->inputs().row, u"multi-select"_s);
    ASSERT_TRUE(actions().multiSelect());
    frames();
    auto* bar = view->findChild<RoomMultiSelectBar*>();
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->bundleButton()->isEnabled()) << "one selected: no bundle";
    EXPECT_TRUE(bar->separateButton()->isEnabled());
    auto* check = view->findChild<RoomSelectableMessage*>(roomSelectCheckKey(2));
    ASSERT_TRUE(check);
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(20, 15));
    frames();
    EXPECT_EQ(actions().selection().count(), 2);
    // The bar is looked up again because adding a message may have rebuilt it.
    bar = view->findChild<RoomMultiSelectBar*>();
    ASSERT_TRUE(bar->bundleButton()->isEnabled());
    EXPECT_EQ(bar->findChild<QLabel*>(u"room-multi-count"_s)->text(), u"已选 2 条"_s);

    http.route("POST", u"/im/message.forward.bundle"_s,
        FakeHttpReply::json(422,
            R"({"error":"invalid","code":"invalid_items","invalid_items":[{"source_msg_id":1002,"reason_code":"recalled"}]})"));
    QTest::mouseClick(bar->bundleButton(), Qt::LeftButton);
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_EQ(pickers[0].sourceSummary, u"已选择 2 条消息，将合并为一张聊天记录卡片"_s);
    const auto outcome = test::await(pickers[0].forward(u"r2"_s));
    // Of two messages one is refused, which leaves one, and a bundle needs at least two. Offering
    // to drop the refused one would lead nowhere.
    EXPECT_FALSE(outcome.canDropInvalid) << "one valid message cannot make a bundle";
    const auto body = json::parseJson(requestsOf(u"/im/message.forward.bundle"_s)[0].body);
    EXPECT_EQ((*body)["source_msg_ids"], Json::parse("[1002,1003]")) << "in seq order";
    frames();
    // The server names the message by id 1002, while the selection is kept by seq, so the refusal
    // has to be mapped back to 2.
    EXPECT_TRUE(actions().selection().isInvalid(2));
    EXPECT_TRUE(view->findChild<RoomSelectableMessage*>(roomSelectCheckKey(2))->params().invalid);

    QTest::mouseClick(view->findChild<RoomMultiSelectBar*>()->exitButton(), Qt::LeftButton);
    frames();
    EXPECT_FALSE(actions().multiSelect());
    EXPECT_FALSE(view->findChild<RoomMultiSelectBar*>());
    EXPECT_FALSE(view->findChild<RoomSelectionGuide*>(u"room-selection-guide"_s));
}

TEST_F(RoomMessageActionsTest, DesktopMenuDispatchesAndTheLargeTextReaderReportsFailures)
{
    // Stands in for the native side of the method channel, so each case can choose what the
    // reader's `show` call returns.
    test::FakeChannelHost host;
    MethodChannelDesktopLargeTextReaderBridge reader(&host);
    auto p = desktopParams();
    p.messageActions.largeTextReader = &reader;
    open(std::move(p));
    auto* row = rowOf(2);
    ASSERT_TRUE(row);
    // Calls the row's secondary tap handler with a global point at the bubble's centre, in place
    // of a right click.
    row->inputs().onSecondaryTapDown(row->mapToGlobal(surfaceOf(row).center().toPoint()));
    test::drainEvents();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    QStringList keys;
    // Separators carry no action and are skipped. The list comparison checks the order of the
    // entries as well as their presence.
    for (auto* a : menu->actions())
        if (!a->isSeparator())
            keys << a->objectName();
    EXPECT_EQ(keys, (QStringList { u"room-menu-copy"_s, u"room-menu-large-text-reader"_s, u"room-menu-forward"_s,
                        u"room-menu-reply"_s, u"room-menu-multi-select"_s }));
    menu->findChild<QAction*>(u"room-menu-reply"_s)->trigger();
    menu->close();
    // The reply is waited for because the page may act on the chosen entry after the menu has
    // closed, not inside `trigger`.
    ASSERT_TRUE(test::runUntil([&] { return !replies.empty(); }));
    EXPECT_EQ(replies, std::vector<qint64> { 2 });

    const QString channel = QString::fromLatin1(MethodChannelDesktopLargeTextReaderBridge::kChannel);
    // `script` sets the channel's next outcome, and `notice` says whether that outcome must count
    // as a failure.
    struct Case {
        const char* what;
        std::function<void()> script;
        bool notice;
    };
    const Case cases[] = {
        { "true", [&] { host.answer(channel, u"show"_s, CodecValue(true)); }, false },
        { "false", [&] { host.answer(channel, u"show"_s, CodecValue(false)); }, true },
        { "error", [&] { host.fail(channel, u"show"_s, PlatformException(u"boom"_s, u"x"_s)); }, true },
    };
    for (const auto& c : cases) {
        c.script();
        // The log and the notices are cleared before each call, so a case cannot pass or fail on
        // what an earlier one left behind.
        Log::resetForTesting();
        SnackBarHost::of(view)->controller()->removeAll();
        test::await(actions().openLargeTextReader(row->inputs().row));
        // Compared with the expected flag in both directions: success must stay silent, while a
        // false answer and a platform error must give the same notice and log line.
        EXPECT_EQ(snack() == u"暂时无法打开放大阅读，请重试"_s, c.notice) << c.what;
        const QString logged = Log::pendingLines().join(u'\n');
        EXPECT_EQ(logged.contains(u"platform=windows action=show exception=LargeTextReaderUnavailable"_s), c.notice)
            << c.what << ": " << logged.toStdString();
    }
}

TEST_F(RoomMessageActionsTest, TheMobileLongPressMenuKeepsItsActionsBesideTheReactions)
{
    auto p = desktopParams();
    // The layout follows this flag and not the platform the test runs on, so the mobile menu can
    // be checked on a desktop.
    p.desktop = false;
    open(std::move(p));
    auto* row = rowOf(2);
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->inputs().onLongPress);
    // The handler takes the bubble's rectangle in global coordinates, so its corner is mapped
    // while its size is kept.
    row->inputs().onLongPress(QRect(row->mapToGlobal(surfaceOf(row).topLeft().toPoint()), surfaceOf(row).size().toSize()));
    test::drainEvents();
    auto* picker = window.findChild<RoomReactionPicker*>(u"room-mobile-reaction-picker"_s);
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->layout(), RoomReactionPicker::Layout::Mobile) << "never the desktop layout, whatever the platform";
    EXPECT_EQ(picker->tab(), 0) << "the actions tab first";
    auto* copy = picker->findChild<QAbstractButton*>(u"room-menu-copy"_s);
    ASSERT_TRUE(copy) << "the actions survive";
    EXPECT_TRUE(picker->findChild<QAbstractButton*>(u"room-menu-forward"_s));
    // Emptied first, so the text found below can come from this tap alone.
    QApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return QApplication::clipboard()->text() == u"第2条"_s; }));
    test::drainEvents();
    // Choosing an action closes the whole sheet; the events are run first so that a deferred
    // deletion has happened.
    EXPECT_FALSE(window.findChild<RoomReactionPicker*>(u"room-mobile-reaction-picker"_s));
}

} // namespace
} // namespace pelican
