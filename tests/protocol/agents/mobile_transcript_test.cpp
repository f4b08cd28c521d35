/*
 * Checks how compactMobileTranscript turns a list of messages into rows, each a variant of either
 * a whole message or a folded run of tool calls. Consecutive messages that hold only tool calls
 * share one run. A message with text, images or questions gets its own row first, and its tool
 * calls then start a new run behind it. Each run remembers the uuid and index of the message it
 * began with, which ties the row back to the transcript.
 */
#include "protocol/agents/mobile_transcript.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

// The inputs may be shorter than the tools, which is how the tests build calls without an input.
// startsGroup marks a message that must not join the run before it.
TranscriptMessage compactToolMessage(QStringList tools, QStringList inputs, QString uuid, bool startsGroup = false)
{
    TranscriptMessage m;
    m.role = QStringLiteral("assistant");
    m.tools = std::move(tools);
    m.toolInputs = std::move(inputs);
    m.uuid = std::move(uuid);
    m.startsToolGroup = startsGroup;
    return m;
}

TranscriptMessage compactTextMessage(QString text)
{
    TranscriptMessage m;
    m.role = QStringLiteral("assistant");
    m.text = std::move(text);
    return m;
}

// std::get throws std::bad_variant_access if the row is a message, so a wrong row kind fails the
// test. The reference points into the list and is valid only as long as the list is.
const MobileToolActivity& compactActivityAt(const QList<MobileTranscriptItem>& items, qsizetype i)
{
    return std::get<MobileToolActivity>(items.at(i));
}

TEST(MobileTranscriptTest, ConsecutiveToolCallsFoldIntoOneRow)
{
    const QList<TranscriptMessage> transcript = {
        compactToolMessage({ QStringLiteral("Read a.cpp") }, { QStringLiteral("a.cpp") }, QStringLiteral("u0")),
        compactToolMessage({ QStringLiteral("Grep x"), QStringLiteral("Bash ls") }, { QStringLiteral("x") },
            QStringLiteral("u1")),
        compactToolMessage({ QStringLiteral("Edit b.cpp") }, {}, QStringLiteral("u2")),
    };
    const auto items = compactMobileTranscript(transcript);
    ASSERT_EQ(items.size(), 1);
    const auto& run = compactActivityAt(items, 0);
    // Names are appended in transcript order, so the two calls of the second message stand between
    // those of the first and third.
    EXPECT_EQ(run.toolNames,
        QStringList({ QStringLiteral("Read a.cpp"), QStringLiteral("Grep x"), QStringLiteral("Bash ls"),
            QStringLiteral("Edit b.cpp") }));
    // A call without an input gets the empty text at its place.
    EXPECT_EQ(run.toolInputs, QStringList({ QStringLiteral("a.cpp"), QStringLiteral("x"), QString(), QString() }));
    // The uuid and index stay those of the first message, however many later ones are folded in.
    EXPECT_EQ(run.uuid, QStringLiteral("u0"));
    EXPECT_EQ(run.firstIndex, 0);
}

TEST(MobileTranscriptTest, ContentAndNewRunsSplitTheToolRows)
{
    TranscriptMessage withImage = compactToolMessage({ QStringLiteral("Screenshot") }, {}, QStringLiteral("img"));
    // The escape ends at P, which is not a hexadecimal digit, so the first byte is 0x89.
    withImage.images.append(QByteArrayLiteral("\x89PNG"));
    TranscriptMessage withQuestion;
    withQuestion.questions.append(TranscriptQuestion { QStringLiteral("h"), QStringLiteral("q?"), {}, {} });
    TranscriptMessage textAndTool = compactTextMessage(QStringLiteral("正在查看"));
    textAndTool.tools = { QStringLiteral("Read c.cpp") };
    textAndTool.uuid = QStringLiteral("t4");

    // Ten messages also give ten rows, but not one for one. Messages 4 and 7 yield two rows each,
    // message 5 joins the run begun by 4, and the empty message 9 yields none.
    const QList<TranscriptMessage> transcript = {
        compactTextMessage(QStringLiteral("开始")), // 0
        compactToolMessage({ QStringLiteral("A") }, {}, QStringLiteral("t1")), // 1
        compactTextMessage(QStringLiteral("中间")), // 2
        compactToolMessage({ QStringLiteral("B") }, {}, QStringLiteral("t3")), // 3
        textAndTool, // 4: its own row, then its call starts a run
        compactToolMessage({ QStringLiteral("C") }, {}, QStringLiteral("t5")), // 5 merges with 4
        compactToolMessage({ QStringLiteral("D") }, {}, QStringLiteral("t6"), true), // 6 starts a new run
        withImage, // 7
        withQuestion, // 8
        TranscriptMessage {}, // 9: nothing at all
    };
    const auto items = compactMobileTranscript(transcript);
    ASSERT_EQ(items.size(), 10);
    EXPECT_EQ(std::get<MobileTranscriptMessage>(items[0]).message.text, QStringLiteral("开始"));
    EXPECT_EQ(compactActivityAt(items, 1).toolNames, QStringList({ QStringLiteral("A") }));
    EXPECT_EQ(compactActivityAt(items, 1).firstIndex, 1);
    EXPECT_EQ(std::get<MobileTranscriptMessage>(items[2]).message.text, QStringLiteral("中间"));
    EXPECT_EQ(compactActivityAt(items, 3).toolNames, QStringList({ QStringLiteral("B") }));
    // The message row keeps its tools as well, so the call is found both here and in the run that
    // follows.
    EXPECT_EQ(std::get<MobileTranscriptMessage>(items[4]).message, textAndTool);
    EXPECT_EQ(compactActivityAt(items, 5).toolNames, QStringList({ QStringLiteral("Read c.cpp"), QStringLiteral("C") }));
    EXPECT_EQ(compactActivityAt(items, 5).uuid, QStringLiteral("t4"));
    EXPECT_EQ(compactActivityAt(items, 5).firstIndex, 4);
    EXPECT_EQ(compactActivityAt(items, 6).toolNames, QStringList({ QStringLiteral("D") }));
    // Messages 5 and 6 are neighbours with tools only, so without the group flag "D" would have
    // joined the run at row 5.
    EXPECT_EQ(compactActivityAt(items, 6).firstIndex, 6);
    EXPECT_TRUE(std::holds_alternative<MobileTranscriptMessage>(items[7]));
    // The image takes row 7 and its call row 8, and both stem from message 7.
    EXPECT_EQ(compactActivityAt(items, 8).toolNames, QStringList({ QStringLiteral("Screenshot") }));
    EXPECT_EQ(compactActivityAt(items, 8).firstIndex, 7);
    EXPECT_TRUE(std::holds_alternative<MobileTranscriptMessage>(items[9]));
}

TEST(MobileTranscriptTest, EmptyTranscriptGivesNoRows)
{
    EXPECT_TRUE(compactMobileTranscript({}).isEmpty());
    // A message without any content gives no row even when it is the whole transcript.
    EXPECT_TRUE(compactMobileTranscript({ TranscriptMessage {} }).isEmpty());
}

} // namespace
} // namespace pelican
