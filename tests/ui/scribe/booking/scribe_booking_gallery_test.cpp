/*
 * Puts the question page, booking form, time sheet and voice panel into chosen states against a
 * fake server and hands each state to renderToGallery under a name of its own. Replies are routed
 * before the page asks for them, and a helper then builds the page at phone or desktop width. The
 * blocks in braces end one page's life before the next state is set up. What little is asserted
 * concerns reaching a state, not how the picture looks.
 */
#include "core/json_object.h"
#include "scribe/scribe_qa_controller.h"
#include "support/gallery.h"
#include "ui/scribe/booking/scribe_meeting_form_page.h"
#include "ui/scribe/booking/scribe_meeting_time_sheet.h"
#include "ui/scribe/booking/scribe_voice_compose_view.h"
#include "ui/scribe/qa/scribe_qa_page.h"

#include "ui/scribe/recording/scribe_ui_fixture.h"

#include <QLineEdit>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Renders the question page, the booking form, the time sheet and the voice panel offscreen;
// with PELICAN_GALLERY_DIR set the pictures are written there for a person to look at.
namespace pelican {
namespace {

using test::FakeHttpReply;

class ScribeBookingGallery : public test::ScribeUiFixture {
protected:
    // A citation tap opens the audio bar: never the media backend, which does not answer offscreen.
    ScribeBookingGallery()
    {
        // The lambda holds this and is handed to a free function, so the destructor has to put an
        // empty factory in its place before the fixture is gone.
        setScribeAudioPlayerFactory([this] { return std::make_unique<test::FakeScribePlayer>(players); });
    }
    ~ScribeBookingGallery() override { setScribeAudioPlayerFactory({}); }

    // Takes a JSON array as raw text and splices it into the reply. Call it before qa(), which
    // waits for the history to load.
    void history(const QByteArray& messages)
    {
        server.route("POST", test::kScribeAiPath + u"qa/history"_s, test::scribeOk(R"({"messages":)" + messages + "}"));
    }
    std::unique_ptr<ScribeQaPage> qa(bool desktop, std::optional<QString> audio = std::nullopt)
    {
        ScribeQaPage::Inputs in;
        in.recordId = 5;
        in.title = u"产品周会 · 登录流程改版与灰度计划"_s;
        in.audioUrl = audio;
        in.audioDurationSeconds = 3600;
        in.desktop = desktop;
        auto page = std::make_unique<ScribeQaPage>(runtime->client(), in);
        page->resize(desktop ? 960 : 400, 720);
        page->show();
        // EXPECT rather than ASSERT, because gtest's fatal checks need a function that returns
        // void and this one returns the page.
        EXPECT_TRUE(test::runUntil([&] { return !page->controller()->isLoading(); }));
        page->flush();
        return page;
    }
    std::unique_ptr<ScribeMeetingForm> form(std::optional<Json> record, bool desktop)
    {
        ScribeMeetingForm::Inputs in;
        // Without a record the form books a new meeting; with one it edits that meeting.
        if (record)
            in.record = ScribeMeetingRecord::fromJson(*record);
        in.desktop = desktop;
        in.microphone = [] { return std::unique_ptr<ScribeVoicePcmSource>(); };
        auto page = std::make_unique<ScribeMeetingForm>(runtime->client(), runtime->directory(), std::move(in));
        page->resize(desktop ? 960 : 400, 780);
        return page;
    }

    // Shared by the players the factory makes, so it outlives whichever page owned them.
    std::shared_ptr<test::FakeScribePlayer::Script> players = std::make_shared<test::FakeScribePlayer::Script>();
};

TEST_F(ScribeBookingGallery, QaPageStates)
{
    history("[]");
    {
        auto page = qa(false);
        test::renderToGallery(*page, u"scribe_qa_empty"_s);
    }
    // One answer with a heading, bold, list, table, code fence and link, so a single picture
    // covers the block kinds. Its moments come both as a tail in the text and as a citations
    // array.
    history(R"([{"role":"user","content":"灰度什么时候开始？"},
        {"role":"assistant","thinkSecs":7,"content":"## 结论\n下周三开始**灰度上线**〔1〕，观察两天后全量〔2〕。\n- 负责人：`张三`\n- 风险：*支付回调*超时\n\n| 事项 | 时间 |\n|---|---|\n| 灰度 | 周三 |\n| 全量 | 周五 |\n\n```\nrollout: 10%\n```\n参见[发布文档](https://x.cn/doc)===CITES===1|03:25",
         "citations":[{"anchor":1,"mmss":"03:25"},{"anchor":2,"mmss":"1:02:03"}]}])");
    {
        auto page = qa(false, u"https://doc.example/stream/9"_s);
        test::renderToGallery(*page, u"scribe_qa_answers"_s);
    }
    {
        auto page = qa(true, u"https://doc.example/stream/9"_s);
        page->cite(u"03:25"_s);
        test::renderToGallery(*page, u"scribe_qa_desktop_audio"_s);
    }
    history("[]");
    // The reply is held after its first chunk, whose text is empty, so the picture catches an
    // answer that has begun but says nothing yet.
    server.route("POST", test::kScribeAiPath + u"qa/ask"_s,
        FakeHttpReply::sse({ "data:{\"type\":\"text\",\"content\":\"\"}\n\n", "data:{\"type\":\"done\"}\n\n" }).heldBetweenChunks());
    {
        auto page = qa(false);
        page->input()->setText(u"会议结论是什么？"_s);
        page->controller()->setInput(u"会议结论是什么？"_s);
        page->controller()->setDeepThink(true);
        // The task is kept and awaited after release(), so the send has ended before the page is
        // destroyed at the end of the block.
        auto sending = page->controller()->send();
        ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
        page->flush();
        test::renderToGallery(*page, u"scribe_qa_streaming"_s);
        server.release();
        test::await(std::move(sending));
    }
    // HTTP itself succeeds here; the non-zero code in the body is what makes the load fail.
    server.route("POST", test::kScribeAiPath + u"qa/history"_s, FakeHttpReply::json(200, R"({"code":1,"msg":"服务繁忙，请稍后再试"})"));
    {
        auto page = qa(false);
        test::renderToGallery(*page, u"scribe_qa_error"_s);
    }
}

TEST_F(ScribeBookingGallery, BookingFormStates)
{
    {
        auto page = form(std::nullopt, false);
        test::renderToGallery(*page, u"scribe_form_booking_empty"_s);
    }
    {
        auto page = form(std::nullopt, false);
        server.route("POST", test::kScribeAiPath + u"compose"_s,
            test::scribeOk(R"({"formState":{"title":"登录改版评审","location":"3 楼大会议室","meetingTime":"2026-01-02 14:00:00",
                "meetingEndTime":"2026-01-02 15:30:00","autoSend":true,"participants":[{"staffId":7,"name":"张三"},
                {"staffId":8,"name":"李四"},{"staffId":9,"name":"王五"}]},"reply":"已为你填好主题、时间和 3 位参会人，确认无误后点保存。"})"));
        test::await(page->model()->compose(u"明天下午两点开登录改版评审，叫上张三李四王五"_s));
        // The save is refused on purpose, so the picture shows the filled form together with the
        // server's message.
        server.route("POST", test::kScribeGatewayPath, FakeHttpReply::json(200, R"({"code":3,"msg":"会议室已被占用"})"));
        test::await(page->model()->save());
        test::renderToGallery(*page, u"scribe_form_booking_filled"_s);
    }
    {
        auto page = form(Json::parse(R"({"id":4,"title":"周会","location":"3 楼会议室","meetingTime":"2025-03-18 14:00:00",
            "participants":[{"staffId":3,"name":"王五"}],"autoSend":false})"), true);
        test::renderToGallery(*page, u"scribe_form_editing_desktop"_s);
    }
}

TEST_F(ScribeBookingGallery, TimeSheetAndVoicePanel)
{
    {
        // The last argument is the first day on offer, so 3 January is the third day of the sheet.
        ScribeMeetingTimeSheet sheet(QDateTime(QDate(2026, 1, 3), QTime(9, 30)), QDateTime(QDate(2026, 1, 3), QTime(11, 0)),
            QDate(2026, 1, 1));
        sheet.resize(420, 430);
        test::renderToGallery(sheet, u"scribe_time_sheet"_s);
    }
    class Mic : public ScribeVoicePcmSource {
    public:
        // Permission is refused, so press() falls back to idle with a notice and no sound is ever
        // recorded.
        Task<bool> requestPermission() override { co_return false; }
        void start() override { }
        void stop() override { }
    };
    auto submit = [](QString) -> Task<> { co_return; };
    {
        ScribeVoiceCompose view(runtime->client(), submit, false, std::make_unique<Mic>());
        view.resize(400, 220);
        test::renderToGallery(view, u"scribe_voice_idle"_s);
        view.model()->press();
        ASSERT_TRUE(test::runUntil([&] { return view.model()->isIdle(); }));
        test::renderToGallery(view, u"scribe_voice_notice"_s);
        view.setBusy(true);
        test::renderToGallery(view, u"scribe_voice_busy"_s);
    }
}

} // namespace
} // namespace pelican
