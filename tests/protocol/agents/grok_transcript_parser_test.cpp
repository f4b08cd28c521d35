/*
 * Feeds newline-separated JSON-RPC updates to GrokTranscriptParser::parse and compares the
 * messages that come out. One helper wraps update fields in the session envelope, two more build
 * the fields of text chunks and tool calls on top of it, and the last joins the rows. Inputs are
 * spliced into JSON without escaping, so a caller has to pass text that is already valid inside a
 * JSON string. The second argument of parse caps the number of messages, counted from the end.
 */
#include "protocol/agents/grok_transcript_parser.h"

#include <gmock/gmock.h>

#include <initializer_list>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

QString update(const QString& fields)
{
    return uR"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{%1}}})"_s
        .arg(fields);
}

QString chunk(const char* kind, const char* text)
{
    return update(uR"("sessionUpdate":"%1","content":{"type":"text","text":"%2"})"_s.arg(
        QString::fromUtf8(kind), QString::fromUtf8(text)));
}

QString tool(const QString& fields)
{
    // The fields follow a comma here, so an empty argument would make the row invalid JSON.
    return update(u"\"sessionUpdate\":\"tool_call\","_s + fields);
}

QString grokLines(std::initializer_list<QString> rows) { return QStringList(rows).join(u'\n'); }

TEST(GrokTranscriptParserTest, ChunksOfATurnJoinIntoOneMessage)
{
    // The first tool call opens the agent message, and "Hel" and "lo" still join across the second
    // call. The empty chunk, image, thought, array update and broken row add nothing and do not
    // split that message. The first user chunk closes it.
    const QString raw = grokLines({
        tool(uR"("title":"Search","rawInput":{"query":"x"})"_s),
        chunk("agent_message_chunk", "Hel"),
        tool(uR"("title":"Read","rawInput":{"path":"a/b.txt"})"_s),
        chunk("agent_message_chunk", "lo"),
        chunk("agent_message_chunk", ""),
        update(
            uR"("sessionUpdate":"agent_message_chunk","content":{"type":"image","text":"no"})"_s),
        update(uR"("sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"no"})"_s),
        u"{\"params\":{\"update\":[]}}"_s,
        u"not json"_s,
        chunk("user_message_chunk", "Thanks, "),
        chunk("user_message_chunk", "bye"),
        tool(uR"("rawInput":{})"_s),
    });

    const auto messages = GrokTranscriptParser::parse(raw, 300);

    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0].role, u"assistant");
    EXPECT_EQ(messages[0].text, u"Hello");
    EXPECT_THAT(messages[0].tools, ElementsAre(u"Search x"_s, u"Read b.txt"_s));
    EXPECT_EQ(messages[1].role, u"user");
    EXPECT_EQ(messages[1].text, u"Thanks, bye");
    EXPECT_EQ(messages[2].text, QString()); // a tool call after the user starts a new agent message
    EXPECT_THAT(messages[2].tools, ElementsAre(u"tool"_s));
    EXPECT_THAT(GrokTranscriptParser::parse(raw, 1), ElementsAre(messages[2]));
}

TEST(GrokTranscriptParserTest, ToolArgumentsAreShortened)
{
    struct Case {
        QString rawInput;
        QString label;
    };
    // The title comes first, then a shortened argument: paths under target_file, file_path and
    // path give their last part, while a directory, command or description is cut to 20
    // characters. The description has 22 Han characters and loses its last two.
    const Case cases[] = {
        { uR"({"target_directory":"/home/user/projects/deep/dir"})"_s,
            u"List /home/user/projects/"_s },
        { uR"({"target_file":"src/ui/main_window.cpp"})"_s, u"List main_window.cpp"_s },
        { uR"({"file_path":"C:\\dir\\sub\\"})"_s, u"List"_s }, // only "/" is dropped from the end
        { uR"({"command":"  ls\n  -la   /tmp  "})"_s, u"List ls -la /tmp"_s },
        { uR"({"path":"dir/"})"_s, u"List dir"_s },
        { uR"({"description":"一二三四五六七八九十一二三四五六七八九十一二"})"_s,
            u"List 一二三四五六七八九十一二三四五六七八九十"_s },
        { uR"({"other":"x"})"_s, u"List"_s },
    };
    for (const Case& c : cases) {
        const auto messages = GrokTranscriptParser::parse(
            tool(uR"("title":"List","rawInput":)"_s + c.rawInput), 300);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_THAT(messages[0].tools, ElementsAre(c.label)) << c.rawInput.toStdString();
    }
}

} // namespace
} // namespace pelican
