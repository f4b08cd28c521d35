/*
 * Runs KimiTranscriptParser::parse over joined JSON lines and checks which rows become messages
 * and how tool calls are labelled. User text arrives in context.append_message rows, while answer
 * parts and tool calls arrive as events inside context.append_loop_event rows. Unlike streamed
 * chunks that have to be glued together, each answer part becomes a message of its own. The
 * message limit keeps the newest ones.
 */
#include "protocol/agents/kimi_transcript_parser.h"

#include <gmock/gmock.h>

#include <initializer_list>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

QString kimiLines(std::initializer_list<QString> rows) { return QStringList(rows).join(u'\n'); }

QString toolCall(const QString& fields)
{
    return uR"({"type":"context.append_loop_event","event":{"type":"tool.call",%1}})"_s.arg(fields);
}

TEST(KimiTranscriptParserTest, UserMessagesAndAnswerPartsAreSeparateMessages)
{
    // The first row skips its empty part and joins the other two with a line feed. The next four
    // rows yield nothing: a system origin, no origin, an assistant role and text of only white
    // space. Among the events, the blank part, the think part and step.begin are skipped, as is
    // the row that is not JSON.
    const QString raw = kimiLines({
        uR"({"type":"context.append_message","message":{"role":"user","origin":{"kind":"user"},"content":[{"type":"text","text":"hi"},{"type":"text","text":""},{"type":"text","text":"there"}]}})"_s,
        uR"({"type":"context.append_message","message":{"role":"user","origin":{"kind":"system"},"content":"reminder"}})"_s,
        uR"({"type":"context.append_message","message":{"role":"user","content":"no origin"}})"_s,
        uR"({"type":"context.append_message","message":{"role":"assistant","origin":{"kind":"user"},"content":"x"}})"_s,
        uR"({"type":"context.append_message","message":{"role":"user","origin":{"kind":"user"},"content":" \n "}})"_s,
        uR"({"type":"context.append_loop_event","event":{"type":"content.part","part":{"type":"text","text":"One "}}})"_s,
        uR"({"type":"context.append_loop_event","event":{"type":"content.part","part":{"type":"text","text":"two"}}})"_s,
        uR"({"type":"context.append_loop_event","event":{"type":"content.part","part":{"type":"text","text":"  "}}})"_s,
        uR"({"type":"context.append_loop_event","event":{"type":"content.part","part":{"type":"think","text":"no"}}})"_s,
        uR"({"type":"context.append_loop_event","event":{"type":"step.begin"}})"_s,
        u"garbage"_s,
        uR"({"type":"context.append_loop_event","event":{"type":"content.part","part":{"type":"text","text":"three"}}})"_s,
    });

    const auto messages = KimiTranscriptParser::parse(raw, 300);

    ASSERT_EQ(messages.size(), 4);
    EXPECT_EQ(messages[0].role, u"user");
    EXPECT_EQ(messages[0].text, u"hi\nthere");
    EXPECT_EQ(messages[1].role, u"assistant");
    EXPECT_EQ(messages[1].text, u"One "); // parts are kept as written, never joined
    EXPECT_EQ(messages[2].text, u"two");
    EXPECT_EQ(messages[3].text, u"three");
    // With a limit of 2 the last two messages, "two" and "three", remain, so the first of them is
    // "two".
    EXPECT_EQ(KimiTranscriptParser::parse(raw, 2).first().text, u"two");
}

TEST(KimiTranscriptParserTest, ToolCallLabelsUseTheDisplayCommandOrArguments)
{
    QString longCommand = u"git log --oneline\n   --graph\t--all && echo done && echo more text"_s;
    struct Case {
        QString fields;
        QString label;
    };
    // A display command has its white space collapsed before it is cut to 40 characters, which
    // leaves the space after the second-last word shown. An empty display command falls back to
    // the arguments, where "a  b" keeps both spaces. An empty name becomes "tool", skill is
    // preferred to description, and arguments that are a string or hold no known key add nothing.
    const Case cases[] = {
        { uR"("name":"shell","display":{"command":"%1"},"args":{"command":"ignored"})"_s.arg(
              longCommand.replace(u'\n', u"\\n"_s).replace(u'\t', u"\\t"_s)),
            u"shell git log --oneline --graph --all && echo "_s },
        { uR"("name":"read","args":{"path":"dir/sub/"})"_s, u"read sub"_s },
        { uR"("name":"read","args":{"file_path":"C:\\work\\main.cpp"})"_s, u"read main.cpp"_s },
        { uR"("name":"shell","display":{"command":""},"args":{"command":"a  b"})"_s,
            u"shell a  b"_s },
        { uR"("name":"","args":{"skill":"pdf","description":"d"})"_s, u"tool pdf"_s },
        { uR"("name":"think","args":{"thought":"x"})"_s, u"think"_s },
        { uR"("name":"think","args":"raw")"_s, u"think"_s },
    };
    for (const Case& c : cases) {
        const auto messages = KimiTranscriptParser::parse(toolCall(c.fields), 300);
        ASSERT_EQ(messages.size(), 1) << c.fields.toStdString();
        EXPECT_EQ(messages[0].role, u"assistant");
        EXPECT_EQ(messages[0].text, QString());
        EXPECT_THAT(messages[0].tools, ElementsAre(c.label)) << c.fields.toStdString();
    }
    // An event that is not an object is ignored without failing the parse.
    EXPECT_THAT(
        KimiTranscriptParser::parse(u"{\"type\":\"context.append_loop_event\",\"event\":3}"_s, 300),
        IsEmpty());
}

} // namespace
} // namespace pelican
