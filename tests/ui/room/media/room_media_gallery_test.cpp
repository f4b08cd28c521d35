/*
 * Renders message rows with media, the video player and the link copy toast into gallery pictures,
 * with no checks on the result. Each row is built from a plain chat row, which row() wraps with
 * the file cache and the fake media services, and is then added to one tall sheet. The sheet is
 * shown, pending events run, and its height is fitted to the rows before it is drawn. The players
 * are fakes, so the states in the pictures are set by hand and do not hang on real media.
 */
#include "state/shell/transient_notice.h"
#include "support/fake_clock.h"
#include "support/gallery.h"
#include "ui/room/links/im_link_copy_toast.h"
#include "ui/room/media/room_media_fakes.h"
#include "ui/room/media/room_media_views.h"
#include "ui/room/media/video_message_player.h"
#include "ui/room/message/room_message_row.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// The file cards, video cards, voice bubbles and the video player, for a person to look at
// (PELICAN_GALLERY_DIR).
namespace pelican {
namespace {

using namespace Qt::StringLiterals;

QImage frameImage()
{
    // A new QImage holds undefined pixels; the fill below covers the full 360 by 640, so none of
    // them reach the picture.
    QImage image(360, 640, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 360, 640);
    g.setColorAt(0, QColor(0x7A, 0xA6, 0xC2));
    g.setColorAt(1, QColor(0xD9, 0x77, 0x57));
    p.fillRect(image.rect(), g);
    return image;
}

struct RoomMediaGallery : ::testing::Test {
    test::FakeClock clock;
    test::TempDir dir;
    test::ScriptedFileCache files { dir.path() };
    // Outlives the sheet, which is local to renderRows(), so rows can still hand their views back
    // to it while they are destroyed.
    RoomMediaViewPool pool;
    std::shared_ptr<test::FakePreviewSession::Log> sessions = std::make_shared<test::FakePreviewSession::Log>();
    std::shared_ptr<test::FakeVoicePlayback::Log> voices = std::make_shared<test::FakeVoicePlayback::Log>();

    // The ids follow from `seq`, for example 3 gives message 1003, and the fixed time does not
    // depend on when the test runs. Rows start as sent files of kind File; callers overwrite the
    // kind and state.
    RoomChatRow base(qint64 seq, bool mine)
    {
        RoomChatRow r;
        r.seq = seq;
        r.msgId = 1000 + seq;
        r.msgType = u"file"_s;
        r.mediaKind = ImMediaPresentationKind::File;
        r.mine = mine;
        r.senderRole = RoleKind::Team;
        r.senderPrincipal = mine ? u"staff:1"_s : u"staff:2"_s;
        r.createdAtSeconds = 1767294245;
        return r;
    }
    RoomMessageRowInputs row(RoomChatRow r, bool desktop)
    {
        RoomMessageRowInputs in;
        in.row = std::move(r);
        in.desktop = desktop;
        in.isGroup = true;
        // Reads `in.row`, because `r` was moved from above.
        in.senderName = in.row.mine ? u"我"_s : u"王芳"_s;
        in.fileCache = &files.access;
        in.mediaRuntime = ImMediaRuntimeAvailability::Available;
        RoomMediaViewInputs services;
        services.videoSessions = [this](const VideoMessageSource& s) {
            auto session = std::make_unique<test::FakePreviewSession>(s, sessions);
            session->image = frameImage();
            QPointer<test::FakePreviewSession> p = session.get();
            // Queued, because the signals would be lost if sent before the receiver has the
            // session and has connected to it. The call runs on the next turn of the event loop,
            // and the guarded pointer covers a session that is gone by then.
            QMetaObject::invokeMethod(session.get(), [p] {
                if (!p)
                    return;
                p->duration(65000);
                p->opened.complete();
            }, Qt::QueuedConnection);
            return session;
        };
        services.voicePlayback = [this] { return std::make_unique<test::FakeVoicePlayback>(voices); };
        in.mediaViews = makeRoomMessageMediaViews(&pool, services);
        return in;
    }
    void add(QVBoxLayout* column, QWidget* sheet, RoomMessageRowInputs in)
    {
        auto* r = new RoomMessageRow(std::move(in), sheet);
        column->addWidget(r);
    }

    void renderRows(bool desktop, const QString& name)
    {
        QWidget sheet;
        sheet.setAutoFillBackground(true);
        QPalette pal = sheet.palette();
        pal.setColor(QPalette::Window, QColor(0xF7, 0xF5, 0xF2));
        sheet.setPalette(pal);
        // The width sets the layout under test, 720 or 390. The 2000 is only a first height,
        // corrected once the rows are laid out.
        sheet.resize(desktop ? 720 : 390, 2000);
        auto* column = new QVBoxLayout(&sheet);
        column->setSpacing(10);

        auto doc = base(1, false);
        doc.fileMeta = test::scriptedDocument(u"d1"_s, u"2026春夏面料报价单-终版.pdf"_s, 1536 * 1024);
        add(column, &sheet, row(doc, desktop));
        auto uploading = base(2, true);
        uploading.state = RoomRowState::Pending;
        uploading.uploadPhase = ImFileSendPhase::Uploading;
        // A fraction of 1, where the file card's own input is in whole percents.
        uploading.uploadProgress = 0.42;
        uploading.pendingId = u"c2"_s;
        uploading.fileMeta = test::scriptedDocument(u"d2"_s, u"样衣尺寸.docx"_s, 80 * 1024, u"application/msword"_s);
        add(column, &sheet, row(uploading, desktop));
        auto failed = base(3, true);
        failed.state = RoomRowState::Failed;
        failed.sendError = u"文件超过 100MB 限制"_s;
        // 120 MB, above the 100 MB limit that the error text names.
        failed.fileMeta = test::scriptedDocument(u"d3"_s, u"面料视频素材.zip"_s, 120LL * 1024 * 1024, u"application/zip"_s);
        add(column, &sheet, row(failed, desktop));
        auto sheetRow = base(4, false);
        sheetRow.fileMeta = test::scriptedDocument(u"x4"_s, u"库存.xlsx"_s, 20 * 1024,
            u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s);
        auto sheetIn = row(sheetRow, desktop);
        // Does nothing when called, but its presence puts the preview on offer.
        sheetIn.onPreviewSpreadsheet = [] {};
        add(column, &sheet, sheetIn);

        ImFileMeta video;
        video.vodFileId = u"v5"_s;
        video.url = u"https://vod.example/v5.mp4"_s;
        video.name = u"v5.mp4"_s;
        video.size = 4096;
        video.mime = u"video/mp4"_s;
        auto sent = base(5, false);
        sent.mediaKind = ImMediaPresentationKind::Video;
        sent.fileMeta = video;
        add(column, &sheet, row(sent, desktop));
        auto pending = base(6, true);
        pending.mediaKind = ImMediaPresentationKind::Video;
        pending.state = RoomRowState::Pending;
        pending.uploadPhase = ImFileSendPhase::Uploading;
        // 42.6 percent, so the picture shows what the row makes of a value between two whole
        // percents.
        pending.uploadProgress = 0.426;
        pending.fileMeta = video;
        add(column, &sheet, row(pending, desktop));
        auto placeholder = base(7, true);
        placeholder.mediaKind = ImMediaPresentationKind::Video;
        placeholder.state = RoomRowState::Failed;
        placeholder.pendingId = u"c7"_s;
        // Has a name and a type but neither a URL nor a file id, so there is no source to take a
        // preview from.
        ImFileMeta broken;
        broken.name = u"v.mp4"_s;
        broken.mime = u"video/mp4"_s;
        placeholder.fileMeta = broken;
        add(column, &sheet, row(placeholder, desktop));

        // Shared by the three voice rows. Each row copies it on assignment, so changing durationMs
        // afterwards from 12000 to 45000 and then 3000 leaves the earlier rows as they were.
        ImFileMeta voice = test::scriptedDocument(u"a8"_s, u"a8.m4a"_s, 4, u"audio/mp4"_s);
        voice.kind = u"voice"_s;
        voice.durationMs = 12000;
        auto heard = base(8, false);
        heard.mediaKind = ImMediaPresentationKind::Voice;
        heard.fileMeta = voice;
        auto heardIn = row(heard, desktop);
        // The three voice rows show the transcript panel in turn with a text, with a failure and
        // its retry, and while loading.
        heardIn.voiceUnread = true;
        heardIn.voiceTranscriptExpanded = true;
        heardIn.voiceTranscript = ImVoiceTranscript { u"ok"_s, u"明天上午把样布寄到工厂，下午确认颜色。"_s };
        add(column, &sheet, heardIn);
        auto mine = base(9, true);
        mine.mediaKind = ImMediaPresentationKind::Voice;
        voice.durationMs = 45000;
        mine.fileMeta = voice;
        auto mineIn = row(mine, desktop);
        mineIn.voiceTranscriptExpanded = true;
        mineIn.voiceTranscriptFailed = true;
        mineIn.onRetryVoiceTranscript = [] {};
        add(column, &sheet, mineIn);
        auto sending = base(10, true);
        sending.mediaKind = ImMediaPresentationKind::Voice;
        sending.state = RoomRowState::Pending;
        voice.durationMs = 3000;
        sending.fileMeta = voice;
        auto sendingIn = row(sending, desktop);
        sendingIn.voiceTranscriptExpanded = true;
        sendingIn.voiceTranscriptLoading = true;
        add(column, &sheet, sendingIn);
        // Takes up the spare part of the first 2000 height, so the rows keep their own.
        column->addStretch(1);
        sheet.show();
        // Runs the queued calls of the preview sessions, so that duration and opened state are
        // there before the drawing. The height is taken afterwards, when the layout has settled.
        test::drainEvents();
        sheet.resize(sheet.width(), column->sizeHint().height());
        test::renderToGallery(sheet, name);
    }
};

TEST_F(RoomMediaGallery, RowsDesktop) { renderRows(true, u"room-media-rows-desktop"_s); }
TEST_F(RoomMediaGallery, RowsMobile) { renderRows(false, u"room-media-rows-mobile"_s); }

TEST_F(RoomMediaGallery, Player)
{
    test::await(initializeImMediaRuntime({}, [] {}));
    auto log = std::make_shared<test::FakeMediaPlayback::Log>();
    QWidget host;
    host.resize(800, 560);
    VideoMessagePlayerInputs in;
    in.meta.url = u"https://vod.example/v.mp4"_s;
    in.onForward = []() -> Task<> { co_return; };
    in.onDownload = []() -> Task<> { co_return; };
    in.playerFactory = [log](const MediaPlaybackConfig& c) { return std::make_unique<test::FakeMediaPlayback>(c, log); };
    auto* player = new VideoMessagePlayer(in, &host);
    player->setGeometry(24, 24, 752, 512);
    // The constructor has already asked the factory for its player, otherwise the list would be
    // empty here. Draining then lets the waiting open() resume before the signals follow.
    log->players.back()->opened.complete();
    test::drainEvents();
    log->players.back()->emitDuration(65000);
    // 3 s of 65 s, so the progress stands near 5 percent.
    log->players.back()->emitPosition(3000);
    log->players.back()->emitPlaying(true);
    test::renderToGallery(host, u"room-video-player"_s);
}

TEST_F(RoomMediaGallery, LinkCopyToast)
{
    QWidget host;
    host.resize(480, 160);
    host.setAutoFillBackground(true);
    TransientNotice notice(1800);
    // Made before the text is set, so it already follows the notice when that changes. The host
    // owns it.
    new ImLinkCopyNoticeOverlay(&notice, 56, &host);
    notice.show(u"链接复制成功"_s);
    test::renderToGallery(host, u"room-link-copy-toast"_s);
}

} // namespace
} // namespace pelican
