/*
 * Feeds the Claude transcript parser hand-written lines of JSON and checks the messages, tool
 * labels, questions, images and queued prompts it makes of them. Small helpers build the raw text:
 * rows are joined into a window, and templates wrap a tool call or a user content value in a full
 * entry. TranscriptParser::parse takes that window with a limit, while literalAnswer and
 * pendingQueued are called on their own. Several tests turn on links between lines, where a later
 * entry supplies the answer to a question or the body of a Skill call.
 */
#include "protocol/agents/transcript_parser.h"

#include <gmock/gmock.h>

#include <initializer_list>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

QString transcriptLines(std::initializer_list<const char*> rows)
{
    QStringList out;
    for (const char* row : rows)
        out.append(QString::fromUtf8(row));
    return out.join(u'\n');
}

// name and id land inside JSON quotes and must need no escaping, while input is inserted as it is
// and must be a complete JSON value. The three-argument arg replaces the places in one pass, so a
// "%1" inside an inserted value would stay as written.
QString toolUseEntry(
    const QString& name, const QString& input, const QString& id = QStringLiteral("t1"))
{
    return QStringLiteral(
        R"({"type":"assistant","uuid":"a1","message":{"role":"assistant","content":[)"
        R"({"type":"tool_use","id":"%1","name":"%2","input":%3}]}})")
        .arg(id, name, input);
}

// jsonText must bring its own quotes or brackets, since it becomes the content value as it stands.
QString userTextEntry(const QString& jsonText)
{
    return QStringLiteral(R"({"type":"user","uuid":"u1","message":{"role":"user","content":%1}})")
        .arg(jsonText);
}

TEST(TranscriptParserTest, BuildsMessagesAndSkipsBrokenLines)
{
    const QString raw = transcriptLines({
        R"(ssistant","message":{"role":"assistant","content":"cut"}})", // window starts mid-line
        R"({"type":"user","uuid":"u1","message":{"role":"user","content":"你好"}})",
        "",
        "[1,2,3]",
        R"({"type":"summary","summary":"ignored"})",
        R"({"type":"assistant","uuid":"a1","message":{"model":"m-1","content":[)"
        R"({"type":"text","text":"Reading"},{"type":"tool_use","id":"t1","name":"Read",)"
        R"("input":{"file_path":"/src/app/main.cpp"}},{"type":"text","text":"done"},7]}})",
        R"({"type":"assistant","message":"not an object"})",
        R"({"type":"assistant","message":{"role":"assistant","content":[]}})",
    });

    const auto messages = TranscriptParser::parse(raw, 300);

    // Two of the eight rows survive. The cut line, the blank one, the array, the summary and the
    // message that is no object are passed over without ending the parse, and an entry with empty
    // content makes no empty message.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].role, u"user");
    EXPECT_EQ(messages[0].text, u"你好");
    EXPECT_EQ(messages[0].uuid, u"u1"_s);
    EXPECT_EQ(messages[1].role, u"assistant"); // the entry type stands in for a missing role
    EXPECT_EQ(messages[1].text, u"Reading\ndone");
    EXPECT_THAT(messages[1].tools, ElementsAre(u"Read main.cpp"_s));
    // toolInputs runs beside tools: a call without a body still takes a slot, with an empty
    // string, so that equal indexes belong together.
    EXPECT_THAT(messages[1].toolInputs, ElementsAre(QString()));
    EXPECT_EQ(messages[1].model, u"m-1"_s);
}

TEST(TranscriptParserTest, ToolLabelsUseTheShortArgument)
{
    struct Case {
        const char* name;
        const char* input;
        const char* label;
    };
    // The argument is chosen by key, not by position: file_path wins over an earlier pattern, and
    // an empty pattern gives way to query. Paths shrink to their last part, even with a slash at
    // the end, and a long command is cut to 28 characters, here the alphabet plus "01". When no
    // usable string is found, the label is the bare tool name.
    const Case cases[] = {
        { "Read", R"({"path":"a/b/c/"})", "Read c" },
        { "Read", R"({"pattern":"x","file_path":"dir/f.txt"})", "Read f.txt" },
        { "Bash", R"({"description":"d","command":"ls -la"})", "Bash ls -la" },
        { "Grep", R"({"pattern":"","query":"needle"})", "Grep needle" },
        { "Bash", R"({"command":"abcdefghijklmnopqrstuvwxyz0123456789"})",
            "Bash abcdefghijklmnopqrstuvwxyz01" },
        { "Web", R"({"url":7})", "Web" },
        { "Web", R"("https://x")", "Web" },
        { "Skill", R"({"skill":"pdf","path":"ignored"})", "Skill pdf" },
        { "AskUserQuestion", R"({"questions":[],"query":"why"})", "AskUserQuestion why" },
        { "AskUserQuestion", R"({"questions":"no"})", "AskUserQuestion" },
    };
    for (const Case& c : cases) {
        const auto messages = TranscriptParser::parse(
            toolUseEntry(QString::fromUtf8(c.name), QString::fromUtf8(c.input)), 300);
        ASSERT_EQ(messages.size(), 1) << c.input;
        EXPECT_THAT(messages[0].tools, ElementsAre(QString::fromUtf8(c.label))) << c.input;
        EXPECT_THAT(messages[0].questions, IsEmpty());
    }
}

TEST(TranscriptParserTest, QuestionsTakeTheirAnswersFromAnsweredToolResults)
{
    const char* ask
        = R"({"type":"assistant","uuid":"a1","message":{"content":[{"type":"tool_use","id":"q1",)"
          R"("name":"AskUserQuestion","input":{"questions":[)"
          R"({"header":"色","question":"Colour?","options":[{"label":"Red"},{"label":"Blue"},{"x":1}]},)"
          R"({"question":"Size?","options":[]},"junk"]}}]}})";
    const char* answered
        = R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result",)"
          R"("content":"User answers have been answered: \"Colour?\"=\"Red, blue\", \"Size?\"=\"M\"."}]}})";
    // Holds quoted pairs for the same questions but lacks the words "have been answered", so
    // neither pair may be taken as an answer.
    const char* unanswered
        = R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result",)"
          R"("content":[{"type":"text","text":"\"Colour?\"=\"Red\", \"Size?\"=\"M\"."}]}]}})";

    const auto withAnswers = TranscriptParser::parse(transcriptLines({ ask, answered }), 300);
    ASSERT_EQ(withAnswers.size(), 1); // the tool result shows no text
    // A call whose questions could be read shows as questions and gets no tool label as well.
    EXPECT_THAT(withAnswers[0].tools, IsEmpty());
    ASSERT_EQ(withAnswers[0].questions.size(), 2);
    EXPECT_EQ(withAnswers[0].questions[0],
        (TranscriptQuestion { u"色"_s, u"Colour?"_s, { u"Red"_s, u"Blue"_s }, u"Red, blue"_s }));
    EXPECT_EQ(
        withAnswers[0].questions[1], (TranscriptQuestion { QString(), u"Size?"_s, {}, u"M"_s }));

    const auto withoutAnswers = TranscriptParser::parse(transcriptLines({ ask, unanswered }), 300);
    ASSERT_EQ(withoutAnswers.size(), 1);
    EXPECT_EQ(withoutAnswers[0].questions[0].answer, std::nullopt);
    EXPECT_EQ(withoutAnswers[0].questions[1].answer, std::nullopt);

    // Answers of 1 MiB, after many quotes that pair with nothing.
    const QString big(1 << 20, u'r');
    // Each added piece is an escaped quote and an x, so 65,536 stray quotes stand ahead of the
    // real pairs. The search must get past them to the pair for "Colour?" and still find "M"
    // behind an answer of over a million characters.
    const QString bigAnswer = QString::fromUtf8(answered)
                                  .replace(u"Red, blue"_s, big)
                                  .replace(u"answered: "_s, u"answered: "_s + u"\\\"x"_s.repeated(1 << 16));
    const auto large = TranscriptParser::parse(QString::fromUtf8(ask) + u'\n' + bigAnswer, 300);
    ASSERT_EQ(large.size(), 1);
    ASSERT_EQ(large[0].questions.size(), 2);
    EXPECT_EQ(large[0].questions[0].answer, big);
    EXPECT_EQ(large[0].questions[1].answer, u"M"_s);
}

TEST(TranscriptParserTest, LiteralAnswerEndsAtAClosingQuote)
{
    struct Case {
        const char* question;
        const char* text;
        std::optional<QString> answer;
    };
    // An answer starts right after "Q"=" and ends at a quote followed by a comma, a full stop or
    // the end of the text. Other quotes belong to the answer: in the third case the one before the
    // semicolon does not close, so the answer runs on to the quote before the full stop. No
    // closing quote, or spaces around the equals sign, means no answer.
    const Case cases[] = {
        { "Q", R"("Q"="a "quoted" word", "R"="x")", u"a \"quoted\" word"_s },
        { "Q", R"(x "Q"="last")", u"last"_s },
        { "Q", R"("Q"="1.5"; "R"="y".)", u"1.5\"; \"R\"=\"y"_s },
        { "Q", R"("Q"="never closed)", std::nullopt },
        { "Q", R"("Q" = "spaced".)", std::nullopt },
        { "Other", R"("Q"="a".)", std::nullopt },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TranscriptParser::literalAnswer(
                      QString::fromUtf8(c.question), QString::fromUtf8(c.text)),
            c.answer)
            << c.text;
    }
}

TEST(TranscriptParserTest, SkillBodiesBecomeTheCallsInput)
{
    const auto inWindow = TranscriptParser::parse(
        transcriptLines({
            R"({"type":"assistant","uuid":"a1","message":{"content":[{"type":"tool_use","id":"s1","name":"Skill","input":{"skill":"pdf"}}]}})",
            R"({"type":"user","uuid":"b1","isMeta":true,"sourceToolUseID":"s1","message":{"role":"user","content":[{"type":"text","text":"Base directory: /skills/pdf"},{"type":"text","text":"Use it."}]}})",
            R"({"type":"user","uuid":"b2","isMeta":true,"sourceToolUseID":"s1","message":{"content":"Part two"}})",
        }),
        300);
    // Both injected entries are used up by the call, which leaves one message. Blocks within an
    // entry join with one newline, separate entries with a blank line.
    ASSERT_EQ(inWindow.size(), 1);
    EXPECT_THAT(inWindow[0].tools, ElementsAre(u"Skill pdf"_s));
    EXPECT_THAT(
        inWindow[0].toolInputs, ElementsAre(u"Base directory: /skills/pdf\nUse it.\n\nPart two"_s));

    // The call lies before the window: its bodies appear once as a supplement, keyed by call id.
    const auto outside = TranscriptParser::parse(
        transcriptLines({
            R"({"type":"user","uuid":"b1","isMeta":true,"sourceToolUseID":"s9","message":{"content":"Body one"}})",
            R"({"type":"user","uuid":"b2","isMeta":true,"sourceToolUseID":"s9","message":{"content":[{"type":"text","text":"Body two"},{"type":"image","source":{"type":"base64","data":"iVBORw=="}}]}})",
            R"({"type":"user","uuid":"b3","isMeta":true,"sourceToolUseID":"s9","message":{"content":"   "}})",
        }),
        300);
    // Three entries give three messages: the collected supplement, the image left over from b2,
    // and the blank b3.
    ASSERT_EQ(outside.size(), 3);
    EXPECT_EQ(outside[0].role, u"assistant");
    EXPECT_EQ(outside[0].text, QString());
    EXPECT_THAT(outside[0].tools, ElementsAre(u"工具补充内容"_s));
    EXPECT_THAT(outside[0].toolInputs, ElementsAre(u"Body one\n\nBody two"_s));
    EXPECT_EQ(outside[0].uuid, u"claude-tool-s9"_s);
    EXPECT_EQ(outside[1].text, QString()); // a body's image is kept, its text is the body
    EXPECT_EQ(outside[1].images, QList<QByteArray> { QByteArray::fromBase64("iVBORw==") });
    EXPECT_EQ(outside[1].uuid, u"b2"_s);
    // A blank body is no body: the entry shows as an ordinary user entry.
    EXPECT_EQ(outside[2].uuid, u"b3"_s);
    EXPECT_EQ(outside[2].text, u"   ");

    // An injected entry of a call that is not a Skill is an ordinary user message.
    const auto other = TranscriptParser::parse(
        transcriptLines({
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"r1","name":"Read","input":{}}]}})",
            R"({"type":"user","uuid":"m1","isMeta":true,"sourceToolUseID":"r1","message":{"content":"note"}})",
        }),
        300);
    // sourceToolUseID alone does not make a body: the window shows that r1 is a Read call, so both
    // entries stay separate messages.
    ASSERT_EQ(other.size(), 2);
    EXPECT_EQ(other[1].role, u"user");
    EXPECT_EQ(other[1].text, u"note");
}

TEST(TranscriptParserTest, UserTextsAreSanitised)
{
    struct Case {
        const char* content; // JSON value of message.content
        std::optional<QString> text; // none: no message
    };
    // A name without a slash gets one, and a name that has it keeps just that one. Arguments are
    // trimmed and follow after a space, and empty ones add nothing. Outer spaces go only where a
    // tag block was taken out: "hi" loses its spaces, the plain text keeps them.
    const Case cases[] = {
        { R"("<command-name>compact</command-name><command-args></command-args><local-command-stdout>ok</local-command-stdout>")",
            u"/compact"_s },
        { R"("<command-message>/review</command-message>\n<command-args> PR 7 </command-args>\nplease")",
            u"/review PR 7\nplease"_s },
        { R"("<local-command-caveat>ignore</local-command-caveat>")", std::nullopt },
        { R"("<task-notification><id>1</id></task-notification>")", std::nullopt },
        { R"([{"type":"text","text":"  <task-notification>x</task-notification> hi  "}])",
            u"hi"_s },
        { R"("  plain <b>text</b>  ")", u"  plain <b>text</b>  "_s },
        { R"("<command-name>x")", u"<command-name>x"_s }, // unclosed: no value and nothing stripped
    };
    for (const Case& c : cases) {
        const auto messages
            = TranscriptParser::parse(userTextEntry(QString::fromUtf8(c.content)), 300);
        // No text left means no message at all, not one with empty text; the continue also keeps
        // the code below from reading a missing value.
        if (!c.text) {
            EXPECT_THAT(messages, IsEmpty()) << c.content;
            continue;
        }
        ASSERT_EQ(messages.size(), 1) << c.content;
        EXPECT_EQ(messages[0].text, *c.text) << c.content;
    }

    // Assistant texts are never sanitised.
    const auto assistant = TranscriptParser::parse(
        QString::fromUtf8(
            R"({"type":"assistant","message":{"content":"<command-name>x</command-name>"}})"),
        300);
    ASSERT_EQ(assistant.size(), 1);
    EXPECT_EQ(assistant[0].text, u"<command-name>x</command-name>");
}

TEST(TranscriptParserTest, ImagesAreDecodedAndBadOnesDropped)
{
    const auto messages = TranscriptParser::parse(
        userTextEntry(QStringLiteral(
            R"([{"type":"text","text":"<task-notification>t</task-notification>"},)"
            R"({"type":"image","source":{"type":"base64","data":"AAEC"}},)"
            R"({"type":"image","source":{"type":"base64","data":"@@not base64@@"}},)"
            R"({"type":"image","source":{"type":"url","data":"AAEC"}},)"
            R"({"type":"tool_result","content":[{"type":"text","text":"hidden"},{"type":"image","source":{"type":"base64","data":"AwQ="}}]}])")),
        300);
    // Stripping leaves no text, but the decoded images are enough to keep the message. An image
    // inside the tool result counts too, though the text beside it stays hidden.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, QString());
    // The lengths are given because the first array begins with a zero byte, at which a plain C
    // string would end.
    EXPECT_EQ(messages[0].images,
        (QList<QByteArray> { QByteArray("\x00\x01\x02", 3), QByteArray("\x03\x04", 2) }));
}

TEST(TranscriptParserTest, QueuedCommandAttachmentsAreUserMessages)
{
    const auto messages = TranscriptParser::parse(
        transcriptLines({
            R"({"type":"attachment","uuid":"x","attachment":{"type":"queued_command","prompt":"next step"}})",
            R"({"type":"attachment","attachment":{"type":"queued_command","prompt":""}})",
            R"({"type":"attachment","attachment":{"type":"file","prompt":"no"}})",
        }),
        300);
    ASSERT_EQ(messages.size(), 1);
    // Comparing against an otherwise default message also shows that the attachment's uuid "x" is
    // not carried over.
    TranscriptMessage expected;
    expected.role = u"user"_s;
    expected.text = u"next step"_s;
    EXPECT_EQ(messages[0], expected);
}

TEST(TranscriptParserTest, LimitKeepsTheNewestMessages)
{
    QStringList rows;
    for (int i = 0; i < 305; ++i)
        rows.append(userTextEntry(QStringLiteral("\"m%1\"").arg(i)));
    const QString raw = rows.join(u'\n');

    const auto kept = TranscriptParser::parse(raw, 300);
    ASSERT_EQ(kept.size(), 300);
    // Keeping 300 of 305 rows drops the five oldest, m0 to m4.
    EXPECT_EQ(kept.first().text, u"m5");
    EXPECT_EQ(kept.last().text, u"m304");
    EXPECT_THAT(TranscriptParser::parse(raw, 0), IsEmpty());
    EXPECT_THAT(TranscriptParser::parse(raw, -1), IsEmpty());
}

TEST(TranscriptParserTest, PendingQueuedFollowsQueueOperations)
{
    const auto queue = [](std::initializer_list<const char*> rows) {
        return TranscriptParser::pendingQueued(transcriptLines(rows));
    };
    const char* enqueueA = R"({"type":"queue-operation","operation":"enqueue","content":"A"})";
    const char* enqueueB = R"({"type":"queue-operation","operation":"enqueue","content":"B"})";

    EXPECT_THAT(
        queue({ enqueueA, enqueueB, R"({"type":"queue-operation","operation":"dequeue"})" }),
        ElementsAre(u"B"_s));
    EXPECT_THAT(queue({ enqueueA, enqueueB, R"({"type":"queue-operation","operation":"dequeue"})",
                    R"({"type":"queue-operation","operation":"remove","content":"B"})" }),
        IsEmpty());
    // remove goes by content, so B goes although A is older, and Z matches nothing. An unknown
    // operation and a cut line change nothing, and the last row shows that the words must be the
    // entry's type, not just occur in the line.
    EXPECT_THAT(queue({ enqueueA, enqueueB,
                    R"({"type":"queue-operation","operation":"remove","content":"B"})",
                    R"({"type":"queue-operation","operation":"remove","content":"Z"})",
                    R"({"type":"queue-operation","operation":"peek"})",
                    R"({"type":"queue-operation","operation")",
                    R"({"type":"other","operation":"dequeue","note":"queue-operation"})" }),
        ElementsAre(u"A"_s));
    // A dequeue on an empty queue is ignored and does not cancel the later A. An entry that is
    // only a notification is not queued, but one with text after it is kept whole, tags included.
    EXPECT_THAT(
        queue({ R"({"type":"queue-operation","operation":"dequeue"})", enqueueA,
            R"({"type":"queue-operation","operation":"enqueue","content":"<task-notification>n</task-notification> "})",
            R"({"type":"queue-operation","operation":"enqueue","content":"<task-notification>n</task-notification>go"})" }),
        ElementsAre(u"A"_s, u"<task-notification>n</task-notification>go"_s));
}

} // namespace
} // namespace pelican
