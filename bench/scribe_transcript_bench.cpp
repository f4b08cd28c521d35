// Laying out the full transcript of a long meeting: 5,000 speaker turns at a desktop width,
// as the meeting page does when the transcript tab opens or the window is resized.

#include "scribe/scribe_turns.h"
#include "ui/scribe/detail_transcript.h"

#include <benchmark/benchmark.h>

#include <QApplication>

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
