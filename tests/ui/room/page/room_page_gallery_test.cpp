/*
 * Drives a room page through loading, empty, unread, failed, fatal and ended rooms, then an
 * announcement panel and a text selection, and renders the window to a named picture at each stop.
 * A case sets the fake server's answer first, makes the controller, opens the page over it, waits
 * for the state and takes the shot. Page and controller are then torn down so that the next state
 * starts fresh. Assertions mostly guard that the state was reached; the look of the pictures is
 * not compared here.
 */
#include "net/im/im_announcement_client.h"
#include "support/gallery.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/page/room_info_panel_factory.h"
#include "ui/room/page/room_page_fixture.h"

#include <QApplication>
#include <QMouseEvent>

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Renders the room page's states in both layouts; with PELICAN_GALLERY_DIR set the pictures are
// written there as PNG files.
namespace pelican {
namespace {

using test::FakeHttpReply;
using test::roomChatPage;
using test::roomChatText;
using test::roomPageTexts;

// Seqs divisible by three come from staff:1, the account that removeMe calls "我", and the others
// from staff:2, so both sides of the chat appear. Times lie 200 s apart: seq 40 is 7800 s after
// seq 1, which gives the time labels something to separate.
std::vector<ImMessage> roomGalleryChat(qint64 count)
{
    std::vector<ImMessage> out;
    for (qint64 seq = 1; seq <= count; ++seq) {
        auto m = roomChatText(seq,
            seq % 3 ? u"第%1条：这批面料明天到货，颜色按样卡走"_s.arg(seq) : u"收到，我确认一下库存"_s,
            seq % 3 ? u"staff:2"_s : u"staff:1"_s);
        m.createdAt = QDateTime::fromSecsSinceEpoch(1767250000 + seq * 200, QTimeZone::utc()).toString(Qt::ISODate);
        out.push_back(m);
    }
    return out;
}

class RoomPageGallery : public test::RoomPageFixture {
protected:
    void SetUp() override { window.setAttribute(Qt::WA_DontShowOnScreen); }

    void layoutFor(bool desktop) { window.resize(desktop ? 1000 : 420, desktop ? 700 : 760); }

    RoomPageInputs galleryParams(bool desktop)
    {
        auto p = params(desktop);
        p.infoPanel = roomInfoPanelFactory({});
        return p;
    }

    // Runs the frames first, so layout, scans and the callbacks after a paint have settled before
    // the window is rendered.
    void shot(const QString& name)
    {
        frames();
        test::renderToGallery(window, name);
    }

    // Only tears down; the caller makes and opens the next pair. The page goes first because it
    // was given a raw pointer to the controller.
    void reopen() {
        delete view;
        controller.reset();
    }
};

TEST_F(RoomPageGallery, States)
{
    for (const bool desktop : { false, true }) {
        const QString suffix = desktop ? u"-desktop"_s : u"-mobile"_s;
        layoutFor(desktop);

        // Loading: the first page is held.
        holdPage(roomGalleryChat(3));
        make();
        // Built by hand because open() waits for a loaded history, which cannot come while the
        // first page is held.
        view = new RoomPage(galleryParams(desktop), &window);
        view->resize(window.size());
        window.show();
        view->show();
        ASSERT_TRUE(test::runUntil([&] { return controller->loading(); }));
        shot(u"room-page-loading"_s + suffix);
        // Lets the held reply through and waits for it, so the teardown does not happen in the
        // middle of a load.
        http.release();
        ASSERT_TRUE(test::runUntil([&] { return controller->historyLoaded(); }));
        reopen();

        // Empty.
        page({}, false);
        make();
        open(galleryParams(desktop));
        shot(u"room-page-empty"_s + suffix);
        reopen();

        // A chat with unread messages: divider, capsule, time labels.
        page(roomGalleryChat(40), true);
        auto s = setup();
        // Anchor 20 and 20 unread: of the 40 messages, 21 to 40 lie past the anchor.
        s.readSnapshot = [] { return std::pair<qint64, qint64> { 20, 20 }; };
        make(s);
        open(galleryParams(desktop));
        shot(u"room-page-unread"_s + suffix);
        // Moves 600 px away from the newest message, so the three live ones arrive below the view
        // and are counted instead of being seen.
        view->timeline()->jumpTo(600);
        for (qint64 seq = 41; seq <= 43; ++seq)
            live(roomChatText(seq, u"新消息 %1"_s.arg(seq)));
        shot(u"room-page-new-below"_s + suffix);
        if (desktop) {
            view->openInfo();
            shot(u"room-page-info"_s + suffix);
            view->closeInfo();
        }
        reopen();

        // A failed load: the error banner with its retry.
        http.route("GET", u"/im/history.paginate"_s, FakeHttpReply::json(500, "{}"));
        make();
        open(galleryParams(desktop), [&] { return controller->error().has_value() && !controller->loading(); });
        shot(u"room-page-error"_s + suffix);
        reopen();

        // Fatal: the session is no longer valid.
        http.route("GET", u"/im/history.paginate"_s, FakeHttpReply::json(401, "{}"));
        make();
        open(galleryParams(desktop), [&] { return controller->fatalKind().has_value() && !controller->loading(); });
        shot(u"room-page-fatal"_s + suffix);
        reopen();

        // Terminal: a removal event ends the room.
        page(roomGalleryChat(6), false);
        make();
        open(galleryParams(desktop));
        // The removal travels over the socket, so the channel must be up before it is sent.
        ASSERT_TRUE(test::runUntil([&] { return controller->connected(); }));
        ASSERT_NO_FATAL_FAILURE(removeMe(7));
        shot(u"room-page-terminal"_s + suffix);
        reopen();
        // removeMe left the history route answering 403; this puts an ordinary empty page back
        // before the next layout.
        page({}, false);
    }
}

TEST_F(RoomPageGallery, AnnouncementPanel)
{
    http.route("POST", u"/im/group.announcement.get"_s,
        FakeHttpReply::json(200,
            R"({"room_id":"r1","available":true,"can_manage":true,"revision":3,"announcement":{"content":"本周五前确认面料颜色。","publisher_principal":"staff:1","publisher_display":"王芳","published_at":"2026-01-02T03:04:05.000Z"}})"));
    page(roomGalleryChat(12), false);
    auto s = setup();
    s.announcementApi = std::make_shared<ImAnnouncementClient>(core);
    make(s);
    // The window is sized before open(), which copies the window's size to the page.
    layoutFor(true);
    open(galleryParams(true));
    ASSERT_TRUE(controller->groupAnnouncement());
    shot(u"room-page-announcement-entry-desktop"_s);
    view->openAnnouncement();
    shot(u"room-page-announcement-desktop"_s);
    reopen();
    layoutFor(false);
    make(s);
    open(galleryParams(false));
    shot(u"room-page-announcement-entry-mobile"_s);
}

TEST_F(RoomPageGallery, TextSelectionAcrossMessages)
{
    page(roomGalleryChat(12), false);
    make();
    layoutFor(true);
    open(galleryParams(true));
    // Looks through the built row widgets, skipping hidden ones, and gives null when the seq has
    // no visible row; the assertion below catches that.
    auto rowOf = [&](qint64 seq) -> RoomMessageRow* {
        for (auto* row : view->findChildren<RoomMessageRow*>())
            if (row->inputs().row.seq == seq && row->isVisible())
                return row;
        return nullptr;
    };
    RoomMessageRow* from = rowOf(8);
    RoomMessageRow* to = rowOf(11);
    ASSERT_TRUE(from && to);
    const auto middle = [](RoomMessageRow* row) {
        const RoomMessageRow::TextBlock b = row->textBlocks().first();
        return b.origin + QPointF(b.text->size().width() / 2, 6);
    };
    // Each event goes to the row where the press began, as Qt does while a button is held.
    // Positions are therefore in that row's coordinates, even when they lie over another row.
    const auto send = [&](QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
        QMouseEvent e(type, local, from->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(from, &e);
    };
    send(QEvent::MouseButtonPress, middle(from), Qt::LeftButton);
    const QPointF end = from->mapFromGlobal(to->mapToGlobal(middle(to)));
    send(QEvent::MouseMove, end, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, end, Qt::NoButton);
    // Row 9 lies between the two ends and received no event itself, so a selection in it shows
    // that the drag spans rows.
    ASSERT_FALSE(rowOf(9)->selectedText().isEmpty());
    shot(u"room-page-text-selection-desktop"_s);
}

} // namespace
} // namespace pelican
