/*
 * Exercises how the room controller turns a list of text and image segments into one chat message,
 * from the limit checks through the uploads to the frame it writes. A test starts a send, plays
 * the document service by completing or failing fake uploads by index, and reads the outcome slot
 * after each move. An empty slot means the send is still waiting. The map of finished uploads is
 * handed in by the test, so a second attempt given the same map can build on the first.
 */
#include "state/room/room_chat_controller.h"

#include "protocol/im/im_file_meta.h"
#include "room_upload_fakes.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeRoomUploads;

class RoomChatInlineTest : public test::RoomUploadFixture {
protected:
    InlineSegment image(const QString& name = u"款式.png"_s, const QString& mime = u"image/png"_s)
    {
        InlineAttachment a;
        a.file = files.make(name, mime, 20, true);
        return InlineImageSegment { a, 0 };
    }
    static InlineSegment text(QString t, std::vector<ImMention> mentions = {})
    {
        return InlineTextSegment { std::move(t), 0, std::move(mentions) };
    }
    /// Starts a send; the outcome lands in the returned slot.
    std::shared_ptr<std::optional<ImInlineSendOutcome>> start(
        RoomChatController& c, QList<InlineSegment> segments, std::shared_ptr<RoomInlineUploads> map)
    {
        auto out = std::make_shared<std::optional<ImInlineSendOutcome>>();
        // The lambda captures nothing because its object dies with this statement while the
        // coroutine may still be suspended; parameters are kept in the coroutine frame. The
        // controller goes by reference and must outlive the send.
        [](RoomChatController& c, QList<InlineSegment> s, std::shared_ptr<RoomInlineUploads> m,
            std::shared_ptr<std::optional<ImInlineSendOutcome>> out) -> Task<> {
            auto t = c.sendInlineSegments(std::move(s), std::nullopt, std::move(m));
            *out = co_await std::move(t);
        }(c, std::move(segments), std::move(map), out);
        // A send that is refused or needs no upload has already filled the slot here, and the
        // tests read it without running the event loop.
        return out;
    }
    void finishDoc(std::size_t i, const QString& id)
    {
        // The index counts uploads in starting order over the whole test, so a second attempt goes
        // on where the first stopped. The waiting send resumes inside this call.
        uploads.docs[i]->done.complete(DocUploadResult { id, u"https://docs.orbel.example/"_s + id });
    }
    Json lastSend()
    {
        // This waits until some send frame exists, not for a new one, so a test that has sent
        // before must first wait for the frame count to grow.
        EXPECT_TRUE(test::runUntil([&] { return !framesOf("send").empty(); }));
        const auto frames = framesOf("send");
        return frames.empty() ? Json() : frames.back();
    }
};

TEST_F(RoomChatInlineTest, RichLimitsAndNonImagesAreRefusedBeforeAnyUpload)
{
    auto& c = ready();
    const QString limit = u"图文最多包含 9 张图片，请减少内容后重试"_s;
    QList<InlineSegment> tenImages;
    for (int i = 0; i < 10; ++i)
        tenImages.append(image());
    // Nine images are within the image limit, so the refusal of these 9 + 11 = 20 segments rests
    // on how many segments there are.
    QList<InlineSegment> twentySegments;
    for (int i = 0; i < 9; ++i)
        twentySegments.append(image());
    for (int i = 0; i < 11; ++i)
        twentySegments.append(text(u"t"_s));
    // Text is added up over the segments: 2 + 65,535 = 65,537 bytes, one too many.
    const QList<InlineSegment> tooMuchText { image(), text(u"hi"_s), text(QString(65535, u'x')) };
    const QList<InlineSegment> pdf { image(u"报价.pdf"_s, u"application/pdf"_s) };
    for (const auto& segments : { tenImages, twentySegments, tooMuchText, pdf }) {
        auto out = start(c, segments, std::make_shared<RoomInlineUploads>());
        ASSERT_TRUE(out->has_value());
        EXPECT_EQ(**out, ImInlineSendOutcome::failed(limit));
    }
    EXPECT_TRUE(uploads.docs.empty());
    EXPECT_TRUE(c.pendingEchoes().empty());

    // Exactly 65,536 bytes of text still pass; plain text has no limit here.
    auto fits = start(c, { image(), text(u"hi"_s), text(QString(65534, u'x')) }, std::make_shared<RoomInlineUploads>());
    // The empty slot shows that the limits were passed and the send now waits for its one upload.
    EXPECT_FALSE(fits->has_value());
    EXPECT_EQ(uploads.docs.size(), 1u);
    auto plain = start(c, { text(QString(100000, u'y')) }, std::make_shared<RoomInlineUploads>());
    ASSERT_TRUE(plain->has_value());
    EXPECT_TRUE((*plain)->ok);
    EXPECT_EQ(lastSend()["text"].get<std::string>().size(), 100000u);
}

TEST_F(RoomChatInlineTest, ImagesUploadTwoAtATimeAndAFailedBatchKeepsWhatSucceeded)
{
    auto& c = ready();
    auto map = std::make_shared<RoomInlineUploads>();
    const QList<InlineSegment> segments { text(u"新款"_s), image(), image(), image() };
    auto out = start(c, segments, map);
    ASSERT_EQ(uploads.docs.size(), 2u) << "the first batch starts together";
    EXPECT_EQ(restores, 1);
    finishDoc(0, u"d1"_s);
    EXPECT_FALSE(out->has_value());
    uploads.docs[1]->failWith(DocUploadException(u"doc_upload_rejected"_s, u"upload"_s, false));
    ASSERT_TRUE(out->has_value());
    // The 2 is the place among the images, counted from 1; the text in front of them is not
    // counted.
    EXPECT_EQ(**out, ImInlineSendOutcome::failed(u"文档服务拒绝了该文件"_s, 2));
    EXPECT_EQ(uploads.docs.size(), 2u) << "the third image is not started";
    EXPECT_EQ(map->size(), 1u);
    EXPECT_TRUE(c.pendingEchoes().empty());

    // The next attempt uploads images 2 and 3 only, then sends one rich message.
    auto again = start(c, segments, map);
    // The two uploads of the first attempt stay in the list, so the new ones have indexes 2 and 3.
    // Finishing 3 before 2 shows that the blocks follow the segments and not the order of
    // completion.
    ASSERT_EQ(uploads.docs.size(), 4u);
    finishDoc(3, u"d3"_s);
    finishDoc(2, u"d2"_s);
    ASSERT_TRUE(again->has_value());
    EXPECT_TRUE((*again)->ok);
    EXPECT_EQ(map->size(), 3u);
    const Json frame = lastSend();
    EXPECT_EQ(frame["msg_type"], "rich");
    const Json body = Json::parse(frame["text"].get<std::string>());
    ASSERT_EQ(body["blocks"].size(), 4u);
    EXPECT_EQ(body["blocks"][0]["text"], "新款");
    EXPECT_EQ(body["blocks"][1]["file"]["doc_id"], "d1");
    EXPECT_EQ(body["blocks"][2]["file"]["doc_id"], "d2");
    EXPECT_EQ(body["blocks"][3]["file"]["doc_id"], "d3");
}

TEST_F(RoomChatInlineTest, TheContentDecidesBetweenTextFileAndRich)
{
    auto& c = ready();
    const ImMention ann { u"person"_s, u"staff:7"_s, u"安"_s };
    struct Case {
        const char* name;
        QList<InlineSegment> segments;
        const char* msgType; // "" for plain text
        // Number of blocks expected in a rich body; 0 skips that check.
        int blocks;
    };
    const std::vector<Case> cases {
        { "one image", { image() }, "file", 0 },
        { "image and a blank line", { image(), text(u"  "_s) }, "file", 0 },
        { "image and text", { image(), text(u"hi"_s, { ann }) }, "rich", 2 },
        { "two texts", { text(u"a"_s, { ann }), text(u"b"_s, { ann }) }, "", 0 },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Frames pile up over the cases, so without this count the previous case's frame could be
        // taken for the new one.
        const auto sentBefore = framesOf("send").size();
        auto out = start(c, k.segments, std::make_shared<RoomInlineUploads>());
        // Finished uploads come before open ones, so size minus open is the first open index: with
        // two started and one open it is 2 - 1 = 1.
        while (FakeRoomUploads::open(uploads.docs) > 0)
            finishDoc(uploads.docs.size() - std::size_t(FakeRoomUploads::open(uploads.docs)), u"d9"_s);
        ASSERT_TRUE(out->has_value());
        EXPECT_TRUE((*out)->ok);
        ASSERT_TRUE(test::runUntil([&] { return framesOf("send").size() > sentBefore; }));
        const Json frame = lastSend();
        if (*k.msgType == 0) {
            EXPECT_FALSE(frame.contains("msg_type"));
            EXPECT_EQ(frame["text"], "a\nb");
            ASSERT_EQ(frame["mentions"].size(), 1u) << "the same person is mentioned once";
        } else {
            EXPECT_EQ(frame["msg_type"], k.msgType);
        }
        if (std::string(k.msgType) == "file") {
            EXPECT_FALSE(frame.contains("mentions"));
            const auto meta = ImFileMeta::fromContent(QString::fromStdString(frame["text"].get<std::string>()));
            ASSERT_TRUE(meta);
            EXPECT_EQ(meta->docId, u"d9"_s);
            EXPECT_EQ(meta->mime, u"image/png"_s);
            EXPECT_EQ(c.pendingEchoes().back().msgType, u"file"_s);
        }
        if (k.blocks > 0) {
            EXPECT_EQ(Json::parse(frame["text"].get<std::string>())["blocks"].size(), std::size_t(k.blocks));
        }
    }
    // Only blank text: nothing is sent and nothing fails.
    auto blank = start(c, { text(u" "_s) }, std::make_shared<RoomInlineUploads>());
    ASSERT_TRUE(blank->has_value());
    EXPECT_TRUE((*blank)->ok);
    // No stored copy arrives in this test, so each case leaves one echo behind and the blank send
    // adds none.
    EXPECT_EQ(c.pendingEchoes().size(), cases.size());
}

TEST_F(RoomChatInlineTest, AHungUploadEndsAmbiguousAfter190SecondsAndDisposeClosesTheSend)
{
    auto& c = ready();
    auto out = start(c, { image(), image() }, std::make_shared<RoomInlineUploads>());
    ASSERT_EQ(uploads.docs.size(), 2u);
    // The second image is done, so only the first one keeps the send waiting until the timeout.
    finishDoc(1, u"d2"_s);
    fakeClock.advance(RoomChatController::kDocOuterTimeoutMs - 1);
    EXPECT_FALSE(out->has_value());
    fakeClock.advance(1);
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ(**out, ImInlineSendOutcome::failed(u"上传结果未知，请稍后在会话里确认，勿立即重试"_s, 1));
    EXPECT_TRUE(uploads.docs[0]->request.cancelToken->isCancelled());

    auto closing = start(c, { image() }, std::make_shared<RoomInlineUploads>());
    c.dispose();
    // The upload still succeeds after the dispose, but the outcome is that the room was closed.
    finishDoc(2, u"d3"_s);
    ASSERT_TRUE(closing->has_value());
    EXPECT_EQ(**closing, ImInlineSendOutcome::failed(u"会话已关闭"_s));
    // Comparing the optional itself makes an unfinished send fail the check, since an empty
    // optional never equals a value.
    EXPECT_EQ(*start(c, { text(u"x"_s) }, nullptr), ImInlineSendOutcome::failed(u"会话已关闭"_s));
}

} // namespace
} // namespace pelican
