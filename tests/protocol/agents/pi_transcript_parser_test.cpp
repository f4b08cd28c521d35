/*
 * Checks PiTranscriptParser::parse on a log whose entries form a tree through id and parentId. The
 * parser starts at the newest usable line, follows the parents back and returns that branch from
 * oldest to newest, so entries on other branches are left out. Entries that show nothing, such as
 * labels and tool results, still count as links of the chain. The tests cover the walk and its
 * stopping points first, then the text, tool labels and model of each message.
 */
#include "protocol/agents/pi_transcript_parser.h"

#include <gmock/gmock.h>

#include <initializer_list>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

QString piLines(std::initializer_list<QString> rows) { return QStringList(rows).join(u'\n'); }

QString userEntry(const char* id, const char* parent, const char* text)
{
    // The quotes belong to the value, because a missing parent has to appear as a bare null and
    // not as the text "null".
    const QString parentJson = parent ? u'"' + QString::fromUtf8(parent) + u'"' : u"null"_s;
    // Filling all three places in one call keeps a percent sign in the text from being taken as a
    // later placeholder.
    return QStringLiteral(
        R"({"type":"message","id":"%1","parentId":%2,"message":{"role":"user","content":"%3"}})")
        .arg(QString::fromUtf8(id), parentJson, QString::fromUtf8(text));
}

// Reduces the messages to their text, which is enough to compare the choice and order of a branch.
QStringList texts(const QList<TranscriptMessage>& messages)
{
    QStringList out;
    for (const auto& message : messages)
        out.append(message.text);
    return out;
}

TEST(PiTranscriptParserTest, ShowsTheBranchEndingAtTheNewestLine)
{
    // Both b and c are children of a. The label d is the last line and points to c, so the walk is
    // d, c, a and "first try" is left out. The broken row, the empty id, the numeric parent and
    // the numeric type are all skipped.
    const QString raw = piLines({
        uR"({"type":"session","id":"s0","version":3})"_s, userEntry("a", nullptr, "root"),
        userEntry("b", "a", "first try"), userEntry("c", "a", "second try"), u"{broken"_s,
        uR"({"type":"message","id":"","parentId":"c","message":{"role":"user","content":"no id"}})"_s,
        uR"({"type":"message","id":"x","parentId":7,"message":{"role":"user","content":"bad parent"}})"_s,
        uR"({"type":5,"id":"y","parentId":"c"})"_s,
        uR"({"type":"label","id":"d","parentId":"c","label":"bookmark"})"_s, // anchors the branch
    });
    EXPECT_THAT(
        texts(PiTranscriptParser::parse(raw, 300)), ElementsAre(u"root"_s, u"second try"_s));
    EXPECT_THAT(texts(PiTranscriptParser::parse(raw, 1)), ElementsAre(u"second try"_s));
    // A session line is no message, and the blank lines at the end are harmless.
    EXPECT_THAT(
        PiTranscriptParser::parse(u"{\"type\":\"session\",\"id\":\"s\"}\n\n"_s, 300), IsEmpty());
}

TEST(PiTranscriptParserTest, WalkStopsAtCyclesAndMissingParents)
{
    // The walk goes c, b, a and would then reach c again. It stops at an entry it has already
    // visited, so each one is shown once.
    const QString cycle
        = piLines({ userEntry("a", "c", "A"), userEntry("b", "a", "B"), userEntry("c", "b", "C") });
    EXPECT_THAT(texts(PiTranscriptParser::parse(cycle, 300)), ElementsAre(u"A"_s, u"B"_s, u"C"_s));

    // Entry b names a parent that is not in the log, so the branch begins at b, and a is not
    // pulled in although it comes earlier.
    const QString orphan = piLines(
        { userEntry("a", nullptr, "A"), userEntry("b", "gone", "B"), userEntry("c", "b", "C") });
    EXPECT_THAT(texts(PiTranscriptParser::parse(orphan, 300)), ElementsAre(u"B"_s, u"C"_s));

    // A later line with the same id replaces the earlier one in the tree.
    const QString replaced = piLines({ userEntry("a", nullptr, "old"), userEntry("a", nullptr, "new"),
        userEntry("b", "a", "B") });
    EXPECT_THAT(texts(PiTranscriptParser::parse(replaced, 300)), ElementsAre(u"new"_s, u"B"_s));
}

TEST(PiTranscriptParserTest, AssistantEntriesShowTextAndToolCalls)
{
    // The adjacent literals form one row, and the suffix on the last applies to the whole. Entry 1
    // has no parentId and is the root. Entries 3 and 4 show nothing, but 5 reaches 1 only through
    // them.
    const QString raw = piLines({
        uR"({"type":"message","id":"1","message":{"role":"assistant","model":"pi-m","content":[)"
        uR"({"type":"text","text":"Looking"},{"type":"text","text":""},{"type":"thinking","thinking":"hm"},)"
        uR"({"type":"toolCall","name":"read","arguments":{"path":"a/b/c.txt"}},)"
        uR"({"type":"toolCall","arguments":{"command":"01234567890123456789012345678901234567890123456789"}},)"
        uR"({"type":"toolCall","name":"ls","arguments":{"path":"/"}},)"
        uR"({"type":"toolCall","name":"find","arguments":{"path":"","description":"all files"}},)"
        uR"({"type":"toolCall","name":"x","arguments":"raw"}]}})"_s,
        uR"({"type":"message","id":"2","parentId":"1","message":{"role":"assistant","content":[{"type":"toolCall","name":"bash","arguments":{}}]}})"_s,
        uR"({"type":"message","id":"3","parentId":"2","message":{"role":"assistant","content":[{"type":"thinking","thinking":"x"}]}})"_s,
        uR"({"type":"message","id":"4","parentId":"3","message":{"role":"toolResult","content":"output"}})"_s,
        uR"({"type":"message","id":"5","parentId":"4","message":{"role":"user","content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]}})"_s,
        uR"({"type":"message","id":"6","parentId":"5","message":{"role":"assistant","content":"plain answer"}})"_s,
    });

    const auto messages = PiTranscriptParser::parse(raw, 300);

    ASSERT_EQ(messages.size(), 4);
    EXPECT_EQ(messages[0].text, u"Looking");
    // A path gives its last part, though "/" alone is kept. The unnamed call becomes "tool" with
    // its 50-character command cut to 40. An empty path falls through to the description, and
    // arguments that are no object leave just the name.
    EXPECT_THAT(messages[0].tools,
        ElementsAre(u"read c.txt"_s, u"tool 0123456789012345678901234567890123456789"_s, u"ls /"_s,
            u"find all files"_s, u"x"_s));
    EXPECT_EQ(messages[0].model, u"pi-m"_s);
    EXPECT_EQ(messages[1].text, QString()); // tool calls only
    EXPECT_THAT(messages[1].tools, ElementsAre(u"bash"_s));
    EXPECT_EQ(messages[2].role, u"user");
    // The image between the two text parts is skipped and leaves no empty line.
    EXPECT_EQ(messages[2].text, u"a\nb");
    EXPECT_EQ(messages[3].text, u"plain answer");
    // Without a model in the entry the field stays unset, and it is not carried over from entry 1.
    EXPECT_EQ(messages[3].model, std::nullopt);
}

} // namespace
} // namespace pelican
