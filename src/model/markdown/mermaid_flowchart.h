#pragma once

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

namespace pelican {

enum class MermaidDirection { TopBottom, BottomTop, LeftRight, RightLeft };

enum class MermaidNodeShape {
    Rectangle,
    RoundedRectangle,
    Stadium,
    Circle,
    Subroutine,
    Cylinder,
    Hexagon,
    Diamond,
};

/// The line of an edge, from its operator: "-->", "-.->", "==>" or "---".
enum class MermaidEdgeKind { Arrow, Dotted, Thick, Line };

/// One node; `rect` (centre placement and size in drawing coordinates) is set by the layout.
struct MermaidNode {
    QString id;
    QString label;
    MermaidNodeShape shape = MermaidNodeShape::Rectangle;
    QRectF rect;
};

/// One edge between two node indexes. After layout `path` is the routed line, `arrowTip` and
/// `arrowBase` the arrowhead (none for lines without arrow) and `labelRect` the label's box.
struct MermaidEdge {
    qsizetype from = 0;
    qsizetype to = 0;
    std::optional<QString> label;
    MermaidEdgeKind kind = MermaidEdgeKind::Arrow;
    QPainterPath path;
    std::optional<QPointF> arrowTip;
    QPointF arrowBase;
    QRectF labelRect;
};

/// A flowchart: direction, nodes in order of first mention, edges in order of writing. It has
/// no subgraphs.
struct MermaidFlowchart {
    MermaidDirection direction = MermaidDirection::TopBottom;
    QList<MermaidNode> nodes;
    QList<MermaidEdge> edges;
};

/// Upper bounds of a diagram: they keep layout work and the drawing small.
inline constexpr qsizetype kMermaidMaxSourceLength = 16000;
inline constexpr qsizetype kMermaidMaxNodes = 80;
inline constexpr qsizetype kMermaidMaxEdges = 160;

/// Parses the strict flowchart subset: a "flowchart|graph TD|TB|BT|LR|RL" header, then
/// statements of one node or a chain of nodes joined by "-->", "-.->", "==>" or "---" with
/// optional "|label|"s; "%%" lines are skipped and ";" separates statements. Node labels are
/// cleaned (outer quotes dropped, br tags made line feeds). Throws `FormatError` with "Diagram is
/// too large", "Unclosed node label", "Unsupported diagram type", "Unsupported flowchart syntax",
/// "Arrow inside label" or "Empty or oversized diagram".
MermaidFlowchart parseMermaidFlowchart(const QString& source);

/// The statements of a source, trimmed, empty ones dropped; throws "Unclosed node label".
QStringList mermaidStatements(const QString& source);

/// A node label as shown: trimmed, outer double quotes removed, "<br>"/"<br/>" (any case) as
/// line feeds.
QString mermaidPlainLabel(const QString& label);

} // namespace pelican
