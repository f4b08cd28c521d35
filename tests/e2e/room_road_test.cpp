// The desktop room page on the main road: the tools and hooks its host gives it, reached as a
// user reaches them, from process start against the stand-in servers, with the system's file
// dialog, screen capture and microphone replaced at the platform seam.

#include "assembly/home_page.h"
#include "assembly/session.h"
#include "core/json.h"
#include "core/json_read.h"
#include "media/files/im_file_pickers.h"
#include "media/files/im_screen_capture.h"
#include "media/files/image_text_recognition.h"
#include "media/voice/voice_message_recorder.h"
#include "protocol/im/im_file_meta.h"
#include "road_harness.h"
#include "state/composer/composer_height_store.h"
#include "state/composer/inline_image_controller.h"
#include "state/report/report_workspace_gateway.h"
#include "state/room/room_chat_controller.h"
#include "state/room/room_voice_messages.h"
#include "state/shell/transient_notice.h"
#include "state/voice/composer_voice.h"
#include "state/voice/voice_message_controller.h"
#include "support/fake_http_server.h"
#include "support/test_images.h"
#include "ui/composer/chat_composer.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_assistant_panel.h"
#include "ui/desktop/desktop_assistant_composer.h"
#include "state/assistant/assistant_controller.h"
#include "support/fake_ws_server.h"
#include "ui/desktop/desktop_account_menu.h"
#include "state/im/im_profile_state.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "state/im/conversation_rows.h"
#include "ui/im/inline_image_text_edit.h"
#include "ui/im/voice_recording_notice.h"
#include "ui/image/chat_image_bubble.h"
#include "ui/image/image_preview_dialog.h"
#include "ui/image/image_text_panel.h"
#include "ui/image/network_image_preview.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/markdown/markdown_lite.h"
#include "ui/markdown/span_text_view.h"
#include "ui/room/message/room_card_text.h"
#include "ui/room/page/room_composer_host.h"
#include "auth/identity/login_result.h"
#include "auth/signin/auth_api.h"
#include "auth/signin/vantor_identity_api.h"
#include "auth/tokens/service_token_cache.h"
#include "auth/tokens/service_token_scopes.h"
#include "core/http_client.h"
#include "net/im/im_client.h"
#include "net/im/im_room_client.h"
#include "protocol/im/im_history_page.h"
#include "state/directory/organization_tree.h"
#include "state/directory/person_picker_page_model.h"
#include "ui/pickers/desktop_organization_page.h"
#include "ui/pickers/person_picker_page.h"
#include "ui/room/bundle/room_bundle_detail.h"
#include "ui/room/bundle/room_bundle_list.h"
#include "ui/room/bundle/room_bundle_rows.h"
#include "ui/room/info/room_member_profile_card.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/message/room_message_row_logic.h"
#include "ui/room/page/room_page.h"
#include "ui/room/message/room_report_card.h"
#include "ui/room/page/room_timeline_openers.h"
#include "ui/room/page/room_timeline_view.h"
#include "ui/room/message/room_view_contract.h"
#include "ui/room/message/system_notice_card.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <QTest>
#include <QTextDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::composer;
using test::openRoom;
using test::Road;
using test::roomController;
using test::roomPage;
using test::typeText;

constexpr int kRoomGuardMs = 60000;

/// The system file dialog: answers the files it is told to, and counts its openings.
class FakePicker final : public ImPickerPlatform {
public:
    // The answer is copied out at each opening and stays set, so a second opening gets the same
    // files unless the test puts others here first.
    QList<ImPickedFile> next;
    int opened = 0;
    // The asked-for file type is ignored: a test gets exactly the files it set, whatever filter
    // the client passes. The opening is counted before the answer is given.
    Task<QList<ImPickedFile>> openFiles(std::optional<ImFileTypeGroup>) override
    {
        ++opened;
        co_return next;
    }
    Task<QList<ImPickedFile>> pickGallery(bool) override
    {
        ++opened;
        co_return next;
    }
    // Answers as a cancelled dialog does and leaves `opened` alone, so a tool that took this way
    // would show up as a missing opening.
    Task<std::optional<ImPickedFile>> pickImage(ImImageSource, int) override { co_return std::nullopt; }
};

/// The screen capture: a small PNG "selected" from the screen.
class FakeCapture final : public ImScreenCapturer {
public:
    explicit FakeCapture(QString dir)
        : m_dir(std::move(dir))
    {
    }
    int captures = 0;
    Task<ImScreenCaptureResult> captureRegion() override
    {
        // The counter is raised inside the name, so the first capture is `im-screenshot-1.png` and
        // the next `im-screenshot-2.png`; two captures never share a file. The folder has to exist
        // already, since `QImage::save` does not create it.
        const QString path = m_dir + u"/im-screenshot-"_s + QString::number(++captures) + u".png"_s;
        QImage image(40, 24, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(path, "PNG");
        LocalFile file;
        file.path = path;
        file.name = u"screenshot.png"_s;
        file.size = QFile(path).size();
        file.mime = u"image/png"_s;
        file.ownedTemporary = true;
        co_return ImScreenCaptureResult { ImScreenCaptureStatus::Captured, file };
    }
    Task<> openPermissionSettings() override { co_return; }

private:
    QString m_dir;
};

/// What the fake microphone "records".
const QByteArray& recordedAudio()
{
    // One array serves both sides: the recorder writes it, and the test compares the uploaded
    // document with it byte for byte. Its length, 2048, is also the size the sent message must
    // carry.
    static const QByteArray audio(2048, '\x11');
    return audio;
}

/// The microphone: writes a few bytes of "audio" where it is told to record.
class FakeRecorder final : public VoiceMessageRecorder {
public:
    explicit FakeRecorder(bool permitted = true)
        : m_permitted(permitted)
    {
    }
    Task<bool> hasPermission() override { co_return m_permitted; }
    // Just remembers the path. Nothing is on disk until `stop()`, so a cancelled recording leaves
    // no file behind.
    Task<> start(QString path) override
    {
        m_path = path;
        co_return;
    }
    Task<std::optional<QString>> stop() override
    {
        // The folder is made first because opening a `QFile` for writing does not create missing
        // folders. If the file still cannot be opened, the recording ends without a path.
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            co_return std::nullopt;
        file.write(recordedAudio());
        co_return m_path;
    }
    Task<> cancel() override { co_return; }

private:
    bool m_permitted;
    QString m_path;
};

/// Puts the fakes where the screen's platform services go; the session made at sign-in
/// takes them.
struct FakePlatform {
    // Made together with the struct and shared with the hooks, so a test can set `next` after
    // sign-in and the client's dialog still sees it. `capture` has to wait for `install`, which
    // knows the folder.
    std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
    std::shared_ptr<FakeCapture> capture;
    // Read once, in `install`. A test that wants a refusal sets it before signing in; a later
    // change would not reach the recorders.
    bool microphonePermitted = true;

    void install(Road& road, const QString& dir)
    {
        capture = std::make_shared<FakeCapture>(dir);
        // Held by reference, so the assignments below change the home page's own hooks and not a
        // copy.
        HomePageViewHooks& hooks = road.home()->viewHooks();
        hooks.pickerPlatform = picker;
        hooks.screenCapturer = capture;
        // The hook is a factory: each call makes a fresh recorder. The permission is copied into
        // the lambda, which therefore does not depend on this struct staying alive.
        hooks.voiceRecorder = [permitted = microphonePermitted] { return std::make_unique<FakeRecorder>(permitted); };
    }
};

// Signs in step by step instead of in one call because the fakes must go in between. `start()`
// comes first, as `install` needs the home page, and the sign-in comes after, as it makes the
// session that takes the hooks.
void signInWithFakes(Road& road, FakePlatform& platform, const QString& dir)
{
    ASSERT_NO_FATAL_FAILURE(road.start());
    platform.install(road, dir);
    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    ASSERT_NO_FATAL_FAILURE(road.requestCode());
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_NO_FATAL_FAILURE(road.waitForShell());
    // Several tests check keyboard focus, which a widget has only in the active window.
    road.focusWindow();
}

/// Signs in over the fakes and opens the fabric group, connected.
void openFabricRoom(Road& road, FakePlatform& platform, const QString& dir)
{
    ASSERT_NO_FATAL_FAILURE(signInWithFakes(road, platform, dir));
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-fabric"_s));
    // The wait for the live channel means the tests that use this helper begin to send with the
    // room connected.
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->connected(); }, kRoomGuardMs)) << road.describe();
}

// The composer's tool button named `key`, or null when no room's composer is there or it has no
// such button.
QAbstractButton* tool(Road& road, const QString& key)
{
    RoomComposerHost* host = composer(road);
    return host ? host->findChild<QAbstractButton*>(key) : nullptr;
}

/// My rows of the open room that are files still on their way or sent.
QList<RoomChatRow> myFileRows(Road& road)
{
    QList<RoomChatRow> out;
    // Rows are copied out, so a caller can keep one while the room's own list moves on. An upload
    // under way has a phase and a sent file has its metadata; either is enough to count.
    if (RoomChatController* room = roomController(road))
        for (const auto& row : *room->rows())
            if (row->mine && (row->uploadPhase || row->fileMeta))
                out.append(*row);
    return out;
}

/// The file message of mine in `roomId` that the IM server holds and `which` picks.
std::optional<ImFileMeta> sentFile(Road& road, const QString& roomId, const std::function<bool(const ImFileMeta&)>& which)
{
    for (const test::StandInMessage& m : road.server().messages(roomId)) {
        // The sender is checked so that a peer's file of the same name is not taken for mine. Of
        // several matches the first in the server's order is returned, and content that does not
        // parse as a file is passed over.
        if (m.senderPrincipal != road.server().signInPerson().principal() || m.msgType != u"file"_s)
            continue;
        if (auto meta = ImFileMeta::fromContent(m.text); meta && which(*meta))
            return meta;
    }
    return std::nullopt;
}

/// My row of the open room that shows the server's copy of the file `docId`.
std::optional<RoomChatRow> deliveredRow(Road& road, const QString& docId)
{
    // All three marks are needed: the document id ties the row to this upload, the sequence number
    // comes with the server's copy, and the state says the sending is over.
    for (const RoomChatRow& row : myFileRows(road))
        if (row.fileMeta && row.fileMeta->docId == docId && row.seq && row.state == RoomRowState::Sent)
            return row;
    return std::nullopt;
}

/// What the file road shows when it stalls: the document service's calls and my file rows.
std::string fileRoad(Road& road)
{
    std::string out = "requests:";
    for (const test::FakeHttpRecord& r : road.server().http().requests())
        if (r.path.startsWith(u"/doc/"_s))
            out += " " + r.path.toStdString();
    out += " rows:";
    // A row without an upload phase prints -1, which tells a file no longer uploading from one in
    // some phase.
    for (const RoomChatRow& row : myFileRows(road))
        out += " [" + (row.fileMeta ? row.fileMeta->name.toStdString() : std::string()) + " state "
            + toString(row.state).toStdString() + " phase " + std::to_string(row.uploadPhase ? int(*row.uploadPhase) : -1)
            + "]";
    return out + "\n";
}

// The first built and visible row whose data `which` accepts, or null. The timeline may build its
// rows anew, so the tests mostly call this inside a poll and look the row up again.
RoomMessageRow* shownRow(Road& road, const std::function<bool(const RoomChatRow&)>& which)
{
    for (RoomMessageRow* row : test::builtRows(road))
        if (row->isVisible() && which(row->inputs().row))
            return row;
    return nullptr;
}

// The first visible widget of the type in the application's windows, testing a window before its
// children, or null. Needed for cards and galleries that may be windows of their own and so are
// not found under the shell.
template<typename T>
T* shownWidget()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* self = qobject_cast<T*>(top); self && self->isVisible())
            return self;
        for (T* found : top->findChildren<T*>())
            if (found->isVisible())
                return found;
    }
    return nullptr;
}

/// The workbench home over the shell goes back through its own back control, as a person does.
void pressTheWorkbenchHomesBack(Road& road)
{
    QAbstractButton* back = nullptr;
    // The button is looked up again on each poll and must be enabled as well as shown, since a
    // click on a disabled button does nothing.
    ASSERT_TRUE(test::runUntil([&] {
        back = test::shownInWindow<QAbstractButton>(road, u"sdui-home-back"_s);
        return back && back->isEnabled();
    }, kRoomGuardMs)) << "the home opened by a link shows its back control";
    QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
}

/// Drags the composer card's top edge by `dy` pixels (up is taller).
void dragComposerEdge(QWidget* strip, int dy)
{
    const QPoint local(strip->width() / 2, strip->height() / 2);
    // The path is fixed in global coordinates because the strip moves while the card grows under
    // the drag. Each event maps its global point back to wherever the strip is by then. With `dy`
    // = -60 the moves go to 30 and then 60 pixels above the press.
    const QPoint global = strip->mapToGlobal(local);
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, strip->mapFromGlobal(at), at, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(strip, &event);
    };
    send(QEvent::MouseButtonPress, global, Qt::LeftButton);
    send(QEvent::MouseMove, global + QPoint(0, dy / 2), Qt::LeftButton);
    send(QEvent::MouseMove, global + QPoint(0, dy), Qt::LeftButton);
    // The release reports no buttons held, as Qt does once the last one is up.
    send(QEvent::MouseButtonRelease, global + QPoint(0, dy), Qt::NoButton);
}

// ---- the wiring table ----

/// One input of the desktop room page: its name, who gives it, and whether it is given.
struct HostInput {
    // `name` and `filledBy` are there for the failure message, which says both what is empty and
    // which part of the client has to fill it. `given` is a function so that the check runs after
    // the table is built.
    const char* name;
    const char* filledBy;
    std::function<bool()> given;
};

/// Inputs the desktop host leaves empty on purpose, by name, with the reason.
struct EmptyByDesign {
    const char* name;
    const char* reason;
};

// Opens the direct chat and goes through the inputs its page received. An input that a host stops
// passing gives no build error, just a tool that does nothing, so a new one needs a line in this
// table to be covered.
TEST(RoomRoadTest, TheDesktopRoomPageGetsEveryInputItsHostGives)
{
    Road road;
    test::TempDir files;
    FakePlatform platform;
    ASSERT_NO_FATAL_FAILURE(signInWithFakes(road, platform, files.path()));
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-wang"_s));
    RoomPage* page = roomPage(road);
    const RoomPageInputs& p = page->params();
    const RoomMessageActionInputs& a = p.messageActions;
    // Stops here when null, because the next line dereferences it.
    ASSERT_TRUE(p.timelineServices);
    const RoomTimelineOpenerInputs& t = *p.timelineServices;
    // These are references into the open page and its composer, and the table's lambdas read
    // through them, so the room has to stay open until the loop is done.
    const RoomComposerInputs& c = composer(road)->services();

    const std::vector<HostInput> inputs {
        { "RoomPage.controller", "messages pane (workspace)", [&] { return p.controller != nullptr; } },
        { "RoomPage.title", "messages pane (summary)", [&] { return !p.title.isEmpty(); } },
        { "RoomPage.summary", "messages pane", [&] { return p.summary.has_value(); } },
        { "RoomPage.store", "messages pane (workspace)", [&] { return p.store != nullptr; } },
        { "RoomPage.viewingFence", "messages pane (workspace)", [&] { return p.viewingFence != nullptr; } },
        { "RoomPage.desktop", "messages pane", [&] { return p.desktop && !p.attachController; } },
        { "RoomPage.hideRoom", "messages pane", [&] { return bool(p.hideRoom); } },
        { "RoomPage.refreshStore", "messages pane", [&] { return bool(p.refreshStore); } },
        { "RoomPage.nameOf", "session adapter", [&] { return bool(p.nameOf); } },
        { "RoomPage.loadStaffProfile", "session adapter", [&] { return bool(p.loadStaffProfile); } },
        { "RoomPage.clearDirectGroupOutcome", "session adapter", [&] { return bool(p.clearDirectGroupOutcome); } },
        { "RoomPage.fileCache", "session adapter", [&] { return p.fileCache != nullptr; } },
        { "RoomPage.infoPanel", "session adapter", [&] { return bool(p.infoPanel); } },
        { "RoomPage.reportCardBuilder", "session adapter", [&] { return bool(p.reportCardBuilder); } },
        { "RoomPage.openWorkbenchLink", "session adapter (screen's opener)", [&] { return bool(p.openWorkbenchLink); } },
        { "RoomPage.showMemberProfile", "session adapter", [&] { return bool(p.showMemberProfile); } },
        { "actions.forwardApi", "session adapter", [&] { return a.forwardApi != nullptr; } },
        { "actions.forwardTargets", "session adapter", [&] { return bool(a.forwardTargets); } },
        { "actions.largeTextReader", "session (reader bridge)", [&] { return a.largeTextReader != nullptr; } },
        { "actions.stickers", "session", [&] { return !a.stickers.isNull(); } },
        { "actions.clipboard", "session", [&] { return a.clipboard != nullptr; } },
        { "actions.startReply", "session adapter (composer)", [&] { return bool(a.startReply) && bool(a.canReplyTo); } },
        { "actions.quickMention", "session adapter (composer)",
            [&] { return bool(a.senderQuickMentionOf) && bool(a.quickMentionSender); } },
        { "actions.clearReplyDraft", "session adapter (composer)", [&] { return bool(a.clearReplyDraft); } },
        { "actions.hideMentionPanel", "session adapter (composer)", [&] { return bool(a.hideMentionPanel); } },
        { "actions.voiceTranscript", "session (voice)",
            [&] { return a.voiceTranscriptApplies && a.voiceTranscriptShown && a.toggleVoiceTranscript; } },
        { "timeline.loadBundleDetail", "session adapter", [&] { return bool(t.loadBundleDetail); } },
        { "timeline.fileActions", "session (screen's file platform)", [&] { return t.fileActions != nullptr; } },
        { "timeline.loadAgents", "session adapter", [&] { return bool(t.loadAgents); } },
        { "timeline.prepareAgentDirectChat", "session adapter", [&] { return bool(t.prepareAgentDirectChat); } },
        { "timeline.startDirectChat", "session adapter", [&] { return bool(t.startDirectChat); } },
        { "timeline.voice", "session", [&] { return t.voice != nullptr; } },
        { "composer.clipboard", "session", [&] { return c.clipboard != nullptr; } },
        { "composer.pickers", "session (screen's file dialog)", [&] { return c.pickers != nullptr; } },
        { "composer.screenCapturer", "session (screen's capture)", [&] { return c.screenCapturer != nullptr; } },
        { "composer.stickerLibrary", "session", [&] { return !c.stickerLibrary.isNull(); } },
        { "RoomPage.voiceRecorder", "session adapter (screen's recorder)", [&] { return bool(p.voiceRecorder); } },
        { "composer.voiceMessages", "session adapter (the page's recorder)",
            [&] { return c.voiceMessages != nullptr && bool(c.onVoiceMessageRecorded); } },
        { "composer.heightStore", "home page (one store)", [&] { return c.heightStore != nullptr; } },
        { "composer.loadAsset", "session adapter (built-in stickers)", [&] { return bool(c.loadAsset); } },
        { "timeline.openLink", "desktop shell (message browser)", [&] { return bool(t.openLink); } },
        { "timeline.openSpreadsheet", "desktop shell (spreadsheet pane)", [&] { return bool(t.openSpreadsheet); } },
    };
    // `EXPECT` and not `ASSERT`, so one run lists all the empty inputs together.
    for (const HostInput& input : inputs)
        EXPECT_TRUE(input.given()) << input.name << " is empty; it is filled by the " << input.filledBy;

    // Left empty on the desktop, each for its reason; a host that starts filling one moves it up.
    const std::vector<EmptyByDesign> empty {
        { "RoomPage.backSwipeProgress", "mobile only: the back swipe" },
        { "timeline.showGallery", "the default gallery reads text through the window's runner" },
        { "composer.previewImage", "the default preview reads text through the window's runner" },
    };
    // The indexes follow the order of the table above. The size check after these lines fails when
    // an entry is added there without an expectation here.
    EXPECT_FALSE(p.backSwipeProgress) << empty[0].reason;
    EXPECT_FALSE(t.showGallery) << empty[1].reason;
    EXPECT_FALSE(c.previewImage) << empty[2].reason;
    EXPECT_EQ(empty.size(), 3u);
}

// ---- the composer's tools ----

TEST(RoomRoadTest, FilesScreenshotsAndVoiceMessagesFromTheComposer)
{
    // One long pass through the composer's tools: a document, a picture, a look through the peer's
    // eyes, a screenshot and a voice message. Later steps count on the earlier ones, as the peer's
    // history must hold both files.
    Road road;
    test::TempDir files;
    FakePlatform platform;
    ASSERT_NO_FATAL_FAILURE(openFabricRoom(road, platform, files.path()));
    RoomComposerHost* host = composer(road);
    ASSERT_TRUE(test::runUntil([&] { return host->composer()->editor()->hasFocus(); }))
        << "the room opened from the list takes what is typed next";

    // "文件": the system dialog's file goes out as a file message of the room.
    const QString picked = files.path() + u"/报价单.pdf"_s;
    {
        // The inner block closes the file, which flushes it to disk before the dialog hands its
        // path to the client.
        QFile f(picked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("price list");
    }
    platform.picker->next = { ImPickedFile { picked, std::nullopt, std::nullopt } };
    QStringList notices;
    // Collected for the failure message below, so that a refused file shows the client's own words
    // for it.
    QObject::connect(host, &RoomComposerHost::noticeShown, host, [&](const QString& text, bool) { notices << text; });
    QAbstractButton* attach = tool(road, u"composer-file"_s);
    ASSERT_NE(attach, nullptr);
    QTest::mouseClick(attach, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return !myFileRows(road).isEmpty(); }, kRoomGuardMs))
        << "opened " << platform.picker->opened << " notices " << notices.join(u'|').toStdString() << " file notice "
        << roomController(road)->fileNotice().value_or(QString()).toStdString() << " rows "
        << roomController(road)->rows()->size();
    EXPECT_EQ(platform.picker->opened, 1);
    EXPECT_EQ(myFileRows(road).last().fileMeta ? myFileRows(road).last().fileMeta->name : QString(), u"报价单.pdf"_s);
    // It is uploaded and sent: the server holds the message and the very bytes, and the row is
    // the delivered message.
    const auto sentPdf = [&] {
        // Asks the server anew at each call, so the same lambda serves the poll and the checks
        // after it. In the poll it stands before `->docId`, and the short circuit keeps an empty
        // result from being dereferenced.
        return sentFile(road, u"r-fabric"_s, [](const ImFileMeta& m) { return m.name == u"报价单.pdf"_s; });
    };
    ASSERT_TRUE(test::runUntil([&] { return sentPdf() && deliveredRow(road, sentPdf()->docId); }, kRoomGuardMs))
        << fileRoad(road) << road.describe();
    // "price list" is ten bytes: five letters, a space and four more letters.
    EXPECT_EQ(sentPdf()->size, 10);
    EXPECT_EQ(road.server().document(sentPdf()->docId), QByteArray("price list"));
    // Once the row is the delivered message, nothing of the upload may be left on it.
    EXPECT_FALSE(deliveredRow(road, sentPdf()->docId)->uploadPhase);

    // A picture from the same tool goes out as a picture of its own size.
    const QString photo = files.path() + u"/色卡.png"_s;
    {
        QFile f(photo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(test::pngBytes(QSize(48, 30), Qt::red));
    }
    platform.picker->next = { ImPickedFile { photo, std::nullopt, std::nullopt } };
    QTest::mouseClick(attach, Qt::LeftButton);
    // Matched by type and not by name: the PDF sent before is no image, so this finds the picture.
    const auto sentPng = [&] {
        return sentFile(road, u"r-fabric"_s, [](const ImFileMeta& m) { return m.mime.startsWith(u"image/"_s); });
    };
    ASSERT_TRUE(test::runUntil([&] { return sentPng() && deliveredRow(road, sentPng()->docId); }, kRoomGuardMs))
        << fileRoad(road) << road.describe();
    // Decoding the stored bytes and getting 48 by 30 shows that the picture was not resized on its
    // way.
    EXPECT_EQ(QImage::fromData(road.server().document(sentPng()->docId)).size(), QSize(48, 30));

    // The peer's history holds both, as the IM server gives it to them.
    {
        auto http = std::make_shared<HttpClient>();
        AuthApi auth(road.server().origin(), u"19999999999"_s, http);
        // The code is requested before the login that uses it, the same order the sign-in screen
        // follows.
        test::await(auth.sendCaptcha(u"13800138001"_s));
        const LoginResult peer = test::await(auth.login(u"13800138001"_s, QString::fromLatin1(test::StandInServer::kSignInCode)));
        auto identity = std::make_shared<VantorIdentityApi>(*peer.appSession, *peer.identityApiUrl, http);
        auto im = ImClient::bearer(road.server().imBaseUrl(), std::nullopt, sharedServiceTokenCache(identity, peer.me), http);
        const ImHistoryPage page = test::await(ImRoomClient(im).historyPaginate(u"r-fabric"_s, 50, std::nullopt));
        QStringList seen;
        // A message without content counts as empty text, and whatever does not parse as file
        // metadata is left out of the list.
        for (const ImMessage& m : page.messages)
            if (const auto meta = m.msgType == u"file"_s ? ImFileMeta::fromContent(m.content.value_or(QString())) : std::nullopt)
                seen.append(meta->docId);
        EXPECT_TRUE(seen.contains(sentPdf()->docId) && seen.contains(sentPng()->docId)) << seen.join(u',').toStdString();
        im->dispose();
    }

    // "截图": the captured region lands in the composer as an image.
    QAbstractButton* screenshot = tool(road, u"composer-screenshot"_s);
    ASSERT_NE(screenshot, nullptr);
    QTest::mouseClick(screenshot, Qt::LeftButton);
    // The screenshot waits in the composer as an attachment and is not sent by the click. It stays
    // there during the voice step.
    ASSERT_TRUE(test::runUntil([&] { return host->input()->attachments().size() == 1; }, kRoomGuardMs)) << road.describe();
    EXPECT_EQ(platform.capture->captures, 1);

    // The microphone: a recording of two seconds goes out as a voice message.
    const qsizetype before = myFileRows(road).size();
    QAbstractButton* mic = tool(road, u"composer-mic"_s);
    ASSERT_NE(mic, nullptr);
    QTest::mouseClick(mic, Qt::LeftButton);
    Session* session = road.home()->session();
    VoiceMessageController* recorder = roomPage(road)->voiceController();
    ASSERT_NE(recorder, nullptr) << "the room page records over the screen's microphone";
    ASSERT_TRUE(test::runUntil([&] { return recorder->phase() == VoiceMessagePhase::Recording; }, kRoomGuardMs));
    // The length of the recording comes from the virtual clock: moving it by 2000 ms gives a
    // `durationMs` of exactly 2000 without two seconds of waiting.
    road.clock().advance(2000);
    QAbstractButton* sendVoice = nullptr;
    // The button is found by the name a screen reader would speak, and it must be visible, as the
    // composer may hold more than one button with that name.
    for (QAbstractButton* b : host->findChildren<QAbstractButton*>())
        if (b->accessibleName() == u"发送语音消息"_s && b->isVisible())
            sendVoice = b;
    ASSERT_NE(sendVoice, nullptr);
    QTest::mouseClick(sendVoice, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return myFileRows(road).size() == before + 1; }, kRoomGuardMs))
        << "notices " << notices.join(u'|').toStdString() << " file notice "
        << roomController(road)->fileNotice().value_or(QString()).toStdString() << " voice notice "
        << session->voice()->notice()->message().value_or(QString()).toStdString();
    // A copy of the newest file row, taken while the upload may still be under way. It gives the
    // file name the client chose, which the test cannot know beforehand and needs to find the
    // message on the server.
    const RoomChatRow voice = myFileRows(road).last();
    ASSERT_TRUE(voice.fileMeta);
    EXPECT_TRUE(voice.fileMeta->name.endsWith(u".m4a"_s)) << voice.fileMeta->name.toStdString();
    EXPECT_EQ(recorder->phase(), VoiceMessagePhase::Idle);
    // The recording goes up and out as a voice message of two seconds.
    const QString voiceName = voice.fileMeta->name;
    const auto sentVoice = [&] {
        return sentFile(road, u"r-fabric"_s, [&](const ImFileMeta& m) { return m.name == voiceName; });
    };
    ASSERT_TRUE(test::runUntil([&] { return sentVoice() && deliveredRow(road, sentVoice()->docId); }, kRoomGuardMs))
        << fileRoad(road) << road.describe();
    EXPECT_TRUE(sentVoice()->isVoice());
    // The three checks tie the message to the recording: the time on the clock, the 2048 bytes the
    // fake wrote, and those very bytes in the document service.
    EXPECT_EQ(sentVoice()->durationMs, 2000);
    EXPECT_EQ(sentVoice()->size, recordedAudio().size());
    EXPECT_EQ(road.server().document(sentVoice()->docId), recordedAudio());
    EXPECT_TRUE(RoomVoiceMessages::isReadyVoiceRow(*deliveredRow(road, sentVoice()->docId)));
}

// The picture is taken out by undo, brought back by redo and then sent, which shows that the
// redone attachment is still the real file and not just its look in the editor.
TEST(RoomRoadTest, AScreenshotUndoneAndRedoneIsSentWithTheText)
{
    Road road;
    test::TempDir files;
    FakePlatform platform;
    ASSERT_NO_FATAL_FAILURE(openFabricRoom(road, platform, files.path()));
    RoomComposerHost* host = composer(road);
    InlineImageTextEdit* editor = host->composer()->editor();
    ASSERT_TRUE(test::runUntil([&] { return editor->hasFocus(); }));
    typeText(editor, u"看这张"_s);

    QTest::mouseClick(tool(road, u"composer-screenshot"_s), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return host->input()->attachments().size() == 1; }, kRoomGuardMs));
    // The bytes are read while the attachment is listed and its path known, before the undo takes
    // it away. A file that cannot be opened gives an empty array, which the next check catches.
    const QByteArray shot = [&] {
        QFile f(host->input()->attachments()[0].file.path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(shot.isEmpty());
    // The click on the tool may have taken the focus from the editor, and the keys that follow are
    // meant for it.
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    // Checked without a wait, so the undo must take the attachment out within the key press. The
    // text typed before it must survive, as the first block below proves.
    EXPECT_TRUE(host->input()->attachments().isEmpty());
    QTest::keyClick(editor, Qt::Key_Y, Qt::ControlModifier);
    ASSERT_EQ(host->input()->attachments().size(), 1) << "the redo brings the picture back";
    QTest::keyClick(editor, Qt::Key_Return);

    // The server holds one message of the text and the picture, the very bytes of the screenshot,
    // with the text as its plain content.
    std::optional<Json> blocks;
    QString content;
    ASSERT_TRUE(test::runUntil([&] {
        for (const test::StandInMessage& m : road.server().messages(u"r-fabric"_s))
            if (m.msgType == u"rich"_s && m.senderPrincipal == road.server().signInPerson().principal()) {
                // Parsing without exceptions gives a discarded value for bad JSON, and
                // `is_object()` is false for it, so such a message is passed over and the poll
                // goes on.
                const Json extra = Json::parse(m.extraJson.toStdString(), nullptr, false);
                if (extra.is_object() && extra.contains("rich_body")) {
                    blocks = extra["rich_body"]["blocks"];
                    content = m.text;
                }
            }
        return blocks.has_value();
    }, kRoomGuardMs)) << fileRoad(road) << road.describe();
    // Two blocks in the order of the composer: the typed text, then the picture.
    ASSERT_EQ(blocks->size(), 2u) << blocks->dump();
    EXPECT_EQ((*blocks)[0]["text"], "看这张");
    EXPECT_EQ((*blocks)[1]["type"], "image");
    const QString docId = QString::fromStdString((*blocks)[1]["file"]["doc_id"].get<std::string>());
    EXPECT_EQ(road.server().document(docId), shot);
    // Clients that read plain content get the text and, on a line of its own, a placeholder for
    // the picture.
    EXPECT_EQ(content, u"看这张\n[图片]"_s);

    // The sender's timeline keeps the picture beside the text once the server's copy is in, and
    // the room list previews the text, not "[图文消息]".
    ASSERT_TRUE(test::runUntil([&] {
        // The document id and the sequence number together say that this is the server's copy with
        // its picture, not the local row shown while sending.
        RoomMessageRow* row = shownRow(road, [&](const RoomChatRow& r) {
            return r.mine && r.seq && r.state == RoomRowState::Sent && r.richBody && !r.richBody->images().empty()
                && r.richBody->images().front().docId == docId;
        });
        return row != nullptr;
    }, kRoomGuardMs)) << road.describe();
    // The preview of the fabric room in the list, or empty while it is not shown, which keeps the
    // wait below from passing too early.
    const auto listed = [&]() -> QString {
        for (const ConversationRow& row : road.shell()->imSidebar()->shownRows())
            if (row->id == conversationRowIdOf(u"r-fabric"_s))
                return row->preview;
        return {};
    };
    ASSERT_TRUE(test::runUntil([&] { return listed().contains(u"看这张"_s); }, kRoomGuardMs)) << listed().toStdString();
    EXPECT_FALSE(listed().contains(u"[图文消息]"_s));

    // Opened again from the list, the history page brings the picture back too.
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-wang"_s));
    // Going to another room and back makes the timeline from the history page, so the picture has
    // to come from what was stored and not from the row just sent.
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-fabric"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return shownRow(road, [&](const RoomChatRow& r) { return r.mine && r.richBody && !r.richBody->images().empty(); })
            != nullptr;
    }, kRoomGuardMs)) << road.describe();
}

// The profile card's avatar takes the screen's file dialog: the picture chosen there goes to
// the document service and becomes the person's IM avatar, and the card shows it.
TEST(RoomRoadTest, TheAvatarChosenOnTheProfileCardIsUploadedAndSet)
{
    Road road;
    test::TempDir files;
    FakePlatform platform;
    ASSERT_NO_FATAL_FAILURE(signInWithFakes(road, platform, files.path()));
    const QString picked = files.path() + u"/头像.png"_s;
    // Kept in memory, as the same bytes are written to the picked file and later compared with the
    // document the server holds.
    const QByteArray png = test::pngBytes(QSize(64, 64), Qt::darkMagenta);
    {
        QFile f(picked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);
    }
    platform.picker->next = { ImPickedFile { picked, std::nullopt, std::nullopt } };

    // The account menu's own block opens the card; its avatar opens the dialog.
    DesktopAccountMenuButton* button = road.shell()->accountButton();
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    // The menu is asked for in a poll, as it is null until the button has opened it.
    ASSERT_TRUE(test::runUntil([&] { return button->menu() != nullptr; }));
    auto* block = button->menu()->findChild<QAbstractButton*>(u"desktop-account-block"_s);
    ASSERT_NE(block, nullptr);
    QTest::mouseClick(block, Qt::LeftButton);
    QAbstractButton* avatar = nullptr;
    // Card and button are looked up together on each poll; the button must also be enabled, or the
    // click would be lost.
    ASSERT_TRUE(test::runUntil([&] {
        auto* card = shownWidget<DesktopProfileCard>();
        avatar = card ? card->findChild<QAbstractButton*>(u"desktop-profile-avatar"_s) : nullptr;
        return avatar && avatar->isVisible() && avatar->isEnabled();
    }, kRoomGuardMs)) << road.describe();
    QTest::mouseClick(avatar, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return platform.picker->opened == 1; })) << "the screen's dialog opens, not one of the card's own";

    // The IM server holds the uploaded picture as the person's avatar.
    QString url;
    ASSERT_TRUE(test::runUntil([&] {
        // The address is taken from the request the client made, so the test follows the real
        // upload. Should there be several such calls, the last one counts.
        for (const test::FakeHttpRecord& r : road.server().http().requests())
            if (r.path == u"/im/profile.avatar.set"_s)
                url = QString::fromStdString(Json::parse(r.body.toStdString(), nullptr, false).value("avatar_url", std::string()));
        return !url.isEmpty();
    }, kRoomGuardMs)) << road.describe();
    const QString docId = QUrlQuery(QUrl(url).query()).queryItemValue(u"id"_s);
    // The document id is either the `id` in the query or the last part of the path: an address
    // ending in `?id=d7` gives `d7`, one ending in `/files/d7` gives it too.
    EXPECT_EQ(road.server().document(docId.isEmpty() ? url.section(u'/', -1) : docId), png) << url.toStdString();
    // The profile takes the new address after the server's answer, so it is awaited apart from the
    // request.
    ASSERT_TRUE(test::runUntil([&] { return road.home()->profile().avatarUrl() == url; }, kRoomGuardMs))
        << road.home()->profile().avatarUrl().value_or(QString()).toStdString();
    road.shot(u"profile_avatar"_s);
}

// "添加附件" in the assistant's composer takes the screen's file dialog: the file goes to the
// document service and the question carries it to the hub.
TEST(RoomRoadTest, AFileAttachedToAnAssistantQuestionGoesWithIt)
{
    Road road;
    test::TempDir files;
    FakePlatform platform;
    ASSERT_NO_FATAL_FAILURE(signInWithFakes(road, platform, files.path()));
    const QString picked = files.path() + u"/面料检验报告.pdf"_s;
    // Kept to compare with the uploaded document. The check is on the exact bytes, so the content
    // needs to be no more than a small file.
    const QByteArray pdf("%PDF-1.4\n1 0 obj<<>>endobj\n%%EOF\n");
    {
        QFile f(picked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pdf);
    }
    platform.picker->next = { ImPickedFile { picked, std::nullopt, std::nullopt } };

    DesktopAssistantPanel* panel = nullptr;
    ASSERT_NO_FATAL_FAILURE(test::openAssistant(road, panel));
    // The composer waits for the hub's connection, which follows virtual time.
    ASSERT_TRUE(road.advanceUntil([&] { return panel->composer()->field()->isEnabled(); }, 60000, 1000))
        << road.describe();
    auto* attach = panel->composer()->findChild<QAbstractButton*>(u"desktop-assistant-attach-button"_s);
    // The null check sits inside the condition, so a missing button ends in the message below and
    // not in a crash.
    ASSERT_TRUE(test::runUntil([&] { return attach && attach->isVisible() && attach->isEnabled(); }, kRoomGuardMs))
        << "the attach tool is offered once reports are on";
    QTest::mouseClick(attach, Qt::LeftButton);
    QAction* add = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        auto* menu = panel->composer()->findChild<QMenu*>(u"desktop-assistant-attach-menu"_s);
        add = menu ? menu->findChild<QAction*>(u"desktop-assistant-add-attachment-item"_s) : nullptr;
        return add && add->isEnabled();
    }));
    // The menu's action is triggered directly, which runs the same handler as a click on the item
    // without depending on where the popup is placed.
    add->trigger();
    ASSERT_TRUE(test::runUntil([&] { return platform.picker->opened == 1; })) << "the screen's dialog opens";

    test::typeText(panel->composer()->field(), u"帮我看看这份报告"_s);
    // The count before sending marks where the search starts, so frames from the connection's
    // set-up are not looked at.
    const qsizetype framesBefore = road.server().ws().received().size();
    QTest::keyClick(panel->composer()->field(), Qt::Key_Return);
    QString sent;
    ASSERT_TRUE(test::runUntil([&] {
        const QStringList& frames = road.server().ws().received();
        for (qsizetype i = framesBefore; i < frames.size(); ++i)
            if (frames[i].contains(u"帮我看看这份报告"_s))
                sent = frames[i];
        return !sent.isEmpty();
    }, kRoomGuardMs)) << road.describe();
    const Json frame = Json::parse(sent.toStdString(), nullptr, false);
    // The payload may be a JSON text inside the frame or an object in it; both are brought to the
    // same form before the files are read.
    const Json payload = frame.contains("payload") && frame["payload"].is_string()
        ? Json::parse(frame["payload"].get<std::string>(), nullptr, false)
        : json::fieldOrNull(frame, "payload");
    const Json& docs = json::fieldOrNull(payload, "input_doc_files");
    ASSERT_TRUE(docs.is_array() && docs.size() == 1) << sent.toStdString();
    const QString docId = QString::fromStdString(docs[0].value("doc_id", std::string()));
    EXPECT_EQ(road.server().document(docId), pdf) << sent.toStdString();
    // The newest message must be the assistant's and completed. While the question itself is last,
    // or the answer still grows, the poll goes on.
    ASSERT_TRUE(test::runUntil([&] {
        const QList<AssistantMessage> messages = panel->inputs().controller->currentAssistantMessages();
        return !messages.isEmpty() && messages.last().role == AssistantMessageRole::Assistant
            && messages.last().status == AssistantMessageStatus::Completed;
    }, kRoomGuardMs)) << "the question with its file is answered";
    road.shot(u"assistant_attachment"_s);
}

TEST(RoomRoadTest, ARefusedMicrophoneSaysWhyOverTheRoom)
{
    Road road;
    test::TempDir files;
    FakePlatform platform;
    // Set before the room is opened, because the sign-in inside that helper copies the value into
    // the recorder hook.
    platform.microphonePermitted = false;
    ASSERT_NO_FATAL_FAILURE(openFabricRoom(road, platform, files.path()));
    QAbstractButton* mic = tool(road, u"composer-mic"_s);
    ASSERT_NE(mic, nullptr);
    QTest::mouseClick(mic, Qt::LeftButton);
    VoiceRecordingNotice* card = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        card = roomPage(road)->findChild<VoiceRecordingNotice*>();
        return card && card->isVisible();
    }, kRoomGuardMs)) << "the click on the microphone shows why nothing records";
    // The refusal must offer a way out: the card names the permission and has a button for the
    // settings. The recorder staying idle shows that no recording began behind the card.
    EXPECT_EQ(card->content().headline, u"请开启麦克风权限"_s);
    ASSERT_NE(card->settingsButton(), nullptr);
    EXPECT_EQ(card->settingsButton()->text(), u"打开麦克风权限设置"_s);
    EXPECT_EQ(roomPage(road)->voiceController()->phase(), VoiceMessagePhase::Idle);
}

TEST(RoomRoadTest, TheDraggedComposerHeightIsKeptAcrossARestart)
{
    Road road;
    test::TempDir files;
    FakePlatform platform;
    ASSERT_NO_FATAL_FAILURE(signInWithFakes(road, platform, files.path()));
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-fabric"_s));
    ChatComposer* card = composer(road)->composer();
    auto* strip = card->findChild<QWidget*>(u"desktop-composer-resize"_s);
    ASSERT_NE(strip, nullptr);
    // A negative distance goes up and makes the card taller.
    dragComposerEdge(strip, -60);
    ASSERT_TRUE(card->cardHeight().has_value());
    const double dragged = *card->cardHeight();
    const std::shared_ptr<ComposerHeightStore> store = road.home()->session()->composerHeight();
    // The height reaches the store on its own time. Restarting before it is there would test the
    // loss of the value and not its return.
    ASSERT_TRUE(test::runUntil([&] { return store->load() == dragged; })) << "stored";

    ASSERT_NO_FATAL_FAILURE(road.restart());
    ASSERT_NO_FATAL_FAILURE(road.waitForShell());
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-fabric"_s));
    // The composer is asked for again because the restart built a new one; `card` belongs to the
    // run before and may not be used here. The heights are compared exactly, so the store has to
    // keep the number without rounding.
    ASSERT_TRUE(test::runUntil([&] { return composer(road)->composer()->cardHeight() == dragged; }))
        << "kept: " << composer(road)->composer()->cardHeight().value_or(-1);
}

// ---- links, profiles and re-editing ----

TEST(RoomRoadTest, WorkbenchLinksPeerProfilesAndReEditingARecalledMessage)
{
    // One sign-in serves several small roads: the peer's card, selecting and copying text, a
    // workbench link, and recalling a message to edit it again. Each one closes what it opened so
    // that the next starts from the plain room.
    Road road;
    test::TempDir files;
    FakePlatform platform;
    ASSERT_NO_FATAL_FAILURE(signInWithFakes(road, platform, files.path()));

    // The direct chat's title opens the peer's card.
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-wang"_s));
    // The title leads to a person's card, so the test first waits until the room knows who its
    // peer is.
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->directPeerPrincipal().has_value(); }, kRoomGuardMs));
    QWidget* title = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        title = roomPage(road)->findChild<QWidget*>(u"room-title"_s);
        return title && title->isVisible() && title->isEnabled();
    }, kRoomGuardMs));
    QTest::mouseClick(title, Qt::LeftButton);
    RoomMemberProfileCard* card = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (card = shownWidget<RoomMemberProfileCard>()) != nullptr; }, kRoomGuardMs))
        << road.describe();
    QTest::keyClick(card, Qt::Key_Escape);
    // The card must be gone before the mouse is used again, or it could still lie over the
    // messages.
    ASSERT_TRUE(test::runUntil([&] { return shownWidget<RoomMemberProfileCard>() == nullptr; }));

    // Part of a message is selected with the mouse and copied; a click beside it ends the selection.
    const QString peerText = u"李经理，样衣明天能到吗？"_s;
    RoomMessageRow* peerRow = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        return (peerRow = shownRow(road, [&](const RoomChatRow& r) { return r.text == peerText; })) != nullptr;
    }, kRoomGuardMs));
    ASSERT_FALSE(peerRow->textBlocks().isEmpty());
    // A press on `row` at `from`, a drag to `to` and the release; the pressed row keeps the mouse.
    const auto dragText = [](RoomMessageRow* row, QPointF from, QPointF to) {
        // All three events are sent to the row that was pressed, even when the point lies outside
        // it, as Qt does for a widget that holds the mouse. That is how a drag gets from one row
        // into the next.
        const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, row->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(row, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    };
    // Half the width of the row's first text block and six pixels below its top, so the point
    // falls on the first line of the text.
    const auto middle = [](RoomMessageRow* row) {
        const RoomMessageRow::TextBlock b = row->textBlocks().first();
        return b.origin + QPointF(b.text->size().width() / 2, 6);
    };
    dragText(peerRow, peerRow->textBlocks().first().origin + QPointF(1, 6), middle(peerRow));
    const QString selected = peerRow->selectedText();
    ASSERT_FALSE(selected.isEmpty());
    // A drag from the start to the middle must give a beginning of the text that is shorter than
    // the whole.
    EXPECT_TRUE(peerText.startsWith(selected) && selected.size() < peerText.size()) << selected.toStdString();
    QTest::keyClick(peerRow, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), selected);
    const QRectF surface = peerRow->partRect(roomMessageSurfaceKey(peerRow->inputs().row));
    // Forty pixels from the right edge, at the height of the bubble's middle: inside the row but
    // beside the peer's message.
    QTest::mouseClick(peerRow, Qt::LeftButton, {}, QPoint(peerRow->width() - 40, int(surface.center().y())));
    EXPECT_TRUE(peerRow->selectedText().isEmpty());
    EXPECT_EQ(RoomMessageRow::selectionHolder(), nullptr);

    // A drag from the middle of that message into my reply below selects across both.
    const QString replyText = u"明天上午到，我到了告诉你"_s;
    RoomMessageRow* replyRow = shownRow(road, [&](const RoomChatRow& r) { return r.text == replyText; });
    ASSERT_NE(replyRow, nullptr);
    // The target lies in the reply's row but the event goes to the peer's row, so the point is
    // mapped to the screen and back into the pressed row's coordinates.
    dragText(peerRow, middle(peerRow), peerRow->mapFromGlobal(replyRow->mapToGlobal(middle(replyRow))));
    const QString peerPart = peerRow->selectedText();
    const QString replyPart = replyRow->selectedText();
    // Across two rows the first keeps its end and the second its beginning, and neither may be
    // selected whole, as the drag began and ended in the middle of the texts.
    EXPECT_TRUE(!peerPart.isEmpty() && peerText.endsWith(peerPart) && peerPart.size() < peerText.size()) << peerPart.toStdString();
    EXPECT_TRUE(!replyPart.isEmpty() && replyText.startsWith(replyPart) && replyPart.size() < replyText.size())
        << replyPart.toStdString();
    // The key goes to the timeline because the selection now spans two rows. The parts are joined
    // by one line break, the upper row first.
    QTest::keyClick(roomPage(road)->timeline(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), peerPart + u'\n' + replyPart);
    QTest::mouseClick(peerRow, Qt::LeftButton, {}, QPoint(peerRow->width() - 40, int(surface.center().y())));
    EXPECT_TRUE(peerRow->selectedText().isEmpty() && replyRow->selectedText().isEmpty());

    // A workbench link in a message opens the workbench page over the shell.
    RoomMessageRow* row = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (row = shownRow(road, [](const RoomChatRow& r) { return !r.text.isEmpty(); })); }));
    ASSERT_TRUE(row->inputs().onWorkbenchLink) << "rows of the desktop room open workbench links";
    Navigator* navigator = Navigator::of(road.shell());
    ASSERT_NE(navigator, nullptr);
    // Calls the row's own hook with the address, which tests the way from a row to the page
    // without needing a painted link.
    row->inputs().onWorkbenchLink(u"pelican://page/wb.home"_s);
    ASSERT_TRUE(test::runUntil([&] { return navigator->currentName() == u"/page/wb.home"_s; }, kRoomGuardMs))
        << navigator->currentName().toStdString();
    ASSERT_NO_FATAL_FAILURE(pressTheWorkbenchHomesBack(road));
    ASSERT_TRUE(test::runUntil([&] { return navigator->currentName() != u"/page/wb.home"_s; }, kRoomGuardMs));

    // Recall my message, then "重新编辑" puts its text back into the composer.
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->connected(); }, kRoomGuardMs)) << road.describe();
    RoomComposerHost* host = composer(road);
    typeText(host->composer()->editor(), u"明天十点开会"_s);
    QTest::keyClick(host->composer()->editor(), Qt::Key_Return);
    // Found by the text at first and by its re-edit draft afterwards, since a recalled row need
    // not carry its old text. The message id keeps out rows without one.
    const auto mine = [&]() -> std::optional<RoomChatRow> {
        for (const auto& r : *roomController(road)->rows())
            if (r->mine && r->msgId && (r->text == u"明天十点开会"_s || r->hasReEditDraft))
                return *r;
        return std::nullopt;
    };
    // The sequence number shows that the server has the message; only then is it recalled.
    ASSERT_TRUE(test::runUntil([&] { return mine() && mine()->seq; }, kRoomGuardMs)) << road.describe();
    roomPage(road)->messageActions()->handleMessageAction(*mine(), u"recall"_s);
    ASSERT_TRUE(test::runUntil([&] { return mine() && mine()->recall && mine()->hasReEditDraft; }, kRoomGuardMs))
        << road.describe();
    RoomMessageRow* recalled = nullptr;
    // Kept by value because it names the row and its button after the recall, when the row's data
    // has changed.
    const qint64 seq = *mine()->seq;
    QAbstractButton* reEdit = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        recalled = shownRow(road, [&](const RoomChatRow& r) { return r.seq == seq && r.recall; });
        reEdit = recalled ? recalled->findChild<QAbstractButton*>(roomReEditKey(seq)) : nullptr;
        return reEdit && reEdit->isVisible();
    }, kRoomGuardMs)) << "my recalled row offers 重新编辑";
    QTest::mouseClick(reEdit, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return host->input()->text() == u"明天十点开会"_s; })) << host->input()->text().toStdString();
    EXPECT_TRUE(host->composer()->editor()->hasFocus());
}

// ---- what agents post into the room ----

/// Signed in with the fakes, in the sample room of the agent "鹈鹕助手" with its socket open.
void openSampleRoom(Road& road, FakePlatform& platform, const QString& dir)
{
    ASSERT_NO_FATAL_FAILURE(signInWithFakes(road, platform, dir));
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-sample"_s));
    // The agent's post is to arrive over the live channel, so the tests of this group start from a
    // connected room.
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->connected(); }, kRoomGuardMs)) << road.describe();
}

/// The agent "鹈鹕助手" of the sample room posts `envelope`; the row it makes once shown.
RoomMessageRow* postFromAgentAndFindRow(Road& road, const Json& envelope, const QString& text)
{
    road.server().postFromAgent(u"r-sample"_s, u"pelican-bridge"_s, envelope);
    RoomMessageRow* row = nullptr;
    // An `EXPECT`, because a function that returns a value cannot use `ASSERT`. On a timeout the
    // result is null, so callers check the row before using it. The text must match exactly,
    // Markdown signs included.
    EXPECT_TRUE(test::runUntil([&] {
        return (row = shownRow(road, [&](const RoomChatRow& r) { return r.agentText && r.text == text; })) != nullptr;
    }, kRoomGuardMs)) << road.describe();
    return row;
}

/// Waits for the workbench page over the shell, then goes back from it.
void expectWorkbenchPageOpensAndGoBack(Road& road)
{
    Navigator* navigator = Navigator::of(road.shell());
    ASSERT_NE(navigator, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return navigator->currentName() == u"/page/wb.home"_s; }, kRoomGuardMs))
        << navigator->currentName().toStdString();
    ASSERT_NO_FATAL_FAILURE(pressTheWorkbenchHomesBack(road));
    ASSERT_TRUE(test::runUntil([&] { return navigator->currentName() != u"/page/wb.home"_s; }, kRoomGuardMs));
    // Going back must show the room the page was opened from, not just close the page.
    EXPECT_EQ(roomController(road)->roomId(), u"r-sample"_s);
}

TEST(RoomRoadTest, TheActionOfAnAgentsNoticeCardOpensTheWorkbenchPage)
{
    Road road;
    test::TempDir files;
    FakePlatform platform;
    ASSERT_NO_FATAL_FAILURE(openSampleRoom(road, platform, files.path()));

    // The notice carries one field and one action. The action's target is the workbench address,
    // which the click below has to follow.
    Json notice { { "v", 1 }, { "title", "打样审批 · 春季衬衫" }, { "status", "待审批" }, { "tone", "pending" },
        { "fields", Json::array({ Json { { "label", "款号" }, { "value", "FC-2041" } } }) },
        { "actions", Json::array({ Json { { "label", "去审批" }, { "target", "pelican://page/wb.home" } } }) } };
    // The envelope holds both a plain text and the notice. The row is found by the text, and the
    // card inside it is made from the notice.
    RoomMessageRow* row = postFromAgentAndFindRow(road, Json { { "text", "打样待审批" }, { "notice", notice } }, u"打样待审批"_s);
    ASSERT_NE(row, nullptr);
    SystemNoticeCard* card = nullptr;
    // The row may be there before its card, so the card is looked up until it is visible and has
    // its single button.
    ASSERT_TRUE(test::runUntil([&] {
        card = row->findChild<SystemNoticeCard*>();
        return card && card->isVisible() && card->actionButtons().size() == 1;
    }, kRoomGuardMs)) << "the notice shows as a card with its one action";
    EXPECT_EQ(card->notice().displayTitle(), u"打样审批 · 春季衬衫"_s);
    RoomCardButton* action = card->actionButtons().first();
    ASSERT_TRUE(action->isVisible() && action->isEnabled());
    EXPECT_EQ(action->text(), u"去审批"_s);

    QTest::mouseClick(action, Qt::LeftButton, {}, action->rect().center());
    ASSERT_NO_FATAL_FAILURE(expectWorkbenchPageOpensAndGoBack(road));
}

TEST(RoomRoadTest, AWorkbenchLinkInAnAgentsAnswerOpensThePageWhereItIsClicked)
{
    Road road;
    test::TempDir files;
    FakePlatform platform;
    ASSERT_NO_FATAL_FAILURE(openSampleRoom(road, platform, files.path()));

    const QString answer = u"样衣进度已更新，详情见[工作台](pelican://page/wb.home)。"_s;
    RoomMessageRow* row = postFromAgentAndFindRow(road, Json { { "text", json::toStd(answer) } }, answer);
    ASSERT_NE(row, nullptr);
    // Where the link is painted: the text view of the answer that hit-tests it there.
    MarkdownLite* markdown = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (markdown = row->findChild<MarkdownLite*>()) && markdown->isVisible(); }));
    // Exactly one link is expected, so taking the first of the set leaves no doubt which one is
    // meant.
    ASSERT_EQ(markdown->liveLinks().size(), 1);
    const MarkdownLinkDescriptor link = *markdown->liveLinks().begin();
    EXPECT_EQ(link.activation.url, u"pelican://page/wb.home"_s);
    SpanTextView* view = nullptr;
    QRectF box;
    // The answer may be split over several text views. Each is asked where it paints the link, and
    // the one with a rectangle that is not empty holds it.
    for (SpanTextView* v : markdown->findChildren<SpanTextView*>()) {
        if (const QRectF r = v->linkRect(link); !r.isEmpty()) {
            view = v;
            box = r;
        }
    }
    ASSERT_NE(view, nullptr) << "the link is painted in the answer";
    // Checks that the point about to be clicked hits this link, so a later failure lies in the
    // opening and not in the aim.
    ASSERT_EQ(view->linkAt(box.center()), link);

    QTest::mouseMove(view, box.center().toPoint());
    QTest::mouseClick(view, Qt::LeftButton, {}, box.center().toPoint());
    ASSERT_NO_FATAL_FAILURE(expectWorkbenchPageOpensAndGoBack(road));
}

TEST(RoomRoadTest, AReportAnAgentSharesShowsItsCardInTheTimeline)
{
    Road road;
    test::TempDir files;
    FakePlatform platform;
    ASSERT_NO_FATAL_FAILURE(openSampleRoom(road, platform, files.path()));

    // The card is named after the share, `sh-41`, and not the report. The version number 3 comes
    // back as `v3` on the card of a client without reports.
    const Json reference { { "schema_version", 1 }, { "report_id", "rp-41" }, { "share_id", "sh-41" },
        { "title", "春季打样周报" }, { "shared_version_id", "v-41-3" }, { "shared_version_no", 3 },
        { "data_as_of", "2026-12-16T08:00:00Z" } };
    RoomMessageRow* row = postFromAgentAndFindRow(
        road, Json { { "text", "本周打样周报" }, { "report_ref", reference } }, u"本周打样周报"_s);
    ASSERT_NE(row, nullptr);

    // The session's report service decides which card the shell's builder makes.
    ASSERT_NE(road.home(), nullptr);
    const std::shared_ptr<ReportWorkspaceGateway> reports = road.home()->reportGateway();
    // Which card is right depends on the session's report service, so the test asks it and checks
    // one of two cards. The branch with a workspace returns, and the rest runs where there is
    // none.
    if (reports && reports->isAvailable()) {
        RoomReportCard* card = nullptr;
        ASSERT_TRUE(test::runUntil([&] { return (card = row->findChild<RoomReportCard*>()) && card->isVisible(); }))
            << road.describe();
        EXPECT_EQ(card->objectName(), roomReportCardKey(u"sh-41"_s));
        EXPECT_EQ(card->facts().title, u"春季打样周报"_s);
        EXPECT_TRUE(card->facts().canOpen);
        return;
    }
    // Without a reports workspace the desktop shows what a client without one shows.
    RoomReportDegradedCard* card = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (card = row->findChild<RoomReportDegradedCard*>()) && card->isVisible(); }))
        << road.describe();
    // The two cards exclude each other: a client that cannot open the report must not also show
    // the card that can.
    EXPECT_EQ(row->findChild<RoomReportCard*>(), nullptr);
    EXPECT_EQ(card->facts().title, u"春季打样周报"_s);
    EXPECT_EQ(card->facts().meta, QStringList({ u"v3"_s, u"仅桌面可查看"_s }));
    EXPECT_EQ(card->accessibleName(), u"报表 春季打样周报，仅桌面可查看"_s);
}

// ---- pictures of the room ----

TEST(RoomRoadTest, TextIsExtractedFromAPictureOpenedFromTheRoom)
{
    Road road;
    test::TempDir files;
    FakePlatform platform;
    ASSERT_NO_FATAL_FAILURE(signInWithFakes(road, platform, files.path()));
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-wang"_s));
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->connected(); }, kRoomGuardMs)) << road.describe();

    // The peer sends a picture of a label.
    const QString url
        = test::postPictureFromPeer(road, u"r-wang"_s, 1002, u"吊牌.png"_s, test::pngBytes(QSize(64, 40), Qt::white), QSize(64, 40));
    ChatImageBubble* bubble = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        // Reset on each poll, so a bubble rebuilt since the last look is not kept. The address
        // picks the peer's picture, and the phase says it has finished loading.
        bubble = nullptr;
        for (ChatImageBubble* b : roomPage(road)->findChildren<ChatImageBubble*>())
            if (b->options().url == url && b->phase() == ChatImageBubble::Phase::Ready && b->isVisible())
                bubble = b;
        return bubble != nullptr;
    }, kRoomGuardMs)) << road.describe();

    // The runner's recogniser reads the label.
    const QString label = u"成分：100%棉\n货号 FC-2041"_s;
    CodecMap reading;
    // The answer is given two leading spaces and a trailing line break. The result must equal the
    // bare label, which shows that the edges are trimmed and the break between its two lines is
    // kept.
    reading.insert(CodecValue(u"text"_s), CodecValue(u"  "_s + label + u"\n"_s));
    reading.insert(CodecValue(u"language"_s), CodecValue(u"zh-Hans"_s));
    // Prepared before the button is pressed, so the request finds its answer waiting.
    road.channels().answer(ImageTextRecognition::kChannel, u"recognize"_s, CodecValue(std::move(reading)));

    // The picture opens in the preview; "提取文字" shows what the runner read.
    QTest::mouseClick(bubble, Qt::LeftButton);
    ImagePreviewDialog* preview = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        auto* gallery = shownWidget<ImagePreviewGallery>();
        preview = gallery ? gallery->dialog() : nullptr;
        return preview && preview->isVisible();
    }, kRoomGuardMs)) << "the room's picture opens in the gallery";
    auto* extract = preview->findChild<QAbstractButton*>(u"image-preview-extract-text"_s);
    ASSERT_NE(extract, nullptr) << "the room's preview offers 提取文字";
    QTest::mouseClick(extract, Qt::LeftButton);
    ASSERT_TRUE(preview->isTextPanelOpen());
    ImageTextPanel* panel = preview->textPanel();
    // Loading is awaited first and the error checked after it, so a failed reading reports its own
    // message and not a timeout.
    ASSERT_TRUE(test::runUntil([&] { return !panel->isLoading(); }, kRoomGuardMs));
    ASSERT_FALSE(panel->error()) << panel->error()->toStdString();
    ASSERT_TRUE(panel->result());
    EXPECT_EQ(panel->result()->text, label);
    EXPECT_FALSE(panel->result()->warning) << "a Chinese reading carries no language warning";
    auto* shown = panel->findChild<QLabel*>(u"image-text-result"_s);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    // The label holds rich text, so its content is read through a document. That turns markup and
    // escapes back into the plain text that the person sees.
    QTextDocument document;
    document.setHtml(shown->text());
    EXPECT_EQ(document.toPlainText(), label) << "the panel shows the text";

    // The runner was asked once, with the picture as PNG of its own size.
    const QList<test::FakeChannelHost::Call> calls = road.channels().calls(ImageTextRecognition::kChannel, u"recognize"_s);
    ASSERT_EQ(calls.size(), 1);
    // A call whose arguments are not a map gives null here and fails the next check, not the
    // lookup.
    const CodecValue* sent = calls.front().args.isMap() ? calls.front().args.toMap().find(CodecValue(u"bytes"_s)) : nullptr;
    ASSERT_TRUE(sent && sent->isBytes());
    EXPECT_EQ(QImage::fromData(sent->toBytes(), "PNG").size(), QSize(64, 40));
}

TEST(RoomRoadTest, ADragFromAnAgentsAnswerIntoMyMessageCopiesBothInReadingOrder)
{
    Road road;
    test::TempDir files;
    FakePlatform platform;
    ASSERT_NO_FATAL_FAILURE(openSampleRoom(road, platform, files.path()));
    // A paragraph and a table, which make two separate parts that can be selected. The test needs
    // both to show that the drag joins them.
    const QString answer = u"本周到货两种面料。\n\n| 面料 | 米数 |\n| --- | --- |\n| 府绸 | 1200 |"_s;
    RoomMessageRow* agent = postFromAgentAndFindRow(road, Json { { "text", json::toStd(answer) } }, answer);
    ASSERT_NE(agent, nullptr);
    RoomComposerHost* host = composer(road);
    typeText(host->composer()->editor(), u"收到请安排入库"_s);
    QTest::keyClick(host->composer()->editor(), Qt::Key_Return);
    RoomMessageRow* mine = nullptr;
    // The agent's row is looked up again with mine, because sending a message may rebuild the
    // rows. Two targets mean that the paragraph and the table are both laid out.
    ASSERT_TRUE(test::runUntil([&] {
        mine = shownRow(road, [](const RoomChatRow& r) { return r.mine && r.text == u"收到请安排入库"_s; });
        agent = shownRow(road, [&](const RoomChatRow& r) { return r.agentText && r.text == answer; });
        return mine && agent && agent->markdownTargets().size() == 2;
    }, kRoomGuardMs)) << road.describe();

    // Pressed at the start of the answer's paragraph, released in the middle of my message.
    QWidget* paragraph = agent->markdownTargets().front()->selectableWidget();
    const RoomMessageRow::TextBlock mineText = mine->textBlocks().first();
    const QPointF inMine = mineText.origin + QPointF(mineText.text->size().width() / 2, mineText.text->size().height() / 2);
    // Where the middle of the message falls depends on the font, so the expected cut is asked from
    // the text layout and not written down. It must be above zero, or the drag would add nothing
    // of my message.
    const qsizetype cut = mineText.text->offsetAt(inMine - mineText.origin);
    ASSERT_GT(cut, 0);
    // The press goes to the paragraph, the move and the release to my row, so here the drag ends
    // in another widget than it began in.
    QTest::mousePress(paragraph, Qt::LeftButton, {}, QPoint(1, paragraph->height() / 2));
    QTest::mouseMove(mine, inMine.toPoint());
    QTest::mouseRelease(mine, Qt::LeftButton, {}, inMine.toPoint());
    // Emptied first, so that text left from an earlier copy cannot make the check pass.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(roomPage(road)->timeline(), Qt::Key_C, Qt::ControlModifier);
    // The parts follow reading order: the paragraph, the table with a tab between cells and a line
    // break after each row, then my text up to the cut. The table's dashed line is not copied.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
        u"本周到货两种面料。\n面料\t米数\n府绸\t1200\n"_s + mineText.text->text().left(cut));
}

// A chat record a peer forwards opens from its card; the picture inside it opens in the preview.
TEST(RoomRoadTest, AForwardedChatRecordOpensAndThePictureInItOpens)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    ASSERT_NO_FATAL_FAILURE(road.focusWindow());
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-wang"_s));
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->connected(); }, kRoomGuardMs)) << road.describe();

    const QString url = test::postBundleFromPeer(
        road, u"r-wang"_s, 1002, u"色卡.png"_s, test::pngBytes(QSize(80, 50), Qt::blue), QSize(80, 50));
    RoomMessageRow* row = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        return (row = shownRow(road, [](const RoomChatRow& r) { return r.msgType == u"forward_bundle"_s; })) != nullptr;
    }, kRoomGuardMs)) << road.describe();
    // The card's key is made from the sequence number, so the row must have it before the lookup
    // below.
    ASSERT_TRUE(row->inputs().row.seq);
    QRectF card;
    ASSERT_TRUE(test::runUntil([&] { return !(card = row->partRect(roomBundleCardKey(*row->inputs().row.seq))).isEmpty(); }))
        << "the record shows as its card";
    QTest::mouseClick(row, Qt::LeftButton, {}, card.center().toPoint());

    RoomBundleDetailPage* detail = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        // Visible widgets are tried first. If none is found the search goes through the windows
        // again without asking for visibility, and the condition at the end still demands that the
        // page is shown with at least two lines.
        detail = shownWidget<RoomBundleDetailPage>();
        if (!detail)
            for (QWidget* top : QApplication::topLevelWidgets())
                if (!detail)
                    detail = top->findChild<RoomBundleDetailPage*>();
        return detail && detail->isVisible() && detail->list() && detail->list()->rows().size() >= 2;
    }, kRoomGuardMs)) << "the record's detail opens with its lines";
    RoomBundleList* list = detail->list();
    // The picture's row and part, as the list lays them out.
    int pictureRow = -1;
    // Finds the line that holds an image by the kind of its parts, so the test does not depend on
    // how many lines stand above it. The rectangle is then asked for the line's first part.
    for (int i = 0; i < int(list->rows().size()); ++i) {
        const RoomBundleRow& r = list->rows()[size_t(i)];
        for (const auto& part : r.parts)
            if (part.kind == RoomBundlePart::Kind::Image)
                pictureRow = i;
    }
    ASSERT_GE(pictureRow, 0) << "the record holds the picture";
    const QRect picture = list->partRect(pictureRow, 0);
    ASSERT_FALSE(picture.isEmpty());
    // The thumbnail shows before anything is clicked.
    const auto shownColour = [&] { return list->viewport()->grab().toImage().pixelColor(picture.center()); };
    EXPECT_TRUE(test::runUntil([&] { return shownColour() == QColor(Qt::blue); }, kRoomGuardMs))
        << "the thumbnail shows " << shownColour().name().toStdString();
    road.shot(u"bundle_detail"_s);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, picture.center());
    ImagePreviewDialog* preview = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        // The preview may lie inside the main window or in a gallery window of its own, so both
        // places are tried.
        preview = road.window().findChild<ImagePreviewDialog*>();
        if (auto* gallery = shownWidget<ImagePreviewGallery>(); gallery && !preview)
            preview = gallery->dialog();
        return preview && preview->isVisible();
    }, kRoomGuardMs)) << "the record's picture opens in the preview";
    // Everything after `id=`: an address ending in `?id=d9` gives `d9`, which is the name the
    // server counts downloads under.
    const QString docId = url.section(u"id="_s, 1);
    EXPECT_TRUE(test::runUntil([&] { return road.server().documentDownloads(docId) > 0; }, kRoomGuardMs))
        << "the picture is fetched from the document service";
    NetworkPreviewImage* image = nullptr;
    // Waits for the end of loading, whatever the outcome, and checks for success afterwards, so a
    // picture that failed is reported at once and not after the full wait.
    ASSERT_TRUE(test::runUntil([&] {
        image = preview->findChild<NetworkPreviewImage*>();
        return image && image->phase() != NetworkPreviewPhase::Loading;
    }, kRoomGuardMs));
    EXPECT_EQ(image->phase(), NetworkPreviewPhase::Ready) << "the picture shows";
    road.shot(u"bundle_picture"_s);
}

// ---- new conversations ----

/// The tile of the organisation chart labelled `label`, or null.
const OrganizationTile* organizationTile(const OrganizationTile& tile, const QString& label)
{
    // Depth first, the tile itself before its children. The pointer goes into the tree it was
    // given, so it holds just as long as that tree is unchanged.
    if (tile.label == label)
        return &tile;
    for (const OrganizationTile& child : tile.children)
        if (const OrganizationTile* found = organizationTile(child, label))
            return found;
    return nullptr;
}

// A direct chat from the organisation chart's person card, and a group from the compose menu's
// person picker: both rooms are made by the IM server and open in the messages pane.
TEST(RoomRoadTest, ADirectChatFromTheOrganisationChartAndAGroupFromThePersonPicker)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    DesktopAssistantShell* shell = road.shell();
    auto* rail = shell->findChild<QAbstractButton*>(u"desktop-workspace-organization"_s);
    ASSERT_NE(rail, nullptr);
    QTest::mouseClick(rail, Qt::LeftButton);
    DesktopOrganizationPage* org = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (org = shell->findChild<DesktopOrganizationPage*>()) && org->isVisible(); }, kRoomGuardMs))
        << road.describe();
    // Each department opens on a click on its card: the company, then the sample room's.
    const auto clickTile = [&](const QString& label) {
        // The tile is looked up on each poll because opening a department changes the tree. It
        // must not be busy and must have a place on the canvas, or the click would miss it. The
        // lambda returns nothing, so it can assert, and its callers pass the failure on.
        const OrganizationTile* tile = nullptr;
        ASSERT_TRUE(test::runUntil([&] {
            tile = organizationTile(org->scene().root, label);
            return tile && !tile->busy && !org->canvas()->viewRectOf(tile->key).isEmpty();
        }, kRoomGuardMs)) << label.toStdString();
        QTest::mouseClick(org->canvas(), Qt::LeftButton, {}, org->canvas()->viewRectOf(tile->key).center().toPoint());
    };
    ASSERT_NO_FATAL_FAILURE(clickTile(u"鹈鹕服饰"_s));
    ASSERT_NO_FATAL_FAILURE(clickTile(u"打样间"_s));
    road.shot(u"organisation_chart"_s);
    ASSERT_NO_FATAL_FAILURE(clickTile(u"陈刚"_s));
    ASSERT_TRUE(test::runUntil([&] {
        // The id is made of both people: 1001, who is signed in, and 1003, who was clicked.
        return roomController(road) && roomController(road)->roomId() == u"r-direct-1001-1003"_s;
    }, kRoomGuardMs)) << road.describe();
    road.shot(u"organisation_direct_chat"_s);

    // "发起群聊": the picker finds 王芳 by name; "创建群聊" makes the group and opens it.
    shell->frame().selectMode(DesktopWorkspaceMode::Messages);
    auto* compose = shell->findChild<QToolButton*>(u"desktop-im-compose"_s);
    ASSERT_NE(compose, nullptr);
    QTest::mouseClick(compose, Qt::LeftButton);
    QAction* group = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        auto* menu = shell->findChild<QMenu*>(u"desktop-im-compose-menu"_s);
        group = menu ? menu->findChild<QAction*>(u"desktop-im-compose-group"_s) : nullptr;
        return group != nullptr;
    }));
    // Triggered on the action itself, so the open popup needs no click at a position.
    group->trigger();
    PersonPickerPage* picker = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (!picker)
                picker = top->findChild<PersonPickerPage*>();
        return picker && picker->isVisible();
    }, kRoomGuardMs)) << road.describe();
    // Two people found by name, each checked in the results.
    const std::pair<QString, QString> people[] = { { u"王"_s, u"staff:1002"_s }, { u"陈"_s, u"staff:1003"_s } };
    // Both people go through the same picker in turn. The old search word is selected so that the
    // new one replaces it, and `key` is declared inside the loop so that the first person's row
    // cannot stand in for the second's.
    for (const auto& [name, principal] : people) {
        picker->searchField()->setFocus();
        picker->searchField()->selectAll();
        typeText(picker->searchField(), name);
        ASSERT_EQ(picker->searchField()->text(), name);
        // The search waits for the typing to pause.
        road.clock().advance(PersonPickerPageModel::kSearchDebounceMs);
        QString key;
        ASSERT_TRUE(test::runUntil([&] {
            for (const PersonPickerRow& row : picker->rows())
                if (row.kind == PersonPickerRow::Kind::Person && row.person.principal == principal)
                    key = row.key;
            return !key.isEmpty() && !picker->list()->rectOfKey(key).isEmpty();
        }, kRoomGuardMs)) << "the directory search finds " << principal.toStdString();
        // Counted anew in each round, as the first choice stays selected while the second person
        // is searched for.
        const int before = int(picker->model().selectedPeople().size());
        QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {}, picker->list()->rectOfKey(key).center());
        // The directory resolves the choice once the clicks pause.
        const auto chosen = [&] { return int(picker->model().selectedPeople().size()) == before + 1; };
        for (int i = 0; i < 20 && !chosen(); ++i) {
            road.clock().advance(250);
            test::runUntil(chosen, 200);
        }
        ASSERT_TRUE(chosen()) << principal.toStdString();
    }
    road.shot(u"person_picker_group"_s);
    ASSERT_TRUE(test::runUntil([&] { return picker->submitButton()->isEnabled(); }));
    QTest::mouseClick(picker->submitButton(), Qt::LeftButton);
    // The direct chat is still the open room until the group is made, so the wait is for the
    // group's kind of id.
    ASSERT_TRUE(test::runUntil([&] {
        RoomChatController* c = roomController(road);
        return c && c->roomId().startsWith(u"r-group-"_s);
    }, kRoomGuardMs)) << road.describe();
    const QList<test::StandInMessage> none = road.server().messages(roomController(road)->roomId());
    EXPECT_TRUE(none.isEmpty()) << "a new group starts empty";
    road.shot(u"person_picker_group_room"_s);
}

TEST(RoomRoadTest, AFileWhoseUploadFailedComesBackFailedAfterARestartAndItsRetrySendsIt)
{
    Road road;
    test::TempDir files;
    FakePlatform platform;
    ASSERT_NO_FATAL_FAILURE(openFabricRoom(road, platform, files.path()));
    const QString picked = files.path() + u"/验货单.pdf"_s;
    {
        QFile f(picked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("inspection");
    }
    // The document service fails the upload: the row fails with its retry.
    road.server().setFault(u"doc"_s, test::StandInServer::Fault::ServerError);
    platform.picker->next = { ImPickedFile { picked, std::nullopt, std::nullopt } };
    QTest::mouseClick(tool(road, u"composer-file"_s), Qt::LeftButton);
    // A failed row counts with its pending id only, because that id is what names its retry
    // button. After the restart the same lambda reads the new client's rows.
    const auto failedRow = [&]() -> std::optional<RoomChatRow> {
        for (const RoomChatRow& row : myFileRows(road))
            if (row.state == RoomRowState::Failed && row.pendingId)
                return row;
        return std::nullopt;
    };
    // The clock is moved on during this wait, since the client may pause between tries before it
    // gives the upload up.
    ASSERT_TRUE(road.advanceUntil([&] { return failedRow().has_value(); }, 600000, 10000)) << fileRoad(road) << road.describe();

    // The client ends and starts again: the file's row is back, failed, with "重发".
    ASSERT_NO_FATAL_FAILURE(road.restart());
    // Waits for the shell without signing in again: the restarted client has to come back by
    // itself, and the failed file with it.
    ASSERT_NO_FATAL_FAILURE(road.waitForShell());
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-fabric"_s));
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->connected(); }, kRoomGuardMs)) << road.describe();
    QAbstractButton* retry = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        // Row and button are looked up together on each poll, so the button belongs to the row as
        // it is now. Without a failed row the button is null and the poll goes on.
        const auto row = failedRow();
        retry = row ? roomPage(road)->findChild<QAbstractButton*>(roomRetryKey(*row->pendingId)) : nullptr;
        return retry && retry->isVisible();
    }, kRoomGuardMs)) << fileRoad(road) << road.describe();
    EXPECT_EQ(retry->text(), u"重发"_s);
    road.shot(u"room_failed_upload_after_restart"_s);

    // The service must work again before the retry is pressed, or the retry would meet the same
    // fault.
    road.server().setFault(u"doc"_s, test::StandInServer::Fault::None);
    QTest::mouseClick(retry, Qt::LeftButton);
    const auto sent = [&] {
        return sentFile(road, u"r-fabric"_s, [](const ImFileMeta& m) { return m.name == u"验货单.pdf"_s; });
    };
    ASSERT_TRUE(test::runUntil([&] { return sent() && deliveredRow(road, sent()->docId); }, kRoomGuardMs))
        << fileRoad(road) << road.describe();
    // The retry sends the content of the file picked before the restart, so the client has kept
    // hold of it across the two runs.
    EXPECT_EQ(road.server().document(sent()->docId), QByteArray("inspection"));
    EXPECT_TRUE(QFile::exists(picked)) << "a picked file is never deleted";
}

} // namespace
} // namespace pelican
