// Parses and lays out a megabyte of assistant-style Markdown the way the Markdown view does:
// blocks, the inline pass of every text block and table cell, and the flowchart layout of every
// mermaid block (which the view runs on its layout worker). Reports MB/s. Also: one flowchart at
// the diagram limits, a pipe table built to pad millions of cells, and the blocks and inline pass
// of the megabyte next to libcmark's and md4c's whole Markdown-to-HTML of the same text in the
// same run ("ours/cmark", "ours/md4c"), when their Debian packages were found at build time, and
// the same pass over 4 MB against 1 MB.
#include "model/markdown/markdown_inline.h"
#include "model/markdown/md_block_parser.h"
#include "model/markdown/mermaid_layout.h"
#include "protocol/im/im_inline_link_scan.h"
#include "ui/markdown/mermaid_layout_service.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#ifdef PELICAN_BENCH_CMARK
#include <cmark.h>
#endif
#ifdef PELICAN_BENCH_MD4C
#include <md4c-html.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

QString assistantMarkdown(qsizetype targetBytes)
{
    const QString section = uR"(## 本月销售分析

根据 **最新数据**，华东区的销量环比增长 12%，详见 [销售看板](https://bi.example.com/board?id=42) 与 https://docs.example.com/sales/2026-11 。
使用 `sales.monthly()` 可以查询明细，字段说明见 [口径文档](pelican://page/report/detail?id=7)。

- 华东：**1,204** 件，同比 +8%
- 华南：986 件，库存周转 `32` 天
* 华北：703 件，详见 https://bi.example.com/north

| 区域 | 销量 | 环比 |
|:---|---:|:---:|
| 华东 | 1204 | +12% |
| 华南 | 986 | -3% |
| 华北 | 703 | [明细](https://bi.example.com/n) |

```python
rows = query("select region, sum(qty) from sales group by region")
for r in rows:
    print(r)
```

### 补充说明
数据口径：按发货日期统计，不含退货。您可以这样问我：
- 华东区哪些款式卖得最好？
- 下个月的备货建议是什么？

)"_s;
    const QString flowchart = uR"(```mermaid
flowchart TD
A[收到订单] --> B{库存充足?}
B -->|是| C[安排发货]
B -->|否| D[生成采购单]
D --> E[供应商确认] --> C
C --> F([完成])
```

)"_s;
    const qsizetype sectionBytes = section.toUtf8().size();
    const qsizetype flowchartBytes = flowchart.toUtf8().size();
    QString text;
    qsizetype bytes = 0;
    qsizetype sections = 0;
    while (bytes < targetBytes) {
        text += section;
        bytes += sectionBytes;
        // One flowchart in every eight sections, as long answers carry a few.
        if (++sections % 8 == 0) {
            text += flowchart;
            bytes += flowchartBytes;
        }
    }
    return text;
}

// The blocks and the inline pass of every text block and table cell, as the view runs them.
// `onCode` sees every code block.
qsizetype parseBlocksAndRuns(const QString& text, const pelican::MdInlineOptions& options,
    const std::function<void(const pelican::MdCode&)>& onCode = {})
{
    qsizetype runs = 0;
    const auto blocks = pelican::parseMdBlocks(text);
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QString key = pelican::markdownBlockKey(i);
        if (const auto* p = std::get_if<pelican::MdParagraph>(&blocks[i])) {
            runs += pelican::markdownInlineRuns(p->text, options, key).size();
        } else if (const auto* h = std::get_if<pelican::MdHeading>(&blocks[i])) {
            runs += pelican::markdownInlineRuns(h->text, options, key).size();
        } else if (const auto* t = std::get_if<pelican::MdTable>(&blocks[i])) {
            for (const QString& cell : t->header)
                runs += pelican::markdownInlineRuns(cell, options, key).size();
            for (const QStringList& row : t->rows) {
                for (const QString& cell : row)
                    runs += pelican::markdownInlineRuns(cell, options, key).size();
            }
        } else if (const auto* c = std::get_if<pelican::MdCode>(&blocks[i]); c && onCode) {
            onCode(*c);
        }
    }
    return runs;
}

void BM_ParseAndLayoutMegabyte(benchmark::State& state)
{
    const QString text = assistantMarkdown(1 << 20);
    const qint64 bytes = text.toUtf8().size();
    pelican::MdInlineOptions options;
    options.detectBareLinks = true;
    options.linksInteractive = true;
    options.allowWorkbenchLinks = true;
    const pelican::MermaidFlowchartStyle style
        = pelican::mermaidFlowchartStyle(QString(), 14, false);
    for (auto _ : state) {
        qsizetype nodes = 0;
        const qsizetype runs = parseBlocksAndRuns(text, options, [&](const pelican::MdCode& c) {
            if (c.language.toLower() == u"mermaid"_s)
                nodes += pelican::layoutMermaidFlowchart(c.text, style).diagram.nodes.size();
        });
        benchmark::DoNotOptimize(runs);
        benchmark::DoNotOptimize(nodes);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["MB/s"] = benchmark::Counter(
        double(bytes) / (1024.0 * 1024.0), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseAndLayoutMegabyte)->Unit(benchmark::kMillisecond);

void BM_ParseBlocksAndInlineOnly(benchmark::State& state)
{
    const QString text = assistantMarkdown(1 << 20);
    const qint64 bytes = text.toUtf8().size();
    pelican::MdInlineOptions options;
    options.detectBareLinks = true;
    for (auto _ : state) {
        qsizetype runs = 0;
        for (const pelican::MdBlock& block : pelican::parseMdBlocks(text)) {
            if (const auto* p = std::get_if<pelican::MdParagraph>(&block))
                runs += pelican::markdownInlineRuns(p->text, options, u"block:0"_s).size();
        }
        benchmark::DoNotOptimize(runs);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseBlocksAndInlineOnly)->Unit(benchmark::kMillisecond);

#ifdef PELICAN_BENCH_MD4C
void appendMd4cOutput(const MD_CHAR* text, MD_SIZE size, void* out)
{
    static_cast<std::string*>(out)->append(text, size);
}
#endif

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

template <typename F> double elapsedMs(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The best of three runs in a row: each parser runs on its own warm heap, as it would alone
// (timed once each in turn with ours, libcmark took up to twice its time alone).
template <typename F> double bestOfThreeMs(F&& f)
{
    return std::min({ elapsedMs(f), elapsedMs(f), elapsedMs(f) });
}

// Ours on the text as the view holds it (UTF-16); the peers on its UTF-8, as they take it. Each
// iteration times ours and then each peer (best of three each), so that load beside the bench
// falls on all of them alike; the figures are medians over the iterations.
void BM_BlocksAndInlineAgainstPeers(benchmark::State& state)
{
    const QString text = assistantMarkdown(1 << 20);
    const QByteArray utf8 = text.toUtf8();
    pelican::MdInlineOptions options;
    options.detectBareLinks = true;
    options.linksInteractive = true;
    options.allowWorkbenchLinks = true;
    std::vector<double> ours;
    [[maybe_unused]] std::vector<double> cmark;
    [[maybe_unused]] std::vector<double> md4c;
    for (auto _ : state) {
        ours.push_back(
            bestOfThreeMs([&] { benchmark::DoNotOptimize(parseBlocksAndRuns(text, options)); }));
#ifdef PELICAN_BENCH_CMARK
        cmark.push_back(bestOfThreeMs([&] {
            char* html
                = cmark_markdown_to_html(utf8.constData(), size_t(utf8.size()), CMARK_OPT_DEFAULT);
            benchmark::DoNotOptimize(html);
            std::free(html);
        }));
#endif
#ifdef PELICAN_BENCH_MD4C
        md4c.push_back(bestOfThreeMs([&] {
            std::string html;
            md_html(utf8.constData(), MD_SIZE(utf8.size()), &appendMd4cOutput, &html,
                MD_DIALECT_GITHUB, 0);
            benchmark::DoNotOptimize(html);
        }));
#endif
    }
    state.SetBytesProcessed(state.iterations() * utf8.size());
    if (ours.empty())
        return;
    state.counters["ours_ms"] = medianOf(ours);
#ifdef PELICAN_BENCH_CMARK
    state.counters["cmark_ms"] = medianOf(cmark);
    state.counters["ours/cmark"] = medianOf(ours) / medianOf(cmark);
#else
    static const bool noCmark
        = (std::cerr << "cmark peer skipped: built without libcmark-dev\n", true);
    benchmark::DoNotOptimize(noCmark);
#endif
#ifdef PELICAN_BENCH_MD4C
    state.counters["md4c_ms"] = medianOf(md4c);
    state.counters["ours/md4c"] = medianOf(ours) / medianOf(md4c);
#else
    static const bool noMd4c
        = (std::cerr << "md4c peer skipped: built without libmd4c-dev and libmd4c-html0-dev\n",
            true);
    benchmark::DoNotOptimize(noMd4c);
#endif
}
BENCHMARK(BM_BlocksAndInlineAgainstPeers)->Unit(benchmark::kMillisecond);

// Linearity: the blocks and inline pass of 4 MB against that of 1 MB of the same answers, in
// turn within each iteration; "per_byte_4MB/1MB" near 1 is linear.
void BM_BlocksAndInlineFourMegabytesAgainstOne(benchmark::State& state)
{
    const QString small = assistantMarkdown(1 << 20);
    const QString large = assistantMarkdown(4 << 20);
    pelican::MdInlineOptions options;
    options.detectBareLinks = true;
    options.linksInteractive = true;
    options.allowWorkbenchLinks = true;
    std::vector<double> smallMs;
    std::vector<double> largeMs;
    for (auto _ : state) {
        smallMs.push_back(
            elapsedMs([&] { benchmark::DoNotOptimize(parseBlocksAndRuns(small, options)); }));
        largeMs.push_back(
            elapsedMs([&] { benchmark::DoNotOptimize(parseBlocksAndRuns(large, options)); }));
    }
    if (smallMs.empty())
        return;
    state.counters["1MB_ms"] = medianOf(smallMs);
    state.counters["4MB_ms"] = medianOf(largeMs);
    state.counters["per_byte_4MB/1MB"]
        = (medianOf(largeMs) / double(large.size())) / (medianOf(smallMs) / double(small.size()));
}
BENCHMARK(BM_BlocksAndInlineFourMegabytesAgainstOne)->Unit(benchmark::kMillisecond);

// The bare-link scan over the megabyte against a walk that only looks at every unit for an
// 'h', in turn within each iteration: "scan/walk" is what finding and checking the links adds.
void BM_BareLinkScanAgainstWalk(benchmark::State& state)
{
    const QString text = assistantMarkdown(1 << 20);
    std::vector<double> scanMs;
    std::vector<double> walkMs;
    for (auto _ : state) {
        scanMs.push_back(
            elapsedMs([&] { benchmark::DoNotOptimize(pelican::scanImInlineLinks(text)); }));
        walkMs.push_back(elapsedMs([&] {
            qsizetype hs = 0;
            for (const QChar c : text)
                hs += (c.unicode() | 0x20) == u'h';
            benchmark::DoNotOptimize(hs);
        }));
    }
    if (scanMs.empty())
        return;
    state.counters["scan_ms"] = medianOf(scanMs);
    state.counters["walk_ms"] = medianOf(walkMs);
    state.counters["scan/walk"] = medianOf(scanMs) / medianOf(walkMs);
}
BENCHMARK(BM_BareLinkScanAgainstWalk)->Unit(benchmark::kMillisecond);

// 80 nodes and 160 labelled edges, two from every node to nodes spread over the whole chart, so
// the layout has cycles to break and crossings to reduce: about the worst an answer can ask for.
QString flowchartAtLimits(int variant = 0)
{
    QString source = u"flowchart TD\n%% "_s + QString::number(variant) + u'\n';
    const auto node = [](int i) {
        return u"N"_s + QString::number(i) + u"[步骤 "_s + QString::number(i) + u" 处理]"_s;
    };
    const int nodes = int(pelican::kMermaidMaxNodes);
    for (int i = 0; i < nodes; ++i) {
        source += node(i) + u" -->|是| "_s + node((i * 37 + 11) % nodes) + u'\n';
        source += node(i) + u" -.->|否 "_s + QString::number(i) + u"| "_s
            + node((i * 53 + 29) % nodes) + u'\n';
    }
    return source;
}

void BM_LayoutFlowchartAtLimits(benchmark::State& state)
{
    const QString source = flowchartAtLimits();
    const pelican::MermaidFlowchartStyle style
        = pelican::mermaidFlowchartStyle(QString(), 14, false);
    const pelican::FlowchartViewData probe = pelican::layoutMermaidFlowchart(source, style);
    if (probe.diagram.nodes.size() != pelican::kMermaidMaxNodes
        || probe.diagram.edges.size() != pelican::kMermaidMaxEdges) {
        state.SkipWithError("the flowchart is not at the limits");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(pelican::layoutMermaidFlowchart(source, style).size);
    state.counters["nodes"] = double(probe.diagram.nodes.size());
    state.counters["edges"] = double(probe.diagram.edges.size());
}
BENCHMARK(BM_LayoutFlowchartAtLimits)->Unit(benchmark::kMillisecond);

// Charts of every size up to the limits: the layout's bound must hold at each of them, not only
// past some size. Args: nodes, edges, direction (0 top down, 1 left to right), node label length
// in characters, labelled edges (0 or 1). Nodes are named once with their label.
QString flowchartOfSize(int nodes, int edges, bool leftRight, int labelLength, bool edgeLabels)
{
    QString source = leftRight ? u"flowchart LR\n"_s : u"flowchart TD\n"_s;
    const QString filler = QString(labelLength, u'料');
    for (int i = 0; i < nodes; ++i)
        source += u"N"_s + QString::number(i) + u"[步骤 "_s + QString::number(i) + filler + u"]\n"_s;
    const auto edge = [&](int from, int to, int i) {
        source += u"N"_s + QString::number(from) + (edgeLabels ? u" -->|是 "_s + QString::number(i) + u"| "_s : u" --> "_s)
            + u"N"_s + QString::number(to) + u'\n';
    };
    // A chain through every node first, so that long charts are as long as they can be.
    int made = 0;
    for (int i = 0; i + 1 < nodes && made < edges; ++i, ++made)
        edge(i, i + 1, made);
    for (int i = 0; made < edges; ++i, ++made)
        edge(i % nodes, (i * 53 + 29) % nodes, made);
    return source;
}

void BM_LayoutFlowchartBySize(benchmark::State& state)
{
    const QString source = flowchartOfSize(int(state.range(0)), int(state.range(1)), state.range(2) != 0,
        int(state.range(3)), state.range(4) != 0);
    const pelican::MermaidFlowchartStyle style = pelican::mermaidFlowchartStyle(QString(), 14, false);
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(pelican::layoutMermaidFlowchart(source, style).size);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
}
BENCHMARK(BM_LayoutFlowchartBySize)
    ->Args({ 20, 40, 0, 4, 1 })
    ->Args({ 30, 30, 0, 4, 0 })
    ->Args({ 40, 80, 0, 4, 1 })
    ->Args({ 60, 160, 0, 4, 0 })
    ->Args({ 60, 160, 0, 4, 1 })
    ->Args({ 61, 122, 0, 4, 0 })
    ->Args({ 80, 160, 0, 4, 0 })
    ->Args({ 80, 160, 0, 4, 1 })
    ->Args({ 80, 160, 1, 4, 1 })
    ->Unit(benchmark::kMillisecond);

#ifdef PELICAN_BENCH_CMARK
// The yardstick of the flowchart figures: libcmark parsing 1 MB of the same answers.
void BM_CmarkParseMegabyte(benchmark::State& state)
{
    const QByteArray utf8 = assistantMarkdown(1 << 20).toUtf8();
    for (auto _ : state) {
        cmark_node* document = cmark_parse_document(utf8.constData(), size_t(utf8.size()), CMARK_OPT_DEFAULT);
        benchmark::DoNotOptimize(document);
        cmark_node_free(document);
    }
    state.SetBytesProcessed(state.iterations() * utf8.size());
}
BENCHMARK(BM_CmarkParseMegabyte)->Unit(benchmark::kMillisecond);
#endif

// Runs the event loop until `done` or 20 s have passed.
bool spinUntil(const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return done();
}

// An answer with three charts at the limits and then a small one, all asked for at once, on the
// view's layout worker: the wall time until the small one is drawn ("small_ms") and until all
// are ("all_ms"). The small one waits for the large one already running, never for the others.
void BM_SmallChartAfterThreeAtTheLimits(benchmark::State& state)
{
    pelican::MermaidLayoutService& service = pelican::MermaidLayoutService::instance();
    QObject receiver;
    int variant = 0;
    double smallMs = 0;
    double allMs = 0;
    for (auto _ : state) {
        service.clearCache();
        int large = 0;
        bool small = false;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 3; ++i)
            service.request({ flowchartAtLimits(++variant), QString(), 14 }, &receiver,
                [&large](const pelican::MermaidLayoutResult&) { ++large; });
        service.request({ u"flowchart LR\nA[开始] -->|是| B{检查}\nB --> C[完成]"_s, QString(), 14 },
            &receiver, [&small](const pelican::MermaidLayoutResult& r) { small = bool(r); });
        if (!spinUntil([&] { return small; })) {
            state.SkipWithError("the small chart was not drawn");
            return;
        }
        smallMs += double(timer.nsecsElapsed()) / 1e6;
        spinUntil([&] { return large == 3 && service.isIdle(); });
        allMs += double(timer.nsecsElapsed()) / 1e6;
    }
    state.counters["small_ms"] = smallMs / double(state.iterations());
    state.counters["all_ms"] = allMs / double(state.iterations());
}
BENCHMARK(BM_SmallChartAfterThreeAtTheLimits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 64 KB: a header of ten thousand columns over one-cell rows that would each be padded to it.
void BM_ParsePaddedTable(benchmark::State& state)
{
    QString text = u"|"_s;
    QString separator = u"|"_s;
    for (int c = 0; c < 10000; ++c) {
        text += u"h|"_s;
        separator += u"---|"_s;
    }
    text += u'\n' + separator + u'\n';
    while (text.size() < 64 * 1024)
        text += u"a|\n"_s;
    for (auto _ : state)
        benchmark::DoNotOptimize(pelican::parseMdBlocks(text).size());
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}
BENCHMARK(BM_ParsePaddedTable)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Node labels are measured with real fonts, which need a GUI application.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Quitting while a chart at the limits is being placed: how long the application takes from
    // quit to the end of its event loop. It waits for text measuring only, never for the placing.
    pelican::MermaidLayoutService& service = pelican::MermaidLayoutService::instance();
    QObject receiver;
    QElapsedTimer quitting;
    QTimer::singleShot(0, &app, [&] {
        service.request({ flowchartAtLimits(-1), QString(), 14 }, &receiver,
            [](const pelican::MermaidLayoutResult&) { });
        QTimer::singleShot(100, &app, [&] {
            quitting.start();
            QCoreApplication::quit();
        });
    });
    app.exec();
    std::cout << "quit while a chart at the limits is laid out: "
              << double(quitting.nsecsElapsed()) / 1e6 << " ms" << std::endl;
    return 0;
}
