// Streaming a long answer of the meeting question page: applying the events, re-reading the
// visible text and its inline runs once per frame, and the plain text of the copy. Also the
// inline scan and the copy text over 1 MiB of markup that never closes.
#include "core/json_object.h"
#include "core/json_read.h"
#include "scribe/scribe_qa.h"

#include <benchmark/benchmark.h>

#include <QString>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

constexpr int kQaBenchEvents = 10000;
constexpr qsizetype kQaBenchBytes = 1024 * 1024;

// One event's text: a Markdown line with bold, code, a link and a citation.
QString qaBenchChunk(int i)
{
    QString line = u"第%1段 **要点** 用 `代码` 见 [文档](https://x.cn/%1) 〔1〕\n"_s.arg(i);
    const qsizetype want = kQaBenchBytes / kQaBenchEvents / 2; // UTF-16 units per event
    while (line.size() < want)
        line += u'字';
    return line.left(want);
}

void BM_StreamAndCopyOneMebibyteAnswer(benchmark::State& state)
{
    QList<Json> events;
    for (int i = 0; i < kQaBenchEvents; ++i) {
        Json event = Json::object();
        event["type"] = "text";
        event["content"] = json::fromQString(qaBenchChunk(i));
        events.append(std::move(event));
    }
    const ScribeQaCitations table { { 1, u"03:25"_s } };
    for (auto _ : state) {
        ScribeQaEntry answer;
        qsizetype shown = 0;
        for (int i = 0; i < kQaBenchEvents; ++i) {
            scribeQaApplyEvent(answer, events[i], std::nullopt, nullptr);
            // One frame for every 100 events (a fast server at 60 frames a second).
            if (i % 100 == 99)
                shown += scribeQaInline(scribeQaVisibleText(answer.content), table).size();
        }
        benchmark::DoNotOptimize(shown);
        benchmark::DoNotOptimize(scribeQaPlainText(answer.content, table));
    }
}
BENCHMARK(BM_StreamAndCopyOneMebibyteAnswer)->Unit(benchmark::kMillisecond);

void BM_UnclosedMarkupOfOneMebibyte(benchmark::State& state)
{
    const char16_t* patterns[] = { u"**a", u"__a", u"[a](", u"〔1", u"`a*", u"* a\n", u"!["};
    const QString unit = QString::fromUtf16(patterns[state.range(0)]);
    const QString text = unit.repeated(kQaBenchBytes / unit.size() / 2);
    const ScribeQaCitations table { { 1, u"03:25"_s } };
    for (auto _ : state) {
        benchmark::DoNotOptimize(scribeQaInline(text, table).size());
        benchmark::DoNotOptimize(scribeQaPlainText(text, table));
    }
}
BENCHMARK(BM_UnclosedMarkupOfOneMebibyte)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace pelican

BENCHMARK_MAIN();
