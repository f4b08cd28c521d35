// A long answer of the meeting question page streamed into its view: the events applied, the
// visible text found, and the answer view laid out and drawn once a frame inside a scrolled
// column that follows the end. A 1 MiB answer arrives in 100 frames, and a quarter of it in 25
// frames of the same size: the time grows with the length, not with its square. The yardstick
// that draws the whole answer again each frame is quadratic and runs only over 64 KiB. Answers
// that are one block are timed frame by frame against a whole build of the same text.
#include "core/json_object.h"
#include "core/json_read.h"
#include "offscreen_bench_main.h"
#include "scribe/scribe_qa.h"
#include "ui/scribe/qa/scribe_qa_page.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

constexpr qsizetype kQaViewKibibyte = 1024 / 2; // UTF-16 units
constexpr int kQaViewEventsPerFrame = 100;

// One section of an answer: a heading, two paragraphs with marks and a citation, bullets, and
// now and then a code block or a table.
QString qaViewSection(int i)
{
    QString s = u"## 第%1节 面料与交期\n\n"_s.arg(i);
    s += u"这一节说的是**第%1批**的交期，按 `样卡` 走，*颜色以实物为准*，见 [纪要](https://x.cn/m/%1) 〔1〕。"
         u"仓库已经确认过，周三上午可以提货，请采购同事提前安排车辆。\n"
         u"第二行接着上一行，质检报告一并带回来〔2〕。\n\n"_s.arg(i);
    s += u"- 面料：**已到**\n- 辅料：未到，预计周五\n\n"_s;
    if (i % 5 == 0)
        s += u"```\n交期 = 下单 + 14 天\n备注：含周末\n```\n\n"_s;
    if (i % 7 == 0)
        s += u"| 项 | 数量 |\n| --- | --- |\n| 面料 | 1200 |\n| 辅料 | 300 |\n\n"_s;
    return s;
}

// Redraws the whole answer every frame, as the page did before it read on: the yardstick.
bool qaViewRebuildEachFrame = false;

void BM_StreamAnswerIntoView(benchmark::State& state)
{
    const qsizetype length = kQaViewKibibyte * state.range(0);
    QString answer;
    for (int i = 0; answer.size() < length; ++i)
        answer += qaViewSection(i);
    answer.truncate(length);
    const int frames = std::max(1, int(100 * state.range(0) / 1024));
    const qsizetype perEvent = length / (frames * kQaViewEventsPerFrame) + 1;
    QList<Json> events;
    for (qsizetype at = 0; at < answer.size(); at += perEvent) {
        Json event = Json::object();
        event["type"] = "text";
        event["content"] = json::fromQString(answer.mid(at, perEvent));
        events.append(std::move(event));
    }
    const ScribeQaCitations table { { 1, u"03:25"_s }, { 2, u"1:02:03"_s } };
    for (auto _ : state) {
        QScrollArea scroll;
        scroll.setWidgetResizable(true);
        auto* column = new QWidget;
        column->setAttribute(Qt::WA_StaticContents);
        auto* layout = new QVBoxLayout(column);
        // The page's entry list ends in a stretch that takes the room left.
        layout->addStretch(1);
        scroll.setWidget(column);
        scroll.resize(800, 900);
        scroll.show();
        // Exposed, so that a repaint paints and a frame's changed widgets are drawn and done with.
        QApplication::processEvents();
        ScribeQaEntry entry;
        ScribeQaMarkdown* view = nullptr;
        ScribeQaVisibleScan scan;
        for (qsizetype i = 0; i < events.size(); ++i) {
            scribeQaApplyEvent(entry, events[i], std::nullopt, nullptr);
            if ((i + 1) % kQaViewEventsPerFrame != 0 && i + 1 != events.size())
                continue;
            // One frame.
            const qsizetype visible = scribeQaVisibleLength(entry.content, scan);
            if (view && qaViewRebuildEachFrame) {
                delete view;
                view = nullptr;
            }
            if (!view) {
                view = new ScribeQaMarkdown(entry.content.left(visible), table, {});
                layout->insertWidget(0, view);
            } else {
                view->extend(QStringView(entry.content).first(visible));
            }
            QApplication::sendPostedEvents();
            layout->activate();
            scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum());
            scroll.viewport()->repaint();
        }
        benchmark::DoNotOptimize(view->paragraphs().size());
    }
    state.counters["frames"] = frames;
    state.counters["UTF-16 units"] = double(length);
}
// Argument: KiB of UTF-16 text, 100 frames a MiB.
BENCHMARK(BM_StreamAnswerIntoView)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RebuildAnswerEachFrame(benchmark::State& state)
{
    qaViewRebuildEachFrame = true;
    BM_StreamAnswerIntoView(state);
    qaViewRebuildEachFrame = false;
}
BENCHMARK(BM_RebuildAnswerEachFrame)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

// One answer that is a single block: one paragraph of many lines, one list, one code block, one
// table or one paragraph of a single line, 1 MiB streamed in 100 frames. Each frame is timed in
// CPU time of the thread; the last one and those around half way are compared with the time to
// build, lay out and draw the whole answer (and its first half) once in the same run, and with
// the text one frame brings alone (the yardsticks): built and measured in one frame, and also
// drawn where it lands, in a second frame, as a streamed frame draws its new lines.
QString qaOneBlock(int shape, qsizetype length)
{
    QString s;
    switch (shape) {
    case 0:
        s = u"先说明交期：\n"_s;
        break;
    case 2:
        s = u"```\n"_s;
        break;
    case 3:
        s = u"| 项 | 数量 | 备注 |\n| --- | --- | --- |\n"_s;
        break;
    case 4:
        s = u"先说明交期："_s;
        break;
    default:
        break;
    }
    for (int i = 0; s.size() < length; ++i) {
        switch (shape) {
        case 0:
            s += u"第%1行 见〔1〕，按 `样卡` 与[纪要](https://x.cn/m/%1) 走，仓库已经确认过，周三上午可以提货。\n"_s.arg(i);
            break;
        case 1:
            s += u"- 第%1项 **面料** 已到，辅料预计周五〔2〕\n"_s.arg(i);
            break;
        case 2:
            s += u"line %1: 交期 = 下单 + 14 天 // 含周末\n"_s.arg(i);
            break;
        case 3:
            s += u"| 面料%1 | 1200 | 已入库 |\n"_s.arg(i);
            break;
        default:
            s += u"第%1句 见〔1〕，按 `样卡` 与[纪要](https://x.cn/m/%1) 走，仓库 stock confirmed，周三上午可以提货。"_s.arg(i);
            break;
        }
    }
    s.truncate(length);
    return s;
}

// Shape 5: the paragraph of one line, ended in the last frame by a blank line and a sentence.
QString qaOneBlockOrEnded(int shape, qsizetype length)
{
    if (shape != 5)
        return qaOneBlock(shape, length);
    const QString end = u"\n\n结语。"_s;
    return qaOneBlock(4, std::max<qsizetype>(0, length - end.size())) + end;
}

struct QaFrameColumn {
    QScrollArea scroll;
    QVBoxLayout* layout = nullptr;
    QaFrameColumn()
    {
        scroll.setWidgetResizable(true);
        auto* column = new QWidget;
        // As the page's entry list: it paints nothing and keeps its pixels when it grows.
        column->setAttribute(Qt::WA_StaticContents);
        layout = new QVBoxLayout(column);
        layout->addStretch(1);
        scroll.setWidget(column);
        scroll.resize(800, 900);
        scroll.show();
        QApplication::processEvents();
    }
    void frame()
    {
        QApplication::sendPostedEvents();
        layout->activate();
        scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum());
        scroll.viewport()->repaint();
    }
};

// CPU time of this thread: the machine's speed per core moves from run to run, its load more.
double qaCpuMillis()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void BM_StreamOneBlockAnswer(benchmark::State& state)
{
    const int shape = int(state.range(0));
    const qsizetype length = kQaViewKibibyte * state.range(1);
    const QString answer = qaOneBlockOrEnded(shape, length);
    const int frames = std::max(1, int(100 * state.range(1) / 1024));
    const qsizetype perFrame = length / frames + 1;
    const ScribeQaCitations table { { 1, u"03:25"_s }, { 2, u"1:02:03"_s } };
    QList<double> times;
    double whole = 0;
    double half = 0;
    double fresh = 0;
    double freshDrawn = 0;
    // `frames` of them: one builds and measures the view, and the scroll area takes its height
    // and draws it only in the next.
    const auto build = [&](const QString& text, int frames = 1) {
        QaFrameColumn column;
        const double start = qaCpuMillis();
        column.layout->insertWidget(0, new ScribeQaMarkdown(text, table, {}));
        for (int i = 0; i < frames; ++i)
            column.frame();
        return qaCpuMillis() - start;
    };
    for (auto _ : state) {
        times.clear();
        {
            QaFrameColumn column;
            ScribeQaMarkdown* view = nullptr;
            for (qsizetype shown = std::min(perFrame, length);; shown = std::min(shown + perFrame, length)) {
                const double start = qaCpuMillis();
                if (!view) {
                    view = new ScribeQaMarkdown(answer.left(shown), table, {});
                    column.layout->insertWidget(0, view);
                } else {
                    view->extend(QStringView(answer).first(shown));
                }
                column.frame();
                times.append(qaCpuMillis() - start);
                if (shown == length)
                    break;
            }
        }
        // The yardsticks: the whole answer and its first half built, laid out and drawn once,
        // and the text one frame brings, alone in a view of its own.
        whole = build(answer);
        half = build(answer.left(perFrame * (frames / 2)));
        fresh = build(qaOneBlock(shape == 5 ? 4 : shape, perFrame));
        freshDrawn = build(qaOneBlock(shape == 5 ? 4 : shape, perFrame), 2);
    }
    // Around half way: the frames from 40 % to 60 % of the text, their mean.
    double mid = 0;
    const qsizetype midFrom = times.size() * 2 / 5;
    const qsizetype midTo = std::max(midFrom + 1, times.size() * 3 / 5);
    for (qsizetype i = midFrom; i < midTo; ++i)
        mid += times.value(i);
    mid /= double(midTo - midFrom);
    // The first frames after the first (a table fills its 4,096 cells in them): the slowest, and
    // the mean of frames 2 to 5, which only add rows.
    double early = 0;
    double filling = 0;
    for (qsizetype i = 1; i < std::min<qsizetype>(6, times.size()); ++i) {
        early = std::max(early, times[i]);
        if (i < 5)
            filling += times[i] / 4;
    }
    const double lastFrame = times.isEmpty() ? 0 : times.last();
    state.counters["last frame ms"] = lastFrame;
    state.counters["mid frames ms"] = mid;
    state.counters["slowest of frames 2-6 ms"] = early;
    state.counters["frames 2-5 mean ms"] = filling;
    state.counters["slowest frame ms"] = times.isEmpty() ? 0 : *std::max_element(times.begin(), times.end());
    state.counters["whole build ms"] = whole;
    state.counters["half build ms"] = half;
    state.counters["new text alone ms"] = fresh;
    state.counters["last / new text alone"] = fresh > 0 ? lastFrame / fresh : 0;
    state.counters["mid / new text alone"] = fresh > 0 ? mid / fresh : 0;
    state.counters["new text drawn ms"] = freshDrawn;
    state.counters["last / new text drawn"] = freshDrawn > 0 ? lastFrame / freshDrawn : 0;
    state.counters["frames"] = frames;
}
// Arguments: shape (0 paragraph of many lines, 1 list, 2 code, 3 table, 4 paragraph of one line,
// 5 the same ended by a blank line and a sentence in the last frame), KiB of UTF-16 text.
BENCHMARK(BM_StreamOneBlockAnswer)
    ->Args({ 0, 1024 })
    ->Args({ 1, 1024 })
    ->Args({ 2, 1024 })
    ->Args({ 3, 1024 })
    ->Args({ 3, 64 })
    ->Args({ 4, 128 })
    ->Args({ 4, 1024 })
    ->Args({ 5, 1024 })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
} // namespace pelican

int main(int argc, char** argv) { return pelican::bench::runOffscreenBenchmarks(argc, argv); }
