#pragma once

#include "model/markdown/mermaid_flowchart.h"
#include "model/markdown/mermaid_flowchart_style.h"

#include <QList>
#include <QSizeF>

namespace pelican {

/// Places the measured boxes of `chart` and routes its edges (coordinates from the drawing's top
/// left, margins included) and answers the overall size. `labelBoxes`: edge labels take room of
/// their own in the layout; without, each sits on the middle of its edge. Throws `FormatError`
/// when the layout library fails.
using MermaidPlacement = QSizeF (*)(MermaidFlowchart& chart, const MermaidFlowchartStyle& style,
    const QList<QSizeF>& nodeSizes, const QList<QSizeF>& labelSizes, bool labelBoxes);

/// The registered placement. The first call without one loads the graph layout module next to
/// the program, whose entry registers it: Graphviz and its libraries stay out of the start.
/// Null when the module cannot be loaded.
MermaidPlacement mermaidPlacement();

/// Called by the module's entry, or by a program that links the placement itself.
void registerMermaidPlacement(MermaidPlacement placement);

} // namespace pelican
