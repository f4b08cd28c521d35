// Files the others sent to a room, opened and shown as a person reaches them on the main road:
// the document's card, a picture's and a video's "打开" and a document's "在文件夹中显示" from the
// message menu, through the desktop's own file actions with only the system's launcher and the
// runner's reveal faked at the edge; then all of it again once the IM session was ended and
// started anew; and the picture saved from its preview through the system save dialog.

#include "app/home_page_view.h"
#include "assembly/home_im_runtime.h"
#include "assembly/home_page.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/method_channel.h"
#include "media/file_cache/desktop_file_location.h"
#include "media/file_cache/im_file_actions.h"
#include "media/upload/doc_upload_client.h"
#include "protocol/im/im_file_meta.h"
#include "road_harness.h"
#include "stand_in/stand_in_samples.h"
#include "state/room/room_chat_controller.h"
#include "state/im/im_store.h"
#include "support/url_open_recorder.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_messages_pane.h"
#include "ui/image/chat_image_bubble.h"
#include "ui/image/image_preview_dialog.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/room/media/room_file_card.h"
#include "ui/room/media/video_message_card.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/message/room_view_contract.h"
#include "ui/room/bundle/room_bundle_detail.h"
#include "ui/room/bundle/room_bundle_list.h"
#include "ui/room/bundle/room_bundle_rows.h"
#include "ui/room/page/room_page.h"
#include "ui/room/page/room_timeline_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace pelican {
namespace files_road {
namespace {

using test::openRoom;
using test::Road;
using test::roomController;
using test::roomPage;

constexpr int kGuardMs = 60000;
const QString kRoom = QString::fromLatin1(test::StandInSamples::kRoomId);
const QString kDocument = u"面料检验报告.pdf"_s;
const QString kPicture = u"春季色卡.png"_s;
const QString kVideo = u"订货会开场.mp4"_s;

/// The video a peer sends: an MP4's head and a body.
const QByteArray& videoBytes()
{
    static const QByteArray bytes = QByteArray("\0\0\0\x18" "ftypmp42", 12) + QByteArray(4096, '\x33');
    return bytes;
}

/// The system's edge of the desktop's file actions: the default applications record what they
/// are handed, the runner's "reveal" answers as told and logs its calls.
struct SystemEdge {
    test::UrlOpenRecorder launcher { { u"file"_s } };

    void revealAnswers(Road& road, bool shown)
    {
        road.channels().answer(QString::fromLatin1(ImFileActions::kRevealChannel), u"reveal"_s, CodecValue(shown));
    }
    /// The paths the runner was asked to reveal.
    static QStringList revealed(Road& road)
    {
        QStringList paths;
        for (const auto& call : road.channels().calls(QString::fromLatin1(ImFileActions::kRevealChannel), u"reveal"_s)) {
            const CodecValue* path = call.args.isMap() ? call.args.toMap().find(CodecValue(u"path"_s)) : nullptr;
            paths.append(path && path->isString() ? path->toString() : QString());
        }
        return paths;
    }
};

/// What a press should hand the system: the file's bytes, in the chosen download folder or not.
struct Expected {
    QByteArray bytes;
    bool inDownloadFolder = false;
};

/// The row of the open room's timeline that `which` picks, when it is built.
RoomMessageRow* builtRow(Road& road, const std::function<bool(const RoomChatRow&)>& which)
{
    for (RoomMessageRow* row : test::builtRows(road))
        if (which(row->inputs().row))
            return row;
    return nullptr;
}

std::function<bool(const RoomChatRow&)> fileNamed(const QString& name)
{
    return [name](const RoomChatRow& row) { return row.fileMeta && row.fileMeta->name == name; };
}

/// The lowest seq of the built rows.
qint64 lowestBuiltSeq(Road& road)
{
    qint64 lowest = std::numeric_limits<qint64>::max();
    for (RoomMessageRow* row : test::builtRows(road))
        if (row->inputs().row.seq)
            lowest = std::min(lowest, *row->inputs().row.seq);
    return lowest;
}

/// Scrolls the timeline with the wheel until the `T` of the row `which` picks is wholly on
/// screen; answers it.
template <typename T> T* scrollToPart(Road& road, const std::function<bool(const RoomChatRow&)>& which, qint64 seq)
{
    RoomTimelineView* timeline = roomPage(road)->timeline();
    QWidget* viewport = timeline->viewport();
    for (int step = 0; step < 80; ++step) {
        test::drainEvents();
        RoomMessageRow* row = builtRow(road, which);
        T* part = row ? row->findChild<T*>() : nullptr;
        int direction = seq < lowestBuiltSeq(road) ? 1 : -1;
        if (part && part->isVisible()) {
            const QRect shown(part->mapTo(viewport, QPoint(0, 0)), part->size());
            if (viewport->rect().contains(shown))
                return part;
            direction = shown.top() < 0 ? 1 : -1;
        }
        const QPoint at = viewport->rect().center();
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * direction), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }
    return nullptr;
}

/// The widget the window shows at `target`'s centre and the point there in its own terms;
/// fails unless that is `target` or a part of it (nothing covers it).
QWidget* drawnAt(Road& road, QWidget* target, QPoint& local)
{
    const QPoint inWindow = target->mapTo(&road.window(), target->rect().center());
    QWidget* hit = road.window().childAt(inWindow);
    EXPECT_TRUE(hit && (hit == target || target->isAncestorOf(hit)))
        << target->metaObject()->className() << " is covered by " << (hit ? hit->metaObject()->className() : "nothing");
    if (!hit)
        return nullptr;
    local = hit->mapFrom(&road.window(), inWindow);
    return hit;
}

void clickWhereDrawn(Road& road, QWidget* target)
{
    QPoint at;
    QWidget* hit = drawnAt(road, target, at);
    ASSERT_NE(hit, nullptr);
    QTest::mouseClick(hit, Qt::LeftButton, {}, at);
}

/// A right click on `target` where it is drawn, then `label` from the message menu it opens.
void chooseFromMessageMenu(Road& road, QWidget* target, const QString& label)
{
    QPoint at;
    QWidget* hit = drawnAt(road, target, at);
    ASSERT_NE(hit, nullptr);
    QTest::mousePress(hit, Qt::RightButton, {}, at);
    QTest::mouseRelease(hit, Qt::RightButton, {}, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, hit->mapToGlobal(at));
    QApplication::sendEvent(hit, &event);
    QMenu* menu = nullptr;
    int menus = 0;
    ASSERT_TRUE(test::runUntil([&] {
        menu = nullptr;
        menus = 0;
        for (QMenu* m : roomPage(road)->findChildren<QMenu*>(u"room-message-desktop-menu"_s))
            if (m->isVisible()) {
                menu = m;
                ++menus;
            }
        return menu != nullptr;
    })) << "the message menu opens";
    test::drainEvents();
    ASSERT_EQ(menus, 1) << "one right click, one menu";
    QAction* item = nullptr;
    QStringList offered;
    for (QAction* a : menu->actions()) {
        offered << a->text();
        if (a->text() == label)
            item = a;
    }
    ASSERT_NE(item, nullptr) << label.toStdString() << " is not among " << offered.join(u',').toStdString();
    ASSERT_TRUE(item->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    ASSERT_TRUE(test::runUntil([&] { return !menu || !menu->isVisible(); }));
}

/// Waits for the one file the launcher was handed after `before` launches, and checks it.
void expectLaunched(const SystemEdge& edge, qsizetype before, const Expected& expected, const QString& folder,
    QString* launched = nullptr)
{
    ASSERT_TRUE(test::runUntil([&] { return edge.launcher.opened().size() > before; }, kGuardMs))
        << "the launcher was handed nothing";
    test::drainEvents();
    ASSERT_EQ(edge.launcher.opened().size(), before + 1) << "one press, one launch";
    const QUrl url = edge.launcher.opened().last();
    ASSERT_TRUE(url.isLocalFile()) << url.toString().toStdString();
    const QString path = url.toLocalFile();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    EXPECT_EQ(file.readAll(), expected.bytes) << path.toStdString();
    if (!folder.isEmpty()) {
        EXPECT_EQ(path.startsWith(QDir(folder).absolutePath() + u'/'), expected.inDownloadFolder) << path.toStdString();
    }
    if (launched)
        *launched = path;
}


SnackBarController* notices(Road& road) { return SnackBarHost::of(road.shell())->controller(); }

/// The notices shown now go by, as their time runs out.
void letNoticesGo(Road& road)
{
    for (int i = 0; i < 20 && notices(road)->current(); ++i) {
        road.clock().advance(5000);
        test::drainEvents();
    }
    ASSERT_EQ(notices(road)->current(), nullptr) << notices(road)->current()->text.toStdString();
}

/// The room's document, picture and video, each opened or shown as a person does it; the
/// download folder is `folder` (none chosen when empty).
void openEachFile(Road& road, SystemEdge& edge, const QString& folder, bool firstTime)
{
    ASSERT_NO_FATAL_FAILURE(openRoom(road, kRoom));
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->connected(); }, kGuardMs)) << road.describe();
    road.focusWindow();
    const auto seqOf = [&](const QString& name) {
        for (const auto& row : *roomController(road)->rows())
            if (row->fileMeta && row->fileMeta->name == name && row->seq)
                return *row->seq;
        return qint64(0);
    };
    ASSERT_TRUE(test::runUntil([&] { return seqOf(kVideo) > 0; }, kGuardMs)) << "the video is in the room";
    ASSERT_NO_FATAL_FAILURE(letNoticesGo(road));

    // The document's card: a press downloads it and hands it to its application.
    RoomFileCard* card = scrollToPart<RoomFileCard>(road, fileNamed(kDocument), seqOf(kDocument));
    ASSERT_NE(card, nullptr) << "the document's card is on screen";
    const ImFileMeta pdf = card->inputs().meta;
    const Expected document { road.server().document(pdf.docId), true };
    ASSERT_FALSE(document.bytes.isEmpty());
    if (firstTime) {
        EXPECT_TRUE(card->statusLine().endsWith(u" · 点击下载"_s)) << card->statusLine().toStdString();
    }
    qsizetype launches = edge.launcher.opened().size();
    QString openedDocument;
    ASSERT_NO_FATAL_FAILURE(clickWhereDrawn(road, card));
    ASSERT_NO_FATAL_FAILURE(expectLaunched(edge, launches, document, folder, &openedDocument));
    ASSERT_TRUE(test::runUntil([&] { return !card->opening(); }));
    EXPECT_TRUE(card->statusLine().endsWith(u"点击打开"_s)) << card->statusLine().toStdString();
    EXPECT_EQ(notices(road)->current(), nullptr) << notices(road)->current()->text.toStdString();
    road.shot(u"files_document_opened"_s);

    // "在文件夹中显示" of the document: the runner shows the same file; when it cannot, the person
    // is told so, once.
    const qsizetype reveals = SystemEdge::revealed(road).size();
    edge.revealAnswers(road, true);
    ASSERT_NO_FATAL_FAILURE(chooseFromMessageMenu(road, card, u"在文件夹中显示"_s));
    ASSERT_TRUE(test::runUntil([&] { return SystemEdge::revealed(road).size() > reveals; }, kGuardMs))
        << "the runner was asked nothing";
    test::drainEvents();
    ASSERT_EQ(SystemEdge::revealed(road).size(), reveals + 1);
    EXPECT_EQ(SystemEdge::revealed(road).last(), openedDocument);
    EXPECT_EQ(notices(road)->current(), nullptr);
    edge.revealAnswers(road, false);
    ASSERT_NO_FATAL_FAILURE(chooseFromMessageMenu(road, card, u"在文件夹中显示"_s));
    ASSERT_TRUE(test::runUntil([&] { return notices(road)->current() != nullptr; }, kGuardMs))
        << "a reveal the runner refused says nothing";
    test::drainEvents();
    EXPECT_EQ(notices(road)->current()->text, u"无法在文件夹中显示"_s);
    EXPECT_EQ(notices(road)->queued(), 1);
    EXPECT_EQ(SystemEdge::revealed(road).size(), reveals + 2);
    road.shot(u"files_reveal_refused"_s);
    ASSERT_NO_FATAL_FAILURE(letNoticesGo(road));

    // The picture's "打开": the picture from the cache, never copied to the download folder.
    ChatImageBubble* picture = scrollToPart<ChatImageBubble>(road, fileNamed(kPicture), seqOf(kPicture));
    ASSERT_NE(picture, nullptr) << "the picture is on screen";
    RoomMessageRow* pictureRow = builtRow(road, fileNamed(kPicture));
    const Expected image { road.server().document(pictureRow->inputs().row.fileMeta->docId), false };
    launches = edge.launcher.opened().size();
    ASSERT_NO_FATAL_FAILURE(chooseFromMessageMenu(road, picture, u"打开"_s));
    ASSERT_NO_FATAL_FAILURE(expectLaunched(edge, launches, image, folder));

    // The video, opened outside the client from its menu: from the cache too.
    VideoMessageCard* video = scrollToPart<VideoMessageCard>(road, fileNamed(kVideo), seqOf(kVideo));
    ASSERT_NE(video, nullptr) << "the video is on screen";
    const Expected clip { videoBytes(), false };
    launches = edge.launcher.opened().size();
    ASSERT_NO_FATAL_FAILURE(chooseFromMessageMenu(road, video, u"打开"_s));
    ASSERT_NO_FATAL_FAILURE(expectLaunched(edge, launches, clip, folder));
    EXPECT_EQ(notices(road)->current(), nullptr) << notices(road)->current()->text.toStdString();
    road.shot(u"files_video_opened"_s);
}

TEST(RoadFilesTest, ReceivedFilesOpenAndShowInTheirFolderAndDoSoAgainOnceTheRejectedImSessionIsReconnected)
{
    SystemEdge edge;
    Road road(Road::Options { .samples = true });
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    test::postVideoFromPeer(road, kRoom, 1002, kVideo, videoBytes(), QSize(640, 360));
    ASSERT_NO_FATAL_FAILURE(openEachFile(road, edge, {}, true));

    // The IM server rejects the session at the next room list: the session ends and the
    // messages pane offers "重新连接".
    ImRuntimeSession* first = road.home()->currentImSession();
    road.server().setFault(u"im"_s, test::StandInServer::Fault::Unauthorized);
    ASSERT_TRUE(road.advanceUntil([&] { return !road.home()->imRuntime()->hasSession(); },
        HomeImRuntimeInputs::kPollIntervalMs * 4, HomeImRuntimeInputs::kPollIntervalMs / 2))
        << road.describe();
    QAbstractButton* reconnect = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        reconnect = test::shownInWindow<QAbstractButton>(road, u"desktop-messages-reconnect"_s);
        return reconnect != nullptr;
    }, kGuardMs)) << road.describe();
    road.shot(u"files_im_rejected"_s);
    road.server().setFault(u"im"_s, test::StandInServer::Fault::None);
    ASSERT_NO_FATAL_FAILURE(clickWhereDrawn(road, reconnect));
    ASSERT_TRUE(test::runUntil([&] {
        ImRuntimeSession* now = road.home()->currentImSession();
        return now && now != first && now->store && now->store->rooms().size() == 4;
    }, kGuardMs)) << road.describe();
    ASSERT_NO_FATAL_FAILURE(openEachFile(road, edge, {}, false));
}

TEST(RoadFilesTest, WithADownloadFolderChosenDocumentsOpenFromItAndStillDoAfterSigningOutAndInAgain)
{
    SystemEdge edge;
    Road road(Road::Options { .samples = true });
    // The folder was chosen at an earlier start.
    test::TempDir downloads;
    {
        QFile preference(DesktopFileLocation::instance().preferencePath());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(preference).absolutePath()));
        ASSERT_TRUE(preference.open(QIODevice::WriteOnly));
        preference.write(json::writeCompact(Json { { "path", json::toStd(downloads.path()) } }));
    }
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    test::postVideoFromPeer(road, kRoom, 1002, kVideo, videoBytes(), QSize(640, 360));
    ASSERT_NO_FATAL_FAILURE(openEachFile(road, edge, downloads.path(), true));

    ASSERT_NO_FATAL_FAILURE(road.focusWindow());
    ASSERT_NO_FATAL_FAILURE(road.signOut());
    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    ASSERT_NO_FATAL_FAILURE(road.requestCode());
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_NO_FATAL_FAILURE(road.waitForShell());
    ASSERT_NO_FATAL_FAILURE(openEachFile(road, edge, downloads.path(), false));
}

// A chat record left open over the room when the IM server rejects the session: the record goes
// with its room, and nothing in it still reaches the ended session's files.
TEST(RoadFilesTest, AChatRecordLeftOpenWhenTheImSessionEndsClosesWithItsRoom)
{
    SystemEdge edge;
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-wang"_s));
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->connected(); }, kGuardMs)) << road.describe();

    // The peer forwards a record holding a document.
    const QByteArray bytes("%PDF-1.4\n%%EOF\n");
    const QString url = road.server().servePicture(bytes, DocUploadClient::defaultBaseUrls().front().toString());
    ImFileMeta pdf;
    pdf.docId = url.section(u"id="_s, 1);
    pdf.url = url;
    pdf.name = u"验货报告.pdf"_s;
    pdf.size = bytes.size();
    pdf.mime = u"application/pdf"_s;
    const Json preview = Json::array({ Json { { "sender_display_name", "王芳" }, { "summary", "[文件] 验货报告.pdf" } } });
    const Json items = Json::array({ Json { { "ordinal", 0 }, { "sender_display_name", "王芳" },
        { "sent_at", "2026-12-16T08:01:00Z" }, { "render_type", "file" }, { "file_meta", pdf.encodedObject() } } });
    const Json detail { { "title", "王芳的聊天记录" }, { "count", 1 }, { "items", items } };
    road.server().postBundleFromPeer(
        u"r-wang"_s, 1002, u"王芳的聊天记录"_s, json::writeCompact(preview), json::writeCompact(detail));
    RoomMessageRow* row = nullptr;
    QRectF cardRect;
    ASSERT_TRUE(test::runUntil([&] {
        row = builtRow(road, [](const RoomChatRow& r) { return r.msgType == u"forward_bundle"_s; });
        cardRect = row && row->inputs().row.seq ? row->partRect(roomBundleCardKey(*row->inputs().row.seq)) : QRectF();
        return row && row->isVisible() && !cardRect.isEmpty();
    }, kGuardMs)) << road.describe();
    QTest::mouseClick(row, Qt::LeftButton, {}, cardRect.center().toPoint());
    RoomBundleDetailPage* record = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        record = test::shownInWindow<RoomBundleDetailPage>(road);
        return record && record->list() && !record->list()->rows().empty();
    }, kGuardMs)) << "the record opens";
    const QPointer<RoomBundleList> list = record->list();

    // The IM server rejects the session at the next room list.
    road.server().setFault(u"im"_s, test::StandInServer::Fault::Unauthorized);
    ASSERT_TRUE(road.advanceUntil([&] { return !road.home()->imRuntime()->hasSession(); },
        HomeImRuntimeInputs::kPollIntervalMs * 4, HomeImRuntimeInputs::kPollIntervalMs / 2))
        << road.describe();
    EXPECT_TRUE(test::runUntil([&] { return test::shownInWindow<RoomBundleDetailPage>(road) == nullptr; }, kGuardMs))
        << "the record outlived its room";
    // Had it stayed, a press on its document would reach into the ended session's file access.
    if (list && list->isVisible()) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->partRect(0, 0).center());
        test::runUntil([&] { return !edge.launcher.opened().isEmpty(); }, 3000);
    }
    EXPECT_TRUE(edge.launcher.opened().isEmpty());
}

/// The system save dialog once it shows, among the top-level windows.
QFileDialog* shownSaveDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (dialog && dialog->isVisible() && dialog->acceptMode() == QFileDialog::AcceptSave)
            return dialog;
    }
    return nullptr;
}

/// The preview's "保存", pressed where it is drawn; waits for the save dialog it opens.
void pressPreviewSave(Road& road, QFileDialog*& dialog)
{
    ImagePreviewDialog* preview = nullptr;
    QAbstractButton* save = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        preview = nullptr;
        for (QWidget* w : QApplication::allWidgets())
            if (auto* p = qobject_cast<ImagePreviewDialog*>(w); p && p->isVisible())
                preview = p;
        save = preview ? preview->findChild<QAbstractButton*>(u"image-preview-save"_s) : nullptr;
        return save && save->isVisible();
    }, kGuardMs)) << (preview ? "the preview offers no save" : "the preview does not open");
    test::drainEvents();
    if (save->window() == &road.window()) {
        ASSERT_NO_FATAL_FAILURE(clickWhereDrawn(road, save));
    } else {
        QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
    }
    ASSERT_TRUE(test::runUntil([&] { return (dialog = shownSaveDialog()) != nullptr; }, kGuardMs))
        << "no save dialog shows";
    test::drainEvents();
}

/// The dialog's own button `which`, clicked.
void clickDialogButton(QFileDialog* dialog, QDialogButtonBox::StandardButton which)
{
    auto* box = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    QPushButton* button = box->button(which);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
}

// The picture a peer sent, saved from its preview: the download icon asks where through the
// system save dialog, proposing the picture's name, and the picture's bytes land there; a
// cancelled dialog writes nothing and says nothing.
TEST(RoadFilesTest, APictureIsSavedFromItsPreviewWhereTheSaveDialogIsAnsweredAndNowhereWhenItIsCancelled)
{
    SystemEdge edge;
    Road road(Road::Options { .samples = true });
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    ASSERT_NO_FATAL_FAILURE(openRoom(road, kRoom));
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->connected(); }, kGuardMs)) << road.describe();
    road.focusWindow();
    qint64 seq = 0;
    ASSERT_TRUE(test::runUntil([&] {
        for (const auto& row : *roomController(road)->rows())
            if (row->fileMeta && row->fileMeta->name == kPicture && row->seq)
                seq = *row->seq;
        return seq > 0;
    }, kGuardMs)) << "the picture is in the room";
    ASSERT_NO_FATAL_FAILURE(letNoticesGo(road));
    ChatImageBubble* picture = scrollToPart<ChatImageBubble>(road, fileNamed(kPicture), seq);
    ASSERT_NE(picture, nullptr) << "the picture is on screen";
    const QByteArray bytes = road.server().document(builtRow(road, fileNamed(kPicture))->inputs().row.fileMeta->docId);
    ASSERT_FALSE(bytes.isEmpty());

    test::TempDir chosen;
    const QString target = QDir(chosen.path()).filePath(u"color-card.png"_s);
    ASSERT_NO_FATAL_FAILURE(clickWhereDrawn(road, picture));
    QFileDialog* dialog = nullptr;
    ASSERT_NO_FATAL_FAILURE(pressPreviewSave(road, dialog));
    auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), kPicture) << "the dialog proposes the picture's name";
    road.shot(u"files_picture_save_dialog"_s);
    name->setFocus();
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(name, target);
    ASSERT_NO_FATAL_FAILURE(clickDialogButton(dialog, QDialogButtonBox::Save));
    ASSERT_TRUE(test::runUntil([&] {
        QFile file(target);
        return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
    }, kGuardMs)) << "the picture is not saved at " << target.toStdString();
    ASSERT_TRUE(test::runUntil([&] { return shownSaveDialog() == nullptr; }));
    EXPECT_EQ(QDir(chosen.path()).entryList(QDir::Files), QStringList { u"color-card.png"_s });
    EXPECT_EQ(notices(road)->current(), nullptr) << notices(road)->current()->text.toStdString();
    EXPECT_TRUE(edge.launcher.opened().isEmpty()) << "a save opens nothing";

    // Again, and the dialog cancelled: nothing more in the folder, no notice.
    ASSERT_NO_FATAL_FAILURE(pressPreviewSave(road, dialog));
    name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
    ASSERT_NE(name, nullptr);
    name->setFocus();
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(name, QDir(chosen.path()).filePath(u"cancelled.png"_s));
    ASSERT_NO_FATAL_FAILURE(clickDialogButton(dialog, QDialogButtonBox::Cancel));
    ASSERT_TRUE(test::runUntil([&] { return shownSaveDialog() == nullptr; }));
    test::drainEvents();
    EXPECT_EQ(QDir(chosen.path()).entryList(QDir::Files), QStringList { u"color-card.png"_s });
    EXPECT_EQ(notices(road)->current(), nullptr) << notices(road)->current()->text.toStdString();
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bytes);
}

} // namespace
} // namespace files_road
} // namespace pelican
