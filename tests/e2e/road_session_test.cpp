// The signed-in person's session on the main road: remote pictures through the process's cache,
// a built-in sticker sent from the room composer, and a sign-in as somebody else that finds
// nothing of the first person.

#include "assembly/home_features.h"
#include "assembly/home_im_runtime.h"
#include "assembly/home_page.h"
#include "assembly/session.h"
#include "app/home_page_view.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "protocol/im/im_file_meta.h"
#include "road_harness.h"
#include "state/im/conversation_rows.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/direct_group_creation.h"
#include "state/im/im_session_access.h"
#include "state/im/im_store.h"
#include "state/room/group_from_direct_coordinator.h"
#include "state/room/room_chat_controller.h"
#include "state/sticker/builtin_sticker.h"
#include "state/workbench/sdui_directory_cache.h"
#include "state/workbench/sdui_workbench_defaults.h"
#include "support/fake_http_server.h"
#include "support/test_images.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/desktop/desktop_messages_pane.h"
#include "ui/im/sticker_panel_actions.h"
#include "ui/image/chat_image_bubble.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/room/page/room_composer_host.h"
#include "ui/room/page/room_page.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::Road;

// Looks the page up afresh on each call and gives null while there is no shell, so it can be
// polled from inside a wait. Once a shell exists its messages pane is used without a check.
RoomPage* shownRoomPage(Road& road) { return road.shell() ? road.shell()->messagesPane()->roomPage() : nullptr; }

// Null stands for two cases, no room page and a composer slot that holds no host yet, so
// clickRoom() can wait on one null check. The search begins at the slot and does not see a host
// elsewhere in the window.
RoomComposerHost* shownComposer(Road& road)
{
    RoomPage* page = shownRoomPage(road);
    return page ? page->composerSlot()->findChild<RoomComposerHost*>() : nullptr;
}

/// Clicks the room's row and waits for its history and composer.
void clickRoom(Road& road, const QString& roomId)
{
    // The shell must already be up, as it is used here without a null check. A failed ASSERT
    // leaves just this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    DesktopImSidebar* sidebar = road.shell()->imSidebar();
    ASSERT_NE(sidebar, nullptr);
    auto* list = sidebar->list();
    QRect rect;
    // The rectangle is asked for again on each poll until the list has a place for the row. The
    // room id becomes a row id first and then the list's key.
    ASSERT_TRUE(test::runUntil([&] {
        rect = list->rectOfKey(desktopImRowKey(conversationRowIdOf(roomId)));
        return rect.isValid();
    })) << roomId.toStdString();
    // The row is reached by its rectangle, so the click goes to the viewport at that spot and not
    // to a widget of its own.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    // The previous room can still be on the page just after the click, so the id is compared
    // before its loaded history counts. The null checks come first because the page may have no
    // controller yet.
    const auto shown = [&] {
        RoomPage* page = shownRoomPage(road);
        return page && page->controller() && page->controller()->roomId() == roomId
            && page->controller()->historyLoaded();
    };
    ASSERT_TRUE(test::runUntil(shown, 60000)) << road.describe();
    ASSERT_TRUE(test::runUntil([&] { return shownComposer(road) != nullptr; }));
}

/// The room page's picture of `url` once it is drawn.
bool pictureShown(Road& road, const QString& url)
{
    RoomPage* page = shownRoomPage(road);
    if (!page)
        return false;
    // Several bubbles may carry the same address, and one in the Ready phase is enough. A bubble
    // that merely exists does not count.
    for (ChatImageBubble* bubble : page->findChildren<ChatImageBubble*>()) {
        if (bubble->options().url == url && bubble->phase() == ChatImageBubble::Phase::Ready)
            return true;
    }
    return false;
}

// The first person leaves pictures, a directory name, a group outcome and a workbench client
// behind; the sign-out must clear them and a second sign-in must not bring them back. The home
// page is kept throughout, so `groups` is still asked after the first session has ended.
TEST(RoadSessionTest, PicturesAndStickersGoThroughThePersonsSessionAndTheNextPersonFindsNoneOfIt)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    ASSERT_NO_FATAL_FAILURE(road.requestCode());
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_NO_FATAL_FAILURE(road.waitForShell());
    // A QPointer turns null when its object is destroyed, which is what the check after the
    // sign-out reads. A plain pointer would dangle there.
    QPointer<Session> first = road.home()->session();
    ASSERT_TRUE(first);
    NetworkImageCache* firstPictures = road.home()->imageCache();
    EXPECT_EQ(NetworkImageCacheScope::maybeOf(road.shell()), firstPictures) << "the shell reaches the process's pictures";
    ASSERT_NO_FATAL_FAILURE(clickRoom(road, u"r-wang"_s));
    // The room's history is loaded by now, so the picture posted next has to arrive over the live
    // channel.
    ASSERT_TRUE(test::runUntil([&] { return shownRoomPage(road)->controller()->connected(); }, 60000)) << road.describe();

    // A picture from the peer: the stand-in serves it, the room shows it, and a rebuild of the
    // room does not fetch it again.
    const QByteArray png = test::pngBytes(QSize(48, 32), QColor(0x3a, 0x7b, 0xd5));
    const QString url = test::postPictureFromPeer(road, u"r-wang"_s, 1002, u"色卡.png"_s, png, QSize(48, 32));
    // Takes what follows the first "id=", so an address ending in "?id=abc" gives "abc", the id
    // under which the server counts downloads.
    const QString docId = url.section(u"id="_s, 1);
    // Text for a failing assertion. GoogleTest evaluates streamed operands on failure alone, so
    // this describes the room as it was when the wait gave up.
    const auto pictures = [&] {
        std::string out = "downloads " + std::to_string(road.server().documentDownloads(docId)) + ", rows:";
        for (const auto& row : *shownRoomPage(road)->controller()->rows())
            out += " [" + row->text.left(40).toStdString() + "]";
        for (ChatImageBubble* bubble : shownRoomPage(road)->findChildren<ChatImageBubble*>())
            out += " bubble " + bubble->options().url.toStdString() + " phase " + std::to_string(int(bubble->phase()))
                + " visible " + std::to_string(bubble->isVisible());
        return out;
    };
    ASSERT_TRUE(test::runUntil([&] { return pictureShown(road, url); }, 60000)) << pictures() << road.describe();
    // This count is the baseline: it must still be 1 after the visit to r-fabric and back, which
    // makes the room draw the picture a second time.
    EXPECT_EQ(road.server().documentDownloads(docId), 1);
    EXPECT_GE(firstPictures->count(), 1);
    road.shot(u"session_picture"_s);
    ASSERT_NO_FATAL_FAILURE(clickRoom(road, u"r-fabric"_s));
    ASSERT_NO_FATAL_FAILURE(clickRoom(road, u"r-wang"_s));
    ASSERT_TRUE(test::runUntil([&] { return pictureShown(road, url); }, 60000)) << road.describe();
    EXPECT_EQ(road.server().documentDownloads(docId), 1) << "the room drawn again takes the picture from the cache";

    // A built-in sticker: uploaded from the app's own copy, then sent as a sticker file.
    ASSERT_TRUE(test::runUntil([&] { return shownRoomPage(road)->controller()->connected(); }, 60000)) << road.describe();
    const BuiltinSticker& sticker = builtinStickers().front();
    RoomComposerHost* host = shownComposer(road);
    ASSERT_NE(host, nullptr);
    // The end of this task is not taken as proof of delivery; the server's own messages are polled
    // afterwards.
    test::await(host->sendSticker(BuiltinStickerSelection { &sticker }));
    // The sender check skips the peer's picture in the same room, and isSticker() skips an
    // ordinary file. The result is a copy, so nothing points into the server's list.
    const auto sentSticker = [&]() -> std::optional<ImFileMeta> {
        for (const test::StandInMessage& m : road.server().messages(u"r-wang"_s)) {
            if (m.senderPrincipal != road.server().signInPerson().principal() || m.msgType != u"file"_s)
                continue;
            if (auto meta = ImFileMeta::fromContent(m.text); meta && meta->isSticker())
                return meta;
        }
        return std::nullopt;
    };
    const auto stickerState = [&] {
        std::string out = "requests:";
        for (const test::FakeHttpRecord& r : road.server().http().requests())
            if (r.path.startsWith(u"/doc/"_s))
                out += " " + r.path.toStdString();
        out += " rows:";
        for (const auto& row : *shownRoomPage(road)->controller()->rows())
            out += " [" + row->text.left(30).toStdString() + " state " + std::to_string(int(row->state)) + "]";
        return out + "\n";
    };
    ASSERT_TRUE(test::runUntil([&] { return sentSticker().has_value(); }, 60000)) << stickerState() << road.describe();
    // Looking the bytes up by the id inside the sent message ties the upload and the message to
    // the same document.
    EXPECT_EQ(road.server().document(sentSticker()->docId), loadBuiltinStickerAsset(sticker.assetPath()))
        << "the stored sticker is the built-in one";
    EXPECT_EQ(sentSticker()->mime, sticker.mime);
    road.shot(u"session_sticker"_s);

    // What the first person leaves behind on the page: a name of the workbench directory, a
    // group made from a direct chat, the workbench client.
    SduiDirectoryCache::rememberName(u"staff"_s, u"1003"_s, u"陈刚"_s);
    DirectGroupCreationOutcome made;
    made.sourceRoomId = u"r-wang"_s;
    made.roomId = u"r-made"_s;
    GroupFromDirectCoordinator& groups = road.home()->features()->groups();
    // The group is not listed yet: the window keeps a notice with "重试" until it is used.
    const ImRuntimeSession* im = road.home()->currentImSession();
    // Built from the first person's runtime session and holding plain pointers into it, so it is
    // of use only before the sign-out. The workspace may be absent and is then passed as null.
    ImSession current;
    current.clients = ImSessionClients::over(im->client);
    current.store = im->store.get();
    current.workspace = im->workspace ? im->workspace->controller() : nullptr;
    current.cacheNamespace = im->ns;
    current.planPrincipal = im->plan.principal;
    test::await(groups.openCreatedDirectGroup(current, road.home()->identity()->identityEpoch(), makeDirectGroupOutcome(made)));
    SnackBarController* notices = SnackBarHost::of(road.shell())->controller();
    ASSERT_TRUE(notices->current());
    EXPECT_EQ(notices->current()->text, u"群聊已创建，列表暂未显示"_s);
    EXPECT_TRUE(notices->current()->persist) << "it stays until closed";
    ASSERT_TRUE(notices->current()->action);
    EXPECT_EQ(notices->current()->action->label, u"重试"_s);
    road.shot(u"session_group_notice"_s);
    // Shows that the outcome really was recorded; without this, finding none after the sign-out
    // would prove nothing.
    ASSERT_TRUE(groups.registry().outcomeForRoom(u"r-made"_s));
    // Holding the shared pointer keeps the first client alive to the end of the test, so the
    // second person's client cannot be given the same address and the later comparison means
    // something.
    const std::shared_ptr<SduiClient> firstWorkbench = SduiWorkbenchDefaults::client();
    ASSERT_TRUE(firstWorkbench) << "the first person's session made its workbench client";

    ASSERT_NO_FATAL_FAILURE(road.signOut());
    EXPECT_EQ(road.home()->imageCache()->count(), 0) << "none of the first person's pictures";
    EXPECT_EQ(SduiDirectoryCache::nameFor(u"staff"_s, u"1003"_s), std::nullopt);
    EXPECT_EQ(SduiWorkbenchDefaults::client(), nullptr);
    EXPECT_FALSE(groups.registry().outcomeForRoom(u"r-made"_s));
    // Lets work queued by the sign-out, such as deferred deletion, run before the QPointer is
    // read.
    test::drainEvents();
    EXPECT_FALSE(first) << "the first person's session is gone, its pictures with it";

    // Somebody else signs in on the same page.
    const test::StandInPerson wang = test::StandInFixture::standard().others.front();
    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    ASSERT_NO_FATAL_FAILURE(road.requestCode(wang.mobile));
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_NO_FATAL_FAILURE(road.waitForShellAs(wang, { u"r-fabric"_s, u"r-wang"_s }));
    Session* second = road.home()->session();
    ASSERT_TRUE(second);
    EXPECT_EQ(NetworkImageCacheScope::maybeOf(road.shell()), road.home()->imageCache());
    // Asked again because building the second session could bring back what was gone right after
    // the sign-out.
    EXPECT_EQ(SduiDirectoryCache::nameFor(u"staff"_s, u"1003"_s), std::nullopt);
    EXPECT_FALSE(groups.registry().outcomeForRoom(u"r-made"_s));
    EXPECT_NE(SduiWorkbenchDefaults::client(), firstWorkbench)
        << "the second person gets a client of their own";
    EXPECT_EQ(second->im().plan.principal, wang.principal());
    road.shot(u"session_second_person"_s);
    road.expectNoSecretInTheLogs();
}

} // namespace
} // namespace pelican
