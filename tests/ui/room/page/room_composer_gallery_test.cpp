/*
 * Walks the room composer through its visual states and takes a picture after each step, one test
 * at a desktop size and one at a phone size. Both fill the room with messages, open the composer
 * through the fixture and then change that one live page step by step, so a later picture inherits
 * what earlier steps left unless it was cleared in between. The assertions check that a state was
 * reached, not how it looks.
 */
#include "support/gallery.h"
#include "ui/kit/controls/glass_panel.h"
#include "ui/room/page/room_composer_fixture.h"
#include "ui/room/page/room_drop_overlays.h"
#include "ui/room/page/room_mention_panel.h"
#include "ui/room/page/room_reply_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Renders the room composer's states; with PELICAN_GALLERY_DIR set the pictures are written
// there as PNG files.
namespace pelican {
namespace {

using test::FakeHttpReply;
using test::roomChatText;

class RoomComposerGallery : public test::RoomComposerFixture {
protected:
    void SetUp() override
    {
        // Must be set before the window is first shown: it is then laid out and painted as usual
        // without appearing on a screen.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(820, 640);
    }
    void shot(const QString& name)
    {
        frames();
        test::renderToGallery(window, name);
    }
};

TEST_F(RoomComposerGallery, MentionPanelReplyBarAndDropOverlays)
{
    // Routed before the composer opens, so the roster request finds an answer; the test then waits
    // for the roster before it types "@".
    http.route("GET", u"/im/member.list"_s,
        FakeHttpReply::json(200,
            R"([{"principal":"staff:1","role":"team","status":0,"membership_epoch":1,"display_name_snapshot":"我"},
                {"principal":"staff:7","role":"team","status":0,"membership_epoch":1,"display_name_snapshot":"王安娜"},
                {"principal":"customer:9","role":"requester","status":0,"membership_epoch":1,"display_name_snapshot":"宁波面料客户"},
                {"principal":"agent:a1","role":"agent","status":0,"membership_epoch":1,"display_name_snapshot":"小鹈"}])"));
    page({ roomChatText(1, u"这批面料明天到货，颜色按样卡走，麻烦大家确认一下库存和交期，有问题今天下班前回复我"_s, u"staff:7"_s) }, false);
    openComposer();
    ASSERT_TRUE(test::runUntil([&] { return controller->membersLoaded() && !controller->rosterLoading(); }));

    type(u"@"_s);
    ASSERT_TRUE(host->mentionPanel());
    QTest::keyClick(editor(), Qt::Key_Down);
    shot(u"room_composer_mention_panel"_s);
    // The query is now "zz", which matches no member, so the panel shows its empty state.
    type(u"zz"_s);
    shot(u"room_composer_mention_no_match"_s);
    // Escape closes the panel but leaves "@zz" in the field, so the text is deleted separately
    // before the reply picture.
    QTest::keyClick(editor(), Qt::Key_Escape);
    editor()->selectAll();
    QTest::keyClick(editor(), Qt::Key_Backspace);

    host->startReply(*controller->rows()->at(0));
    ASSERT_TRUE(host->replyBar());
    ASSERT_TRUE(stage(ownedImage()));
    shot(u"room_composer_reply_bar"_s);

    // geometry() is relative to the composer's parent, so the parent's own position is added to go
    // one level up: a composer at (0, 8) in a parent at (0, 500) gives (0, 508).
    host->imageDropOverlay()->setGeometry(host->composer()->geometry().translated(host->composer()->parentWidget()->pos()));
    for (auto look : { RoomImageDropLook::Accept, RoomImageDropLook::Reject, RoomImageDropLook::Busy }) {
        host->imageDropOverlay()->setLook(look);
        host->imageDropOverlay()->show();
        host->imageDropOverlay()->raise();
        shot(u"room_composer_"_s + host->imageDropOverlay()->hintKey());
    }
    host->imageDropOverlay()->hide();

    host->desktopDropOverlay()->setGeometry(view->rect());
    host->desktopDropOverlay()->show();
    host->desktopDropOverlay()->raise();
    shot(u"room_composer_desktop_drop_overlay"_s);
    host->desktopDropOverlay()->hide();

    // The field's context menu, whose paste takes an image first.
    QGuiApplication::clipboard()->setText(u"剪贴板文字"_s);
    const QPoint at(30, 10);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, editor()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(editor()->viewport(), &menuEvent);
    test::drainEvents();
    ASSERT_TRUE(host->editorMenu());
    // The menu is a window of its own that shot() would miss, so it is sized and rendered
    // directly.
    host->editorMenu()->adjustSize();
    test::renderToGallery(*host->editorMenu(), u"room_composer_context_menu"_s);
    host->editorMenu()->close();
}

TEST_F(RoomComposerGallery, MobileDockFloatingFlatAndWithAReply)
{
    window.resize(390, 720);
    page({ roomChatText(1, u"样衣今天寄出，单号稍后发群里"_s, u"staff:7"_s),
             roomChatText(2, u"收到，面料小样也一起寄吗？"_s, u"staff:1"_s),
             roomChatText(3, u"一起寄，明早能到"_s, u"staff:7"_s) },
        false);
    openComposer(false);
    // The dock is measured later than it changes. A picture is due once no measurement is pending
    // and the page has taken over the dock's present height.
    const auto settled = [&] {
        return test::runUntil([&] {
            frames(1);
            return host->mobileDock() && !host->mobileComposerMeasureScheduled()
                && view->mobileComposerHeight() == host->mobileDock()->height();
        });
    };
    ASSERT_TRUE(settled());
    shot(u"room_composer_mobile_dock"_s);

    host->startReply(*controller->rows()->at(2));
    type(u"好的"_s);
    ASSERT_TRUE(settled());
    shot(u"room_composer_mobile_dock_reply"_s);

    host->composer()->toggleEmojiPanel();
    ASSERT_TRUE(settled());
    shot(u"room_composer_mobile_dock_flat"_s);
}

} // namespace
} // namespace pelican
