// Checks the graph layout and HTML parser modules as the app meets them: linked like the runner
// (the app library alone), placed next to the modules, neither library loaded until the first
// flowchart or minutes, then each loaded with its module and giving the same results.

#include "loaded_library.h"
#include "model/markdown/graph_layout_binding.h"
#include "model/markdown/mermaid_flowchart_style.h"
#include "model/markdown/mermaid_layout.h"
#include "scribe/html_parser_binding.h"
#include "scribe/scribe_minutes.h"

#include <QGuiApplication>

#include <cstdio>

using namespace Qt::StringLiterals;
using pelican::checks::fail;
using pelican::checks::libraryLoaded;

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
#ifdef __linux__
    if (libraryLoaded("libgumbo") || libraryLoaded("libgvc") || libraryLoaded("libcgraph"))
        return fail("a parser library loaded before its first use");
#endif
    const auto minutes = pelican::ScribeMinutes::parse(
        u"<html><body><div id=\"p-brief\"><p>第一段</p><h3>要点</h3></div>"
        "<div id=\"p-todo\"><p>带样衣</p></div></body></html>"_s);
    if (!pelican::htmlParserAvailable() || !libraryLoaded("libgumbo"))
        return fail("the HTML parser module did not load");
    if (minutes.brief.size() != 2 || minutes.brief[0].text != u"第一段"_s || !minutes.brief[1].heading
        || minutes.todo.size() != 1 || minutes.todo[0].text != u"带样衣"_s)
        return fail("the minutes read differently through the module");
    if (libraryLoaded("libgvc"))
        return fail("the graph layout library loaded with the HTML parser");
    const auto chart = pelican::layoutMermaidFlowchart(u"flowchart TD\n  A[开始] -->|是| B{判断}\n  B --> C[结束]"_s,
        pelican::mermaidFlowchartStyle(QString(), std::nullopt, false));
    if (!pelican::graphLayoutAvailable() || !libraryLoaded("libgvc"))
        return fail("the graph layout module did not load");
    if (chart.diagram.nodes.size() != 3 || chart.diagram.edges.size() != 2 || chart.size.isEmpty()
        || chart.diagram.nodes[0].rect.bottom() > chart.diagram.nodes[1].rect.top())
        return fail("the flowchart laid out differently through the module");
    std::printf("native_modules_check: PASS\n");
    return 0;
}
