// Laying out the full transcript of a long meeting: 5,000 speaker turns at a desktop width,
// as the meeting page does when the transcript tab opens. And the meeting page's long tabs nested
// as the page nests them (a desktop column, a resizable scroll area, the tab's padded host): a
// resize step of 2,000 transcript turns and of 1,000 minutes bullets, and opening those minutes,
// each set beside a full repaint of the same page in the same run (the yardstick) and beside a
// resize step of the page with an empty tab (the window's own share), the transcript also beside
// one layout of all its turns from scratch. A frame is 16.7 ms.

#include "scribe/scribe_turns.h"
#include "ui/scribe/detail/detail_minutes_document.h"
#include "ui/scribe/detail/detail_minutes_panel.h"
#include "ui/scribe/detail/detail_transcript.h"
#include "ui/scribe/recording/scribe_recording_panel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

using namespace pelican;

QString benchTranscript(int turns)
{
    QString text;
    for (int i = 0; i < turns; ++i) {
        text += u"[说话人%1][%2.0s - %3.5s] 第%4段：这批面料明天到货，颜色按样卡走，包装要换成新的那一版，"
                "价格的事情下周再和供应商谈一次。\n"_s
                    .arg(i % 5)
                    .arg(i * 4)
                    .arg(i * 4 + 3)
                    .arg(i);
    }
    return text;
}

void BM_LayoutFiveThousandTurns(benchmark::State& state)
{
    const QList<ScribeTurn> merged = mergeScribeTurns(scribeTurns(benchTranscript(5000)));
    for (auto _ : state) {
        const DetailTranscriptLayout layout = DetailTranscriptLayout::layout(merged, 720);
        benchmark::DoNotOptimize(layout.height);
    }
    state.counters["rows"] = double(merged.size());
}
BENCHMARK(BM_LayoutFiveThousandTurns)->Unit(benchmark::kMillisecond);

void BM_SplitAndMergeFiveThousandTurns(benchmark::State& state)
{
    const QString text = benchTranscript(5000);
    for (auto _ : state)
        benchmark::DoNotOptimize(mergeScribeTurns(scribeTurns(text)).size());
}
BENCHMARK(BM_SplitAndMergeFiveThousandTurns)->Unit(benchmark::kMillisecond);

QString detailBenchMinutes(int bullets)
{
    QString html = uR"(<div id="p-brief"><div class="sec"><div class="sec-t">议题与结论</div></div>)"_s;
    for (int i = 0; i < bullets; ++i) {
        html += u"<div class=\"bul%1\"><span class=\"txt\">第 %2 条：这批面料明天到货，颜色按样卡走，"
                "<b>包装</b>要换成新的那一版，价格下周再谈。</span></div>"_s.arg(i % 3 == 0 ? u" acc"_s : QString())
                    .arg(i);
    }
    return html + u"</div>"_s;
}

/// The page around one tab's view: the desktop column, the scroll area and the padded host.
struct DetailBenchPage {
    QWidget window;
    QVBoxLayout* host = nullptr;

    int width = 1100;

    explicit DetailBenchPage(int windowWidth = 1100, bool scrollBar = true)
        : width(windowWidth)
    {
        auto* outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(new QLabel(u"会议纪要"_s));
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        if (!scrollBar)
            scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 16, 0, 106);
        column->setSpacing(12);
        auto* title = new QLabel(u"季度复盘"_s);
        title->setWordWrap(true);
        column->addWidget(title);
        auto* tabHost = new QWidget;
        host = new QVBoxLayout(tabHost);
        host->setContentsMargins(16, 4, 16, 0);
        column->addWidget(tabHost);
        column->addStretch(1);
        scroll->setWidget(content);
        outer->addWidget(scribeDesktopColumn(scroll, true, Qt::white), 1);
        window.resize(width, 860);
        window.show();
        QApplication::processEvents();
        // The window's buffers of every size the steps reach, made once before anything is
        // timed: the first window to grow to a size not reached before in the process maps new
        // memory for its buffers on each step (about 3 ms a step here, whatever the page
        // shows), which would fall on whichever benchmark runs first.
        for (int i = 0; i < 64; ++i)
            step(i);
        window.resize(width, 860);
        settle();
    }

    void add(QWidget* view)
    {
        host->addWidget(view);
        settle();
    }
    void settle()
    {
        QCoreApplication::sendPostedEvents();
        draw();
    }
    /// Draws the whole window, as a frame after a change draws it.
    void draw() { benchmark::DoNotOptimize(window.grab().cacheKey()); }
    /// One step of a window edge dragged by a pixel: out over 64 pixels and back in, so every
    /// step is a width not seen in the last 64 steps. Wider than the desktop column (1,100) the
    /// tab keeps its width and only moves; narrower (800) it changes width every step.
    void step(int i)
    {
        const int phase = i % 128;
        window.resize(width + (phase < 64 ? phase : 127 - phase), 860);
        settle();
    }
};

/// Resize steps of the page holding `view`.
void stepPage(benchmark::State& state, DetailBenchPage& page, QWidget* view)
{
    page.add(view);
    int i = 0;
    for (auto _ : state)
        page.step(i++);
}

void BM_TranscriptResizeStep(benchmark::State& state)
{
    DetailBenchPage page(int(state.range(1)));
    stepPage(state, page, new DetailTranscript(benchTranscript(int(state.range(0))), nullptr));
}
BENCHMARK(BM_TranscriptResizeStep)->Args({ 2000, 1100 })->Args({ 2000, 800 })->Unit(benchmark::kMillisecond);

// The window's own share of a resize step: the same page with an empty tab.
void BM_EmptyPageResizeStep(benchmark::State& state)
{
    DetailBenchPage page(int(state.range(0)));
    int i = 0;
    for (auto _ : state)
        page.step(i++);
}
BENCHMARK(BM_EmptyPageResizeStep)->Arg(1100)->Arg(800)->Unit(benchmark::kMillisecond);

// The same with a blank tab as tall as a long tab (pixels): the window's share with the scroll
// bar a long page shows, whose handle the default style paints every step.
QWidget* tallBlank(int height)
{
    auto* blank = new QWidget;
    blank->setFixedHeight(height);
    return blank;
}

void BM_TallBlankPageResizeStep(benchmark::State& state)
{
    DetailBenchPage page(1100);
    stepPage(state, page, tallBlank(int(state.range(0))));
}
BENCHMARK(BM_TallBlankPageResizeStep)->Arg(9000)->Arg(180000)->Unit(benchmark::kMillisecond);

// The transcript's and the tall blank page's steps without the scroll bar: the default style
// fills its groove with a gradient, which the raster engine splits over its worker threads
// every paint; these show what is left to the page itself.
void BM_TranscriptResizeStepWithoutBar(benchmark::State& state)
{
    DetailBenchPage page(int(state.range(1)), false);
    stepPage(state, page, new DetailTranscript(benchTranscript(int(state.range(0))), nullptr));
}
BENCHMARK(BM_TranscriptResizeStepWithoutBar)->Args({ 2000, 1100 })->Args({ 2000, 800 })->Unit(benchmark::kMillisecond);

void BM_TallBlankPageResizeStepWithoutBar(benchmark::State& state)
{
    DetailBenchPage page(1100, false);
    stepPage(state, page, tallBlank(int(state.range(0))));
}
BENCHMARK(BM_TallBlankPageResizeStepWithoutBar)->Arg(180000)->Unit(benchmark::kMillisecond);

void BM_TranscriptPageRepaint(benchmark::State& state)
{
    DetailBenchPage page;
    page.add(new DetailTranscript(benchTranscript(int(state.range(0))), nullptr));
    for (auto _ : state)
        page.draw();
}
BENCHMARK(BM_TranscriptPageRepaint)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_TranscriptLayoutFromScratch(benchmark::State& state)
{
    const QList<ScribeTurn> merged = mergeScribeTurns(scribeTurns(benchTranscript(int(state.range(0)))));
    for (auto _ : state)
        benchmark::DoNotOptimize(DetailTranscriptLayout::layout(merged, 1040).height);
}
BENCHMARK(BM_TranscriptLayoutFromScratch)->Arg(2000)->Unit(benchmark::kMillisecond);

// The transcript's own share of a resize step: its heights asked for the new width, then its
// rows placed at it, the lines of the rows that did not move kept.
void BM_TranscriptRelayoutStep(benchmark::State& state)
{
    const QList<ScribeTurn> merged = mergeScribeTurns(scribeTurns(benchTranscript(int(state.range(0)))));
    const DetailTranscriptMeasures measures = DetailTranscriptLayout::measureTurns(merged);
    DetailTranscriptLayout layout = DetailTranscriptLayout::layout(merged, measures, 1040);
    int i = 0;
    for (auto _ : state) {
        // Out over 64 pixels and back, as the page's resize steps go.
        const int phase = i++ % 128;
        const double width = 1040 + (phase < 64 ? phase : 127 - phase);
        benchmark::DoNotOptimize(layout.heightAt(measures, width));
        benchmark::DoNotOptimize(layout.relayout(measures, width).size());
    }
}
BENCHMARK(BM_TranscriptRelayoutStep)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_MinutesOpen(benchmark::State& state)
{
    const QString html = detailBenchMinutes(int(state.range(0)));
    DetailBenchPage page;
    for (auto _ : state) {
        // Parsing is part of opening: the page parses each loaded record once.
        auto* panel = new DetailMinutesPanel(std::make_shared<DetailMinutesDocument>(html), false);
        page.add(panel);
        state.PauseTiming();
        delete panel;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MinutesOpen)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_MinutesResizeStep(benchmark::State& state)
{
    DetailBenchPage page(int(state.range(1)));
    auto* panel = new DetailMinutesPanel(std::make_shared<DetailMinutesDocument>(detailBenchMinutes(int(state.range(0)))), false);
    page.add(panel);
    int i = 0;
    const int before = panel->canvas()->layoutCount();
    for (auto _ : state)
        page.step(i++);
    // Layouts computed per step: one where the width changes, none where the tab only moves.
    state.counters["layouts"] = double(panel->canvas()->layoutCount() - before) / double(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_MinutesResizeStep)->Args({ 1000, 1100 })->Args({ 1000, 800 })->Unit(benchmark::kMillisecond);

void BM_MinutesPageRepaint(benchmark::State& state)
{
    DetailBenchPage page;
    page.add(new DetailMinutesPanel(std::make_shared<DetailMinutesDocument>(detailBenchMinutes(int(state.range(0)))), false));
    for (auto _ : state)
        page.draw();
}
BENCHMARK(BM_MinutesPageRepaint)->Arg(1000)->Unit(benchmark::kMillisecond);


} // namespace

int main(int argc, char** argv)
{
    // Rows are measured with real fonts, which need a GUI application.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
