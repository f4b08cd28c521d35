#include "protocol/agents/transcript_parse_state.h"

#include "protocol/agents/transcript_parse_entry.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;

// Lines whose meaning depends on one another: a question and its answer, a Skill call and its
// body, queue operations, user text with tag blocks.
const QStringList kLog {
    uR"({"type":"user","uuid":"u1","message":{"role":"user","content":"<command-name>compact</command-name><local-command-stdout>x</local-command-stdout>"}})"_s,
    uR"({"type":"assistant","uuid":"a1","message":{"content":[{"type":"tool_use","id":"q1","name":"AskUserQuestion","input":{"questions":[{"question":"Size?"}]}}]}})"_s,
    uR"({"type":"queue-operation","operation":"enqueue","content":"later"})"_s,
    uR"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"have been answered: \"Size?\"=\"M\"."}]}})"_s,
    uR"({"type":"assistant","uuid":"a2","message":{"content":[{"type":"tool_use","id":"s1","name":"Skill","input":{"skill":"pdf"}}]}})"_s,
    uR"({"type":"user","isMeta":true,"sourceToolUseID":"s1","message":{"role":"user","content":"skill body"}})"_s,
    uR"({"type":"queue-operation","operation":"dequeue"})"_s,
    uR"({"type":"user","uuid":"u2","message":{"role":"user","content":"<task-notification>n</task-notification>done"}})"_s,
};

TEST(TranscriptParseStateTest, EveryWindowParsesAsFromScratch)
{
    const QString all = kLog.join(u'\n') + u'\n';
    const QString crlf = kLog.join(u"\r\n"_s) + u"\r\n"_s;
    const qsizetype third = all.indexOf(u'\n', all.size() / 3) + 1;
    // Each run is the windows one controller parses in turn.
    const QList<QStringList> runs {
        { all.first(40), all.first(third), all.first(third + 17), all }, // lines cut by appends
        { all.sliced(third), all.sliced(25), all }, // older windows put in front, one mid-line
        { crlf.first(crlf.size() / 2), crlf, all }, // CRLF, then the same lines without CR
        { QString(), u"\n\n"_s, all, QString(), all.first(third) }, // empty and shrinking windows
        { kLog[1] + u'\n' + kLog[1] + u'\n', all + all }, // repeated lines
    };
    for (const QStringList& run : runs) {
        TranscriptParseState state;
        for (const QString& window : run) {
            EXPECT_EQ(state.parse(window, 300), parseAgentTranscript(window, QString(), 300))
                << window.toStdString();
        }
    }
}

TEST(TranscriptParseStateTest, AppendsDecodeOnlyTheirOwnLines)
{
    // 1 MiB of log arriving in appends that end mid-line.
    QString log;
    qsizetype lines = 0;
    while (log.size() < (1 << 20)) {
        log += uR"({"type":"user","uuid":"u%1","message":{"role":"user","content":"<t>x</t>%2"}})"_s
                   .arg(++lines)
                   .arg(QString(200, u'y'))
            + u'\n';
    }
    TranscriptParseState state;
    ParsedTranscript parsed;
    constexpr int kAppends = 20;
    for (int i = 1; i <= kAppends; ++i)
        parsed = state.parse(log.first(log.size() * i / kAppends - (i < kAppends ? 7 : 0)), 300);
    EXPECT_EQ(parsed, parseAgentTranscript(log, QString(), 300));
    // Each line once, plus one cut line and one empty last line per append.
    EXPECT_LE(state.decodedLines(), lines + 2 * kAppends);

    TranscriptParseInput input;
    input.content = log;
    input.state = std::make_shared<TranscriptParseState>();
    EXPECT_EQ(parseAgentTranscriptEntry(input), parsed);
    EXPECT_EQ(parseAgentTranscriptEntry(input), parsed);
    EXPECT_EQ(input.state->decodedLines(), lines + 1); // the second parse decoded nothing
}

} // namespace
} // namespace pelican
