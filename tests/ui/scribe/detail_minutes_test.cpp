#include "core/json_object.h"
#include "core/json_read.h"
#include "ui/kit/selection_area.h"
#include "ui/scribe/detail_minutes_document.h"
#include "ui/scribe/detail_minutes_panel.h"
#include "ui/scribe/scribe_touch.h"

#include "support/fake_clock.h"

#include <QDateTime>
#include <QTest>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

// One page that brings together the cases the tests look for: padded title text, placeholders in
// the meta line, wave bars with odd heights, a class pair that matches two drawing rules, a
// script, an empty section and a raw transcript. Expected lists below follow its order, so a
// change here shifts several of them.
const QString kMinutesFixture = uR"(<html><body>
<div class="hero"><div class="hero-title">  产品周会纪要 </div>
  <div class="metas"><span class="meta">__ZRK_M_TIME__</span><span class="meta">__ZRK_M_DUR__</span>
  <span class="meta">__ZRK_M_SPK__</span><span class="meta">会议室 A</span><span class="meta">__ZRK_OTHER__</span></div></div>
<div class="player"><div id="pl-wave"><i style="height:3%"></i><i style="height: 150%"></i><i style="height:40.5%"></i><i></i><i style="height:abc%"></i></div></div>
<div id="zrk-parts">
<div id="p-brief">
  <div class="tldr"><div class="lb">一句话总结</div><div class="tx">本周完成<b>登录</b>改版</div></div>
  <div class="sec topic"><div class="sec-t">进展</div><span class="sec-badge">3 项</span></div>
  <div class="divider"></div>
  <div class="sublabel">细节</div>
  <div class="bul acc"><span class="stat">完成</span><span class="txt">接口联调</span></div>
  <div class="bul acc"><span class="txt">带点的条目</span></div>
  <div class="topic"><div class="topic-h"><span class="topic-n">1</span><span class="topic-t">发布计划</span></div><p>下周三<r>上线</r></p></div>
  <div class="callout"><span class="txt">注意<b>风险</b></span></div>
  <div>混合<b>粗体</b></div>
  <script>alert(1)</script>
  <h2>标题段</h2>
  <div class="foot"><p>第一行</p><p>第二行</p></div>
</div>
<div id="p-full"></div>
<div id="p-todo">
  <div class="todo-sum"><span class="big">3</span><span class="tag">进行中 1</span><span class="tag">挂起 1</span></div>
  <div class="tcard doing"><div class="tcard-text">整理需求</div><div class="owner"><span class="oav">张</span>张三</div><span class="st">进行中</span></div>
  <div class="tcard hold"><div class="tcard-text">等设计稿</div><span class="st">挂起</span></div>
  <div class="zrk-todo"><span class="zrk-todo-tx">写周报</span><span class="zrk-todo-owner">@李四</span></div>
</div></div>
<pre id="ts-raw">
[说话人1][0.0s - 2.0s] 大家好
</pre>
</body></html>)"_s;

// Dereferences the parse result unchecked, so `text` has to be valid JSON.
ScribeMeetingRecord minutesDetail(const char* text)
{
    return ScribeMeetingRecord::fromJson(*json::parseJson(QByteArray(text)));
}

TEST(DetailMinutesDocument, ReadsTitleWaveformTodosAndTranscript)
{
    const DetailMinutesDocument doc(kMinutesFixture);
    EXPECT_EQ(doc.title(), u"产品周会纪要"_s);
    // Bar heights become fractions held between 0.08 and 1.0: 3% is raised to 0.08, 150% is cut to
    // 1.0, 40.5% gives 0.405, and a bar with a missing or unreadable height gets 0.08.
    EXPECT_EQ(doc.waveform(), (QList<double> { 0.08, 1.0, 0.405, 0.08, 0.08 }));
    EXPECT_EQ(doc.todoCount(), 3);
    EXPECT_EQ(doc.transcript(), u"[说话人1][0.0s - 2.0s] 大家好"_s);
    EXPECT_EQ(doc.select(u"#p-full"_s).size(), 1);
    // select() sees the spans as they are written, placeholders included; they are filled in or
    // dropped by metas().
    EXPECT_EQ(doc.select(u".hero .meta"_s).size(), 5);
    EXPECT_EQ(doc.select(u"div.tcard.doing .st"_s).size(), 1);
    // A space in the selector asks for an ancestor: the title lies under .hero, not under .player.
    EXPECT_TRUE(doc.select(u".player .hero-title"_s).isEmpty());
}

TEST(DetailMinutesDocument, HostileOrEmptyDocumentsReadAsEmpty)
{
    // 600 open levels are refused, while the 400 used in the nesting test further down are
    // accepted.
    QString deep;
    for (int i = 0; i < 600; ++i)
        deep += u"<div class=\"hero-title\">"_s;
    // The last input is 8 Mi characters of text plus its tags. Each of the three is turned down
    // whole: root() is -1 and every query answers empty, so a panel over it draws nothing instead
    // of part of the text.
    for (const QString& html : { QString(), deep, u"<p>"_s + QString(8 * 1024 * 1024, u'a') + u"</p>"_s }) {
        const DetailMinutesDocument doc(html);
        EXPECT_EQ(doc.root(), -1);
        EXPECT_TRUE(doc.title().isEmpty());
        EXPECT_EQ(doc.todoCount(), 0);
        EXPECT_TRUE(doc.waveform().isEmpty());
        DetailMinutesPanel panel(std::make_shared<DetailMinutesDocument>(html), false);
        EXPECT_TRUE(panel.drawnTexts().isEmpty());
    }
}

TEST(DetailMinutesDocument, MetasFillPlaceholdersAndDropTheRest)
{
    test::FakeClock clock;
    // Puts "now" in 2026, because the date format depends on the current year: a 2026 date is
    // shown as 03-04 05:06, one from 2025 as 25-12-31 23:59.
    clock.setNowMicros(QDateTime(QDate(2026, 5, 1), QTime(9, 0)).toMSecsSinceEpoch() * 1000);
    const DetailMinutesDocument doc(kMinutesFixture);
    // The three known placeholders are filled from the record, the literal 会议室 A is kept, and the
    // unknown __ZRK_OTHER__ is dropped.
    EXPECT_EQ(doc.metas(minutesDetail(R"({"createdDate":"2026-03-04 05:06:07","audioDuration":3661,"speakerCount":3})")),
        (QStringList { u"03-04 05:06"_s, u"时长 1 小时 1 分"_s, u"约 3 人"_s, u"会议室 A"_s }));
    // An unreadable date and a zero duration lose their entries instead of leaving a gap, and the
    // two participants of this record take the place of the speaker count.
    EXPECT_EQ(doc.metas(minutesDetail(R"({"createdDate":"bad","audioDuration":0,"sourceType":1,"participants":[1,2]})")),
        (QStringList { u"2 人参会"_s, u"会议室 A"_s }));
    const DetailMinutesDocument bare(u"<p>x</p>"_s);
    // With no .meta element in the document the line is put together from the record alone.
    EXPECT_EQ(bare.metas(minutesDetail(R"({"createdDate":"2025-12-31 23:59:00","location":"三楼"})")),
        (QStringList { u"25-12-31 23:59"_s, u"处理中"_s, u"三楼"_s }));

    // Below a minute the text counts seconds; below an hour it rounds to minutes, so 90 s gives 2
    // and 3599 s gives 60, still not an hour. From 3600 s it counts hours, and the minutes are
    // left out when they are zero.
    const QList<std::pair<qint64, QString>> durations = { { 0, QString() }, { 45, u"时长 45 秒"_s },
        { 90, u"时长 2 分钟"_s }, { 3599, u"时长 60 分钟"_s }, { 3600, u"时长 1 小时"_s }, { 3661, u"时长 1 小时 1 分"_s } };
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(scribeMetaDuration(seconds), text) << seconds;
}

TEST(DetailMinutesPanel, TheBriefIsDrawnRuleByRule)
{
    // Inline tags inside a text block stay in its line, so 登录 in bold is part of 本周完成登录改版.
    DetailMinutesPanel panel(std::make_shared<DetailMinutesDocument>(kMinutesFixture), false);
    // "sec" wins over "topic"; the ".stat" label wins over the dot; hidden, scripts and the
    // section's tokens are not drawn; mixed content gives separate lines.
    EXPECT_EQ(panel.drawnTexts(),
        (QStringList { u"一句话总结"_s, u"本周完成登录改版"_s, u"进展"_s, u"3 项"_s, u"细节"_s, u"完成"_s, u"接口联调"_s,
            u"带点的条目"_s, u"1"_s, u"发布计划"_s, u"下周三上线"_s, u"注意风险"_s, u"混合"_s, u"粗体"_s, u"标题段"_s,
            u"第一行"_s, u"第二行"_s }));
}

TEST(DetailMinutesPanel, TheTodoSectionTicksLiveInTheDocument)
{
    auto doc = std::make_shared<DetailMinutesDocument>(kMinutesFixture);
    auto panel = std::make_unique<DetailMinutesPanel>(doc, true);
    panel->show();
    // The panel adds 项 after the big number, and the owner's initial in .oav is not among the
    // texts.
    EXPECT_EQ(panel->drawnTexts(),
        (QStringList { u"3"_s, u"项"_s, u"进行中 1"_s, u"挂起 1"_s, u"整理需求"_s, u"张三"_s, u"进行中"_s, u"等设计稿"_s,
            u"挂起"_s, u"写周报"_s, u"@李四"_s }));
    DetailTouch* row = panel->findChild<DetailTouch*>();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->accessibleName(), u"写周报"_s);
    QTest::mouseClick(row, Qt::LeftButton);
    const int todo = doc->selectFirst(u".zrk-todo"_s);
    EXPECT_TRUE(doc->isChecked(todo));
    // Another tab and back: a new panel over the same document keeps the tick.
    panel = std::make_unique<DetailMinutesPanel>(doc, true);
    EXPECT_TRUE(panel->findChild<DetailTouch*>()->isChecked());
    QTest::keyClick(panel->findChild<DetailTouch*>(), Qt::Key_Space);
    EXPECT_FALSE(doc->isChecked(todo));
    doc->setChecked(todo, true);
    panel->setDocument(std::make_shared<DetailMinutesDocument>(kMinutesFixture));
    EXPECT_FALSE(panel->document()->isChecked(todo));
}

TEST(DetailMinutesPanel, WithoutTheSectionTheParsersBlocksAreShown)
{
    DetailMinutesPanel panel(std::make_shared<DetailMinutesDocument>(u"<body><h3>议题</h3><p>内容一</p></body>"_s), false);
    EXPECT_EQ(panel.drawnTexts(), (QStringList { u"议题"_s, u"内容一"_s }));
    // A section that still holds an unfilled placeholder is not drawn at all: even its ordinary
    // paragraph stays away, and the blocks shown without a section do not step in.
    DetailMinutesPanel hidden(
        std::make_shared<DetailMinutesDocument>(u"<div id=\"p-brief\"><p>a</p><p>__ZRK_X__</p></div>"_s), false);
    EXPECT_TRUE(hidden.drawnTexts().isEmpty());
}

TEST(DetailMinutesPanel, DeepNestingIsDrawnAsPlainTextBelowTheBound)
{
    // Each level adds one 层, and none of the tags is closed. Past kMaxDepth the rest is folded
    // into one plain text, so the list stays short while the innermost 底 still arrives at its end.
    QString html = u"<div id=\"p-brief\">"_s;
    for (int i = 0; i < 400; ++i)
        html += u"<div><p>层</p>"_s;
    html += u"底"_s;
    DetailMinutesPanel panel(std::make_shared<DetailMinutesDocument>(html), false);
    const QStringList texts = panel.drawnTexts();
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.first(), u"层"_s);
    EXPECT_LE(texts.size(), DetailMinutesPanel::kMaxDepth + 2);
    EXPECT_TRUE(texts.last().endsWith(u"底"_s));
}

TEST(DetailMinutesPanel, OneDragSelectsAcrossBlocksAndCtrlCCopies)
{
    DetailMinutesPanel panel(std::make_shared<DetailMinutesDocument>(kMinutesFixture), false);
    panel.resize(640, 1200);
    panel.show();
    QApplication::setActiveWindow(&panel);
    auto* area = panel.findChild<SelectionArea*>(u"minutes-selection-area"_s);
    ASSERT_NE(area, nullptr);
    // The area hands out its texts through an interface; the concrete widget is needed for
    // geometry and plain text.
    std::vector<SelectableText*> texts;
    for (TextSelectable* text : area->texts())
        texts.push_back(dynamic_cast<SelectableText*>(text));
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(texts[0]->plainText(), u"一句话总结"_s);
    EXPECT_EQ(texts[1]->plainText(), u"本周完成登录改版"_s);
    // Press in the first block, drag into the fourth: everything between is taken.
    SelectableText* first = texts[0];
    SelectableText* fourth = texts[3];
    const QPoint start(1, first->height() / 2);
    // The end point lies in the fourth block but is expressed in the first one's coordinates,
    // since every event below is sent to the first block, as Qt does for the widget in which a
    // button was pressed.
    const QPoint end = first->mapFromGlobal(fourth->mapToGlobal(QPoint(fourth->width() - 1, fourth->height() / 2)));
    // Follows Qt's convention for mouse events: a move names no button of its own but lists the
    // held one, and a release no longer lists the button let go.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(at), QPointF(first->mapToGlobal(at)),
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(first, &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    send(QEvent::MouseMove, end, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, end, Qt::NoButton);
    // The four blocks are joined by line breaks, and the fifth, texts[4], stays unselected.
    EXPECT_EQ(area->selectedText(), u"一句话总结\n本周完成登录改版\n进展\n3 项"_s);
    EXPECT_TRUE(texts[1]->hasSelection());
    EXPECT_FALSE(texts[4]->hasSelection());
    // Cleared first, so that older clipboard text cannot satisfy the check.
    QApplication::clipboard()->clear();
    QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), area->selectedText());
    // Ctrl+A reaches from the first drawn block to the last, beyond what the drag had taken.
    QTest::keyClick(area, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(area->selectedText().startsWith(u"一句话总结"_s));
    EXPECT_TRUE(area->selectedText().endsWith(u"第二行"_s));
}

} // namespace
} // namespace pelican
