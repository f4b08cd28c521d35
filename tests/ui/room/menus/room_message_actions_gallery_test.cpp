/*
 * Builds the widgets around a chat message from fixed sample data and renders each arrangement to
 * a named gallery picture. The mobile and desktop menu entries pass through the real menu
 * builders, so the pictures show their order and labels. Each block owns its widgets and shares
 * just the fixture's phrases path with the others. The one assertion concerns the hover bar, which
 * a mouse move has to bring up before it can be drawn.
 */
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/gallery.h"
#include "ui/room/menus/room_hover_actions.h"
#include "ui/room/menus/room_message_menu.h"
#include "ui/room/menus/room_multi_select_views.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/message/room_message_row_logic.h"
#include "ui/room/page/room_marquee.h"
#include "ui/room/reactions/room_reaction_content.h"
#include "ui/room/reactions/room_reaction_picker.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Reaction chips, pickers, menus, the hover bar, the selection views and a drag rectangle, for
// a person to look at (PELICAN_GALLERY_DIR).
namespace pelican {
namespace {

// staff:1 is also the viewer in the chips below, so its thumbs-up is the viewer's own, next to one
// from staff:2 with the same emoji. Text reactions carry a colour here and emoji ones carry none.
std::vector<ImReaction> sampleReactions()
{
    return {
        { u"emoji"_s, u"👍"_s, u"staff:1"_s, u"我"_s, {} },
        { u"emoji"_s, u"👍"_s, u"staff:2"_s, u"李雷"_s, {} },
        { u"text"_s, u"收到"_s, u"staff:3"_s, u"韩梅梅"_s, u"blue"_s },
        { u"text"_s, u"辛苦了"_s, u"staff:4"_s, u"王芳"_s, u"orange"_s },
        { u"emoji"_s, u"🎉"_s, u"staff:5"_s, u""_s, {} },
    };
}

// msgId is 1000 + seq, so seq 3 gives the 1003 that the hover target names; change both together.
// A row marked mine gets staff:1, the viewer of the chips.
RoomChatRow textRow(qint64 seq, QString text, bool mine)
{
    RoomChatRow r;
    r.seq = seq;
    r.msgId = 1000 + seq;
    r.text = std::move(text);
    r.msgType = u"text"_s;
    r.mine = mine;
    r.senderRole = RoleKind::Team;
    r.senderPrincipal = mine ? u"staff:1"_s : u"staff:2"_s;
    r.createdAtSeconds = 1767290645;
    return r;
}

// Goes from facts to entries through the mobile menu's builder, for both the mobile picker and the
// menu panel. The false in the recall state leaves that entry enabled.
std::vector<RoomMessageMenuAction> sampleActions()
{
    RoomMessageMenuFacts f;
    f.canForward = true;
    f.canReply = true;
    f.hasFile = true;
    f.canAddSticker = true;
    f.recall = RoomRecallMenuState { false, u"撤回"_s };
    f.canDeleteLocally = true;
    return roomMobileMessageMenu(f);
}

struct MessageActionsGallery : ::testing::Test {
    test::FakeClock clock;
    // Holds the phrases path for the pickers and the hover bar, and is removed with the fixture.
    QTemporaryDir dir;
};

TEST_F(MessageActionsGallery, ChipsPickersMenusBarAndMarquee)
{
    // The touch pass also turns the message into the viewer's own, so the two pictures differ in
    // sender as well as in width and input mode.
    for (bool touch : { false, true }) {
        QWidget host;
        host.setStyleSheet(u"background:white;"_s);
        auto* col = new QVBoxLayout(&host);
        RoomMessageRowInputs in;
        in.row = textRow(2, u"这批面料的色差在可接受范围内，可以安排大货生产。"_s, touch);
        in.desktop = !touch;
        in.senderName = u"李雷"_s;
        in.hasReactions = true;
        RoomReactionContent::Params chips;
        chips.reactions = sampleReactions();
        chips.myPrincipal = u"staff:1"_s;
        chips.touch = touch;
        chips.mine = touch;
        // chips is captured by value, so the wrapper stays valid whenever the row calls it.
        in.bubbleWrapper = [chips](QWidget* parent) { return new RoomReactionContent(chips, parent); };
        col->addWidget(new RoomMessageRow(in));
        host.resize(touch ? 390 : 640, 220);
        test::renderToGallery(host, touch ? u"room_reaction_chips_touch"_s : u"room_reaction_chips_desktop"_s);
    }

    {
        RoomReactionPicker::Params p;
        p.layout = RoomReactionPicker::Layout::Desktop;
        p.phrasesPath = dir.filePath(u"phrases.json"_s);
        RoomReactionPicker picker(p);
        picker.resize(320, 280);
        test::renderToGallery(picker, u"room_reaction_picker_desktop_emoji"_s);
        picker.setTab(2);
        test::renderToGallery(picker, u"room_reaction_picker_desktop_text"_s);
    }
    {
        RoomReactionPicker::Params p;
        p.layout = RoomReactionPicker::Layout::Mobile;
        p.phrasesPath = dir.filePath(u"phrases.json"_s);
        p.actions = buildRoomMessageActionArea(sampleActions());
        RoomReactionPicker picker(p);
        picker.resize(366, 300);
        test::renderToGallery(picker, u"room_reaction_picker_mobile_actions"_s);
        picker.setTab(2);
        test::renderToGallery(picker, u"room_reaction_picker_mobile_text"_s);
    }
    {
        QWidget screen;
        screen.setStyleSheet(u"background:#EDEFF2;"_s);
        screen.resize(390, 600);
        screen.show();
        // The anchor is in global coordinates, which is why the screen is shown before its point
        // is mapped.
        auto* panel = new RoomMessageMenuPanel(sampleActions(), QRectF(screen.mapToGlobal(QPoint(60, 300)), QSizeF(220, 60)), &screen);
        panel->setGeometry(screen.rect());
        panel->show();
        test::renderToGallery(screen, u"room_message_menu_mobile_panel"_s);
    }
    {
        RoomMessageMenuFacts f;
        f.canForward = true;
        f.canReply = true;
        f.canOpenLargeTextReader = true;
        f.recall = RoomRecallMenuState { true, u"撤回 李雷 的消息"_s };
        // Built without a parent, so the pointer owns it. It is not popped up here, hence
        // adjustSize before drawing.
        std::unique_ptr<QMenu> menu(buildRoomDesktopMessageMenu(roomDesktopMessageMenu(f), nullptr));
        menu->adjustSize();
        test::renderToGallery(*menu, u"room_message_menu_desktop"_s);
    }
    {
        QWidget page;
        page.setStyleSheet(u"background:#F7F7F8;"_s);
        page.resize(640, 200);
        auto* row = new RoomMessageRow([] {
            RoomMessageRowInputs in;
            in.row = textRow(3, u"样衣明天寄出"_s, false);
            in.senderName = u"李雷"_s;
            return in;
        }(), &page);
        row->setGeometry(16, 40, 608, 120);
        page.show();
        test::drainEvents();
        // Declared after the page, so it is destroyed first, while the page and the row it is
        // attached to still exist.
        RoomHoverActions hover(&page, dir.filePath(u"phrases.json"_s));
        RoomHoverTarget t;
        t.msgId = 1003;
        t.onAddSticker = [] {};
        hover.attach(row, t);
        // A move with no button pressed, at the middle of the message surface and not of the whole
        // row. sendEvent delivers it before returning, so the bar's state can be checked right
        // after.
        QMouseEvent move(QEvent::MouseMove, row->partRect(roomMessageSurfaceKey(row->inputs().row)).center(),
            row->mapToGlobal(row->partRect(roomMessageSurfaceKey(row->inputs().row)).center()), Qt::NoButton,
            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(row, &move);
        ASSERT_TRUE(hover.shown());
        test::renderToGallery(page, u"room_hover_bar"_s);
    }
    {
        QWidget host;
        host.setStyleSheet(u"background:white;"_s);
        auto* col = new QVBoxLayout(&host);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(new RoomSelectionGuide);
        RoomSelectableMessage::Params sel;
        sel.selected = true;
        sel.enabled = true;
        RoomMessageRowInputs in;
        in.row = textRow(4, u"已选中的消息"_s, false);
        in.senderName = u"李雷"_s;
        col->addWidget(new RoomSelectableMessage(sel, new RoomMessageRow(in)));
        RoomSelectableMessage::Params bad;
        bad.enabled = true;
        bad.invalid = true;
        in.row = textRow(5, u"转发失败的消息"_s, false);
        col->addWidget(new RoomSelectableMessage(bad, new RoomMessageRow(in)));
        RoomMultiSelectBar::Params bar;
        // Set by hand, not counted from the rows above, of which one is selected.
        bar.count = 2;
        bar.onForwardSeparate = [] {};
        bar.onForwardBundle = [] {};
        bar.onExit = [] {};
        col->addWidget(new RoomMultiSelectBar(bar));
        // Not added to the layout: it lies over the whole 640 × 400 host and is raised so that the
        // rectangle is painted above the rows.
        auto* marquee = new RoomMarqueePainter(&host);
        marquee->setGeometry(0, 0, 640, 400);
        marquee->setRect(QRectF(120, 30, 380, 150));
        host.resize(640, 400);
        marquee->raise();
        test::renderToGallery(host, u"room_multi_select_and_marquee"_s);
    }
}

} // namespace
} // namespace pelican
