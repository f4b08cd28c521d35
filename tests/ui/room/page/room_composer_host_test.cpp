/*
 * Exercises the room composer's host on a real page: text, drafts, images, mentions, replies,
 * paste, screenshots, drops, stickers and the mobile dock. Input arrives as Qt key, mouse and drag
 * events or as direct calls on the host, and results are read from the host's input, the recorded
 * "send" frames and the files left in the test folder. That folder shows ownership: an owned image
 * has to stay while a draft, a running send or an undo step holds it, and go afterwards. Scripted
 * uploads end when a test completes them, which lets it switch rooms or delete the page in the
 * middle of a send.
 */
#include "auth/identity/principal_cache_namespace.h"
#include "core/completer.h"
#include "core/errors.h"
#include "core/platform_paths.h"
#include "core/worker_pool.h"
#include "media/files/clipboard_images.h"
#include "media/upload/doc_upload_client.h"
#include "media/upload/im_file_upload_result.h"
#include "media/upload/im_upload_request.h"
#include "net/im/im_message_client.h"
#include "protocol/im/im_file_meta.h"
#include "state/composer/inline_image_controller.h"
#include "state/sticker/builtin_sticker.h"
#include "state/sticker/empty_sticker_cloud.h"
#include "ui/kit/controls/glass_panel.h"
#include "ui/room/message/room_view_contract.h"
#include "ui/room/page/room_composer_fixture.h"
#include "ui/room/page/room_drop_overlays.h"
#include "ui/room/page/room_mention_panel.h"
#include "ui/room/page/room_message_actions.h"
#include "ui/room/page/room_reply_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpRecord;
using test::FakeHttpReply;
using test::roomChatText;

class RoomComposerHostTest : public test::RoomComposerFixture {
protected:
    /// Records the notices the composer asks for.
    void listenNotices()
    {
        // Needs an installed host, so call it after the composer is open. The host is also the
        // context object, which ends the connection together with it.
        QObject::connect(host, &RoomComposerHost::noticeShown, host, [this](const QString& t, bool) { notices.append(t); });
    }
    /// A second room controller on the same page: "r2" without messages.
    RoomChatController& otherRoom()
    {
        // Takes the inputs of "r1" and changes just the room id; uploads of both rooms land in the
        // same scripted lists. A second call would destroy the controller that the first one
        // returned.
        auto s = setup();
        s.roomId = u"r2"_s;
        other = std::make_unique<RoomChatController>(s);
        other->setUploadersFactory(uploads.factory());
        return *other;
    }
    void showRoom(RoomChatController& c)
    {
        // The view and its host stay the same and just the controller changes. This is what makes
        // the host put one room's draft away and bring up the other's.
        auto p = view->params();
        p.controller = &c;
        view->setParams(p);
        frames();
    }
    void serveMembers()
    {
        // The mention tests count on this list: its four members and the entry for everyone make
        // five candidates.
        http.route("GET", u"/im/member.list"_s,
            FakeHttpReply::json(200,
                R"([{"principal":"staff:1","role":"team","status":0,"membership_epoch":1,"display_name_snapshot":"我"},
                    {"principal":"staff:7","role":"team","status":0,"membership_epoch":1,"display_name_snapshot":"Ann"},
                    {"principal":"staff:8","role":"team","status":0,"membership_epoch":1,"display_name_snapshot":"Bob"},
                    {"principal":"agent:a1","role":"agent","status":0,"membership_epoch":1,"display_name_snapshot":"小鹈"}])"));
    }
    RoomComposerHost* openGroup()
    {
        // The roster has to be served before the page opens and be loaded before a test types "@",
        // or the panel could open without names.
        serveMembers();
        auto* h = openComposer();
        EXPECT_TRUE(test::runUntil([&] { return controller->membersLoaded() && !controller->rosterLoading(); }));
        return h;
    }

    /// A sent image of `seq` by `sender`.
    static ImMessage imageMessage(const QString& sender, qint64 seq = 1)
    {
        // An image travels as a message of type "file" whose text is the encoded file description,
        // so a text message is built first and its type replaced. With seq 1 the document is
        // "img1".
        ImFileMeta meta;
        meta.docId = u"img"_s + QString::number(seq);
        meta.url = u"https://docs.orbel.example/img"_s + QString::number(seq);
        meta.name = u"款式.png"_s;
        meta.mime = u"image/png"_s;
        meta.size = 100;
        auto m = roomChatText(seq, meta.encode(), sender);
        m.msgType = u"file"_s;
        return m;
    }

    /// The controller of "r1" over a server that recalls every message it is asked to.
    void makeWithRecalls()
    {
        // Message ids here are 1000 plus the room sequence, so a recall of 1001 answers room_seq 1
        // and system_room_seq 1091. A body that does not parse gives no exception but a discarded
        // value, and the id falls back to 0.
        http.respond("POST", u"/im/message.recall"_s, [](const FakeHttpRecord& r) {
            const Json request = Json::parse(r.body.toStdString(), nullptr, false);
            const qint64 id = request.is_object() ? request.value("message_id", qint64(0)) : 0;
            return FakeHttpReply::json(200,
                QByteArray::fromStdString(Json { { "room_id", "r1" }, { "message_id", id }, { "room_seq", id - 1000 },
                    { "recalled", true }, { "replayed", false }, { "system_room_seq", 90 + id } }
                        .dump()));
        });
        auto s = setup();
        s.recallApi = std::make_shared<ImMessageClient>(core);
        make(s).setUploadersFactory(uploads.factory());
    }

    QStringList notices;
    std::unique_ptr<RoomChatController> other;
};

TEST_F(RoomComposerHostTest, TheComposerSitsInTheSlotAndSendsTextWithEnter)
{
    openComposer();
    ASSERT_EQ(host->parentWidget(), view->composerSlot());
    type(u"你好"_s);
    EXPECT_TRUE(host->composer()->canSend());
    key(Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !framesOf("send").empty(); }));
    EXPECT_EQ(framesOf("send").back()["text"], "你好");
    // The field empties some time after the frame has gone out, so this waits instead of checking
    // at once.
    EXPECT_TRUE(test::runUntil([&] { return host->input()->text().isEmpty(); }));

    // Blanks alone send nothing.
    type(u"   "_s);
    key(Qt::Key_Return);
    test::drainEvents();
    // The count still includes the first message; a second frame would mean that the blanks were
    // sent.
    EXPECT_EQ(framesOf("send").size(), 1u);
}

TEST_F(RoomComposerHostTest, ARecalledTextEditedAgainFromItsRowComesBackIntoTheComposer)
{
    page({ roomChatText(1, u"明天下午三点交货"_s, u"staff:1"_s) }, false);
    // openComposer() would make a controller of its own without the recall client, so this test
    // opens the page and installs the composer by hand.
    makeWithRecalls();
    auto p = params(true);
    p.store = store.get();
    open(p, [&] { return controller->historyLoaded() && !controller->loading() && controller->connected(); });
    host = installRoomComposer(view, services());
    frames();
    ASSERT_TRUE(test::await(controller->recallMessage(1001)));
    // The button appears when the row is rebuilt after the recall. It is looked up again in every
    // round, so no pointer from an earlier round is used.
    QAbstractButton* reEdit = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        frames();
        reEdit = view->findChild<QAbstractButton*>(roomReEditKey(1));
        return reEdit && reEdit->isVisible();
    }));
    QTest::mouseClick(reEdit, Qt::LeftButton);
    EXPECT_EQ(host->input()->text(), u"明天下午三点交货"_s);
    EXPECT_FALSE(controller->reEditDraftOf(1001)) << "the draft is taken once";
}

TEST_F(RoomComposerHostTest, ADraftSurvivesARoomSwitchAndAnEmptiedOneIsRemoved)
{
    openComposer();
    auto& r2 = otherRoom();
    type(u"草稿"_s);
    ASSERT_TRUE(stage(ownedImage()));
    // Leaving the room is what stores the draft; until then the text and the image live in the
    // host's input.
    showRoom(r2);
    EXPECT_TRUE(host->input()->text().isEmpty());
    ASSERT_TRUE(store->composerDraftOf(u"r1"_s));
    EXPECT_EQ(store->composerDraftOf(u"r1"_s)->attachments.size(), 1);
    EXPECT_EQ(folderFiles().size(), 1) << "the stored draft keeps its image";

    showRoom(*controller);
    // Compared by its start, because the placeholder of the image follows the typed text.
    EXPECT_TRUE(host->input()->text().startsWith(u"草稿"_s));
    EXPECT_EQ(host->input()->attachments().size(), 1);

    // Emptied and left: the draft goes, and with it nothing remains in the store.
    host->removeInlineImageAt(0);
    // This removal deletes the file at once, unlike a Backspace over a picture, which keeps the
    // file for undo.
    EXPECT_TRUE(folderFiles().isEmpty()) << "a removed placeholder deletes its file";
    editor()->selectAll();
    key(Qt::Key_Backspace);
    // Leaving again with an empty field has to drop the draft stored by the first switch;
    // otherwise the old text would come back on the next visit.
    showRoom(r2);
    test::drainEvents();
    EXPECT_FALSE(store->composerDraftOf(u"r1"_s));
}

TEST_F(RoomComposerHostTest, ARefusedSaveLeavesNoFileButARunningSendKeepsItsOwn)
{
    openComposer();
    ASSERT_TRUE(stage(ownedImage()));
    type(u"x"_s);
    // The order matters: the page tries to save its draft while it is destroyed, and by then the
    // store no longer takes it. With no draft to hold the image, its file has to be deleted.
    store->dispose();
    delete view;
    test::drainEvents();
    EXPECT_TRUE(folderFiles().isEmpty()) << "the disposed store refused the draft";

    // A send running when the page goes keeps reading its file until it ends.
    store = std::make_unique<ImStore>(rooms, rooms, std::make_shared<test::RoomInfoCursorSink>(), u"staff:1"_s, [] {});
    controller.reset();
    // With `attach` false the controller belongs to the test and outlives the page, so the send
    // can still finish after the view is deleted.
    openComposer(true, true, false);
    ASSERT_TRUE(stage(ownedImage()));
    // spawn() runs the send up to its first wait without blocking the test, so the upload is
    // already registered when it returns.
    spawn(host->send());
    ASSERT_EQ(uploads.docs.size(), 1u);
    delete view;
    test::drainEvents();
    EXPECT_EQ(folderFiles().size(), 1) << "the running send still reads it";
    finishDoc(0, u"d1"_s);
    ASSERT_TRUE(test::runUntil([&] { return !framesOf("send").empty(); }));
    EXPECT_TRUE(test::runUntil([&] { return folderFiles().isEmpty(); })) << "a successful send deletes it";
    // The page went away during the send, yet the sent content must not come back as a draft.
    EXPECT_FALSE(store->composerDraftOf(u"r1"_s));
}

TEST_F(RoomComposerHostTest, ASendSurvivesARoomSwitchAndTheReturningPageAdoptsItsOutcome)
{
    openComposer();
    auto& r2 = otherRoom();
    ASSERT_TRUE(stage(ownedImage()));
    type(u"新款"_s);
    spawn(host->send());
    ASSERT_EQ(uploads.docs.size(), 1u);
    EXPECT_TRUE(host->sending());
    showRoom(r2);
    // sending() speaks for the room on display, so it is false here although the send of "r1" is
    // still waiting for its upload.
    EXPECT_FALSE(host->sending());
    EXPECT_TRUE(host->input()->text().isEmpty());
    showRoom(*controller);
    EXPECT_TRUE(host->sending()) << "the sending content is shown disabled";
    EXPECT_FALSE(host->composer()->options().enabled);
    EXPECT_EQ(host->input()->attachments().size(), 1);
    EXPECT_TRUE(framesOf("send").empty()) << "nothing goes out before the image is stored";
    // A send goes out only over a connected channel (no queueing): the upload ends once the
    // returning room's new channel is up.
    ASSERT_TRUE(test::runUntil([&] { return controller->connected(); }));
    finishDoc(0, u"d1"_s);
    ASSERT_TRUE(test::runUntil([&] { return !host->sending(); }));
    EXPECT_TRUE(host->input()->text().isEmpty());
    ASSERT_FALSE(controller->pendingEchoes().empty());
    // An image together with text goes out as one "rich" message; a picture alone is sent as
    // "file", as the undo test shows.
    EXPECT_EQ(controller->pendingEchoes().back().msgType, u"rich"_s);
    EXPECT_EQ(controller->pendingEchoes().back().state, RoomRowState::Pending) << "written, not dropped";
    EXPECT_TRUE(folderFiles().isEmpty());

    // What went out on the wire: one send of room r1 with the uploaded image and the text.
    ASSERT_TRUE(test::runUntil([&] { return !framesOf("send").empty(); }));
    const auto sends = framesOf("send");
    ASSERT_EQ(sends.size(), 1u);
    // The text of a rich message is itself JSON, so it is parsed a second time after the frame.
    const Json body = Json::parse(sends[0]["text"].get<std::string>());
    ASSERT_TRUE(body["blocks"].is_array());
    const std::string wire = body.dump();
    // The search includes the quotes, so it finds "d1" as a whole value and not as the end of an
    // address such as ".../d1". dump() leaves non-ASCII characters as UTF-8, which lets the
    // Chinese text be found as it stands.
    EXPECT_NE(wire.find("\"d1\""), std::string::npos) << wire;
    EXPECT_NE(wire.find("新款"), std::string::npos) << wire;
    EXPECT_TRUE(r2.pendingEchoes().empty()) << "the other room sent nothing";
}

TEST_F(RoomComposerHostTest, AFailedSecondImageRetriesWithOneUpload)
{
    // The real document client on the loopback server's upload and resolve endpoints; "b.png"
    // is refused until the test lets it through.
    auto refuseB = std::make_shared<std::atomic<bool>>(true);
    // The handler holds its own reference to the flag, and the flag is atomic, so the test can
    // flip it whichever thread answers the request.
    http.respond("POST", u"/doc/v3/upload.do"_s, [refuseB](const FakeHttpRecord& r) {
        QString name;
        // Form fields without a file name are skipped and the last named part wins: parts named
        // "", "a.png", "" give "a.png".
        for (const auto& part : r.parts)
            name = part.fileName.isEmpty() ? name : part.fileName;
        // The refusal comes with HTTP status 200 and a failing code in the body, so the client has
        // to read the body to notice it.
        if (name.endsWith(u"b.png"_s) && refuseB->load())
            return FakeHttpReply::json(200, R"({"code":500,"msg":"rejected"})");
        const QByteArray id = name.endsWith(u"b.png"_s) ? "d2" : "d1";
        return FakeHttpReply::json(200, R"({"code":0,"data":{"id":")" + id + R"("},"msgId":"m"})");
    });
    http.respond("GET", u"/doc/v3/urls.do"_s, [](const FakeHttpRecord& r) {
        // The id from the query is put into the resolved address, so the two images get different
        // ones.
        const QByteArray id = QUrlQuery(QString::fromLatin1(r.query)).queryItemValue(u"id"_s).toLatin1();
        return FakeHttpReply::json(200, R"({"code":"0","data":{"org":["https://docs.orbel.example/)" + id + R"("]}})");
    });
    // Replaces the scripted uploads with the real document client. The client is captured by value
    // and so lives as long as the uploader; a call to the media uploader would throw, which shows
    // that inline images do not use it.
    make().setUploadersFactory([this] {
        DocUploadClient::Options options;
        options.baseUrls = { http.url(u"/doc/"_s) };
        RoomUploaders out;
        out.inlineImage = [doc = DocUploadClient(options)](ImUploadRequest r) { return doc.upload(std::move(r)); };
        out.media = [](ImUploadRequest) -> Task<ImFileUploadResult> { throw StateError(u"no media here"_s); };
        return out;
    });
    auto p = params(true);
    p.store = store.get();
    open(p, [&] { return controller->historyLoaded() && !controller->loading() && controller->connected(); });
    host = installRoomComposer(view, services());
    frames();
    listenNotices();
    const auto uploadsSent = [&] { return requestsTo(u"/doc/v3/upload.do"_s); };

    ASSERT_TRUE(stage(ownedImage(u"a.png"_s)));
    ASSERT_TRUE(stage(ownedImage(u"b.png"_s)));
    spawn(host->send());
    // The longer limit leaves room for real requests over the loopback connection.
    ASSERT_TRUE(test::runUntil([&] { return !host->sending(); }, 30000));
    // One upload for "a.png" and one refused upload for "b.png": the failure is not retried by
    // itself.
    EXPECT_EQ(uploadsSent(), 2);
    ASSERT_FALSE(notices.isEmpty());
    // Images are counted from 1 in the notice, so the second attachment, at index 1, is named as
    // number 2.
    EXPECT_TRUE(notices.back().startsWith(u"第 2 张图发送失败："_s)) << notices.back().toStdString();
    EXPECT_EQ(host->input()->attachments().size(), 2) << "the content stays";
    // The finished upload of "a.png" is remembered here, and this is what spares it a second
    // upload below.
    EXPECT_EQ(host->uploadedImages().size(), 1u);
    EXPECT_EQ(folderFiles().size(), 2);
    EXPECT_TRUE(framesOf("send").empty());
    ASSERT_TRUE(store->composerDraftOf(u"r1"_s));
    // The draft stays in the store but no longer counts as being sent, so the user can send it
    // again.
    EXPECT_FALSE(store->composerDraftOf(u"r1"_s)->sending);

    refuseB->store(false);
    spawn(host->send());
    ASSERT_TRUE(test::runUntil([&] { return host->input()->text().isEmpty() && !host->sending(); }, 30000));
    EXPECT_EQ(uploadsSent(), 3) << "only the second image uploads again";
    QString retried;
    // This local name hides the fixture's scripted `uploads`, which this test does not use.
    const auto uploads = requestsOf(u"/doc/v3/upload.do"_s);
    for (const auto& part : uploads.back().parts)
        retried = part.fileName.isEmpty() ? retried : part.fileName;
    EXPECT_TRUE(retried.endsWith(u"b.png"_s)) << retried.toStdString();
    ASSERT_TRUE(test::runUntil([&] { return !framesOf("send").empty(); }));
    const Json body = Json::parse(framesOf("send").back()["text"].get<std::string>());
    // The blocks follow the order in the field, not the attempt in which an image was uploaded:
    // "d1" comes from the first send and "d2" from the second.
    EXPECT_EQ(body["blocks"][0]["file"]["doc_id"], "d1");
    EXPECT_EQ(body["blocks"][1]["file"]["doc_id"], "d2");
    EXPECT_TRUE(folderFiles().isEmpty());
}

TEST_F(RoomComposerHostTest, MentionKeysOpenWrapInsertAndClose)
{
    openGroup();
    type(u"@"_s);
    ASSERT_TRUE(host->mentionPanelVisible());
    ASSERT_TRUE(host->mentionPanel());
    const auto all = host->visibleMentionCandidates();
    ASSERT_EQ(all.size(), 5u) << "所有人, 我, Ann, Bob, 小鹈";
    EXPECT_TRUE(all[0].isAll());
    // The count of 2 matches the team members other than the user, Ann and Bob; the agent is not
    // among them.
    EXPECT_EQ(all[0].audienceCount, 2);
    // The highlight starts at 0 of five rows, so one step up lands on index 4 and one step down
    // returns to 0.
    key(Qt::Key_Up);
    EXPECT_EQ(host->mentionHighlight(), 4) << "up on the first row wraps to the last";
    key(Qt::Key_Down);
    EXPECT_EQ(host->mentionHighlight(), 0);

    type(u"A"_s);
    EXPECT_EQ(host->mentionQuery(), u"A"_s);
    ASSERT_EQ(host->visibleMentionCandidates().size(), 1u);
    key(Qt::Key_Return);
    EXPECT_FALSE(host->mentionPanelVisible());
    EXPECT_EQ(host->input()->text(), u"@Ann "_s);
    // "@Ann " is five units long, so the caret stands behind the blank and typing goes on after
    // the mention.
    EXPECT_EQ(host->input()->value().selectionBase, 5);
    ASSERT_EQ(host->mentionSpans().size(), 1);

    // Backspace on the blank keeps the token; on its last character removes it whole.
    key(Qt::Key_Backspace);
    EXPECT_EQ(host->mentionSpans().size(), 1);
    // The caret now touches the token's end. This one Backspace removes all four characters of
    // "@Ann" and its span, so no half name remains that still counts as a mention.
    key(Qt::Key_Backspace);
    EXPECT_TRUE(host->input()->text().isEmpty());
    EXPECT_TRUE(host->mentionSpans().isEmpty());

    // Escape closes; 21 typed units close; with no match Enter goes on to the field.
    type(u"@"_s);
    key(Qt::Key_Escape);
    EXPECT_FALSE(host->mentionPanelVisible());
    // Escape left the "@" in the field. It is removed so that the next "@" starts a fresh query.
    key(Qt::Key_Backspace);
    type(u"@"_s);
    type(QString(21, u'x'));
    EXPECT_FALSE(host->mentionPanelVisible());
    editor()->selectAll();
    key(Qt::Key_Backspace);
    type(u"@zz"_s);
    ASSERT_TRUE(host->mentionPanelVisible());
    EXPECT_TRUE(host->visibleMentionCandidates().empty());
    // The panel is open but has no row to insert, so Enter falls through and sends "@zz" as plain
    // text.
    key(Qt::Key_Return);
    EXPECT_TRUE(test::runUntil([&] { return !framesOf("send").empty(); })) << "Enter sent the text";
}

TEST_F(RoomComposerHostTest, EscapeCancelsARecordingBeforeTheMentionKeys)
{
    openGroup();
    type(u"@"_s);
    ASSERT_TRUE(host->mentionPanelVisible());
    // Both states are now open at once. cancel() of the test recorder clears `recording`, so the
    // first Escape ends the recording and the second one reaches the panel.
    voice.recording = true;
    key(Qt::Key_Escape);
    EXPECT_EQ(voice.cancels, 1);
    EXPECT_TRUE(host->mentionPanelVisible());
    key(Qt::Key_Escape);
    EXPECT_FALSE(host->mentionPanelVisible());
}

TEST_F(RoomComposerHostTest, AllIsOfferedOnceAndAMentionSurvivesTheSend)
{
    openGroup();
    type(u"@"_s);
    // Index 0 is the entry for everyone, which is listed first.
    host->selectMention(host->visibleMentionCandidates()[0]);
    EXPECT_EQ(host->input()->text(), u"@所有人 "_s);
    type(u"@"_s);
    for (const auto& c : host->visibleMentionCandidates())
        EXPECT_FALSE(c.isAll());
    // The panel has to close before Enter, which would otherwise insert the highlighted member.
    // The second "@" stays as plain text, so the frame carries a single mention.
    key(Qt::Key_Escape);
    type(u"看"_s);
    key(Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !framesOf("send").empty(); }));
    const Json frame = framesOf("send").back();
    ASSERT_EQ(frame["mentions"].size(), 1u);
    EXPECT_EQ(frame["mentions"][0]["kind"], "all");
}

TEST_F(RoomComposerHostTest, ReplyBarMentionsTheSenderOnceAndSendsTheTarget)
{
    // The line break in the first message is there for the reply bar, which shows the quoted text
    // on one line with a blank in its place.
    page({ roomChatText(1, u"第一\n条"_s, u"staff:7"_s), roomChatText(2, u"第二条"_s, u"staff:7"_s) }, false);
    openGroup();
    const auto rows = controller->rows();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_TRUE(host->canReplyTo(*rows->at(0)));
    host->startReply(*rows->at(0));
    ASSERT_TRUE(host->replyBar());
    EXPECT_EQ(host->replyBar()->line(), u"回复 Ann: 第一 条"_s);
    EXPECT_EQ(host->input()->text(), u"@Ann "_s);
    // Replying to another message while a reply is open replaces the target, so the id becomes
    // 1002, but the mention already in the field is kept as it is.
    host->startReply(*rows->at(1));
    EXPECT_EQ(host->input()->text(), u"@Ann "_s) << "the sender is mentioned once";
    EXPECT_EQ(host->replyDraft()->msgId, 1002);

    QTest::mouseClick(host->replyBar()->cancelButton(), Qt::LeftButton);
    test::drainEvents();
    EXPECT_FALSE(host->replyDraft());
    host->startReply(*rows->at(1));
    type(u"好"_s);
    key(Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !framesOf("send").empty(); }));
    EXPECT_EQ(framesOf("send").back()["reply_to"]["msg_id"], 1002);
    // The reply belongs to one message: after the send both the draft and its bar have to be gone,
    // or the next message would answer the same target.
    EXPECT_TRUE(test::runUntil([&] { return !host->replyDraft() && !host->replyBar(); }));
}

TEST_F(RoomComposerHostTest, PasteTakesImageBytesThenFilesElseTheText)
{
    openComposer();
    // Two clipboards are in play: the system one holds text during the whole test, and the
    // fixture's one serves images. Text may therefore show up just when the fixture's clipboard
    // has nothing to give.
    QGuiApplication::clipboard()->setText(u"剪贴板文字"_s);
    editor()->setFocus();

    clipboard->bytes = test::composerPng();
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(test::runUntil([&] { return !host->pasting() && host->input()->attachments().size() == 1; }));
    EXPECT_FALSE(host->input()->text().contains(u"剪贴板文字"_s));
    const QString pasted = host->input()->attachments()[0].file.path;
    // The test picture is 40 by 20 pixels, and 40 / 20 gives 2.0.
    EXPECT_EQ(host->input()->attachments()[0].aspect, 2.0) << "the aspect comes from the image header";

    // Image bytes come before file paths, so they are cleared to let the paste reach the path.
    clipboard->bytes.clear();
    const LocalFile picked = ownedImage(u"picked.png"_s);
    clipboard->paths = { picked.path };
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(test::runUntil([&] { return !host->pasting() && host->input()->attachments().size() == 2; }));
    // A staged image is deleted with its placeholder or after a send. Staging the picked path
    // itself would delete the user's own file.
    EXPECT_NE(host->input()->attachments()[1].file.path, picked.path) << "a copy, never the user's file";

    clipboard->paths.clear();
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(test::runUntil([&] { return host->input()->text().contains(u"剪贴板文字"_s); }));
    host->removeInlineImageAt(0);
    // The file made from pasted bytes belongs to the composer, so it goes with its placeholder.
    EXPECT_FALSE(QFile::exists(pasted));
}

TEST_F(RoomComposerHostTest, TheContextMenuPasteTakesTheImageFirstElseTheText)
{
    openComposer();
    QGuiApplication::clipboard()->setText(u"剪贴板文字"_s);
    editor()->setFocus();
    const auto openMenuAt = [&](QPoint at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, editor()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(editor()->viewport(), &event);
        test::drainEvents();
        return host->editorMenu();
    };
    const auto pasteFromMenu = [&] {
        // Away from the thumbnails: a secondary tap there is the thumbnail's own.
        const QPoint at(editor()->viewport()->width() - 8, editor()->viewport()->height() - 6);
        // A negative ordinal means that no thumbnail lies under the point. A failed ASSERT in here
        // leaves just the lambda, not the test.
        ASSERT_LT(editor()->thumbOrdinalAt(at), 0);
        QMenu* menu = openMenuAt(at);
        ASSERT_TRUE(menu);
        EXPECT_TRUE(menu->isVisible());
        // "edit-paste" is the object name that Qt gives its own paste action. The composer's
        // action carries the same name, so the count below would be 2 if the stock action had
        // stayed.
        QAction* paste = menu->findChild<QAction*>(u"edit-paste"_s);
        ASSERT_TRUE(paste);
        EXPECT_TRUE(paste->isEnabled());
        int pastes = 0;
        for (auto* a : menu->actions())
            pastes += a->objectName() == u"edit-paste"_s ? 1 : 0;
        EXPECT_EQ(pastes, 1) << "the stock text paste is replaced, not doubled";
        paste->trigger();
        menu->close();
        test::drainEvents();
    };

    clipboard->bytes = test::composerPng();
    pasteFromMenu();
    ASSERT_TRUE(test::runUntil([&] { return !host->pasting() && host->input()->attachments().size() == 1; }));
    EXPECT_FALSE(host->input()->text().contains(u"剪贴板文字"_s)) << "an image paste pastes no text";

    clipboard->bytes.clear();
    pasteFromMenu();
    EXPECT_TRUE(test::runUntil([&] { return host->input()->text().contains(u"剪贴板文字"_s); }));

    // A secondary tap on a thumbnail stays the editor's: no menu opens there.
    frames();
    // Scans the viewport in steps of two pixels and stops at the first point inside a thumbnail,
    // so the test does not depend on where the layout puts it.
    std::optional<QPoint> thumb;
    for (int y = 0; y < editor()->viewport()->height() && !thumb; y += 2)
        for (int x = 0; x < editor()->viewport()->width() && !thumb; x += 2)
            if (editor()->thumbOrdinalAt(QPoint(x, y)) >= 0)
                thumb = QPoint(x, y);
    ASSERT_TRUE(thumb);
    // A menu left from the paste above would look like one opened by this tap, so it is closed
    // first.
    if (host->editorMenu())
        host->editorMenu()->close();
    test::drainEvents();
    // The press comes before the menu event, as with a real right click, and the editor has to
    // claim both for the thumbnail.
    QTest::mousePress(editor()->viewport(), Qt::RightButton, Qt::NoModifier, *thumb);
    EXPECT_FALSE(openMenuAt(*thumb));
    QTest::mouseRelease(editor()->viewport(), Qt::RightButton, Qt::NoModifier, *thumb);
}

TEST_F(RoomComposerHostTest, AnImageFileThatNeverAnswersTakesTheDefaultAspectAfterTwoSeconds)
{
#ifndef Q_OS_UNIX
    GTEST_SKIP() << "needs a FIFO";
#else
    openComposer();
    // Opening a FIFO for reading waits for a writer: a read that never answers.
    const QString stalled = dir.filePath(u"stalled.png"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(stalled).constData(), 0600), 0);
    LocalFile file;
    file.path = stalled;
    file.name = u"stalled.png"_s;
    // A made-up size: a FIFO has no length of its own to report.
    file.size = 100;
    file.mime = u"image/png"_s;
    file.ownedTemporary = true;
    // Hidden meanwhile: a painted thumbnail would read the same FIFO on this thread.
    window.hide();
    // The outer optional tells whether staging has ended and the inner bool how it ended. It is
    // shared because the coroutine writes it after this statement is over.
    auto staged = std::make_shared<std::optional<bool>>();
    // The coroutine takes everything as parameters, which are kept in its frame. Captures would be
    // lost with the temporary lambda while the coroutine still waits.
    spawn([](QPointer<RoomComposerHost> h, LocalFile f, std::shared_ptr<std::optional<bool>> out) -> Task<> {
        *out = co_await h->stageOwnedDraftImage(f);
    }(host, file, staged));
    test::drainEvents();
    // Stops one millisecond before the limit and then steps onto it, so both sides of the boundary
    // are checked without real waiting.
    fakeClock.advance(RoomComposerHost::kAspectReadLimitMs - 1);
    EXPECT_FALSE(staged->has_value()) << "still waiting within the limit";
    fakeClock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return staged->has_value(); }));
    EXPECT_TRUE(**staged);
    ASSERT_EQ(host->input()->attachments().size(), 1);
    EXPECT_EQ(host->input()->attachments()[0].aspect, RoomComposerHost::kUnknownAspect);

    // Lets the stalled reader end so the worker is free again.
    QFile writer(stalled);
    // Opening the write end releases the reader's blocked open, and closing it gives the reader an
    // end of file. Without this, waitForDone() below would wait forever.
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    writer.close();
    workerPool()->waitForDone();
    // The late result is delivered by these events, and the check after them shows that it does
    // not overwrite the fallback aspect.
    test::drainEvents();
    EXPECT_EQ(host->input()->attachments()[0].aspect, RoomComposerHost::kUnknownAspect) << "the late answer is dropped";
    host->removeInlineImageAt(0);
    EXPECT_FALSE(QFile::exists(stalled));
#endif
}

TEST_F(RoomComposerHostTest, PasteWithTheMentionPanelOpenIsText)
{
    // The clipboards offer text and image bytes together. With the panel open the text wins and
    // becomes part of the query, so "@" turns into "@A".
    openGroup();
    QGuiApplication::clipboard()->setText(u"A"_s);
    clipboard->bytes = test::composerPng();
    type(u"@"_s);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(test::runUntil([&] { return host->input()->text() == u"@A"_s; }));
    EXPECT_TRUE(host->input()->attachments().isEmpty());
}

TEST_F(RoomComposerHostTest, ATenthImageIsRefusedAndItsFileDeleted)
{
    openComposer();
    listenNotices();
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(stage(ownedImage()));
    // The refused file was already made and handed over, so the host has to delete it: no draft
    // will ever hold it.
    const LocalFile tenth = ownedImage(u"tenth.png"_s);
    EXPECT_FALSE(stage(tenth));
    EXPECT_FALSE(QFile::exists(tenth.path));
    EXPECT_EQ(notices.back(), u"一条消息最多 9 张图片，请分多条发送"_s);
    // The screenshot file exists before the capture is asked for. Had the refused picture stayed
    // behind, the folder would hold 10 files instead of 9.
    capturer->results.push_back({ ImScreenCaptureStatus::Captured, ownedImage(u"s.png"_s) });
    test::await(host->captureDesktopScreenshot());
    EXPECT_EQ(folderFiles().size(), 9);
}

TEST_F(RoomComposerHostTest, ScreenshotsCapturedCancelledAndFailed)
{
    openComposer();
    listenNotices();
    const LocalFile shot = ownedImage(u"截图-1.png"_s, test::composerPng(16, 16));
    // The capturer hands these out from the front, so the three captures below are a success, a
    // cancel and a failure, in this order.
    capturer->results = { { ImScreenCaptureStatus::Captured, shot }, { ImScreenCaptureStatus::Cancelled, std::nullopt },
        { ImScreenCaptureStatus::Failed, std::nullopt } };
    test::await(host->captureDesktopScreenshot());
    ASSERT_EQ(host->input()->attachments().size(), 1);
    // The capture is 16 by 16 pixels, so its aspect is 1.0.
    EXPECT_EQ(host->input()->attachments()[0].aspect, 1.0);
    const QString before = host->input()->text();
    test::await(host->captureDesktopScreenshot());
    EXPECT_EQ(host->input()->text(), before);
    EXPECT_TRUE(notices.isEmpty()) << "a cancelled screenshot changes nothing";
    test::await(host->captureDesktopScreenshot());
    EXPECT_EQ(notices, QStringList { u"截图失败，请重试"_s });
    // The flag has to be cleared after a failure as well, or the composer would still count as
    // capturing.
    EXPECT_FALSE(host->capturingScreenshot());

    // An image whose size cannot be read gets the aspect 1.6.
    EXPECT_TRUE(stage(ownedImage(u"odd.png"_s, QByteArray::fromHex("89504e470d0a1a0a") + "broken")));
    EXPECT_EQ(host->input()->attachments().back().aspect, RoomComposerHost::kUnknownAspect);
}

TEST_F(RoomComposerHostTest, UndoNeverLosesAPictureAndItsFileGoesWithTheLastStepHoldingIt)
{
    openComposer();
    const auto screenshot = [&](const QString& name) {
        const LocalFile shot = ownedImage(name, test::composerPng(16, 16));
        // Replaces the queue instead of adding to it, so the capture returns this very file.
        capturer->results = { { ImScreenCaptureStatus::Captured, shot } };
        test::await(host->captureDesktopScreenshot());
        return shot;
    };
    const auto pictures = [&] { return host->input()->attachments().size(); };
    const auto undo = [&] { key(Qt::Key_Z, Qt::ControlModifier); };
    const auto redo = [&] { key(Qt::Key_Y, Qt::ControlModifier); };

    const LocalFile first = screenshot(u"截图-1.png"_s);
    ASSERT_EQ(pictures(), 1);
    const QString withPicture = host->input()->text();
    // The file must outlive this step. The redo brings back an attachment that points to the same
    // path, as checked below, and would otherwise show a picture without a file.
    undo();
    EXPECT_EQ(pictures(), 0);
    EXPECT_TRUE(QFile::exists(first.path)) << "the undone picture waits for its redo";
    redo();
    ASSERT_EQ(pictures(), 1) << "the redo brings the picture, not only its placeholder";
    EXPECT_EQ(host->input()->attachments()[0].file.path, first.path);
    EXPECT_EQ(host->input()->text(), withPicture);

    // Backspace takes the line break, then the picture; undo gives the picture back.
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    EXPECT_EQ(pictures(), 0);
    EXPECT_TRUE(QFile::exists(first.path));
    undo();
    EXPECT_EQ(pictures(), 1);
    // Three undos in all take back three steps: the Backspace on the picture, the Backspace on the
    // line break, and the screenshot itself.
    undo();
    undo();
    EXPECT_TRUE(host->input()->text().isEmpty());
    // A new edit drops the redo steps, the last ones holding the picture: its file goes.
    type(u"a"_s);
    EXPECT_FALSE(QFile::exists(first.path));
    undo();
    EXPECT_TRUE(host->input()->text().isEmpty());

    // Screenshot, undo, redo, send: the picture goes out, and no undo brings back what was sent.
    const LocalFile second = screenshot(u"截图-2.png"_s);
    // Undo and redo come before the send to show that a picture restored by redo is a full
    // attachment that uploads like a new one.
    undo();
    redo();
    key(Qt::Key_Return);
    ASSERT_EQ(uploads.docs.size(), 1u) << "the picture is uploaded";
    finishDoc(0, u"d1"_s);
    ASSERT_TRUE(test::runUntil([&] { return !framesOf("send").empty(); }));
    EXPECT_EQ(framesOf("send").back()["msg_type"], "file");
    EXPECT_EQ(Json::parse(framesOf("send").back()["text"].get<std::string>())["doc_id"], "d1");
    // Waits until the send has cleared the field; the undo after it has to find no step that leads
    // back to the sent content.
    ASSERT_TRUE(test::runUntil([&] { return host->input()->text().isEmpty() && !host->sending(); }));
    undo();
    EXPECT_TRUE(host->input()->text().isEmpty());
    EXPECT_EQ(pictures(), 0);
    EXPECT_FALSE(QFile::exists(second.path));

    // A picture only an undo step holds goes with the page.
    const LocalFile third = screenshot(u"截图-3.png"_s);
    undo();
    EXPECT_TRUE(QFile::exists(third.path));
    delete view;
    test::drainEvents();
    EXPECT_FALSE(QFile::exists(third.path));
    EXPECT_TRUE(folderFiles().isEmpty()) << folderFiles().join(u' ').toStdString();
}

TEST_F(RoomComposerHostTest, SystemDropsQueueFilesUpToTheLimitNamedByTheirLastSegment)
{
    openComposer();
    listenNotices();
    // Makes a file of the wanted length by resizing it, without writing the content.
    const auto sized = [&](const QString& name, qint64 bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.resize(bytes);
        return QUrl::fromLocalFile(path);
    };
    // 50 << 20 and 150 << 20 bytes are 50 MB and 150 MB, on either side of the 100 MB limit. The
    // fourth entry is a folder.
    const QList<QUrl> urls { sized(u"a.pdf"_s, 50LL << 20), sized(u"b.zip"_s, 150LL << 20), sized(u"c.pdf"_s, 1024),
        QUrl::fromLocalFile(dir.path()) };
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    ASSERT_TRUE(host->desktopDropOverlay()->isVisible());
    EXPECT_EQ(host->desktopDropOverlay()->text(), u"📥 松开发送文件到「面料群」"_s);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    test::drainEvents();
    EXPECT_FALSE(host->desktopDropOverlay()->isVisible());
    // One notice for the oversized "b.zip". The folder is passed over without a notice, and the
    // files on both sides of "b.zip" are still queued.
    EXPECT_EQ(notices, QStringList { u"文件超过 100MB 限制"_s });
    ASSERT_EQ(controller->pendingEchoes().size(), 2u);
    const auto names = QStringList { controller->pendingEchoes()[0].file->name, controller->pendingEchoes()[1].file->name };
    EXPECT_EQ(names, (QStringList { u"a.pdf"_s, u"c.pdf"_s })) << "the name is the last segment, not the path";
    EXPECT_TRUE(QFile::exists(dir.filePath(u"a.pdf"_s))) << "dropped files are never deleted";
}

TEST_F(RoomComposerHostTest, ADroppedFileIsNamedByWhatFollowsItsLastSeparatorOfEitherKind)
{
#ifndef Q_OS_UNIX
    GTEST_SKIP() << "needs a \\ inside a file name";
#else
    openComposer();
    // The first and third case lie in this folder, which has to exist before their files can be
    // created.
    ASSERT_TRUE(QDir(dir.path()).mkpath(u"款式"_s));
    struct Case {
        // The path below the test folder; `name` is what the message should call the file.
        QString relative;
        QString name;
    };
    // On this system "\" is a name character, so a path holding it stands for a Windows one.
    const Case cases[] = {
        { u"款式/报价单.pdf"_s, u"报价单.pdf"_s },
        { u"季度\\报价.xlsx"_s, u"报价.xlsx"_s },
        { u"款式/a\\b\\面料.docx"_s, u"面料.docx"_s },
    };
    // Traced for the third case: what follows the last "/" is "a\b\面料.docx", and what follows the
    // last "\" in that is "面料.docx". Cutting at "/" alone would leave the folder names in.
    QList<QUrl> urls;
    QStringList expected;
    for (const auto& c : cases) {
        const QString path = dir.filePath(c.relative);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write("1234");
        f.close();
        urls.append(QUrl::fromLocalFile(path));
        expected.append(c.name);
    }
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    test::drainEvents();
    QStringList names;
    // An echo without a file adds an empty name, so a wrong echo shows up as a difference in the
    // list instead of a crash.
    for (const auto& echo : controller->pendingEchoes())
        names.append(echo.file ? echo.file->name : QString());
    EXPECT_EQ(names, expected) << names.join(u" | "_s).toStdString();
#endif
}

/// Holds the worker pool until released: a step that runs on a worker waits meanwhile.
class HeldWorkers {
public:
    HeldWorkers()
        : m_max(workerPool()->maxThreadCount())
    {
        // Running work is waited for first, because lowering the limit does not stop threads that
        // are already busy. The one remaining thread then blocks on the gate, and whatever is
        // started later stays queued.
        workerPool()->waitForDone();
        workerPool()->setMaxThreadCount(1);
        workerPool()->start([this] { m_gate.acquire(); });
    }
    ~HeldWorkers()
    {
        // The gate has to open before the wait, which would otherwise never end. The blocked job
        // uses m_gate, so it must be finished before the members are destroyed; the old thread
        // limit comes back last.
        release();
        workerPool()->waitForDone();
        workerPool()->setMaxThreadCount(m_max);
    }
    void release()
    {
        // exchange() returns the former value, so the gate opens once even when a test releases it
        // and the destructor does so again.
        if (!std::exchange(m_released, true))
            m_gate.release();
    }

private:
    // The pool is shared, so its former limit is kept here and restored at the end.
    int m_max;
    QSemaphore m_gate;
    bool m_released = false;
};

TEST_F(RoomComposerHostTest, AnImageRecalledMidDropLeavesNoCopy)
{
    // The copies are counted in a temporary folder of this test alone, not the machine's.
    const PlatformPathsOverride paths(dir.filePath(u"paths"_s));
    page({ imageMessage(u"staff:1"_s, 1), imageMessage(u"staff:1"_s, 2) }, false);
    makeWithRecalls();
    auto p = params(true);
    p.store = store.get();
    open(p, [&] { return controller->historyLoaded() && !controller->loading() && controller->connected(); });
    Completer<std::optional<QString>> download;
    std::optional<QString> cached;
    auto services = this->services();
    // `cached` is captured by reference. While it is empty the drop has to download, and once the
    // test sets it the second drop starts with the copy.
    services.cachedImagePath = [&](const ImFileMeta&) { return cached; };
    services.downloadImage = [&](ImFileMeta) -> Task<std::optional<QString>> { co_return co_await download.future(); };
    host = installRoomComposer(view, services);
    frames();
    const auto copies = [] { return QDir(imClipboardTemporaryDirectory()).entryList(QDir::Files); };
    const auto copiesBefore = copies();

    // Recalled while it downloads: no copy is made.
    const RoomImageDragRef first { u"r1"_s, 1 };
    // The reference names the room and the sequence. Sequence 1 is the message with id 1001, which
    // is recalled below.
    ASSERT_TRUE(host->canAcceptRoomImageDrop(first));
    ASSERT_TRUE(host->acceptRoomImageDrop(first));
    EXPECT_TRUE(host->acceptingImageDrop());
    EXPECT_FALSE(host->composer()->sendAllowed()) << "no send while the image is copied in";
    EXPECT_FALSE(host->acceptRoomImageDrop(first)) << "one drop at a time";
    ASSERT_TRUE(test::await(controller->recallMessage(1001)));
    const LocalFile source = ownedImage(u"cache.png"_s);
    // The download ends after the recall, so the host has to look at the message again before it
    // copies anything.
    download.complete(source.path);
    ASSERT_TRUE(test::runUntil([&] { return !host->acceptingImageDrop(); }));
    EXPECT_TRUE(host->input()->attachments().isEmpty());
    EXPECT_EQ(copies(), copiesBefore) << "no copy was made";

    // Recalled while it is copied: the copy, made meanwhile, is deleted.
    cached = source.path;
    const RoomImageDragRef second { u"r1"_s, 2 };
    ASSERT_TRUE(host->canAcceptRoomImageDrop(second));
    {
        // Hidden meanwhile: the raster painter shares the held pool.
        window.hide();
        // Taken before the drop is accepted, so the copy cannot start until release(). The recall
        // falls in between, and the copy is then made for a message that is already gone.
        HeldWorkers held;
        ASSERT_TRUE(host->acceptRoomImageDrop(second));
        test::drainEvents();
        EXPECT_TRUE(host->acceptingImageDrop()) << "the copy waits for a worker";
        ASSERT_TRUE(test::await(controller->recallMessage(1002)));
        held.release();
        ASSERT_TRUE(test::runUntil([&] { return !host->acceptingImageDrop(); }));
    }
    // Shown again after the block, when the pool has its threads back for painting.
    window.show();
    EXPECT_TRUE(host->input()->attachments().isEmpty());
    EXPECT_EQ(copies(), copiesBefore) << "the late copy was deleted";
    EXPECT_TRUE(QFile::exists(source.path)) << "the cache keeps its file";
}

TEST_F(RoomComposerHostTest, ATimelineImageDropAddsAnOwnedCopy)
{
    page({ imageMessage(u"staff:2"_s) }, false);
    make().setUploadersFactory(uploads.factory());
    auto p = params(true);
    p.store = store.get();
    open(p, [&] { return controller->historyLoaded() && !controller->loading() && controller->connected(); });
    const LocalFile cached = ownedImage(u"cache.png"_s);
    auto services = this->services();
    services.cachedImagePath = [&](const ImFileMeta&) { return std::optional<QString>(cached.path); };
    // The download gives nothing, so the attachment below can come from the cached file alone.
    services.downloadImage = [](ImFileMeta) -> Task<std::optional<QString>> { co_return std::nullopt; };
    host = installRoomComposer(view, services);
    frames();
    const RoomImageDragRef ref { u"r1"_s, 1 };
    host->roomImageDragOver(ref, true);
    EXPECT_TRUE(host->imageDropOverlay()->isVisible());
    EXPECT_EQ(host->imageDropOverlay()->hintKey(), u"room-image-composer-accept-hint"_s);
    host->roomImageDragOver(ref, false);
    EXPECT_FALSE(host->imageDropOverlay()->isVisible());
    ASSERT_TRUE(host->acceptRoomImageDrop(ref));
    // The busy look is set as soon as the drop is accepted, before the copy has ended.
    EXPECT_EQ(host->imageDropOverlay()->look(), RoomImageDropLook::Busy);
    ASSERT_TRUE(test::runUntil([&] { return !host->acceptingImageDrop(); }));
    ASSERT_EQ(host->input()->attachments().size(), 1);
    // Staged images get deleted later on, so the attachment must point to a copy and not to the
    // cached file.
    EXPECT_NE(host->input()->attachments()[0].file.path, cached.path);
    EXPECT_TRUE(QFile::exists(cached.path)) << "the cache keeps its file";
    EXPECT_FALSE(host->imageDropOverlay()->isVisible());
}

TEST_F(RoomComposerHostTest, ABuiltinStickerUploadsOnceThenGoesOutByItsMemo)
{
    PlatformPathsOverride paths { dir.filePath(u"home"_s) };
    StickerLibrary library { StickerLibraryInputs { std::make_shared<test::EmptyStickerCloud>(),
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"u-1"_s), u"https://im.example"_s,
        [] { return true; }, {}, {}, {} } };
    library.load();
    make().setUploadersFactory(uploads.factory());
    auto p = params(true);
    p.store = store.get();
    open(p, [&] { return controller->historyLoaded() && !controller->loading() && controller->connected(); });
    auto services = this->services();
    // The library and the asset loader have to be in the inputs before the host is installed,
    // which is why the page is opened by hand.
    services.stickerLibrary = &library;
    services.loadAsset = [](const QString&) { return std::optional<QByteArray>(test::composerPng()); };
    host = installRoomComposer(view, services);
    frames();
    ASSERT_TRUE(host->stickerPanelActions());

    const BuiltinSticker* sticker = &builtinStickers().front();
    // Returns while the upload is still open, so the test can complete it with a result of its
    // own.
    test::await(host->sendSticker(BuiltinStickerSelection { sticker }));
    ASSERT_EQ(uploads.media.size(), 1u);
    const auto& request = uploads.media[0]->request;
    // The reported size is that of the file handed to the uploader. The memo keeps it, and a later
    // send reuses the memo just when the size still fits.
    uploads.media[0]->done.complete(
        ImFileUploadResult::doc(u"st1"_s, QFileInfo(request.filePath).size(), u"https://docs.orbel.example/st1"_s));
    ASSERT_TRUE(test::runUntil([&] { return library.uploadMemoFor(sticker->uploadKey()).has_value(); }));
    // Counted before the second send, so the wait below cannot be satisfied by a frame of the
    // first one.
    const auto sentBefore = framesOf("send").size();

    test::await(host->sendSticker(BuiltinStickerSelection { sticker }));
    EXPECT_EQ(uploads.media.size(), 1u) << "the memo is reused";
    ASSERT_TRUE(test::runUntil([&] { return framesOf("send").size() > sentBefore; }));
    const Json frame = framesOf("send").back();
    EXPECT_EQ(frame["msg_type"], "file");
    const auto meta = ImFileMeta::fromContent(QString::fromStdString(frame["text"].get<std::string>()));
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->isSticker());
    EXPECT_EQ(meta->docId, u"st1"_s);

    // A memo whose size no longer matches is not reused.
    library.rememberUpload(sticker->uploadKey(), u"st0"_s, 1, u"https://docs.orbel.example/st0"_s);
    // The memo now says one byte, which does not fit the sticker's picture, so a second upload
    // starts.
    test::await(host->sendSticker(BuiltinStickerSelection { sticker }));
    EXPECT_EQ(uploads.media.size(), 2u);
    // The host holds a pointer to `library`, a local that is destroyed when this test returns,
    // before the fixture would delete the page. The page therefore has to go first.
    delete view;
    test::drainEvents();
}

// ---- the mobile dock ----

class RoomComposerDockTest : public RoomComposerHostTest {
protected:
    QWidget* messageArea() const { return view->findChild<QWidget*>(u"room-message-area"_s); }
    /// Waits until the page lays its list out by the dock's present height.
    void settleDock()
    {
        // Both conditions are needed: without a pending measurement the page may still hold an
        // older height, and equal heights may be out of date while a measurement is due. A failure
        // here ends just this helper.
        ASSERT_TRUE(test::runUntil([&] {
            frames(1);
            return host->mobileDock() && !host->mobileComposerMeasureScheduled()
                && view->mobileComposerHeight() == host->mobileDock()->height();
        }));
    }
    /// The list's bottom padding with a floating composer (no system bar offscreen).
    int floatingPadding() const { return std::max(96, int(std::ceil(view->mobileComposerHeight() + 8))); }
};

TEST_F(RoomComposerDockTest, TheHalfPixelRuleDecidesWhetherAMeasurementLaysThePageOut)
{
    // A change of exactly half a pixel counts, in either direction, and a smaller one does not:
    // 100 to 100.5 moves, 100 to 100.3 stays. The halves are exact in binary, so rounding does not
    // blur the boundary.
    const struct {
        qreal held, measured;
        bool moved;
    } cases[] = { { 100, 100.3, false }, { 100, 100.5, true }, { 100, 99.7, false }, { 100, 99.5, true },
        { 0, 0, false }, { 0, 88, true } };
    for (const auto& c : cases)
        EXPECT_EQ(roomMobileComposerHeightMoved(c.held, c.measured), c.moved) << c.held << " -> " << c.measured;
}

TEST_F(RoomComposerDockTest, OnMobileTheColumnFloatsInTheDockAndTheListKeepsRoomForIt)
{
    page(test::roomPageTexts(1, 30), false);
    openComposer(false);
    settleDock();
    GlassPanel* dock = host->mobileDock();
    EXPECT_EQ(dock->objectName(), u"mobile-message-bar"_s);
    EXPECT_EQ(dock->child(), host->findChild<QWidget*>(u"room-composer-column"_s));
    EXPECT_EQ(dock->options().borderRadius, 34) << "floating while the emoji panel is closed";
    EXPECT_TRUE(view->composerFloats());
    ASSERT_EQ(view->composerSlot()->parentWidget(), messageArea());
    EXPECT_EQ(view->composerSlot()->geometry().bottom(), messageArea()->rect().bottom()) << "pinned to the bottom edge";
    EXPECT_GT(view->mobileComposerHeight(), 0);
    // The padding is the height plus 8, rounded up, but at least 96: a dock of 60.2 would give 69
    // and so gets 96, while one of 100 gets 108.
    EXPECT_EQ(view->timeline()->bottomPadding(), floatingPadding());

    // The emoji panel makes the dock flat and taller; the list follows its new height.
    const qreal closedHeight = view->mobileComposerHeight();
    host->composer()->toggleEmojiPanel();
    ASSERT_TRUE(host->mobileEmojiPanelOpen());
    settleDock();
    // The dock is asked for again instead of using the old pointer, since the change to the flat
    // look may replace the panel.
    dock = host->mobileDock();
    EXPECT_EQ(dock->options().borderRadius, 0);
    EXPECT_FALSE(dock->options().blur);
    EXPECT_EQ(view->findChildren<GlassPanel*>(u"mobile-message-bar"_s).size(), 1) << "one dock under the key";
    EXPECT_GT(view->mobileComposerHeight(), closedHeight + 200);
    // The minimum of 96 plays no part here, because the open panel adds more than 200 to the
    // height.
    EXPECT_EQ(view->timeline()->bottomPadding(), int(std::ceil(view->mobileComposerHeight() + 8)));
    EXPECT_EQ(view->composerSlot()->geometry().bottom(), messageArea()->rect().bottom());

    host->composer()->closeEmojiPanel();
    settleDock();
    EXPECT_EQ(host->mobileDock()->options().borderRadius, 34);
    // Closing has to lead back to the very same height, so opening and closing the panel leaves no
    // drift in the layout.
    EXPECT_EQ(view->mobileComposerHeight(), closedHeight);
    EXPECT_EQ(view->timeline()->bottomPadding(), floatingPadding());
}

TEST_F(RoomComposerDockTest, OneMeasurementIsPendingAtATime)
{
    openComposer(false);
    settleDock();
    int measured = 0;
    QObject::connect(host, &RoomComposerHost::mobileComposerMeasured, host, [&] { ++measured; });
    // Three requests in a row: the later two find one pending and must not add another, so the
    // signal comes once.
    host->scheduleMobileComposerMeasurement();
    EXPECT_TRUE(host->mobileComposerMeasureScheduled());
    host->scheduleMobileComposerMeasurement();
    host->scheduleMobileComposerMeasurement();
    ASSERT_TRUE(test::runUntil([&] {
        frames(1);
        return !host->mobileComposerMeasureScheduled();
    }));
    // A few more frames give a wrongly queued second measurement the time to show up in the count.
    frames();
    EXPECT_EQ(measured, 1);

    // A growing dock schedules its own measurement; the page then reads the new height.
    const qreal before = view->mobileComposerHeight();
    type(u"第一行"_s);
    for (int i = 0; i < 3; ++i) {
        // Shift+Enter breaks the line instead of sending, so the field grows from one line to
        // four.
        key(Qt::Key_Return, Qt::ShiftModifier);
        type(u"又一行"_s);
    }
    settleDock();
    EXPECT_GT(view->mobileComposerHeight(), before);
    EXPECT_EQ(view->timeline()->bottomPadding(), floatingPadding());
}

TEST_F(RoomComposerDockTest, TheComposerDocksBelowTheListInMultiSelectAndOnTheDesktop)
{
    page(test::roomPageTexts(1, 5), false);
    openComposer(false);
    settleDock();
    // Selecting messages puts another bar in the composer's place. The slot moves out of the
    // message area and is hidden, but the composer itself stays alive for the return.
    view->messageActions()->enterMultiSelectWithSeqs({ 5 });
    ASSERT_TRUE(view->messageActions()->multiSelect());
    EXPECT_FALSE(view->composerFloats());
    EXPECT_EQ(view->composerSlot()->parentWidget(), view->bottomSlot());
    EXPECT_FALSE(view->composerSlot()->isVisible());
    EXPECT_EQ(view->messageActions()->multiSelectBar()->parentWidget(), view->bottomSlot());
    // Nothing floats over the list now, so its padding falls back from the dock's height to the
    // plain 14.
    EXPECT_EQ(view->timeline()->bottomPadding(), 14);
    view->messageActions()->exitMultiSelect();
    frames();
    EXPECT_EQ(view->composerSlot()->parentWidget(), messageArea());
    EXPECT_TRUE(view->composerSlot()->isVisible());
    EXPECT_EQ(view->timeline()->bottomPadding(), floatingPadding());

    // The desktop has no dock: the column sits in the host, the slot below the list.
    auto p = view->params();
    // Changes the running page instead of opening a new one, so the host has to take its column
    // out of the dock and back into itself.
    p.desktop = true;
    view->setParams(p);
    frames();
    EXPECT_FALSE(host->mobileDock());
    EXPECT_EQ(host->findChild<QWidget*>(u"room-composer-column"_s)->parentWidget(), host.data());
    EXPECT_EQ(view->composerSlot()->parentWidget(), view->bottomSlot());
    EXPECT_EQ(view->timeline()->bottomPadding(), 14);
}

} // namespace
} // namespace pelican
