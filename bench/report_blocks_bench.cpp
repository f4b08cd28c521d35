// Report pages on the UI thread: a ranking block of 20,000 rows (about 1.1 MB of display JSON,
// well inside a hub frame) built and laid out, and one resize step of a 600-block bundle page,
// each against the 16 ms of one frame. Painting one screen of the laid-out block, at its top and
// in its middle as the page scrolls, is set against a bare Qt list of as many rows painting the
// same screen in the same run.

#include "core/json_object.h"
#include "offscreen_bench_main.h"
#include "protocol/report/report_bundle_v1.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/report/report_blocks.h"
#include "ui/report/report_bundle_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QStringListModel>
#include <QLayout>
#include <QPainter>
#include <QScrollBar>

#include <memory>
#include <string>

namespace {

using namespace pelican;

constexpr int kWidth = 720;
constexpr int kScreen = 900;

Json rankingDisplay(int rows)
{
    Json display = Json::object();
    display["title"] = "面料供应商排名";
    display["rows"] = Json::array();
    for (int i = 0; i < rows; ++i) {
        Json row = Json::object();
        row["rank"] = std::to_string(i + 1);
        row["label"] = "华东面料供应商 " + std::to_string(i);
        row["value"] = std::to_string(1000 - i % 1000) + ".5 万";
        row["ratio"] = double(i % 100) / 100;
        display["rows"].push_back(std::move(row));
    }
    return display;
}

/// Builds, lays out and paints the first screen, as showing the block does.
void layOutAndPaint(QWidget& block, int width)
{
    block.resize(width, block.heightForWidth(width));
    if (QLayout* layout = block.layout())
        layout->activate();
    for (auto* list : block.findChildren<PaintedListView*>())
        list->doItemsLayout();
    QImage screen(width, kScreen, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&screen);
    block.render(&p, QPoint(), QRegion(0, 0, width, kScreen));
}

void BM_RankingTwentyThousandRowsBuildAndLayout(benchmark::State& state)
{
    const Json display = rankingDisplay(20000);
    for (auto _ : state) {
        std::unique_ptr<QWidget> block(RankingBlock::build(display, false));
        layOutAndPaint(*block, kWidth);
        benchmark::DoNotOptimize(block->height());
    }
    state.counters["rows"] = 20000;
}
BENCHMARK(BM_RankingTwentyThousandRowsBuildAndLayout)->Unit(benchmark::kMillisecond);

void BM_RankingTwentyThousandRowsResizeStep(benchmark::State& state)
{
    std::unique_ptr<QWidget> block(RankingBlock::build(rankingDisplay(20000), false));
    layOutAndPaint(*block, kWidth);
    int step = 0;
    for (auto _ : state) {
        // Narrow enough that some labels stack and others do not.
        layOutAndPaint(*block, 300 + (step++ % 2));
        benchmark::DoNotOptimize(block->height());
    }
}
BENCHMARK(BM_RankingTwentyThousandRowsResizeStep)->Unit(benchmark::kMillisecond);

/// Paints the screen of `widget` that starts `top` px down, as a scrolled page exposes it.
qint64 paintScreenNs(QWidget& widget, int top, QImage& screen)
{
    QElapsedTimer timer;
    timer.start();
    QPainter p(&screen);
    widget.render(&p, QPoint(), QRegion(0, top, widget.width(), kScreen));
    p.end();
    return timer.nsecsElapsed();
}

// One screen of the ranking block painted. Between the iterations the same screen is painted by
// a ranking block of 50 rows (no more than fill the screen: "x 50 rows", near 1 when only what
// is shown is painted) and by a bare QListView of 20,000 rows as tall as the block ("x bare list").
void BM_RankingTwentyThousandRowsPaintScreen(benchmark::State& state)
{
    std::unique_ptr<QWidget> block(RankingBlock::build(rankingDisplay(20000), false));
    layOutAndPaint(*block, kWidth);
    std::unique_ptr<QWidget> small(RankingBlock::build(rankingDisplay(50), false));
    layOutAndPaint(*small, kWidth);
    QStringList texts;
    for (int i = 0; i < 20000; ++i)
        texts << QStringLiteral("%1  华东面料供应商 %1  %2.5 万").arg(i + 1).arg(1000 - i % 1000);
    QStringListModel model(texts);
    QListView bare;
    bare.setFrameShape(QFrame::NoFrame);
    bare.setModel(&model);
    bare.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bare.resize(kWidth, block->height());
    bare.doItemsLayout();
    QImage screen(kWidth, kScreen, QImage::Format_ARGB32_Premultiplied);
    const int top = int(state.range(0)) * (block->height() - kScreen) / 2;
    const int smallTop = int(state.range(0)) * std::max(0, small->height() - kScreen) / 2;
    qint64 ranking = 0;
    qint64 fifty = 0;
    qint64 baseline = 0;
    for (auto _ : state) {
        const qint64 ns = paintScreenNs(*block, top, screen);
        ranking += ns;
        state.SetIterationTime(double(ns) / 1e9);
        fifty += paintScreenNs(*small, smallTop, screen);
        baseline += paintScreenNs(bare, top, screen);
    }
    const double n = double(std::max<qint64>(1, state.iterations()));
    state.counters["x 50 rows"] = fifty > 0 ? double(ranking) / double(fifty) : 0;
    state.counters["x bare list"] = baseline > 0 ? double(ranking) / double(baseline) : 0;
    state.counters["50 rows us"] = double(fifty) / 1000.0 / n;
    state.counters["bare us"] = double(baseline) / 1000.0 / n;
}
BENCHMARK(BM_RankingTwentyThousandRowsPaintScreen)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

/// 600 blocks of every kind, a tenth of them in sections and grids.
std::shared_ptr<const ReportBundleV1> bigBundle()
{
    static const char* kinds[] = { "hero", "metric", "ranking", "progress", "table", "comparison", "chart", "narrative",
        "notice", "source_footer" };
    Json blocks = Json::array();
    Json displays = Json::object();
    auto add = [&](const std::string& id, const char* type, std::vector<std::string> children = {}) {
        Json block = Json::object();
        block["block_id"] = id;
        block["type"] = type;
        if (!children.empty()) {
            block["children"] = Json::array();
            for (auto& c : children)
                block["children"].push_back(c);
            block["columns"] = 3;
        }
        blocks.push_back(block);
    };
    int made = 0;
    for (int i = 0; made < 600; ++i) {
        const std::string id = "b" + std::to_string(i);
        const char* type = kinds[i % 10];
        Json d = Json::object();
        d["title"] = "区块 " + std::to_string(i);
        d["value"] = "12.5 万";
        d["compare"] = "环比上升 3%";
        d["trend"] = "up";
        d["caption"] = "按下单日统计，含税金额";
        d["text"] = "部分门店的数据延迟到达，本页按已到数据计算。";
        d["paragraphs"] = Json::array({ "本周面料采购总额较上周上升，主要来自华东仓的补货，预计下周回落到常规水平。",
            "其中棉布占比最高，麻布和丝绸次之。" });
        d["lines"] = Json::array({ "数据来源：ERP 订单与入库单" });
        d["columns"] = Json::array({ Json { { "label", "名称" }, { "kind", "string" } }, Json { { "label", "本周" } },
            Json { { "label", "上周" } } });
        d["rows"] = Json::array();
        for (int r = 0; r < 8; ++r) {
            if (std::string(type) == "table")
                d["rows"].push_back(Json::array({ "棉布 " + std::to_string(r), "12", "10" }));
            else if (std::string(type) == "comparison")
                d["rows"].push_back(Json { { "label", "棉布" }, { "values", Json::array({ "12", "10" }) } });
            else
                d["rows"].push_back(Json { { "rank", std::to_string(r + 1) }, { "label", "供应商 " + std::to_string(r) },
                    { "value", "1,024" }, { "ratio", 0.5 }, { "percent", "80%" }, { "actual", "80" }, { "target", "100" } });
        }
        d["chart_type"] = i % 20 == 6 ? "line" : "bar";
        d["x_labels"] = Json::array({ "一月", "二月", "三月", "四月", "五月", "六月" });
        d["series"] = Json::array({ Json { { "name", "本期" }, { "values", Json::array({ 1, 3, 2, 5, 4, 6 }) } },
            Json { { "name", "上期" }, { "values", Json::array({ 2, 2, 3, 3, 4, 4 }) } } });
        displays[id] = d;
        if (i % 10 == 9 && made + 4 <= 600) {
            // A section holding a grid of three children.
            const std::string grid = id + "g";
            std::vector<std::string> cells;
            for (int c = 0; c < 3; ++c) {
                cells.push_back(id + "c" + std::to_string(c));
                add(cells.back(), "metric");
                displays[cells.back()] = d;
            }
            add(grid, "grid", cells);
            add(id, "section", { grid });
            made += 5;
            continue;
        }
        add(id, type);
        ++made;
    }
    Json raw = Json::parse(R"({"schema_version":1,"datasets":{},"footer":{"lines":["来源"]},"sealed_at":"s",
        "data_as_of":"2025-03-01T08:30:00Z","locale":"zh-CN","timezone":"Asia/Shanghai","truncated":false,
        "report_id":"rp1","version_id":"v1","version_no":1,"title":"面料采购周报"})");
    raw["spec"] = Json::object();
    raw["spec"]["blocks"] = blocks;
    raw["display"] = Json::object();
    raw["display"]["blocks"] = displays;
    return std::make_shared<const ReportBundleV1>(ReportBundleV1::fromJson(raw));
}

/// One width step of a drag: the new size, the layout pass it starts and the paint of the
/// screen. The width walks 720 down to 520 and back one pixel a step, so no step meets the
/// width of the one before.
void BM_BundleSixHundredBlocksResizeStep(benchmark::State& state)
{
    ReportBundleView view(bigBundle(), false);
    view.resize(kWidth, kScreen);
    view.show();
    QApplication::processEvents();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    QImage screen(kWidth + 2, kScreen, QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        const int phase = step++ % 400;
        view.resize(kWidth - (phase < 200 ? phase + 1 : 399 - phase), kScreen);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        view.page()->layout()->activate();
        QPainter p(&screen);
        view.render(&p);
        benchmark::DoNotOptimize(view.page()->height());
    }
    state.counters["blocks"] = view.builtBlockViews();
}
BENCHMARK(BM_BundleSixHundredBlocksResizeStep)->Unit(benchmark::kMillisecond);

} // namespace

// Blocks are measured with real fonts, which need a GUI application.
int main(int argc, char** argv) { return pelican::bench::runOffscreenBenchmarks(argc, argv); }
