/*
 * Drives the room controller's file sends against fake uploaders and checks the row, the owned
 * copy and the frame that follow. A test hands over a local file, then ends its upload by hand:
 * completed, failed, cancelled or left until the fake clock passes its limit. A finished upload
 * becomes a "file" message whose text is the encoded meta, and the server's copy with the same id
 * settles the row. The later suites check that meta on its own and the resend of a sticker whose
 * meta is known from the start.
 */
#include "state/room/room_chat_controller.h"

#include "media/upload/im_media_upload_client.h"
#include "media/upload/vod_upload_exception.h"
#include "protocol/im/im_file_meta.h"
#include "room_upload_fakes.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeRoomUploads;

// Uploads appear in `uploads.media` in the order they start, which differs from the order of the
// rows once files are queued, cancelled or retried.
class RoomChatFilesTest : public test::RoomUploadFixture {
protected:
    // `owned` marks a copy the controller may delete; a file picked by the user is passed with
    // false and has to survive every outcome.
    LocalFile pdf(bool owned = false) { return files.make(u"报价.pdf"_s, u"application/pdf"_s, 100, owned); }
    static ImFileUploadResult docResult(const QString& id, const QString& url = {})
    {
        return ImFileUploadResult::doc(id, 100, url.isEmpty() ? u"https://docs.orbel.example/"_s + id : url);
    }
    // The index is the current position in the list, so it shifts when an earlier row goes: after
    // `echo(0)` is cancelled, the second file answers to `echo(0)`.
    const RoomPendingEcho& echo(std::size_t i) const { return controller->pendingEchoes().at(i); }
    std::vector<Json> fileFrames() const
    {
        // Text sends share the "send" frame type, so the message type is what tells the file
        // frames apart. A frame without one counts as no file.
        std::vector<Json> out;
        for (const auto& f : framesOf("send")) {
            if (f.value("msg_type", "") == "file")
                out.push_back(f);
        }
        return out;
    }
};

// Each refusal has to give its own notice, start no upload and leave no row, whoever owns the
// file.
TEST_F(RoomChatFilesTest, RefusedFilesNeverQueueAndOnlyOwnedCopiesAreDeleted)
{
    auto& c = ready();
    struct Case {
        const char* name;
        LocalFile file;
        QString notice;
    };
    auto tooBig = pdf(true);
    // One byte over the limit: 100 * 1024 * 1024 = 104857600. Only the size field is raised, the
    // file on disk stays small, so the refusal rests on the field.
    tooBig.size = 104857601;
    // Both faults at once, no bytes and a slash in the name. The expected notice is the one about
    // the empty file, which fixes the order of the two checks.
    auto emptyBadName = files.make(u"a/b.pdf"_s, u"application/pdf"_s, 0, true);
    const std::vector<Case> cases {
        { "over 100 MiB", tooBig, u"文件超过 100MB 限制"_s },
        { "empty before a bad name", emptyBadName, u"文件为空，无法发送"_s },
        { "bad name", files.make(u"a/b.pdf"_s, u"application/pdf"_s, 10, true), u"文件名无效，请重命名后重试"_s },
        { "unsupported video", files.make(u"clip.m4v"_s, u"video/x-m4v"_s, 10, true), u"暂不支持该视频格式"_s },
        { "doc service format", files.make(u"notes.md"_s, u"text/markdown"_s, 10, true),
            u"文档服务暂不支持 .MD 文件，请压缩为 ZIP 后上传"_s },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(c.sendFile(k.file));
        EXPECT_EQ(c.fileNotice(), k.notice);
        EXPECT_FALSE(QFile::exists(k.file.path)) << "the owned copy is deleted";
    }
    auto picked = files.make(u"notes.json"_s, u"application/json"_s, 10, false);
    EXPECT_FALSE(c.sendFile(picked));
    EXPECT_TRUE(QFile::exists(picked.path)) << "a picked file is never deleted";
    EXPECT_TRUE(c.pendingEchoes().empty());
    EXPECT_TRUE(uploads.media.empty());

    EXPECT_TRUE(c.sendFile(pdf()));
    // An accepted file clears the notice that the refusal before it left.
    EXPECT_FALSE(c.fileNotice());
    // Still one after six refusals and one accepted file.
    EXPECT_EQ(uploads.made, 1);
}

TEST_F(RoomChatFilesTest, AnUploadedFileIsSentWithProgressOncePerPercentAndItsCopyReclaimsIt)
{
    auto& c = ready();
    auto notes = countNotifications(c);
    int callbacks = 0;
    const auto file = pdf(true);
    // The callback adds 1 only for a result with id "d1", so the count checks both the call and
    // what it was given.
    ASSERT_TRUE(c.sendFile(file, [&](const ImFileUploadResult& r) { callbacks += r.resourceId() == u"d1"_s; }));
    EXPECT_EQ(restores, 1);
    ASSERT_EQ(uploads.media.size(), 1u);
    EXPECT_EQ(echo(0).phase, ImFileSendPhase::Uploading);
    EXPECT_EQ(uploads.media[0]->request.expectedSize, 100);
    ASSERT_TRUE(c.rows()->back()->fileMeta);
    EXPECT_EQ(c.rows()->back()->fileMeta->name, u"报价.pdf"_s);

    // Progress is published by whole percent, rounded down: 994 and 996 of 1000 are both 99, so
    // the second call notifies nobody although it still moves the stored value to 0.996. Rounding
    // to the nearest would make them 99 and 100 and notify twice.
    const auto& progress = uploads.media[0]->request.onProgress;
    const int before = *notes;
    progress(994, 1000);
    progress(996, 1000);
    EXPECT_EQ(*notes, before + 1) << "99 % is published once";
    EXPECT_DOUBLE_EQ(echo(0).progress, 0.996);
    // All bytes are up but the result is not known yet, hence a phase of its own between uploading
    // and sending.
    progress(1000, 1000);
    EXPECT_EQ(echo(0).phase, ImFileSendPhase::Resolving);
    EXPECT_EQ(*notes, before + 2);

    // The callback and the new phase are checked without running the event loop, so both have to
    // happen within the completion. The frame crosses a real socket and needs the wait.
    uploads.media[0]->done.complete(docResult(u"d1"_s));
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(echo(0).phase, ImFileSendPhase::Sending);
    ASSERT_TRUE(test::runUntil([&] { return !fileFrames().empty(); }));
    const Json frame = fileFrames().back();
    const QString id = echo(0).clientMsgId;
    EXPECT_EQ(frame["corr_id"], id.toStdString());
    const auto meta = ImFileMeta::fromContent(QString::fromStdString(frame["text"].get<std::string>()));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->docId, u"d1"_s);
    EXPECT_EQ(meta->size, 100);
    EXPECT_TRUE(QFile::exists(file.path)) << "kept until the server has the message";

    // The server's copy is the frame's own text sent back from "staff:1" under the row's id. Its
    // arrival removes the row and lets the owned file go.
    auto copy = test::roomChatText(1, QString::fromStdString(frame["text"].get<std::string>()), u"staff:1"_s);
    copy.msgType = u"file"_s;
    copy.corrId = id;
    live(copy);
    EXPECT_TRUE(c.pendingEchoes().empty());
    EXPECT_FALSE(QFile::exists(file.path));
}

// Follows the two upload slots through a cancel, a failure and a retry; a slot that is not given
// back would leave the next file queued.
TEST_F(RoomChatFilesTest, TwoUploadsRunAtOnceAndEveryEndStartsTheNext)
{
    auto& c = ready();
    // Files 0 and 1 take the slots, 2 and 3 wait.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(c.sendFile(pdf()));
    ASSERT_EQ(uploads.media.size(), 2u);
    EXPECT_EQ(echo(2).phase, ImFileSendPhase::Queued);

    // Cancelling a queued file starts nothing; cancelling a running one frees its slot.
    c.cancelFileSend(echo(3).clientMsgId);
    EXPECT_EQ(c.pendingEchoes().size(), 3u);
    EXPECT_EQ(uploads.media.size(), 2u);
    c.cancelFileSend(echo(0).clientMsgId);
    EXPECT_TRUE(uploads.media[0]->request.cancelToken->isCancelled());
    ASSERT_EQ(uploads.media.size(), 3u) << "the third file starts";
    EXPECT_EQ(c.pendingEchoes().size(), 2u);

    // A coded failure frees the slot too, and is retried as a new upload under a new id.
    uploads.media[1]->failWith(ImMediaUploadException(u"im_media_size_drift"_s, u"preflight"_s));
    EXPECT_EQ(echo(0).phase, ImFileSendPhase::Failed);
    EXPECT_EQ(echo(0).failureText, u"文件在发送前被修改，请重新选择"_s);
    const QString failedId = echo(0).clientMsgId;
    c.retry(failedId);
    // Three uploads had started before; the retry takes the slot the failure freed and makes the
    // fourth. Its row replaces the failed one at the end of the list, so the row count stays at
    // two.
    ASSERT_EQ(uploads.media.size(), 4u);
    EXPECT_NE(c.pendingEchoes().back().clientMsgId, failedId);
    EXPECT_EQ(c.pendingEchoes().size(), 2u);
}

// An upload past its limit may still have reached the storage, so it ends as ambiguous and not as
// failed, and a retry does nothing.
TEST_F(RoomChatFilesTest, HungUploadsEndAmbiguousAtTheirOuterLimit)
{
    auto& c = ready();
    const auto doc = pdf(true);
    ASSERT_TRUE(c.sendFile(doc));
    ASSERT_TRUE(c.sendFile(files.make(u"走秀.mp4"_s, u"video/mp4"_s, 100)));
    ASSERT_EQ(uploads.media.size(), 2u);
    fakeClock.advance(RoomChatController::kDocOuterTimeoutMs);
    EXPECT_EQ(echo(0).phase, ImFileSendPhase::Ambiguous);
    EXPECT_EQ(echo(0).failureText, u"上传结果未知，请稍后在会话里确认，勿立即重试"_s);
    EXPECT_TRUE(uploads.media[0]->request.cancelToken->isCancelled());
    EXPECT_FALSE(QFile::exists(doc.path)) << "an ambiguous upload gives up its owned copy";
    EXPECT_EQ(echo(1).phase, ImFileSendPhase::Uploading) << "a video has longer";
    // Both uploads began at the same clock time, so only the difference between the limits is left
    // for the video.
    fakeClock.advance(RoomChatController::kVodOuterTimeoutMs - RoomChatController::kDocOuterTimeoutMs);
    EXPECT_EQ(echo(1).phase, ImFileSendPhase::Ambiguous);

    // No retry of an ambiguous send; a cloud failure that says so is ambiguous as well.
    c.retry(echo(0).clientMsgId);
    EXPECT_EQ(uploads.media.size(), 2u);
    ASSERT_TRUE(c.sendFile(pdf()));
    // The failed file is a PDF while the error is a video one: the flag in the exception decides
    // the outcome, not the file's type.
    uploads.media[2]->failWith(VodUploadException(u"vod_commit_timeout"_s, u"commit"_s, true));
    EXPECT_EQ(echo(2).phase, ImFileSendPhase::Ambiguous);
}

// Two failures after a finished upload: a frame with no copy in time can be sent again without
// uploading, while a meta over the length limit is permanent and its retry does nothing.
TEST_F(RoomChatFilesTest, AFailedFrameIsRetriedUnderTheSameIdAndATooLongMetaFailsForGood)
{
    auto& c = ready();
    ASSERT_TRUE(c.sendFile(pdf()));
    uploads.media[0]->done.complete(docResult(u"d1"_s));
    const QString id = echo(0).clientMsgId;
    // The clock jumps without waiting for the socket, so the first frame may still be on its way;
    // the wait below therefore counts both frames.
    fakeClock.advance(RoomChatController::kEchoTimeoutMs);
    EXPECT_EQ(echo(0).state, RoomRowState::Failed);
    EXPECT_EQ(echo(0).failureText, u"发送失败，可重发"_s);
    c.retry(id);
    ASSERT_TRUE(test::runUntil([&] { return fileFrames().size() == 2; }));
    EXPECT_EQ(fileFrames()[1]["corr_id"], id.toStdString());
    EXPECT_EQ(fileFrames()[1]["text"], fileFrames()[0]["text"]);
    EXPECT_EQ(uploads.media.size(), 1u) << "not uploaded again";
    EXPECT_EQ(echo(0).phase, ImFileSendPhase::Sending);

    const auto owned = pdf(true);
    ASSERT_TRUE(c.sendFile(owned));
    // The file name is short here. The URL of over 4100 characters makes the meta too long, and no
    // third frame goes out.
    uploads.media[1]->done.complete(docResult(u"d2"_s, u"https://docs.orbel.example/"_s + QString(4100, u'a')));
    EXPECT_EQ(echo(1).failureText, u"文件名过长，无法发送"_s);
    EXPECT_TRUE(echo(1).permanent);
    EXPECT_FALSE(QFile::exists(owned.path));
    c.retry(echo(1).clientMsgId);
    EXPECT_EQ(uploads.media.size(), 2u);
    EXPECT_EQ(fileFrames().size(), 2u);
}

TEST_F(RoomChatFilesTest, DisposeCancelsRunningUploadsAndDeletesOwnedCopies)
{
    auto& c = ready();
    const auto running = pdf(true);
    const auto queued = pdf(true);
    const auto picked = pdf(false);
    ASSERT_TRUE(c.sendFile(running));
    ASSERT_TRUE(c.sendFile(picked));
    // Sent last on purpose: the two files before it hold both slots, so its copy has to be deleted
    // although its upload never began.
    ASSERT_TRUE(c.sendFile(queued));
    c.dispose();
    EXPECT_TRUE(uploads.media[0]->request.cancelToken->isCancelled());
    EXPECT_FALSE(QFile::exists(running.path));
    EXPECT_FALSE(QFile::exists(queued.path));
    EXPECT_TRUE(QFile::exists(picked.path));
    // A disposed controller takes no more files, and the upload count shows that the queued one
    // was not started by the freed slots either.
    EXPECT_FALSE(c.sendFile(pdf()));
    EXPECT_EQ(uploads.media.size(), 2u);
}

// Unlike dispose, the reset leaves the controller in use, so the slots of the cancelled uploads
// have to be free afterwards.
TEST_F(RoomChatFilesTest, AMembershipResetStopsTheUploadsAndFreesTheirSlots)
{
    auto& c = ready();
    const auto owned = pdf(true);
    const auto picked = pdf(false);
    ASSERT_TRUE(c.sendFile(owned));
    ASSERT_TRUE(c.sendFile(picked));
    ASSERT_TRUE(c.sendFile(pdf(true)));
    c.applyAuthoritativeRoomDisappearance();
    EXPECT_TRUE(c.pendingEchoes().empty());
    EXPECT_TRUE(uploads.media[0]->request.cancelToken->isCancelled());
    EXPECT_TRUE(uploads.media[1]->request.cancelToken->isCancelled());
    EXPECT_FALSE(QFile::exists(owned.path));
    EXPECT_TRUE(QFile::exists(picked.path));
    EXPECT_EQ(uploads.media.size(), 2u) << "the queued file went with the reset";

    ASSERT_TRUE(c.sendFile(pdf()));
    ASSERT_TRUE(c.sendFile(pdf()));
    // Two old uploads and two new ones. A slot lost in the reset would leave the count at three.
    EXPECT_EQ(uploads.media.size(), 4u) << "both slots are free again";
}

} // namespace
} // namespace pelican

namespace pelican {
namespace {

// The storage that took the file decides which id the meta carries, and the size comes from the
// upload result, here 4000 and not the local 5000.
TEST(RoomFileMetaTest, TheMetaFollowsWhereTheFileWasStored)
{
    LocalFile video;
    video.name = u"走秀.MOV"_s;
    video.size = 5000;
    video.mime = u"video/quicktime"_s;
    // Only the width is set, without a height, and the meta is expected to leave out "w".
    video.width = 1920;
    const Json vod = Json::parse(buildMediaFileMetaEncoded(
        video, ImFileUploadResult::vod(u"v1"_s, 4000, u"https://vod.example/v1.mov"_s)).toStdString());
    EXPECT_FALSE(vod.contains("doc_id"));
    EXPECT_EQ(vod["vod_file_id"], "v1");
    EXPECT_EQ(vod["size"], 4000) << "the uploaded byte count";
    EXPECT_EQ(vod["mime"], "video/quicktime");
    EXPECT_FALSE(vod.contains("w"));

    LocalFile voice;
    voice.name = u"语音.m4a"_s;
    voice.size = 300;
    voice.mime = u"audio/mp4"_s;
    voice.kind = u"voice"_s;
    voice.durationMs = 4200;
    // A voice recording is accepted only with a doc result; the same recording passes below once
    // it has one.
    EXPECT_THROW(buildMediaFileMetaEncoded(voice, ImFileUploadResult::vod(u"v2"_s, 300, u"https://vod.example/v2"_s)),
        StateError);
    const Json doc = Json::parse(buildMediaFileMetaEncoded(
        voice, ImFileUploadResult::doc(u"d1"_s, 300, u"https://docs.orbel.example/d1"_s)).toStdString());
    EXPECT_EQ(doc["doc_id"], "d1");
    EXPECT_EQ(doc["kind"], "voice");
    EXPECT_EQ(doc["duration_ms"], 4200);
    EXPECT_EQ(imFileUploadFailureText(ImMediaUploadException(u"im_media_vod_not_wired"_s, u"vod"_s)),
        u"视频上传未正确配置，请联系管理员"_s);
    // An error without a known code falls back to the general text.
    EXPECT_EQ(imFileUploadFailureText(StateError(u"x"_s)), u"上传失败，请稍后重试"_s);
}

class RoomChatStickerRetryTest : public test::RoomUploadFixture { };

// The meta is complete from the start, so the retry has nothing to upload and goes straight to
// sending.
TEST_F(RoomChatStickerRetryTest, AStickerWithItsMetaIsSentAgainUnderTheSameId)
{
    auto& c = make();
    const QString meta
        = u"{\"doc_id\":\"s1\",\"url\":\"https://docs.orbel.example/s1\",\"name\":\"s.png\",\"size\":9,\"mime\":\"image/png\",\"kind\":\"sticker\"}"_s;
    // Not attached yet, so there is no live channel and the send fails at once.
    c.send(meta, {}, u"file"_s);
    ASSERT_EQ(c.pendingEchoes().size(), 1u);
    EXPECT_EQ(c.pendingEchoes()[0].state, RoomRowState::Failed);
    const QString id = c.pendingEchoes()[0].clientMsgId;
    attachConnected();
    c.retry(id);
    ASSERT_TRUE(test::runUntil([&] { return !framesOf("send").empty(); }));
    EXPECT_EQ(framesOf("send").back()["corr_id"], id.toStdString());
    EXPECT_EQ(c.pendingEchoes()[0].phase, ImFileSendPhase::Sending);
}

} // namespace
} // namespace pelican
