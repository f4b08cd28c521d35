/*
 * Checks the question-and-answer page from text rules up to network behaviour. The first tests
 * call pure functions that hide citation markup, split an answer into styled runs, make clipboard
 * text and filter links. The fixture then drives a controller through a real client against a
 * local fake server: history is loaded first, a question is sent, and streamed events fill the
 * answer entry. Replies can be held back, which lets a test look at the state in the middle of an
 * answer.
 */
#include "core/json_object.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_qa.h"
#include "scribe/scribe_qa_controller.h"
#include "support/fake_clock.h"

#include "scribe_test_support.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using Kind = ScribeQaRun::Kind;

// Covers the common run with no link target and no bold; bold runs in the tables below mostly
// spell out all four fields.
ScribeQaRun qaRun(Kind kind, QString text, QString target = {}, bool bold = false)
{
    return ScribeQaRun { kind, std::move(text), std::move(target), bold };
}

ScribeQaCitations qaTable(const char* json) { return scribeQaCitations(Json::parse(json)); }

TEST(ScribeQaTextTest, VisibleTextHidesTheCitesBlockAndAnUnfinishedMarker)
{
    // An opening bracket followed by nothing or only digits at the end may still become a
    // citation, so it is hidden; 〔x cannot, so it stays. The first CITES separator cuts the text,
    // and the bracket rule then applies to what is left: 答案〔3 before the separator shows as 答案.
    const std::pair<QString, QString> cases[] = {
        { u"结论〔1〕"_s, u"结论〔1〕"_s },
        { u"结论〔12"_s, u"结论"_s },
        { u"结论〔"_s, u"结论"_s },
        { u"结论〔1〕 and 〔"_s, u"结论〔1〕 and "_s },
        { u"a〔x"_s, u"a〔x"_s },
        { u"答案===CITES===[{\"anchor\":1}]"_s, u"答案"_s },
        { u"答案〔3===CITES===x===CITES===y"_s, u"答案"_s },
        { QString(), QString() },
    };
    for (const auto& [content, visible] : cases)
        EXPECT_EQ(scribeQaVisibleText(content), visible) << content.toStdString();
}

// A streamed answer is read on from where the last frame stopped: at every length, in steps of
// any size, the length read on must be the visible text's.
TEST(ScribeQaTextTest, VisibleLengthReadOnAgreesWithTheWholeText)
{
    // The samples place the tricky spots at different offsets: nested brackets, a digit run that
    // never closes, a near-separator with two equals signs, and a bracket after the real
    // separator.
    const QString contents[] = {
        u"结论〔1〕 and 〔23〕，再看〔4"_s,
        u"a1〔〔12〕34〔5===CITES===[1]〔9"_s,
        u"〔123456789012345678901234567890"_s,
        u"答案==CITES==〔7===CITE"_s + u"S===x"_s,
        u"12〔34〕56〔"_s,
    };
    for (const QString& content : contents) {
        for (const qsizetype step : { 1, 2, 3, 7 }) {
            // The scan carries state from one prefix to the next, so each pass that starts again
            // at length zero needs a new one.
            ScribeQaVisibleScan scan;
            // The length is capped at the full size and checked there before leaving. For the last
            // sample, nine characters long, a step of 7 checks lengths 0, 7 and 9.
            for (qsizetype n = 0;; n = std::min(n + step, content.size())) {
                const QString shown = content.first(n);
                EXPECT_EQ(scribeQaVisibleLength(shown, scan), scribeQaVisibleText(shown).size())
                    << content.toStdString() << " at " << n << " by " << step;
                if (n == content.size())
                    break;
            }
        }
    }
}

TEST(ScribeQaTextTest, CitationTableReadsLooseAnchorsAndLaterOnesWin)
{
    // The anchor "1" reads as 1, 2.7 is cut to 2 and "x" becomes 0, while the time 5 turns into
    // text. The bare 7 is skipped. Anchor 1 appears twice, so 04:00 replaces 03:25.
    const ScribeQaCitations table = qaTable(
        R"([{"anchor":"1","mmss":"03:25"},{"anchor":2.7,"mmss":"1:02:03"},7,{"anchor":"x","mmss":5},{"anchor":1,"mmss":"04:00"}])");
    const ScribeQaCitations expected { { 1, u"04:00"_s }, { 2, u"1:02:03"_s }, { 0, u"5"_s } };
    EXPECT_EQ(table, expected);
    EXPECT_TRUE(qaTable(R"({"anchor":1})").isEmpty());
    EXPECT_TRUE(qaTable("null").isEmpty());
}

TEST(ScribeQaTextTest, InlineRunsFollowThePatternOrder)
{
    const ScribeQaCitations table { { 1, u"03:25"_s } };
    struct Case {
        QString text;
        QList<ScribeQaRun> runs;
    };
    // A citation missing from the table vanishes and the text on both sides joins into one run.
    // Bold passes down to the code and italic runs inside it. Emphasis that spans a line break, a
    // link with an empty target and an empty code span all stay as literal text.
    const Case cases[] = {
        { u"结论〔1〕"_s, { qaRun(Kind::Plain, u"结论"_s), qaRun(Kind::Citation, u"▶ 03:25"_s, u"03:25"_s) } },
        { u"结论〔2〕。"_s, { qaRun(Kind::Plain, u"结论。"_s) } },
        { u"**粗 `码` 体**"_s,
            { { Kind::Plain, u"粗 "_s, {}, true }, { Kind::Code, u"码"_s, {}, true }, { Kind::Plain, u" 体"_s, {}, true } } },
        { u"__a *b*__"_s, { { Kind::Plain, u"a "_s, {}, true }, { Kind::Italic, u"b"_s, {}, true } } },
        { u"**不\n闭合**"_s, { qaRun(Kind::Plain, u"**不\n闭合**"_s) } },
        { u"*a\nb*"_s, { qaRun(Kind::Plain, u"*a\nb*"_s) } },
        { u"看[文档](https://x.cn/a)吧"_s,
            { qaRun(Kind::Plain, u"看"_s), qaRun(Kind::Link, u"文档"_s, u"https://x.cn/a"_s), qaRun(Kind::Plain, u"吧"_s) } },
        { u"[空]()与``"_s, { qaRun(Kind::Plain, u"[空]()与``"_s) } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(scribeQaInline(c.text, table), c.runs) << c.text.toStdString();
}

TEST(ScribeQaTextTest, PlainTextForTheClipboard)
{
    const ScribeQaCitations table { { 1, u"03:25"_s } };
    // The citation gets a space before its time mark, and an unknown one leaves nothing. Four
    // newlines shrink to two, keeping one blank line. Seven hash signs are one too many for a
    // heading, so that line stays as written.
    const std::pair<QString, QString> cases[] = {
        { u"结论〔1〕"_s, u"结论 ▶ 03:25"_s },
        { u"结论〔9〕"_s, u"结论"_s },
        { u"# 标题\n> 引用\n- 一\n  * 二\n正文"_s, u"标题\n引用\n• 一\n• 二\n正文"_s },
        { u"```python\nx = 1\n```"_s, u"x = 1"_s },
        { u"**粗**和__粗__和*斜*和`码`"_s, u"粗和粗和斜和码"_s },
        { u"![图](a.png)与[链](https://x.cn)"_s, u"图与链"_s },
        { u"a  \t b\n\n\n\nc"_s, u"a b\n\nc"_s },
        { u"正文===CITES===〔1〕"_s, u"正文"_s },
        { u"####### 七"_s, u"####### 七"_s },
    };
    for (const auto& [content, plain] : cases)
        EXPECT_EQ(scribeQaPlainText(content, table), plain) << content.toStdString();
}

TEST(ScribeQaTextTest, OnlyWebLinksWithAHostOpen)
{
    const std::pair<const char*, bool> cases[] = {
        { "https://x.cn/a", true },
        { "HTTP://x.cn", true },
        { "ftp://x.cn/a", false },
        { "https:///path", false },
        { "javascript:alert(1)", false },
        { "x.cn", false },
    };
    for (const auto& [target, opens] : cases)
        EXPECT_EQ(scribeQaOpensLink(QString::fromUtf8(target)), opens) << target;
}

class ScribeQaControllerTest : public ::testing::Test {
protected:
    ScribeQaControllerTest()
        : client(u"sess-1"_s, server.url(test::kScribeGatewayPath), [] { return true; }, u"staff:42"_s,
            test::scribeLoopbackHosts(server))
    {
    }
    // The argument is the raw JSON array, spliced into the reply envelope as text, so it must be
    // valid JSON by itself.
    void history(const QByteArray& messages)
    {
        server.route("POST", test::kScribeAiPath + u"qa/history"_s, test::scribeOk(R"({"messages":)" + messages + "}"));
    }
    void ask(FakeHttpReply reply) { server.route("POST", test::kScribeAiPath + u"qa/ask"_s, std::move(reply)); }
    // Sets the history route before building the controller and returns only after the load has
    // ended, so callers start with a controller that is no longer loading.
    std::unique_ptr<ScribeQaController> loaded(const QByteArray& messages = "[]")
    {
        history(messages);
        auto qa = std::make_unique<ScribeQaController>(client, 77);
        test::await(qa->loadHistory());
        return qa;
    }

    test::FakeClock clock;
    // Declared before the client because the client's initialiser asks it for its address; members
    // are built in declaration order and destroyed in reverse, so the server also outlives the
    // client.
    test::FakeHttpServer server { test::FakeHttpServer::Scheme::Https };
    ScribeClient client;
};

TEST_F(ScribeQaControllerTest, HistoryReadsEveryElementAndFailuresOfferReload)
{
    // The bare 5 in the middle still becomes an entry, empty and not a question, so later indexes
    // do not shift. It cannot be copied, having no content, and neither can the user's question.
    auto qa = loaded(R"([{"role":"user","content":"几点开始"},5,{"role":"assistant","content":"两点〔1〕","citations":[{"anchor":1,"mmss":"00:12"}],"thinkSecs":3}])");
    EXPECT_EQ(Json::parse(server.lastRequest().body)["recordId"], 77);
    ASSERT_EQ(qa->entries().size(), 3);
    EXPECT_TRUE(qa->entries()[0].question);
    EXPECT_FALSE(qa->entries()[1].question);
    EXPECT_TRUE(qa->entries()[1].content.isEmpty());
    EXPECT_EQ(qa->entries()[2].thinkSecs, u"3"_s);
    EXPECT_EQ(qa->copyText(2), u"两点 ▶ 00:12"_s);
    EXPECT_FALSE(qa->canCopy(0));
    EXPECT_FALSE(qa->canCopy(1));
    EXPECT_TRUE(qa->canCopy(2));
    EXPECT_FALSE(qa->isLoading());

    // A reply with HTTP status 200 but a non-zero code counts as a failure. Its msg becomes the
    // error, and the three entries loaded earlier must survive.
    server.route("POST", test::kScribeAiPath + u"qa/history"_s,
        FakeHttpReply::json(200, R"({"code":5,"msg":"会议不存在"})"));
    test::await(qa->loadHistory());
    EXPECT_EQ(qa->error(), u"会议不存在"_s);
    EXPECT_EQ(qa->entries().size(), 3);
}

TEST_F(ScribeQaControllerTest, AnswerStreamsIntoThePlaceholder)
{
    struct Case {
        const char* name;
        QList<QByteArray> events;
        QString content;
        QString copied;
    };
    // In the first case the answer in the done event replaces the draft text. In the second the
    // answer is the number 7, not text, so the streamed pieces stay joined. The entry keeps the
    // CITES block in its raw content; only the copied text leaves it out.
    const Case cases[] = {
        { "done replaces with its answer",
            { "data:{\"type\":\"text\",\"content\":\"草稿\"}\n\n",
                "data:{\"type\":\"done\",\"answer\":\"结论〔1〕\",\"citations\":[{\"anchor\":\"1\",\"mmss\":\"03:25\"}]}\n\n" },
            u"结论〔1〕"_s, u"结论 ▶ 03:25"_s },
        { "done without an answer keeps the text",
            { "data:{\"type\":\"text\",\"content\":\"结论〔1〕\"}\n\n",
                "data:{\"type\":\"text\",\"content\":\"===CITES===1|03:25\"}\n\n", "data:{\"type\":\"done\",\"answer\":7}\n\n" },
            u"结论〔1〕===CITES===1|03:25"_s, u"结论"_s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto qa = loaded();
        ask(FakeHttpReply::sse(c.events));
        // The surrounding spaces must be gone both from the question entry and from the body sent
        // to the server.
        qa->setInput(u"  结论是什么 "_s);
        EXPECT_TRUE(qa->canSend());
        test::await(qa->send());
        ASSERT_EQ(qa->entries().size(), 2);
        EXPECT_EQ(qa->entries()[0].content, u"结论是什么"_s);
        EXPECT_EQ(qa->entries()[1].content, c.content);
        EXPECT_EQ(qa->copyText(1), c.copied);
        // Deep thinking was not switched on for this question, so no seconds are noted.
        EXPECT_FALSE(qa->entries()[1].thinkSecs);
        EXPECT_TRUE(qa->input().isEmpty());
        EXPECT_FALSE(qa->isSending());
        EXPECT_FALSE(qa->error());
        const Json body = Json::parse(server.lastRequest().body);
        EXPECT_EQ(body["question"], "结论是什么");
    }
}

TEST_F(ScribeQaControllerTest, DeepThinkSecondsComeFromTheClockNotedAtSending)
{
    auto qa = loaded();
    // The second event stays back until the server is released, which leaves room to move the
    // clock while the answer is still open.
    ask(FakeHttpReply::sse({ "data:{\"type\":\"text\",\"content\":\"想\"}\n\n", "data:{\"type\":\"done\"}\n\n" })
            .heldBetweenChunks());
    qa->setDeepThink(true);
    qa->setInput(u"问"_s);
    auto sending = qa->send();
    // Waits for the first piece of text, not just for the second entry, since that entry starts
    // out empty.
    ASSERT_TRUE(test::runUntil([&] { return qa->entries().size() == 2 && !qa->entries()[1].content.isEmpty(); }));
    EXPECT_TRUE(qa->isAnswering(1));
    EXPECT_FALSE(qa->canCopy(1));
    // Switching the mode off now must not matter, as the choice was taken when the question was
    // sent. The 7900 ms that pass next are cut, not rounded, to 7 seconds.
    qa->setDeepThink(false);
    clock.advance(7900);
    server.release();
    test::await(std::move(sending));
    EXPECT_EQ(qa->entries()[1].thinkSecs, u"7"_s);
    EXPECT_TRUE(qa->canCopy(1));
}

TEST_F(ScribeQaControllerTest, ErrorEventKeepsTheInputClearAndStreamFailurePutsTheQuestionBack)
{
    {
        auto qa = loaded();
        // An error event is a proper reply from the service, so its text is shown and the question
        // is not put back into the input.
        ask(FakeHttpReply::sse({ "data:{\"type\":\"error\",\"content\":\"会议还没有转写\"}\n\n" }));
        qa->setInput(u"问一"_s);
        test::await(qa->send());
        EXPECT_EQ(qa->error(), u"会议还没有转写"_s);
        EXPECT_TRUE(qa->input().isEmpty());
        EXPECT_EQ(qa->entries().size(), 2);
    }
    {
        auto qa = loaded();
        FakeHttpReply broken = FakeHttpReply::broken("data:{\"type\":\"text\",\"content\":\"半\"}\n\n", 500);
        // The event-stream type makes the partial body read as a stream that breaks off, rather
        // than as a plain failed reply.
        broken.contentType = "text/event-stream";
        ask(broken);
        qa->setInput(u"问二"_s);
        test::await(qa->send());
        EXPECT_EQ(qa->error(), ScribeQaController::kStreamBroken);
        EXPECT_EQ(qa->input(), u"问二"_s);
        // The question and the partly filled answer both stay in the list even though the question
        // is back in the input.
        ASSERT_EQ(qa->entries().size(), 2);
    }
    {
        auto qa = loaded();
        // The refusal arrives as ordinary JSON instead of a stream. No event was received, so the
        // question returns to the input and the answer entry stays empty.
        ask(FakeHttpReply::json(200, R"({"code":7,"msg":"会议不存在"})"));
        qa->setInput(u"问三"_s);
        test::await(qa->send());
        EXPECT_EQ(qa->error(), u"会议不存在"_s);
        EXPECT_EQ(qa->input(), u"问三"_s);
        EXPECT_TRUE(qa->entries()[1].content.isEmpty());
    }
}

TEST_F(ScribeQaControllerTest, KeyboardSendWorksWhileLoadingButTheControlDoesNot)
{
    // The held reply keeps the history load open for the whole send, so both requests are in
    // flight together.
    server.route("POST", test::kScribeAiPath + u"qa/history"_s, test::scribeOk(R"({"messages":[]})").held());
    ask(FakeHttpReply::sse({ "data:{\"type\":\"done\",\"answer\":\"好\"}\n\n" }));
    ScribeQaController qa(client, 77);
    auto loading = qa.loadHistory();
    // With text in the input, the canSend result below can only come from the running load, not
    // from an empty question.
    qa.setInput(u"问"_s);
    EXPECT_TRUE(qa.isLoading());
    EXPECT_FALSE(qa.canSend());
    test::await(qa.send());
    EXPECT_EQ(qa.entries().size(), 2);
    // The history reply has to be let go before its task is awaited, or the wait would not end.
    server.release();
    test::await(std::move(loading));
}

TEST_F(ScribeQaControllerTest, ClosingWhileStreamingAbortsTheRequest)
{
    auto qa = loaded();
    ask(FakeHttpReply::sse({ "data:{\"type\":\"text\",\"content\":\"一\"}\n\n", "data:{\"type\":\"text\",\"content\":\"二\"}\n\n" })
            .heldBetweenChunks());
    qa->setInput(u"问"_s);
    auto sending = qa->send();
    // value(1) gives an empty entry while the list is still shorter, so the condition can be
    // polled before the answer entry exists.
    ASSERT_TRUE(test::runUntil([&] { return !qa->entries().value(1).content.isEmpty(); }));
    // The send ends with the page gone; the held second event has nowhere to go.
    qa.reset();
    // Awaited before the server is released, which proves that destroying the controller ends the
    // send without needing the second event.
    test::await(std::move(sending));
    server.release();
    // Runs whatever is still queued after the release, so a late callback into the destroyed
    // controller would show up within this test.
    test::drainEvents();
}

} // namespace
} // namespace pelican
