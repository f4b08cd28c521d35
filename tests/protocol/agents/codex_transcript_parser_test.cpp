/*
 * Feeds hand-written JSON Lines logs to the transcript parser and compares the messages that come
 * out, then checks the short labels made for tool calls. Small builders join rows into a byte log,
 * since message ids depend on byte positions. Parser tests cover ids, the folding of tool calls,
 * repeated final answers, filtered user rows and heartbeat replies; label tests go from a tool
 * name and its arguments to a summary, and from there to the displayed text. Two tests near the
 * end repeat the harder matching on inputs of about a million characters.
 */
#include "core/json_object.h"
#include "protocol/agents/codex_transcript_parser.h"

#include "core/json_read.h"

#include <gmock/gmock.h>

#include <initializer_list>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Ends each row with a line feed. Passing false removes the last one, which gives a log whose
// final line is not terminated.
QByteArray lines(std::initializer_list<const char*> rows, bool finalNewline = true)
{
    QByteArray out;
    for (const char* row : rows)
        out.append(row).append('\n');
    if (!finalNewline)
        out.chop(1);
    return out;
}

// The text must be a complete JSON string literal with its own quotes, because it is pasted into
// the row unescaped. That lets a case contain JSON escapes such as \n without breaking the row
// into two lines.
QByteArray userLine(const char* text)
{
    return QByteArrayLiteral(
               R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":)")
        + text + "}]}}";
}

// The log starts at offset 0, so a byte id equals the position of its line in the given bytes.
QList<TranscriptMessage> parse(const QByteArray& bytes)
{
    return CodexTranscriptParser::parseBytes(bytes, 0, 300);
}

const char* kUserHello
    = R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"hello"}]}})";
const char* kAssistantHi
    = R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Hi there"}]}})";
// The arguments are JSON inside a JSON string. The two spaces after ls are deliberate input: the
// label reduces them to one, while the stored tool input keeps both.
const char* kCall1
    = R"({"type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"cmd\":\"ls  -la\"}","call_id":"c1"}})";
const char* kOutput
    = R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"x"}})";
// With an empty call id, the message started by this row has to take its id from the byte
// position.
const char* kCall2
    = R"({"type":"response_item","payload":{"type":"custom_tool_call","name":"apply_patch","input":"*** Begin Patch\n*** Update File: src/a.cpp\n*** End Patch","call_id":""}})";

TEST(CodexTranscriptParserTest, IdsCarryByteOffsetsStableAcrossWindows)
{
    const QByteArray log = lines({ kUserHello, kAssistantHi, kCall1 }, false);
    const auto full = CodexTranscriptParser::parseBytes(log, 1000, 300);
    ASSERT_EQ(full.size(), 3);
    EXPECT_EQ(full[0].uuid, u"codex-byte-1000"_s);
    // One past the first line feed is where the second row starts. The id adds the log's own
    // offset of 1000 to that position.
    const qsizetype second = log.indexOf('\n') + 1;
    EXPECT_EQ(full[1].uuid, QStringLiteral("codex-byte-%1").arg(1000 + second));
    EXPECT_EQ(full[1].text, u"Hi there");
    EXPECT_EQ(full[2].uuid, u"codex-call-c1"_s); // the final line has no line feed
    EXPECT_THAT(full[2].tools, ElementsAre(u"shell ls -la"_s));
    EXPECT_TRUE(full[2].startsToolGroup);

    // A window that starts inside the first line: that line is skipped, the others keep their ids.
    const qsizetype cut = 17;
    // Byte 17 lies inside the word response_item, so the first line is no longer valid JSON.
    // Adding the cut to the offset makes up for the removed bytes; comparing whole messages shows
    // that nothing else depends on the window either.
    const auto window = CodexTranscriptParser::parseBytes(log.mid(cut), 1000 + cut, 300);
    ASSERT_EQ(window.size(), 2);
    EXPECT_EQ(window[0], full[1]);
    EXPECT_EQ(window[1], full[2]);
}

TEST(CodexTranscriptParserTest, ToolCallsFoldIntoRuns)
{
    // Outputs neither add an entry nor end a run, so the first three calls become one message. The
    // user row ends that run, the token count leaves the second one open for another call, and the
    // abort ends it, leaving the last call alone: four messages in all.
    const auto messages = parse(lines({ kCall1, kOutput, kCall2, kOutput, kCall1, kUserHello,
        kCall2, R"({"type":"event_msg","payload":{"type":"token_count"}})", kCall2,
        R"({"type":"event_msg","payload":{"type":"turn_aborted"}})", kCall2 }));

    ASSERT_EQ(messages.size(), 4);
    // The first and third calls share the id c1 and are both kept, since entries are not merged by
    // id. The patch label shows just a.cpp, without its directory.
    EXPECT_THAT(messages[0].tools,
        ElementsAre(u"shell ls -la"_s, u"apply_patch a.cpp"_s, u"shell ls -la"_s));
    // The inputs stand in the same order as the labels but are unshortened, so an entry can be
    // matched to its label by index.
    EXPECT_THAT(messages[0].toolInputs,
        ElementsAre(u"{\"cmd\":\"ls  -la\"}"_s,
            u"*** Begin Patch\n*** Update File: src/a.cpp\n*** End Patch"_s,
            u"{\"cmd\":\"ls  -la\"}"_s));
    EXPECT_EQ(messages[1].text, u"hello");
    // An empty call id falls back to the line's byte id; other event types do not end the run.
    EXPECT_TRUE(messages[2].uuid->startsWith(u"codex-byte-"));
    EXPECT_EQ(messages[2].tools.size(), 2);
    EXPECT_TRUE(messages[3].startsToolGroup);
    EXPECT_EQ(messages[3].role, u"assistant");
}

TEST(CodexTranscriptParserTest, TaskCompleteAddsOnlyANewFinalAnswer)
{
    const char* started = R"({"type":"event_msg","payload":{"type":"task_started"}})";
    const char* completeHi
        = R"({"type":"event_msg","payload":{"type":"task_complete","last_agent_message":" Hi there\n"}})";
    const char* completeOther
        = R"({"type":"event_msg","payload":{"type":"task_complete","last_agent_message":"Summary"}})";

    // The first completion equals the assistant's text once trimmed and adds nothing. After the
    // start event the same text is added once, and its repeat is dropped. A different text is
    // added as well, and the null at the end is ignored, which leaves three messages.
    const auto messages = parse(lines({ kAssistantHi, completeHi, started, completeHi, completeHi,
        completeOther,
        R"({"type":"event_msg","payload":{"type":"task_complete","last_agent_message":null}})" }));

    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0].text, u"Hi there");
    EXPECT_EQ(messages[1].text, u"Hi there"); // after task_started the same text is new again
    EXPECT_TRUE(messages[1].uuid->startsWith(u"codex-byte-"));
    EXPECT_EQ(messages[2].text, u"Summary");
}

TEST(CodexTranscriptParserTest, UserRowsAreFilteredAndSanitised)
{
    struct Case {
        const char* text; // JSON text literal
        std::optional<QString> shown; // none: no message
    };
    // Rows that open with a known wrapper are dropped, leading whitespace or not. A list of
    // mentioned files keeps just what follows the request heading, trimmed. Image markers at the
    // start go only together with an image block, which is why the row with a marker and plain
    // text stays whole.
    const Case cases[] = {
        { R"("  <environment_context>cwd</environment_context>")", std::nullopt },
        { R"("# AGENTS.md instructions")", std::nullopt },
        { R"("<heartbeat><automation_id>a</automation_id></heartbeat>")", std::nullopt },
        { R"("<permissions mode=\"x\">")", std::nullopt },
        { R"("# Files mentioned by the user:\n## a.txt: /a.txt")", std::nullopt },
        { R"("\n  # Files mentioned by the user:\n## a.txt\n ## My request for Codex: \nfix it\nplease ")",
            u"fix it\nplease"_s },
        { R"("[Image #1] [Image #2]\t\n <image name=[Image #1] path=\"/t/a.png\">\nbytes\n</image>\nlook")",
            u"look"_s },
        { R"("[Image #1]\n<image name=[Image #1] path=\"/t/a.png\">\n</image>")", u""_s },
        { R"("[Image #1] see this")",
            u"[Image #1] see this"_s }, // markers stay without a dropped block
        { R"("<image name=[Image #1] path=\"/a</image>.png\">\n[Image #1] x")",
            u"x"_s }, // opener closes itself
        { R"("<image name=[Image #1] path=\"/a.png\">\nnever closed")", u""_s },
    };
    for (const Case& c : cases) {
        const auto messages = parse(userLine(c.text));
        // Two expectations end in the same check: a row that is filtered out, and one whose text
        // is empty after cleaning. Neither carries an image, so neither gives a message.
        if (!c.shown || c.shown->isEmpty()) {
            EXPECT_THAT(messages, IsEmpty()) << c.text;
            continue;
        }
        ASSERT_EQ(messages.size(), 1) << c.text;
        EXPECT_EQ(messages[0].text, *c.shown) << c.text;
    }

    // A mentioned-files row without a request still shows its images.
    const auto withImage = parse(QByteArrayLiteral(
        R"({"type":"response_item","payload":{"type":"message","role":"user","content":[)"
        R"({"type":"input_text","text":"# Files mentioned by the user:"},)"
        R"({"type":"input_image","image_url":"data:image/png;base64,AAEC"},)"
        R"({"type":"input_image","image_url":"data:image/png;base64,%%%"},)"
        R"({"type":"input_image","image_url":"https://x/a.png"}]}})"));
    ASSERT_EQ(withImage.size(), 1);
    EXPECT_EQ(withImage[0].text, QString());
    // AAEC decodes to the bytes 0, 1 and 2. The length is given because the first byte is NUL,
    // where a C string would end. The image with broken base64 and the one behind a web address
    // are left out without spoiling the row.
    EXPECT_EQ(withImage[0].images, QList<QByteArray> { QByteArray("\x00\x01\x02", 3) });
}

TEST(CodexTranscriptParserTest, HeartbeatRepliesShowOnlyWhatNotifies)
{
    struct Case {
        const char* text;
        const char* visible;
    };
    // A reply is taken as a heartbeat only if the whole text fits the form, apart from whitespace
    // around and between the parts. One without an automation id, or with a tail after the end, is
    // shown as it stands. A fitting reply gives its trimmed message, or an empty text when the
    // decision is not to notify.
    const Case cases[] = {
        { "<heartbeat><automation_id>a1</automation_id><decision>DONT_NOTIFY</"
          "decision><message>quiet</message></heartbeat>",
            "" },
        { " <heartbeat>\n "
          "<automation_id>a1</automation_id>\n<decision>NOTIFY</decision>\n<message>\n "
          "Build\nfailed \n</message>\n</heartbeat>\n",
            "Build\nfailed" },
        { "<heartbeat><decision>NOTIFY</decision><message>m</message></heartbeat>",
            "<heartbeat><decision>NOTIFY</decision><message>m</message></heartbeat>" },
        { "<heartbeat><automation_id>a</automation_id><decision>NOTIFY</decision><message>m</"
          "message></heartbeat> tail",
            "<heartbeat><automation_id>a</automation_id><decision>NOTIFY</decision><message>m</"
            "message></heartbeat> tail" },
        { "plain", "plain" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CodexTranscriptParser::visibleAssistantText(QString::fromUtf8(c.text)),
            QString::fromUtf8(c.visible))
            << c.text;
    }

    // The first reply is quiet and gives no message. The completion repeats the second one in its
    // raw form and is still recognised as a duplicate, so the comparison has to use the visible
    // text. The developer row is not shown.
    const auto messages = parse(lines({
        R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"<heartbeat><automation_id>a</automation_id><decision>DONT_NOTIFY</decision><message>x</message></heartbeat>"}]}})",
        R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"<heartbeat><automation_id>a</automation_id><decision>NOTIFY</decision><message>Tests pass</message></heartbeat>"}]}})",
        R"({"type":"event_msg","payload":{"type":"task_complete","last_agent_message":"<heartbeat><automation_id>a</automation_id><decision>NOTIFY</decision><message>Tests pass</message></heartbeat>"}})",
        R"({"type":"response_item","payload":{"type":"message","role":"developer","content":[{"type":"input_text","text":"rules"}]}})",
    }));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, u"Tests pass");
}

TEST(CodexTranscriptParserTest, BrokenLinesAreSkippedAndBadUtf8IsReplaced)
{
    QByteArray bad
        = R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"caf)";
    // 0xC3 opens a two-byte sequence, but the bracket can't continue it. The lone byte becomes one
    // U+FFFD and the bracket survives.
    bad += "\xC3(";
    bad += R"("}]}})";
    // Each bad row fails differently: no JSON, a payload that is a string, an array at the top, no
    // payload, and an empty line. None of them keeps the valid row from being read.
    const auto messages = parse(lines({ "not json", R"({"type":"response_item","payload":"x"})",
        "[]", R"({"type":"response_item"})", bad.constData(), "" }));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, u"caf\uFFFD(");
}

TEST(CodexToolPresentationTest, SummarisesToolCalls)
{
    struct Case {
        const char* name;
        const char* arguments;
        const char* label;
    };
    // A command that is an array leaves the raw arguments as the label, and an empty one gives way
    // to the path. For exec, the script is searched for tool calls: a single call with a quoted
    // command shows that command, an unquoted one or several calls to the same tool show a count,
    // and different tools are listed by name. Patches list their file names without directories.
    const Case cases[] = {
        { "functions.shell", R"({"command":["bash","-lc","ls"]})",
            R"(shell {"command":["bash","-lc","ls"]})" },
        { "shell", R"({"command":"", "workdir":"/w","path":"src/x.cpp"})", "shell src/x.cpp" },
        { "read", "", "read" },
        { "read", "  some\n\traw   text ", "read some raw text" },
        { "exec", "print(1)", "exec" },
        { "exec", R"(await tools.exec_command({cmd: "git status"}))", "exec_command git status" },
        { "exec", R"(tools.exec_command({"cmd": "a"}); tools.exec_command({"cmd": "b"}))",
            "exec_command · 2 项调用" },
        { "exec", R"(tools.exec_command({cmd: x}))", "exec_command · 1 项调用" },
        { "exec",
            R"(tools.apply_patch("*** Begin Patch\n*** Add File: a/new.txt\n*** Delete File: old.txt\n*** End Patch"))",
            "apply_patch new.txt、old.txt" },
        { "exec", R"(tools.exec_command({cmd:"ls"}); tools.apply_patch("p"))",
            "exec_command · apply_patch" },
        { "apply_patch",
            "*** Begin Patch\n*** Update File: src/one.cpp\n*** Update File: lib/two.h\n*** End "
            "Patch",
            "apply_patch one.cpp、two.h" },
        { "apply_patch", "no files", "apply_patch" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CodexToolPresentation::summary(
                      QString::fromUtf8(c.name), QString::fromUtf8(c.arguments)),
            QString::fromUtf8(c.label))
            << c.name << ' ' << c.arguments;
    }

    const QString longArgument = QString(200, u'界');
    // (the 1 MiB cases are in MegabyteArgumentsGetTheirLabels)
    const QString cut = CodexToolPresentation::summary(u"t"_s, longArgument);
    // The label would be 202 code points long, over the limit of 160, so it is cut to 80: the two
    // of "t " and 78 of the argument, followed by the ellipsis.
    EXPECT_EQ(cut, u"t "_s + QString(78, u'界') + u'…');
    const QString exact = QString(158, u'x');
    EXPECT_EQ(CodexToolPresentation::summary(u"t"_s, exact),
        u"t "_s + exact); // 160 code points stay whole
}

TEST(CodexToolPresentationTest, DisplayLabelsNameCommandsAndEdits)
{
    // The tool name is replaced only as a whole word and what follows it is kept, so apply_patches
    // stays unchanged.
    const std::pair<const char*, const char*> cases[] = {
        { "exec_command", "命令" },
        { "exec_command · 2 项调用", "命令 · 2 项调用" },
        { "exec_command git status", "命令 git status" },
        { "apply_patch", "文件编辑" },
        { "apply_patch a.cpp", "文件编辑 a.cpp" },
        { "apply_patches", "apply_patches" },
        { "shell ls", "shell ls" },
    };
    for (const auto& [label, shown] : cases)
        EXPECT_EQ(
            CodexToolPresentation::displayLabel(QString::fromUtf8(label)), QString::fromUtf8(shown))
            << label;
}

} // namespace
} // namespace pelican

namespace pelican {
namespace {

// Long runs of escapes, open strings and repeated prefixes are costly for a matcher that
// backtracks or recurses per character. Keep the scanning linear when changing it.
TEST(CodexToolPresentationTest, MegabyteArgumentsGetTheirLabels)
{
    const qsizetype mib = 1 << 20;
    const QString big(mib, u'a');
    // Three characters per repeat, of which two remain once the escape is resolved. This is why
    // the expected label repeats x and a quote.
    const QString escaped = u"x\\\""_s.repeated(mib / 3); // x\" …
    struct Case {
        QString name;
        QString arguments;
        QString label;
    };
    // A label longer than 160 code points keeps its first 80 and "…".
    const auto cut = [](const QString& label) { return label.left(80) + u'…'; };
    // After the opening quote every further quote is escaped, so the string has no end. A command
    // in this form can't be read, and the label falls back to the call count.
    const QString unclosed = u"\""_s + u"\\\""_s.repeated(mib / 2); // "\"\"… without an end
    // In the patch rows the file name may sit in a later string argument, or on a line after a
    // string that is still open, and is found in both. The long path ends in .cpp, which the
    // expected label can omit: the tool name and space take 12 of the 80 characters, so the cut
    // comes long before the ending.
    const Case cases[] = {
        { u"exec"_s, u"tools.exec_command({cmd: \""_s + big + u"\"})"_s,
            cut(u"exec_command "_s + big) },
        { u"exec"_s, u"tools.exec_command({\"cmd\": \""_s + escaped + u"\"})"_s,
            cut(u"exec_command "_s + u"x\""_s.repeated(mib / 3)) },
        { u"exec"_s, u"tools.exec_command({cmd: "_s + unclosed + u"})"_s,
            u"exec_command · 1 项调用"_s },
        { u"exec"_s,
            u"tools.apply_patch(\"*** Begin Patch\\n*** Update File: src/"_s + big
                + u".cpp\\n*** End Patch\")"_s,
            cut(u"apply_patch "_s + big) },
        { u"exec"_s,
            u"tools.apply_patch(\""_s + escaped
                + u"\", \"*** Begin Patch\\n*** Add File: n.txt\")"_s,
            u"apply_patch n.txt"_s },
        { u"exec"_s, u"tools.apply_patch("_s + unclosed + u"\n*** Add File: z.txt"_s,
            u"apply_patch z.txt"_s },
        { u"apply_patch"_s, u"*** Update File: "_s + big + u"\n*** Add File: b.h"_s,
            cut(u"apply_patch "_s + big) },
        { u"exec"_s, u"tools."_s.repeated(mib / 6) + u"exec_command({cmd: \"ls\"})"_s,
            u"exec_command ls"_s },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodexToolPresentation::summary(c.name, c.arguments), c.label) << c.label.left(40).toStdString();
}

TEST(CodexTranscriptParserTest, MegabyteHeartbeatsAndMarkers)
{
    const QString big(1 << 20, u'm');
    const QString beat = u"<heartbeat><automation_id>a</automation_id><decision>NOTIFY</decision>"
                         u"<message> "_s
        + big + u" </message></heartbeat>\n"_s;
    EXPECT_EQ(CodexTranscriptParser::visibleAssistantText(beat), big);
    // The message contains 65536 closing tags of its own. It has to run to the last one, just
    // before the heartbeat's end, so stopping at the first would give an empty text.
    const QString inner = u"<heartbeat><automation_id>a</automation_id><decision>NOTIFY</decision>"
                          u"<message>"_s
        + u"</message>"_s.repeated(1 << 16) + u"x</message>\t</heartbeat>"_s;
    EXPECT_EQ(CodexTranscriptParser::visibleAssistantText(inner), u"</message>"_s.repeated(1 << 16) + u'x');
    const QString quiet = u"<heartbeat><automation_id>"_s + big
        + u"</automation_id><decision>DONT_NOTIFY</decision><message>m</message></heartbeat>"_s;
    EXPECT_EQ(CodexTranscriptParser::visibleAssistantText(quiet), QString());

    // A marker with its space is 11 characters, which makes this about a million characters of
    // markers. They can go because an image block follows them.
    const QString markers = u"[Image #1] "_s.repeated((1 << 20) / 11);
    // The dump supplies the quotes and escapes that userLine expects. Raw line feeds would
    // otherwise split the row, as the log is read line by line.
    const Json text = json::fromQString(
        markers + u"\n<image name=[Image #1] path=\"/a.png\">\n</image>\nlook"_s);
    const auto messages = parse(userLine(text.dump().c_str()));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, u"look");
}

} // namespace
} // namespace pelican
