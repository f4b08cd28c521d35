#pragma once

#include "model/markdown/mermaid_flowchart.h"
#include "model/markdown/mermaid_flowchart_style.h"

#include <QSizeF>

namespace pelican {

/// A laid-out flowchart ready to paint: wrapped labels, placed nodes, routed edges, the style
/// used and the drawing's overall size (margins included).
struct FlowchartViewData {
    MermaidFlowchart diagram;
    MermaidFlowchartStyle style;
    QSizeF size;
};

/// The layered layout (Graphviz "dot") with node sizes measured from their labels.
class MeasuredMermaidLayout {
public:
    /// Width and height of `node`: its label laid out in the node font without a width limit,
    /// plus 48 by 32 (at least 100 by 60); diamonds and hexagons 1.5 times that, circles square.
    static QSizeF measureNodeWithShape(const MermaidNode& node, const MermaidFlowchartStyle& style);

    /// Places the nodes and routes the edges of `chart` (coordinates from the drawing's top
    /// left, margins included) and answers the overall size. Serialised process-wide: the layout
    /// library is not thread-safe. Throws `FormatError` when the library fails.
    static QSizeF layout(MermaidFlowchart& chart, const MermaidFlowchartStyle& style);
};

/// A parsed flowchart with wrapped labels and the measured boxes of its nodes and edge labels:
/// all of a layout that needs fonts. Placing it needs none.
struct MeasuredMermaidChart {
    MermaidFlowchart chart;
    MermaidFlowchartStyle style;
    QList<QSizeF> nodeSizes;
    /// Empty for an edge without a label.
    QList<QSizeF> labelSizes;
};

/// Parses `source`, wraps its labels and measures its boxes. Throws `FormatError` with the
/// parser's messages.
MeasuredMermaidChart measureMermaidFlowchart(
    const QString& source, const MermaidFlowchartStyle& style);

/// Places a measured flowchart. Throws `FormatError` when the library fails, or "Invalid diagram
/// bounds" when the size is not finite, not positive or over 20,000 a side.
FlowchartViewData placeMermaidFlowchart(MeasuredMermaidChart measured);

/// `label` broken into lines no wider than 14 times the node font size (at least 220), line
/// feeds kept, trailing blanks of each line removed.
QString wrapMermaidLabel(const QString& label, const MermaidFlowchartStyle& style);

/// Parses, wraps and lays out `source`. Throws `FormatError` with the parser's messages, or
/// "Invalid diagram bounds" when the size is not finite, not positive or over 20,000 a side.
FlowchartViewData layoutMermaidFlowchart(const QString& source, const MermaidFlowchartStyle& style);

} // namespace pelican
