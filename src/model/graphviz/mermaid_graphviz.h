#pragma once

#include "model/markdown/mermaid_placement.h"

namespace pelican {

// The flowchart placement over Graphviz ("dot"). The app reaches it only through
// `mermaidPlacement`; the graph layout module's entry and test programs register it.

/// Serialised process-wide: the library is not thread-safe.
QSizeF placeMermaidBoxesWithGraphviz(MermaidFlowchart& chart, const MermaidFlowchartStyle& style,
    const QList<QSizeF>& nodeSizes, const QList<QSizeF>& labelSizes, bool labelBoxes);

void registerGraphvizMermaidPlacement();

} // namespace pelican
