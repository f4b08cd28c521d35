// Rebuilding a workbench page of 600 nodes, as every poll of the page does: the node builders
// make the views of a home-like page (cards of list items, stats, tags, steps, a form) and the
// old views go.

#include "core/json_object.h"
#include "state/workbench/sdui_host.h"
#include "state/workbench/sdui_render_context.h"
#include "ui/workbench/sdui_node_registry.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

using namespace pelican;

/// 20 cards of 28 nodes each, plus a header, a form and a bar: about 600 nodes.
Json benchPage()
{
    Json cards = Json::array();
    for (int c = 0; c < 20; ++c) {
        Json items = Json::array();
        for (int i = 0; i < 8; ++i) {
            // Titles are numbered across the whole page, not per card: card 19, item 7 gives 19 *
            // 8 + 7 = 159, so no two rows share one. The meta times repeat in each card, 10:20 to
            // 10:27.
            items.push_back(Json { { "w", "list_item" },
                { "a", { { "title", "采购申请 " + std::to_string(c * 8 + i) }, { "subtitle", "面料 200 米，辅料若干" },
                           { "meta", "10:2" + std::to_string(i) }, { "badge", "待审" }, { "tone", "warning" }, { "avatar", "王" },
                           { "on_tap", { { "open", "wb.detail" } } } } } });
        }
        Json stats = Json::array();
        for (int s = 0; s < 3; ++s)
            stats.push_back(Json { { "w", "stat" }, { "a", { { "label", "待办" }, { "value", std::to_string(s * 7) } } } });
        Json tags = Json::array();
        for (int t = 0; t < 4; ++t)
            tags.push_back(Json { { "w", "tag" }, { "a", { { "text", "标签" + std::to_string(t) }, { "tone", "info" } } } });
        cards.push_back(Json { { "w", "card" },
            { "c", { Json { { "w", "text" }, { "a", { { "text", "分组 " + std::to_string(c) }, { "size", 16 }, { "weight", "600" } } } },
                       Json { { "w", "row" }, { "a", { { "gap", 8 } } }, { "c", stats } },
                       Json { { "w", "row" }, { "a", { { "gap", 6 }, { "wrap", true } } }, { "c", tags } },
                       Json { { "w", "steps" }, { "a", { { "items", { { "lit", Json::parse(R"([{"state":"done","title":"提交"},{"state":"current","title":"审批"},{"state":"todo","title":"归档"}])") } } } } } },
                       Json { { "w", "list" }, { "c", items } } } } });
    }
    // The fields are data under "a", not child nodes under "c", so however many the schema lists,
    // the form adds one to the node count.
    const Json form = Json::parse(R"({"w": "form", "a": {"schema": {"lit": {"properties": {
        "a": {"title": "标题"}, "b": {"title": "数量", "type": "integer"}, "c": {"title": "类型", "enum": ["x", "y"]},
        "d": {"title": "备注", "x-widget": "textarea"}}}}}})");
    cards.push_back(form);
    return Json { { "w", "column" }, { "a", { { "gap", 12 } } }, { "c", cards } };
}

// Counts a node and, recursively, what hangs under its "c"; anything inside "a", such as the items
// of the steps, is left out. A card gives 1 + text 1 + stats row 4 + tags row 5 + steps 1 + list 9
// = 21, and the page 20 * 21 + form + column = 422.
int countNodes(const Json& node)
{
    int n = 1;
    if (node.contains("c"))
        for (const Json& child : node.at("c"))
            n += countNodes(child);
    return n;
}

void BM_RebuildSixHundredNodePage(benchmark::State& state)
{
    const Json page = benchPage();
    // Parsed once before the loop, so a pass times the building of views and not the reading of
    // JSON.
    const SduiNodePtr root = SduiNode::parse(page);
    SduiHost::Wiring wiring;
    // Declared before the window, and so destroyed after it: the render context hands the views'
    // builders a pointer to this host.
    SduiHost host(std::move(wiring));
    const SduiRenderContext rc(SduiScope(SduiJson(Json::object())), SduiPalette::light(), &host, false);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    window.resize(720, 900);
    QWidget* shown = nullptr;
    for (auto _ : state) {
        // The new views are made while the previous page still exists, so both are alive until the
        // delete below.
        const auto views = sduiExpandNode(&window, root, rc.withSlot(QStringLiteral("/b")));
        for (QWidget* view : views)
            layout->addWidget(view);
        delete shown;
        // Null if nothing was built, which the next delete accepts. Only the first view is
        // remembered, so the root has to expand to a single one for each pass to remove all it
        // added.
        shown = views.value(0);
        // Lays out at once instead of waiting for a posted request. The window is never shown, so
        // painting is not part of the time.
        layout->activate();
        QCoreApplication::processEvents();
    }
    delete shown;
    state.counters["nodes"] = double(countNodes(page));
}
BENCHMARK(BM_RebuildSixHundredNodePage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Has to precede the QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
