/*
 * Checks two text projections: the minutes HTML split into brief, to-do and transcript, and the
 * transcript split into speaker turns. One shared sample page covers the usual layout, and small
 * fragments cover pages without sections, unclosed tags and extreme nesting. Expected blocks are
 * built with the para and head helpers, so order, heading flag and exact whitespace all count in
 * the comparisons.
 */
#include "scribe/scribe_minutes.h"
#include "scribe/scribe_turns.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

// GoogleTest finds this through argument-dependent lookup, so it has to sit in the namespace of
// MinutesBlock; inside the unnamed namespace below it would not be found.
void PrintTo(const MinutesBlock& block, std::ostream* os)
{
    *os << (block.heading ? "H:" : "P:") << block.text.toStdString();
}

namespace {

MinutesBlock para(const QString& text) { return { text, false }; }
MinutesBlock head(const QString& text) { return { text, true }; }

// The shape the service fills in: a hero, tabs, the brief, the to-do list, the player and the
// raw transcript.
const QString kMinutes = uR"(<!DOCTYPE html><html><head><style>.x{}</style>
<script>var a = "<div>";</script></head><body>
<div class="hero"><h1>周例会</h1></div>
<div class="tabs"><button>摘要</button></div>
<section id="p-brief">
  <h2>会议结论</h2>
  <p>先做	 样衣 ， 再排产</p>
  <p>负责人：__ZRK_OWNER__</p>
  <ul><li>面料到货</li><li>版型确认</li></ul>
  <table><tr><td>款号</td><td>A12</td></tr></table>
  <div class="sec-t">风险</div>
  <p>交期<br>偏紧</p>
  <svg><text>图</text></svg>
  <div id="p-full">全文</div>
  <!-- 注释 -->
</section>
<section id="p-todo">
  <div class="zrk-todo"><span class="zrk-todo-tx"> 确认面料 </span><span class="zrk-todo-owner">王芳</span></div>
  <div class="zrk-todo extra"><span class="zrk-todo-tx">排产</span><span class="zrk-todo-owner"> </span></div>
  <div class="zrk-todo">  回访客户  </div>
</section>
<div class="player"><audio src="a.m4a"></audio></div>
<pre id="ts-raw">
[说话人1][0.0s-3.2s] 大家好
</pre>
<div class="foot">页脚</div>
</body></html>)"_s;

TEST(ScribeMinutesTest, ProjectsBriefTodoAndTranscript)
{
    const ScribeMinutes minutes = ScribeMinutes::parse(kMinutes);
    // Whitespace runs shrink to one space, list items gain a bullet, table cells join with a space
    // and a line break becomes a newline. The paragraph with the __ZRK_ placeholder, the svg text
    // and the p-full block must leave nothing behind.
    const QList<MinutesBlock> brief = { head(u"会议结论"_s), para(u"先做 样衣 ， 再排产"_s),
        para(u"• 面料到货"_s), para(u"• 版型确认"_s), para(u"款号 A12"_s), head(u"风险"_s),
        para(u"交期\n偏紧"_s) };
    EXPECT_EQ(minutes.brief, brief);
    // An owner is joined with a dot only when it is not blank, so the second item is just its
    // text. The third has no inner spans and falls back to its own trimmed content.
    const QList<MinutesBlock> todo
        = { para(u"确认面料 · 王芳"_s), para(u"排产"_s), para(u"回访客户"_s) };
    EXPECT_EQ(minutes.todo, todo);
    EXPECT_EQ(minutes.transcript, u"[说话人1][0.0s-3.2s] 大家好"_s);
}

TEST(ScribeMinutesTest, DocumentWithoutSectionsReadsTheBody)
{
    // Loose text between elements becomes a paragraph of its own, and the div holding an unfilled
    // __ZRK_ placeholder is dropped whole.
    const ScribeMinutes minutes
        = ScribeMinutes::parse(u"<p>第一段</p>散文<div>第二段 __ZRK_X</div><p>第三段</p>"_s);
    EXPECT_EQ(minutes.brief, (QList<MinutesBlock> { para(u"第一段"_s), para(u"散文"_s), para(u"第三段"_s) }));
    EXPECT_TRUE(minutes.todo.isEmpty());
    EXPECT_TRUE(minutes.transcript.isEmpty());
    EXPECT_TRUE(ScribeMinutes::parse(QString()).brief.isEmpty());
    EXPECT_EQ(ScribeMinutes::parse(u"<p><b>未闭合"_s).brief, (QList<MinutesBlock> { para(u"未闭合"_s) }));
}

TEST(ScribeMinutesTest, HostileNestingReadsAsEmptyQuickly)
{
    // The HTML parser is quadratic over such nesting; the guard refuses it before parsing.
    for (const char* unit : { "<b>", "<div>", "<span><i>" }) {
        // Repeats an opening tag that is never closed until the text reaches 1 MiB characters, so
        // depth grows with length.
        QString html;
        while (html.size() < 1024 * 1024)
            html += QString::fromLatin1(unit);
        const ScribeMinutes minutes = ScribeMinutes::parse(html);
        EXPECT_TRUE(minutes.brief.isEmpty()) << unit;
    }
    // Flat markup of the same size still reads.
    QString flat;
    // Each tag here closes again, so depth stays at two; this shows that size alone does not
    // trigger the guard.
    while (flat.size() < 1024 * 1024)
        flat += u"<p>段</p><div><b>x</b></div>"_s;
    EXPECT_FALSE(ScribeMinutes::parse(flat).brief.isEmpty());
}

TEST(ScribeTurnsTest, SpeakerLinesAndPlainLines)
{
    // Blank lines yield no turn. Spaces inside the brackets are tolerated, and the speaker number
    // keeps its digits, so 01 stays 01. A start such as 1.2.3 is no number, which leaves the time
    // unset but keeps the speaker. Lines that do not match stay untrimmed, down to the trailing
    // carriage return.
    const QList<ScribeTurn> turns = scribeTurns(
        u"[说话人2][12.5s-20.1s] 先看样衣\n\n  [ 说话人01 ] [ 3s - 4.5s ]  好的 \n"
        "[说话人3][1.2.3s-4s]\n  没有括号的行  \n[说话人x][1s-2s] 不是\r"_s);
    ASSERT_EQ(turns.size(), 5);
    EXPECT_EQ(turns[0], (ScribeTurn { u"发言人 2"_s, u"先看样衣"_s, 12.5 }));
    EXPECT_EQ(turns[1], (ScribeTurn { u"发言人 01"_s, u"好的"_s, 3.0 }));
    EXPECT_EQ(turns[2], (ScribeTurn { u"发言人 3"_s, QString(), std::nullopt }));
    EXPECT_EQ(turns[3], (ScribeTurn { QString(), u"  没有括号的行  "_s, std::nullopt }));
    EXPECT_EQ(turns[4].speaker, QString());
    EXPECT_EQ(turns[4].text, u"[说话人x][1s-2s] 不是\r"_s);
}

} // namespace
} // namespace pelican
