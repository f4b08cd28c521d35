/*
 * Exercises the step that hands a transcript to the parser picked by its source string and returns
 * a ParsedTranscript. Some tests fill a TranscriptParseInput, directly or from a variant map, and
 * wait for the background parse; others call parseAgentTranscript with text, source and limit.
 * Along the way they fix which input wins when both bytes and text are present, how uuids follow
 * from byte offsets, what limit applies by default, and how damaged lines are borne.
 */
#include "protocol/agents/transcript_parse_entry.h"
#include "support/event_loop.h"

#include <gmock/gmock.h>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One line of each family; every parser understands only its own.
const QString kMixedLog = QStringList {
    uR"({"type":"user","uuid":"c1","message":{"role":"user","content":"claude text"}})"_s,
    uR"({"type":"queue-operation","operation":"enqueue","content":"queued prompt"})"_s,
    uR"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"codex text"}]}})"_s,
    uR"({"type":"message","id":"p1","message":{"role":"user","content":"pi text"}})"_s,
    uR"({"type":"context.append_message","message":{"role":"user","origin":{"kind":"user"},"content":"kimi text"}})"_s,
    uR"({"params":{"update":{"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"grok text"}}}})"_s,
}.join(u'\n');

// Takes the input by value and moves that copy into the background call, so callers can change and
// reuse their own input. test::await turns the pending result into a plain value before the checks
// run.
ParsedTranscript parseInBackground(TranscriptParseInput input)
{
    return test::await(parseAgentTranscriptInBackground(std::move(input)));
}

QStringList texts(const ParsedTranscript& parsed)
{
    QStringList out;
    for (const auto& message : parsed.messages)
        out.append(message.text);
    return out;
}

TEST(TranscriptParseEntryTest, ChoosesTheParserByFamily)
{
    struct Case {
        QString source;
        QString text;
        QStringList pending;
    };
    // Only the Claude parser reads the queue-operation line, so the other four expect nothing
    // pending. An empty source and the wrongly cased "Codex" both fall back to Claude and must
    // therefore report the queued prompt too.
    const Case cases[] = {
        { u"codex"_s, u"codex text"_s, {} }, { u"pi"_s, u"pi text"_s, {} },
        { u"kimi"_s, u"kimi text"_s, {} }, { u"grok"_s, u"grok text"_s, {} },
        { u"claude"_s, u"claude text"_s, { u"queued prompt"_s } },
        { QString(), u"claude text"_s, { u"queued prompt"_s } },
        { u"Codex"_s, u"claude text"_s, { u"queued prompt"_s } }, // exact match only
    };
    for (const Case& c : cases) {
        TranscriptParseInput input;
        input.source = c.source;
        input.content = kMixedLog;
        const ParsedTranscript parsed = parseInBackground(input);
        // The log holds a user line for each family, so a single text here shows that the chosen
        // parser skipped the lines of the other four.
        EXPECT_THAT(texts(parsed), ElementsAre(c.text)) << c.source.toStdString();
        EXPECT_EQ(parsed.pendingQueued, c.pending) << c.source.toStdString();
        // The whole result is compared: moving the work to the background may change nothing
        // against a direct call.
        EXPECT_EQ(parsed, parseAgentTranscript(kMixedLog, c.source, 300));
    }
}

TEST(TranscriptParseEntryTest, CutEmojiEscapesReadAsReplacementInEveryFamily)
{
    // "\ud83d" is the first half of an emoji cut in two; the line must stay readable, and in a
    // parent-linked family the messages before it must stay reachable.
    struct Case {
        QString source;
        QStringList rows; // three messages: "one", "cut \ud83d", "three"
    };
    const Case cases[] = {
        { u"claude"_s,
            { uR"({"type":"user","uuid":"c1","message":{"role":"user","content":"one"}})"_s,
                uR"({"type":"user","uuid":"c2","parentUuid":"c1","message":{"role":"user","content":"cut \ud83d"}})"_s,
                uR"({"type":"user","uuid":"c3","parentUuid":"c2","message":{"role":"user","content":"three"}})"_s } },
        { u"codex"_s,
            { uR"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"one"}]}})"_s,
                uR"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"cut \ud83d"}]}})"_s,
                uR"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"three"}]}})"_s } },
        { u"pi"_s,
            { uR"({"type":"message","id":"p1","parentId":null,"message":{"role":"user","content":"one"}})"_s,
                uR"({"type":"message","id":"p2","parentId":"p1","message":{"role":"user","content":"cut \ud83d"}})"_s,
                uR"({"type":"message","id":"p3","parentId":"p2","message":{"role":"user","content":"three"}})"_s } },
        { u"kimi"_s,
            { uR"({"type":"context.append_message","message":{"role":"user","origin":{"kind":"user"},"content":"one"}})"_s,
                uR"({"type":"context.append_message","message":{"role":"user","origin":{"kind":"user"},"content":"cut \ud83d"}})"_s,
                uR"({"type":"context.append_message","message":{"role":"user","origin":{"kind":"user"},"content":"three"}})"_s } },
        { u"grok"_s,
            { uR"({"params":{"update":{"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"one"}}}})"_s,
                uR"({"params":{"update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"cut \ud83d"}}}})"_s,
                uR"({"params":{"update":{"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"three"}}}})"_s } },
    };
    for (const Case& c : cases) {
        const auto parsed = parseAgentTranscript(c.rows.join(u'\n'), c.source, 300);
        // The lone surrogate becomes one U+FFFD in its place, and the text around it stays. Had
        // the middle line been dropped, the third claude or pi message would name a parent that is
        // not there.
        EXPECT_THAT(texts(parsed), ElementsAre(u"one"_s, u"cut \uFFFD"_s, u"three"_s))
            << c.source.toStdString();
    }
}

TEST(TranscriptParseEntryTest, CodexBytesKeepTheirFileOffsets)
{
    const QByteArray line
        = R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}})";

    TranscriptParseInput fromBytes;
    fromBytes.source = u"codex"_s;
    // The cut first line takes 24 bytes and its newline one more, so the whole line starts at 25
    // in the buffer and at 4096 + 25 = 4121 in the file. The uuid checked below is built from that
    // number.
    fromBytes.bytes = "tail of an earlier line}\n" + line;
    fromBytes.baseOffset = 4096;
    fromBytes.content = u"ignored while there are bytes"_s;
    const auto parsed = parseInBackground(fromBytes);
    ASSERT_EQ(parsed.messages.size(), 1);
    EXPECT_EQ(parsed.messages[0].uuid, u"codex-byte-4121"_s);

    TranscriptParseInput fromText;
    fromText.source = u"codex"_s;
    // With text and no base offset, counting starts at zero: the leading newline is one byte,
    // which gives codex-byte-1.
    fromText.content = u"\n"_s + QString::fromUtf8(line);
    const auto textParsed = parseInBackground(fromText);
    ASSERT_EQ(textParsed.messages.size(), 1);
    EXPECT_EQ(textParsed.messages[0].uuid, u"codex-byte-1"_s);
}

TEST(TranscriptParseEntryTest, LimitDefaultsTo300)
{
    QStringList rows;
    for (int i = 0; i < 310; ++i)
        rows.append(uR"({"type":"assistant","message":{"content":"m%1"}})"_s.arg(i));
    // The empty source selects the Claude parser, and the unset limit is what is being tested:
    // keeping 300 of 310 rows drops m0 to m9.
    TranscriptParseInput input;
    input.content = rows.join(u'\n');
    const auto parsed = parseInBackground(input);
    ASSERT_EQ(parsed.messages.size(), 300);
    EXPECT_EQ(parsed.messages.first().text, u"m10");

    // The call above got a copy, so input can be parsed again with a new limit; the newest two of
    // the 310 rows are m308 and m309.
    input.limit = 2;
    EXPECT_THAT(texts(parseInBackground(input)), ElementsAre(u"m308"_s, u"m309"_s));
}

TEST(TranscriptParseEntryTest, ReadsTheMapForm)
{
    const QByteArray line
        = R"({"type":"event_msg","payload":{"type":"task_complete","last_agent_message":"done"}})";
    QVariantList byteValues;
    // char may be signed, so without the cast a byte above 127 would turn negative and fall
    // outside the range 0 to 255 of a byte value.
    for (char c : line)
        byteValues.append(int(static_cast<unsigned char>(c)));

    const auto input = TranscriptParseInput::fromVariantMap({ { u"source"_s, u"codex"_s },
        { u"bytes"_s, byteValues }, { u"baseOffset"_s, 77 }, { u"limit"_s, 5 } });
    EXPECT_EQ(input.bytes, line);
    EXPECT_EQ(input.limit, 5);
    const auto parsed = parseInBackground(input);
    ASSERT_EQ(parsed.messages.size(), 1);
    EXPECT_EQ(parsed.messages[0].uuid, u"codex-byte-77"_s);

    // A byte list with anything but byte values counts as absent: the text is parsed instead.
    QVariantList broken = byteValues;
    // One bad element at the end spoils the entire list: the good values before it are not used as
    // a shorter buffer. The other list ends in 256, the first number too large for a byte.
    broken.append(u"x"_s);
    QVariantList outOfRange = byteValues;
    outOfRange.append(256);
    for (const QVariantList& bad : { broken, outOfRange }) {
        const auto fallback = TranscriptParseInput::fromVariantMap({ { u"source"_s, u"codex"_s },
            { u"bytes"_s, bad }, { u"content"_s, QString::fromUtf8(line) } });
        EXPECT_EQ(fallback.bytes, std::nullopt);
        EXPECT_EQ(fallback.limit, std::nullopt);
        EXPECT_THAT(texts(parseInBackground(fallback)), ElementsAre(u"done"_s));
    }
    EXPECT_THAT(parseInBackground(TranscriptParseInput::fromVariantMap({})).messages, IsEmpty());
}

TEST(TranscriptParseEntryTest, EveryFamilySurvivesCutAndMistypedLines)
{
    // Every key with a value of the wrong kind, for every family.
    const QString mistyped = QStringList {
        uR"({"type":"user","message":{"role":5,"content":{"a":1}},"uuid":3,"isMeta":"yes"})"_s,
        uR"({"type":"user","isMeta":true,"sourceToolUseID":7,"message":{"content":[null,1,{"type":5}]}})"_s,
        uR"({"type":"assistant","message":{"content":[{"type":"tool_use","name":9,"input":[1]},{"type":"tool_use","name":"AskUserQuestion","input":{"questions":[{"question":1,"options":"x"}]}},{"type":"image","source":"s"},{"type":"tool_result","content":{"x":1}}]}})"_s,
        uR"({"type":"attachment","attachment":[1]})"_s,
        uR"({"type":"queue-operation","operation":1,"content":[]})"_s,
        uR"({"type":"response_item","payload":{"type":"message","role":"user","content":"text"}})"_s,
        uR"({"type":"response_item","payload":{"type":"function_call","name":{},"arguments":{"a":1},"call_id":5}})"_s,
        uR"({"type":"event_msg","payload":{"type":"task_complete","last_agent_message":{}}})"_s,
        uR"({"type":"message","id":"p","parentId":"p","message":{"role":"assistant","content":[{"type":"toolCall","name":1,"arguments":[]}]}})"_s,
        uR"({"type":"context.append_loop_event","event":{"type":"tool.call","name":1,"display":"d","args":[]}})"_s,
        uR"({"type":"context.append_message","message":{"role":"user","origin":"user","content":1}})"_s,
        uR"({"params":{"update":{"sessionUpdate":"tool_call","title":5,"rawInput":"x"}}})"_s,
        uR"({"params":{"update":{"sessionUpdate":"agent_message_chunk","content":"x"}}})"_s,
    }.join(u'\n');
    const QString log = kMixedLog + u'\n' + mistyped;
    for (const QString& source : { u"claude"_s, u"codex"_s, u"pi"_s, u"kimi"_s, u"grok"_s }) {
        // The step of 7 characters lets the cuts fall at many places inside keys, values and
        // brackets. mid drops the front and left drops the end, so each parser meets lines without
        // a beginning as well as lines without an end; at cut 0 one call gets the whole log and
        // the other an empty one.
        for (qsizetype cut = 0; cut <= log.size(); cut += 7) {
            EXPECT_NO_THROW(parseAgentTranscript(log.mid(cut), source, 300))
                << source.toStdString() << cut;
            EXPECT_NO_THROW(parseAgentTranscript(log.left(cut), source, 300))
                << source.toStdString() << cut;
        }
    }
    const auto pi
        = parseAgentTranscript(mistyped, u"pi"_s, 300); // a self-parented entry still shows once
    // Just one of the mistyped lines has the type "message" that this parser reads. Its parent is
    // itself, so following parents must stop there; its tool name is a number, for which the label
    // falls back to "tool".
    ASSERT_EQ(pi.messages.size(), 1);
    EXPECT_EQ(pi.messages[0].tools, QStringList { u"tool"_s });
}

} // namespace
} // namespace pelican
