#include "model/markdown/mermaid_layout.h"

#include "core/errors.h"
#include "core/text.h"

#include <QFontMetricsF>
#include <QScopeGuard>
#include <QTextLayout>

#include <cmath>
#include <graphviz/gvc.h>
#include <mutex>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr qreal kMermaidMaxSide = 20000;
constexpr qreal kPointsPerInch = 72;
// Room around an edge label inside its box.
constexpr qreal kEdgeLabelPadX = 8;
constexpr qreal kEdgeLabelPadY = 4;
// Boxes (nodes and edge labels) up to which the layout searches without bounds.
constexpr qsizetype kMermaidFullSearchBoxes = 60;

struct MermaidTextBlock {
    QStringList lines;
    QSizeF size;
};

// Lays `text` out in `font`; every line feed starts a new line; `maxWidth` <= 0 means no limit.
MermaidTextBlock layoutMermaidText(const QString& text, const QFont& font, qreal maxWidth)
{
    MermaidTextBlock block;
    qreal height = 0;
    qreal width = 0;
    for (const QString& paragraph : text.split(u'\n')) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(
            maxWidth > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(maxWidth > 0 ? maxWidth : 1e9);
            any = true;
            height += line.height();
            width = std::max(width, line.naturalTextWidth());
            block.lines.append(unicodeTrimEnd(paragraph.mid(line.textStart(), line.textLength())));
        }
        layout.endLayout();
        if (!any) {
            height += QFontMetricsF(font).height();
            block.lines.append(QString());
        }
    }
    block.size = QSizeF(width, height);
    return block;
}

QString graphvizNumber(qreal value) { return QString::number(value, 'f', 4); }

void setAttr(void* object, const char* name, const QString& value)
{
    const QByteArray bytes = value.toUtf8();
    agsafeset(object, const_cast<char*>(name), const_cast<char*>(bytes.constData()),
        const_cast<char*>(""));
}

const char* rankDirection(MermaidDirection direction)
{
    switch (direction) {
    case MermaidDirection::TopBottom:
        return "TB";
    case MermaidDirection::BottomTop:
        return "BT";
    case MermaidDirection::LeftRight:
        return "LR";
    case MermaidDirection::RightLeft:
        return "RL";
    }
    return "TB";
}

int silentGraphvizErrors(char*) { return 0; }

// One context for the process; Graphviz keeps global state, so all use goes through this lock.
// Never destroyed: the application may end while a layout still holds it.
std::mutex& graphvizMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

GVC_t* graphvizContext()
{
    static GVC_t* context = [] {
        agseterrf(&silentGraphvizErrors);
        agseterr(AGMAX);
        return gvContext();
    }();
    return context;
}

// Graphviz's y axis points up; the drawing's points down and starts at the margin.
struct MermaidFrame {
    qreal height = 0;
    qreal left = 0;
    qreal bottom = 0;
    qreal margin = 0;
    QPointF map(pointf p) const
    {
        return QPointF(p.x - left + margin, height - (p.y - bottom) + margin);
    }
};

void appendSpline(Agedge_t* edge, const MermaidFrame& frame, MermaidEdge& out, bool arrowSegment)
{
    const splines* spl = ED_spl(edge);
    if (!spl)
        return;
    for (int b = 0; b < spl->size; ++b) {
        const bezier& bz = spl->list[b];
        if (bz.size <= 0)
            continue;
        out.path.moveTo(frame.map(bz.list[0]));
        for (int k = 1; k + 2 < bz.size; k += 3)
            out.path.cubicTo(
                frame.map(bz.list[k]), frame.map(bz.list[k + 1]), frame.map(bz.list[k + 2]));
        if (arrowSegment && bz.eflag) {
            out.arrowBase = frame.map(bz.list[bz.size - 1]);
            out.arrowTip = frame.map(bz.ep);
        }
    }
}

} // namespace

QSizeF MeasuredMermaidLayout::measureNodeWithShape(
    const MermaidNode& node, const MermaidFlowchartStyle& style)
{
    const QSizeF text = layoutMermaidText(node.label, style.nodeFont(), 0).size;
    qreal width = std::max<qreal>(text.width() + 48, 100);
    qreal height = std::max<qreal>(text.height() + 32, 60);
    switch (node.shape) {
    case MermaidNodeShape::Diamond:
    case MermaidNodeShape::Hexagon:
        width *= 1.5;
        height *= 1.5;
        break;
    case MermaidNodeShape::Circle:
        width = height = std::max(width, height);
        break;
    default:
        break;
    }
    return QSizeF(width, height);
}

QString wrapMermaidLabel(const QString& label, const MermaidFlowchartStyle& style)
{
    const qreal maxWidth = std::max<qreal>(14 * style.fontSize, 220);
    return layoutMermaidText(label, style.nodeFont(), maxWidth).lines.join(u'\n');
}

namespace {

void measureBoxes(MeasuredMermaidChart& measured)
{
    const MermaidFlowchartStyle& style = measured.style;
    for (const MermaidNode& node : measured.chart.nodes)
        measured.nodeSizes.append(MeasuredMermaidLayout::measureNodeWithShape(node, style));
    const QFont labelFont = style.edgeLabelFont();
    for (const MermaidEdge& edge : measured.chart.edges) {
        if (!edge.label) {
            measured.labelSizes.append(QSizeF());
            continue;
        }
        const QSizeF text = layoutMermaidText(*edge.label, labelFont, 0).size;
        measured.labelSizes.append(
            QSizeF(text.width() + 2 * kEdgeLabelPadX, text.height() + 2 * kEdgeLabelPadY));
    }
}

QSizeF placeBoxes(MermaidFlowchart& chart, const MermaidFlowchartStyle& style,
    const QList<QSizeF>& nodeSizes, const QList<QSizeF>& labelSizes)
{
    const std::lock_guard lock(graphvizMutex());
    GVC_t* gvc = graphvizContext();
    if (!gvc)
        throw FormatError(u"Layout unavailable"_s);
    Agraph_t* graph = agopen(const_cast<char*>("flowchart"), Agdirected, nullptr);
    const auto closeGraph = qScopeGuard([&] { agclose(graph); });
    setAttr(graph, "rankdir", QString::fromLatin1(rankDirection(chart.direction)));
    setAttr(graph, "nodesep", graphvizNumber(style.nodeSpacing / kPointsPerInch));
    setAttr(graph, "ranksep", graphvizNumber(style.rankSpacing / kPointsPerInch));
    setAttr(graph, "pad", u"0"_s);
    // Near the limits the layout's unbounded passes cost seconds: bound the network simplex of
    // ranking and placing to one pass over the nodes and crossing reduction to a third of its
    // rounds. Smaller charts, the most common, keep the full search.
    qsizetype boxes = chart.nodes.size();
    for (const MermaidEdge& edge : chart.edges)
        boxes += edge.label ? 1 : 0;
    if (boxes > kMermaidFullSearchBoxes) {
        setAttr(graph, "nslimit", u"1"_s);
        setAttr(graph, "nslimit1", u"1"_s);
        setAttr(graph, "mclimit", u"0.3"_s);
    }

    const auto sizedNode = [&](const QString& name, QSizeF size) {
        const QByteArray bytes = name.toUtf8();
        Agnode_t* n = agnode(graph, const_cast<char*>(bytes.constData()), 1);
        setAttr(n, "shape", u"box"_s);
        setAttr(n, "fixedsize", u"true"_s);
        setAttr(n, "label", QString());
        setAttr(n, "width", graphvizNumber(size.width() / kPointsPerInch));
        setAttr(n, "height", graphvizNumber(size.height() / kPointsPerInch));
        return n;
    };
    QList<Agnode_t*> nodes;
    for (qsizetype i = 0; i < chart.nodes.size(); ++i)
        nodes.append(sizedNode(chart.nodes[i].id, nodeSizes[i]));
    // A labelled edge runs through a small node of its label's measured size, so the layout
    // makes room for the label without measuring text itself. Such names start with a digit and
    // cannot meet a node id.
    struct EdgeParts {
        Agedge_t* head = nullptr;
        Agedge_t* tail = nullptr;
        Agnode_t* labelNode = nullptr;
    };
    QList<EdgeParts> parts;
    for (qsizetype i = 0; i < chart.edges.size(); ++i) {
        const MermaidEdge& edge = chart.edges[i];
        const QString arrow = edge.kind == MermaidEdgeKind::Line ? u"none"_s : u"normal"_s;
        EdgeParts part;
        if (edge.label) {
            part.labelNode = sizedNode(QString::number(i) + u"_label"_s, labelSizes[i]);
            part.head = agedge(graph, nodes[edge.from], part.labelNode, nullptr, 1);
            setAttr(part.head, "arrowhead", u"none"_s);
            part.tail = agedge(graph, part.labelNode, nodes[edge.to], nullptr, 1);
            setAttr(part.tail, "arrowhead", arrow);
        } else {
            part.tail = agedge(graph, nodes[edge.from], nodes[edge.to], nullptr, 1);
            setAttr(part.tail, "arrowhead", arrow);
        }
        parts.append(part);
    }

    if (gvLayout(gvc, graph, "dot") != 0)
        throw FormatError(u"Layout failed"_s);
    const auto freeLayout = qScopeGuard([&] { gvFreeLayout(gvc, graph); });
    const boxf bb = GD_bb(graph);
    MermaidFrame frame { bb.UR.y - bb.LL.y, bb.LL.x, bb.LL.y, style.margin };
    const QSizeF size(bb.UR.x - bb.LL.x + 2 * style.margin, bb.UR.y - bb.LL.y + 2 * style.margin);
    const auto rectOf = [&](Agnode_t* n) {
        const QPointF centre = frame.map(ND_coord(n));
        const qreal w = ND_width(n) * kPointsPerInch;
        const qreal h = ND_height(n) * kPointsPerInch;
        return QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h);
    };
    for (qsizetype i = 0; i < chart.nodes.size(); ++i)
        chart.nodes[i].rect = rectOf(nodes[i]);
    for (qsizetype i = 0; i < chart.edges.size(); ++i) {
        MermaidEdge& edge = chart.edges[i];
        edge.path = QPainterPath();
        edge.arrowTip.reset();
        if (parts[i].head)
            appendSpline(parts[i].head, frame, edge, false);
        appendSpline(parts[i].tail, frame, edge, edge.kind != MermaidEdgeKind::Line);
        if (parts[i].labelNode)
            edge.labelRect = rectOf(parts[i].labelNode);
    }
    return size;
}

} // namespace

QSizeF MeasuredMermaidLayout::layout(MermaidFlowchart& chart, const MermaidFlowchartStyle& style)
{
    MeasuredMermaidChart measured { std::move(chart), style, {}, {} };
    measureBoxes(measured);
    chart = std::move(measured.chart);
    return placeBoxes(chart, style, measured.nodeSizes, measured.labelSizes);
}

MeasuredMermaidChart measureMermaidFlowchart(
    const QString& source, const MermaidFlowchartStyle& style)
{
    MeasuredMermaidChart measured { parseMermaidFlowchart(source), style, {}, {} };
    for (MermaidNode& node : measured.chart.nodes)
        node.label = wrapMermaidLabel(node.label, style);
    measureBoxes(measured);
    return measured;
}

FlowchartViewData placeMermaidFlowchart(MeasuredMermaidChart measured)
{
    const QSizeF size = placeBoxes(
        measured.chart, measured.style, measured.nodeSizes, measured.labelSizes);
    const auto valid
        = [](qreal side) { return std::isfinite(side) && side > 0 && side <= kMermaidMaxSide; };
    if (!valid(size.width()) || !valid(size.height()))
        throw FormatError(u"Invalid diagram bounds"_s);
    return FlowchartViewData { std::move(measured.chart), std::move(measured.style), size };
}

FlowchartViewData layoutMermaidFlowchart(const QString& source, const MermaidFlowchartStyle& style)
{
    return placeMermaidFlowchart(measureMermaidFlowchart(source, style));
}

} // namespace pelican
