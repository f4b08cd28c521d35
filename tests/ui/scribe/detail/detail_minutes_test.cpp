/*
 * Checks how the HTML of meeting minutes is parsed into a document and then shown by a panel. The
 * document answers selector queries and holds the ticks of its to-dos; panels are built over a
 * shared pointer to it, so a second panel sees the state a first one left. The panel paints its
 * texts on one canvas, and a selection area works on that canvas through positions that run across
 * all its texts. Later tests send mouse events to the canvas and count layouts and shaped texts,
 * to keep measuring apart from painting.
 */
#include "core/json_object.h"
#include "core/json_read.h"
#include "ui/kit/text/selection_area.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/detail/detail_minutes_document.h"
#include "ui/scribe/detail/detail_minutes_panel.h"

#include "support/fake_clock.h"

#include <QDateTime>
#include <QTest>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

// One page for most tests: five metas, of which one is plain text and one an unknown token, five
// waveform bars with good and bad heights, an empty section, and to-dos in two kinds of markup.
// Tests compare exact counts and texts, so an element added here changes several expectations at
// once.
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

ScribeMeetingRecord minutesDetail(const char* text)
{
    // The parse result is dereferenced unchecked, so the text passed in must be valid JSON.
    return ScribeMeetingRecord::fromJson(*json::parseJson(QByteArray(text)));
}

TEST(DetailMinutesDocument, ReadsTitleWaveformTodosAndTranscript)
{
    const DetailMinutesDocument doc(kMinutesFixture);
    EXPECT_EQ(doc.title(), u"产品周会纪要"_s);
    // Heights become fractions held between 0.08 and 1: 3% is raised to 0.08, 150% is cut to 1.0,
    // 40.5% gives 0.405. A missing or unreadable height gives the lower bound, so the bar keeps
    // its place in the list.
    EXPECT_EQ(doc.waveform(), (QList<double> { 0.08, 1.0, 0.405, 0.08, 0.08 }));
    EXPECT_EQ(doc.todoCount(), 3);
    EXPECT_EQ(doc.transcript(), u"[说话人1][0.0s - 2.0s] 大家好"_s);
    EXPECT_EQ(doc.select(u"#p-full"_s).size(), 1);
    EXPECT_EQ(doc.select(u".hero .meta"_s).size(), 5);
    // Classes joined without a blank must sit on one element, so the "hold" card does not match; a
    // blank asks for an ancestor, which is why the next query finds nothing.
    EXPECT_EQ(doc.select(u"div.tcard.doing .st"_s).size(), 1);
    EXPECT_TRUE(doc.select(u".player .hero-title"_s).isEmpty());
}

TEST(DetailMinutesDocument, HostileOrEmptyDocumentsReadAsEmpty)
{
    QString deep;
    for (int i = 0; i < 600; ++i)
        deep += u"<div class=\"hero-title\">"_s;
    // Three inputs that give no tree: an empty string, 600 open tags inside each other, and a
    // paragraph with 8 MiB of text. The root is then -1, and the other queries must cope with that
    // instead of using it as an index.
    for (const QString& html : { QString(), deep, u"<p>"_s + QString(8 * 1024 * 1024, u'a') + u"</p>"_s }) {
        const DetailMinutesDocument doc(html);
        EXPECT_EQ(doc.root(), -1);
        EXPECT_TRUE(doc.title().isEmpty());
        EXPECT_EQ(doc.todoCount(), 0);
        EXPECT_TRUE(doc.waveform().isEmpty());
        // A panel over such a document must still be buildable, and draws no text.
        DetailMinutesPanel panel(std::make_shared<DetailMinutesDocument>(html), false);
        EXPECT_TRUE(panel.drawnTexts().isEmpty());
    }
}

TEST(DetailMinutesDocument, MetasFillPlaceholdersAndDropTheRest)
{
    test::FakeClock clock;
    // The clock stands in 2026 because the date text depends on the current year: a date of 2026
    // is shown without its year, one of 2025 with "25-" in front. The clock takes microseconds,
    // hence the factor 1000.
    clock.setNowMicros(QDateTime(QDate(2026, 5, 1), QTime(9, 0)).toMSecsSinceEpoch() * 1000);
    const DetailMinutesDocument doc(kMinutesFixture);
    // The tokens are filled from the record, the fixed room name stays, and the unknown token is
    // dropped rather than shown raw.
    EXPECT_EQ(doc.metas(minutesDetail(R"({"createdDate":"2026-03-04 05:06:07","audioDuration":3661,"speakerCount":3})")),
        (QStringList { u"03-04 05:06"_s, u"时长 1 小时 1 分"_s, u"约 3 人"_s, u"会议室 A"_s }));
    // An unreadable date and a duration of 0 remove their entries. With this source type the two
    // participants are counted as present, in place of the estimated number of speakers.
    EXPECT_EQ(doc.metas(minutesDetail(R"({"createdDate":"bad","audioDuration":0,"sourceType":1,"participants":[1,2]})")),
        (QStringList { u"2 人参会"_s, u"会议室 A"_s }));
    // A page without metas of its own gets its list from the record: date, a processing note as no
    // duration is given, and the location.
    const DetailMinutesDocument bare(u"<p>x</p>"_s);
    EXPECT_EQ(bare.metas(minutesDetail(R"({"createdDate":"2025-12-31 23:59:00","location":"三楼"})")),
        (QStringList { u"25-12-31 23:59"_s, u"处理中"_s, u"三楼"_s }));

    // Below a minute seconds are shown, below an hour rounded minutes: 90 s is 1.5 and gives 2,
    // 3599 s gives 60 and not yet an hour. From 3600 s on hours and minutes are split, with no
    // minutes shown when they are 0.
    const QList<std::pair<qint64, QString>> durations = { { 0, QString() }, { 45, u"时长 45 秒"_s },
        { 90, u"时长 2 分钟"_s }, { 3599, u"时长 60 分钟"_s }, { 3600, u"时长 1 小时"_s }, { 3661, u"时长 1 小时 1 分"_s } };
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(scribeMetaDuration(seconds), text) << seconds;
}

TEST(DetailMinutesPanel, TheBriefIsDrawnRuleByRule)
{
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
    // The unit after the "3" is not in the page; the panel adds it. The owner's avatar letter is
    // left out, so the name appears once and whole.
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
    // The key goes to the second panel, yet the document itself loses the tick, as both panels
    // write to the same object.
    QTest::keyClick(panel->findChild<DetailTouch*>(), Qt::Key_Space);
    EXPECT_FALSE(doc->isChecked(todo));
    doc->setChecked(todo, true);
    // The new document is parsed from the same HTML, so the node number still points at the same
    // to-do. It reads as not ticked because ticks belong to a document object, not to the panel or
    // the text.
    panel->setDocument(std::make_shared<DetailMinutesDocument>(kMinutesFixture));
    EXPECT_FALSE(panel->document()->isChecked(todo));
}

TEST(DetailMinutesPanel, WithoutTheSectionTheParsersBlocksAreShown)
{
    DetailMinutesPanel panel(std::make_shared<DetailMinutesDocument>(u"<body><h3>议题</h3><p>内容一</p></body>"_s), false);
    EXPECT_EQ(panel.drawnTexts(), (QStringList { u"议题"_s, u"内容一"_s }));
    // Here the section exists but has an unfilled token, so the whole of it is hidden, including
    // the plain "a", and the fallback to the page's blocks is not used.
    DetailMinutesPanel hidden(
        std::make_shared<DetailMinutesDocument>(u"<div id=\"p-brief\"><p>a</p><p>__ZRK_X__</p></div>"_s), false);
    EXPECT_TRUE(hidden.drawnTexts().isEmpty());
}

TEST(DetailMinutesPanel, DeepNestingIsDrawnAsPlainTextBelowTheBound)
{
    // 400 levels are still parsed, unlike the 600 levels refused above, so here the panel's own
    // depth bound is what matters. Each level adds one text up to that bound; what lies deeper is
    // joined into one last text, which must therefore end with the innermost character.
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

/// Sends a mouse event to the panel's painted view at `at` (its coordinates).
void minutesMouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons held, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // A move reports no changed button, only those held; press and release report the left one.
    // sendEvent returns after the event is handled, so results can be checked on the next line.
    QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, mods);
    QApplication::sendEvent(target, &event);
}

TEST(DetailMinutesPanel, ThePaintedViewShowsTheTextsTheLabelsShowed)
{
    // Every text of the section in reading order, one line break between two, as the selection
    // area of one label per text gave them; blanks collapse and "br" breaks a line as rich text does.
    const QList<std::pair<QString, QString>> cases = {
        { kMinutesFixture,
            u"一句话总结\n本周完成登录改版\n进展\n3 项\n细节\n完成\n接口联调\n带点的条目\n1\n发布计划\n下周三上线\n注意风险\n混合\n粗体\n标题段\n第一行\n第二行"_s },
        { u"<div id=\"p-brief\"><p>  甲 <b>乙</b>\n  丙 <br> 丁 </p><div class=\"bul\"><span class=\"txt\">a<i>b</i>c</span></div></div>"_s,
            u"甲 乙 丙\n丁\nabc"_s },
        { u"<body><h3>议题</h3><p>内容一</p></body>"_s, u"议题\n内容一"_s },
    };
    for (const auto& [html, text] : cases) {
        DetailMinutesPanel panel(std::make_shared<DetailMinutesDocument>(html), false);
        panel.resize(640, 800);
        panel.selectionArea()->selectAll();
        EXPECT_EQ(panel.selectionArea()->selectedText(), text);
        // The canvas must hold as many texts as the panel reports, or the block indexes used in
        // the next test would be off.
        EXPECT_EQ(panel.canvas()->textCount(), panel.drawnTexts().size());
    }
    // The to-do section: the avatar's letters are a picture, not text.
    DetailMinutesPanel todo(std::make_shared<DetailMinutesDocument>(kMinutesFixture), true);
    todo.selectionArea()->selectAll();
    EXPECT_EQ(todo.selectionArea()->selectedText(), todo.drawnTexts().join(u'\n'));
}

TEST(DetailMinutesPanel, OneDragSelectsAcrossBlocksAndCopiesPlainAndRichText)
{
    DetailMinutesPanel panel(std::make_shared<DetailMinutesDocument>(kMinutesFixture), false);
    panel.resize(640, 1200);
    panel.show();
    // The highlight counted further down is compared with the Active colour group, which applies
    // to widgets of the active window.
    QApplication::setActiveWindow(&panel);
    SelectionArea* area = panel.findChild<SelectionArea*>(u"minutes-selection-area"_s);
    ASSERT_EQ(area, panel.selectionArea());
    MinutesCanvas* canvas = panel.canvas();
    // The whole section is one text to the selection area, so single blocks are found through the
    // canvas and its indexes.
    ASSERT_EQ(area->texts().size(), 1u);
    // Press at the start of the first block, drag to the end of the fourth.
    const QRectF first = canvas->textRect(0);
    const QRectF fourth = canvas->textRect(3);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_GT(fourth.top(), first.top());
    // The text cursor over text only: not in the box's padding above the first text.
    minutesMouse(canvas, QEvent::MouseMove, first.center(), Qt::NoButton);
    EXPECT_EQ(canvas->cursor().shape(), Qt::IBeamCursor);
    minutesMouse(canvas, QEvent::MouseMove, QPointF(first.center().x(), first.top() - 6), Qt::NoButton);
    EXPECT_EQ(canvas->cursor().shape(), Qt::ArrowCursor);
    // Half a pixel inside the left edge puts the start before the first character; half a pixel
    // inside the right edge puts the end after the last one.
    minutesMouse(canvas, QEvent::MouseButtonPress, first.topLeft() + QPointF(0.5, first.height() / 2), Qt::LeftButton);
    minutesMouse(canvas, QEvent::MouseMove, QPointF(fourth.right() - 0.5, fourth.center().y()), Qt::LeftButton);
    minutesMouse(canvas, QEvent::MouseButtonRelease, QPointF(fourth.right() - 0.5, fourth.center().y()), Qt::NoButton);
    EXPECT_EQ(area->selectedText(), u"一句话总结\n本周完成登录改版\n进展\n3 项"_s);
    // Emptied first, so that text left from an earlier copy cannot pass for this one.
    QApplication::clipboard()->clear();
    QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), area->selectedText());
    // The bold part keeps its weight and colour in the rich copy.
    EXPECT_TRUE(copied->html().contains(u"font-weight:600;color:#1d2125\">登录</span>"_s)) << copied->html().toStdString();

    // Shift+click in the sixth block extends the selection to there.
    const QRectF sixth = canvas->textRect(5);
    minutesMouse(canvas, QEvent::MouseButtonPress, QPointF(sixth.right() - 0.5, sixth.center().y()), Qt::LeftButton,
        Qt::ShiftModifier);
    minutesMouse(canvas, QEvent::MouseButtonRelease, QPointF(sixth.right() - 0.5, sixth.center().y()), Qt::NoButton);
    EXPECT_EQ(area->selectedText(), u"一句话总结\n本周完成登录改版\n进展\n3 项\n细节\n完成"_s);

    // A double click takes a word of one block, a triple click the whole block.
    const QRectF second = canvas->textRect(1);
    // Two pixels from the left lie in the first character, so the word found must be one the text
    // starts with. How long it is depends on the word breaking, hence the loose check.
    const QPointF inSecond(second.left() + 2, second.center().y());
    minutesMouse(canvas, QEvent::MouseButtonPress, inSecond, Qt::LeftButton);
    minutesMouse(canvas, QEvent::MouseButtonRelease, inSecond, Qt::NoButton);
    // Qt delivers a double click as press, release, double click, release; the second press
    // arrives under this type.
    minutesMouse(canvas, QEvent::MouseButtonDblClick, inSecond, Qt::LeftButton);
    minutesMouse(canvas, QEvent::MouseButtonRelease, inSecond, Qt::NoButton);
    const QString word = area->selectedText();
    EXPECT_FALSE(word.isEmpty());
    EXPECT_TRUE(u"本周完成登录改版"_s.startsWith(word)) << word.toStdString();
    // Another press at the same point, soon after the double click, makes it a triple click. Other
    // steps put in between could let the interval run out.
    minutesMouse(canvas, QEvent::MouseButtonPress, inSecond, Qt::LeftButton);
    minutesMouse(canvas, QEvent::MouseButtonRelease, inSecond, Qt::NoButton);
    EXPECT_EQ(area->selectedText(), u"本周完成登录改版"_s);
    // The selected text is drawn over its highlight, not copied from its picture; the rest is.
    const QRgb highlight = canvas->palette().color(QPalette::Active, QPalette::Highlight).rgb();
    const auto highlighted = [&](const QRectF& rect) {
        const QImage shot = canvas->grab(rect.toAlignedRect()).toImage();
        int count = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x)
                count += shot.pixel(x, y) == highlight ? 1 : 0;
        }
        return count;
    };
    EXPECT_GT(highlighted(second), 100);
    EXPECT_EQ(highlighted(first), 0);

    QTest::keyClick(area, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(area->selectedText().startsWith(u"一句话总结"_s));
    EXPECT_TRUE(area->selectedText().endsWith(u"第二行"_s));
    // Painting with a selection draws the selected texts as they are; it must not disturb the rest.
    const QImage shot = panel.grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

TEST(DetailMinutesPanel, LayoutsAreKeptPerWidthAndWrapAtEach)
{
    QString html = u"<div id=\"p-brief\"><p>"_s;
    for (int i = 0; i < 60; ++i)
        html += u"这批面料明天到货，颜色按样卡走。"_s;
    html += u"</p><div class=\"bul\"><span class=\"txt\">短句</span></div></div>"_s;
    DetailMinutesPanel panel(std::make_shared<DetailMinutesDocument>(html), false);
    MinutesCanvas* canvas = panel.canvas();
    // Sixty sentences in one paragraph make the height depend clearly on the width.
    const int wide = canvas->heightForWidth(640);
    const int narrow = canvas->heightForWidth(320);
    EXPECT_GT(narrow, wide + 100);
    // Taken after both widths were laid out once, so the repeats below must leave it unchanged,
    // and the new width 500 must add exactly one.
    const int layouts = canvas->layoutCount();
    // Nested layouts ask again for the widths of a resize step: no new layout.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(canvas->heightForWidth(640), wide);
        EXPECT_EQ(canvas->heightForWidth(320), narrow);
    }
    EXPECT_EQ(canvas->layoutCount(), layouts);
    canvas->heightForWidth(500);
    EXPECT_EQ(canvas->layoutCount(), layouts + 1);
    // Text rectangles follow the canvas's present width, so it has to be resized before they are
    // read.
    canvas->resize(320, narrow);
    // The paragraph's lines stay inside the width; the bullet's text starts after its dot.
    EXPECT_LE(canvas->textRect(0).right(), 320.5);
    EXPECT_GT(canvas->textRect(1).left(), 10);
    EXPECT_GE(canvas->textRect(1).top(), canvas->textRect(0).bottom());
    // The selectable positions run through both texts with one break between them.
    EXPECT_EQ(canvas->shapedCount(), 0);
    // Text taken up to the second offset leaves out the closing break, hence the added 1.
    EXPECT_EQ(canvas->textOffset(1), canvas->selectableText(0, canvas->textOffset(1)).size() + 1);
    EXPECT_EQ(canvas->selectableText(canvas->textOffset(1), canvas->selectableLength()), u"短句"_s);
}

TEST(DetailMinutesPanel, APaintShapesOnlyTheTextsOfTheExposedBand)
{
    QString html = u"<div id=\"p-brief\">"_s;
    for (int i = 0; i < 1000; ++i)
        html += u"<div class=\"bul\"><span class=\"txt\">第 %1 条：颜色按样卡走</span></div>"_s.arg(i);
    DetailMinutesPanel panel(std::make_shared<DetailMinutesDocument>(html + u"</div>"_s), false);
    MinutesCanvas* canvas = panel.canvas();
    canvas->resize(640, canvas->heightForWidth(640));
    // More than 20000 pixels for 1000 bullets means over 20 each on average, so a band of 200
    // shows about ten at most. The limit of 20 below leaves room for texts at the edges.
    ASSERT_GT(canvas->height(), 20000);
    const QRectF shown = canvas->textRect(300);
    QPixmap band(640, 200);
    // Only this region is drawn; rendering the full widget would expose all the texts and shape
    // them.
    canvas->render(&band, QPoint(), QRegion(0, int(shown.top()), 640, 200));
    EXPECT_GT(canvas->shapedCount(), 0);
    EXPECT_LT(canvas->shapedCount(), 20);
    const int at = canvas->selectablePositionAt(QPointF(shown.left() + 0.5, shown.center().y()));
    EXPECT_EQ(at, canvas->textOffset(300));
    // The prefix has 7 characters: one sign, a blank, three digits, a blank and one sign.
    EXPECT_EQ(canvas->selectableText(at, at + 7), u"第 300 条"_s);
}

} // namespace
} // namespace pelican
