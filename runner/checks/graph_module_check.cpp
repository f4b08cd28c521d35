// Checks the graph layout module as the app meets it: linked like the runner (the app library
// alone), placed next to the module, Graphviz absent until the first flowchart, then loaded with
// the module and placing a chart.

#include "model/markdown/mermaid_layout.h"
#include "model/markdown/mermaid_placement.h"

#include <QGuiApplication>

#include "module_check.h"

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (libraryMapped("libgvc"))
        return fail("Graphviz loaded before the first flowchart");
    if (!pelican::mermaidPlacement())
        return fail("the graph layout module did not load");
#ifdef __linux__
    if (!libraryMapped("libgvc"))
        return fail("Graphviz not loaded with the module");
#endif
    const pelican::FlowchartViewData chart = pelican::layoutMermaidFlowchart(
        QStringLiteral("flowchart TD\n  A[开始] --> B[结束]"), pelican::MermaidFlowchartStyle());
    if (chart.diagram.nodes.size() != 2
        || chart.diagram.nodes[0].rect.bottom() >= chart.diagram.nodes[1].rect.top()
        || chart.diagram.edges.size() != 1 || chart.diagram.edges[0].path.isEmpty())
        return fail("the module placed the chart wrongly");
    std::printf("graph_module_check: PASS\n");
    return 0;
}
