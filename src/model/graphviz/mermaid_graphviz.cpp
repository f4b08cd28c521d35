#include "model/graphviz/mermaid_graphviz.h"

#include "core/errors.h"
#include "core/program_module.h"

#include <QScopeGuard>
#include <QTransform>

#include <graphviz/gvc.h>
#include <mutex>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr qreal kPointsPerInch = 72;
// Boxes and lines (nodes, edges, edge labels) up to which the layout's own edge routing is
// used; past it, its routing costs more than the rest of the layout.
constexpr qsizetype kMermaidLibraryRoutingParts = 60;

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

// Past `kMermaidLibraryRoutingParts` the library's edge routing grows with the square of the
// ranks an edge spans: such charts route their edges themselves through the layout's bend points.
// The library's node type of a bend point of a long edge.
constexpr int kGraphvizVirtualNode = 1;
constexpr qreal kArrowLength = 10;
// Reach of a loop from a node back to itself, into the free space after its rank.
constexpr qreal kSelfLoopDepth = 24;
constexpr qreal kSelfLoopHalfWidth = 12;

// Graphviz coordinates seen along the ranks: `u` grows from the first rank to the last, `w`
// runs across them.
struct RankAxes {
    MermaidDirection direction;
    qreal u(pointf p) const
    {
        switch (direction) {
        case MermaidDirection::TopBottom:
            return -p.y;
        case MermaidDirection::BottomTop:
            return p.y;
        case MermaidDirection::LeftRight:
            return p.x;
        case MermaidDirection::RightLeft:
            return -p.x;
        }
        return -p.y;
    }
    qreal w(pointf p) const { return across() ? p.y : p.x; }
    bool across() const
    {
        return direction == MermaidDirection::LeftRight || direction == MermaidDirection::RightLeft;
    }
    QPointF point(qreal w, qreal u) const
    {
        switch (direction) {
        case MermaidDirection::TopBottom:
            return QPointF(w, -u);
        case MermaidDirection::BottomTop:
            return QPointF(w, u);
        case MermaidDirection::LeftRight:
            return QPointF(u, w);
        case MermaidDirection::RightLeft:
            return QPointF(-u, w);
        }
        return QPointF(w, -u);
    }
    // A node's extent along the ranks, and across them.
    qreal extent(Agnode_t* n) const
    {
        return (across() ? ND_width(n) : ND_height(n)) * kPointsPerInch;
    }
    qreal breadth(Agnode_t* n) const
    {
        return (across() ? ND_height(n) : ND_width(n)) * kPointsPerInch;
    }
};

// The span along the ranks that the nodes of each rank take, and the spans across the ranks
// that each node takes in its rank. An edge crosses a rank in one free column.
struct RankBands {
    QList<qreal> first;
    QList<qreal> last;
    QList<QList<std::pair<qreal, qreal>>> taken;

    // `w`, or the nearest column beside the nodes of rank `r` when it runs through one: the
    // layout now and then leaves a bend point inside a node.
    qreal freeColumn(int r, qreal w) const
    {
        if (r < 0 || r >= taken.size())
            return w;
        const QList<std::pair<qreal, qreal>>& spans = taken[r];
        const auto inside = [&](qreal x) {
            return std::any_of(spans.begin(), spans.end(), [x](const auto& span) {
                return x > span.first - kColumnClearance && x < span.second + kColumnClearance;
            });
        };
        if (!inside(w))
            return w;
        std::optional<qreal> best;
        for (const auto& span : spans) {
            for (const qreal x :
                { span.first - kColumnClearance, span.second + kColumnClearance }) {
                if (!inside(x) && (!best || std::abs(x - w) < std::abs(*best - w)))
                    best = x;
            }
        }
        return best.value_or(w);
    }
    static constexpr qreal kColumnClearance = 6;
};

RankBands rankBands(Agraph_t* graph, const RankAxes& axes)
{
    RankBands bands;
    const qsizetype ranks = qsizetype(GD_maxrank(graph)) + 1;
    bands.first.fill(qInf(), ranks);
    bands.last.fill(-qInf(), ranks);
    bands.taken.resize(ranks);
    for (Agnode_t* n = agfstnode(graph); n; n = agnxtnode(graph, n)) {
        const int r = ND_rank(n);
        if (r < 0 || r >= ranks)
            continue;
        const qreal u = axes.u(ND_coord(n));
        const qreal half = axes.extent(n) / 2;
        bands.first[r] = std::min(bands.first[r], u - half);
        bands.last[r] = std::max(bands.last[r], u + half);
        const qreal w = axes.w(ND_coord(n));
        const qreal across = axes.breadth(n) / 2;
        bands.taken[r].append({ w - across, w + across });
    }
    return bands;
}

// One column of an edge's route: it enters at `enter` and leaves at `leave` along the ranks.
struct RouteStop {
    qreal w = 0;
    qreal enter = 0;
    qreal leave = 0;
};

// An edge's route through its bend points from `low` (the end on the earlier rank) to `high`:
// straight inside each rank, an S curve between ranks. Empty when the layout left the edge
// without a chain (only an edge between nodes of one rank can be such).
QList<RouteStop> routeStops(
    Agedge_t* chain, Agnode_t* high, const RankAxes& axes, const RankBands& bands)
{
    QList<RouteStop> stops;
    Agnode_t* low = agtail(chain);
    const auto band = [&](Agnode_t* n, bool first) {
        const int r = ND_rank(n);
        const qreal u = axes.u(ND_coord(n));
        if (r < 0 || r >= bands.first.size() || !std::isfinite(bands.first[r]))
            return u;
        return first ? bands.first[r] : bands.last[r];
    };
    const qreal lowU = axes.u(ND_coord(low));
    stops.append({ axes.w(ND_coord(low)), lowU + axes.extent(low) / 2, band(low, false) });
    Agnode_t* n = aghead(chain);
    // A chain never holds more bend points than there are ranks.
    for (qsizetype guard = 0; ND_node_type(n) == kGraphvizVirtualNode; ++guard) {
        if (guard > bands.first.size() || ND_out(n).size != 1)
            return {};
        stops.append(
            { bands.freeColumn(ND_rank(n), axes.w(ND_coord(n))), band(n, true), band(n, false) });
        n = aghead(ND_out(n).list[0]);
    }
    if (n != high)
        return {};
    const qreal highU = axes.u(ND_coord(high));
    stops.append({ axes.w(ND_coord(high)), band(high, true), highU - axes.extent(high) / 2 });
    return stops;
}

QPainterPath pathThrough(const QList<RouteStop>& stops, const RankAxes& axes)
{
    QPainterPath path;
    path.moveTo(axes.point(stops.first().w, stops.first().enter));
    for (qsizetype i = 0; i < stops.size(); ++i) {
        const RouteStop& stop = stops[i];
        if (i > 0) {
            const RouteStop& before = stops[i - 1];
            const qreal middle = (before.leave + stop.enter) / 2;
            path.cubicTo(axes.point(before.w, middle), axes.point(stop.w, middle),
                axes.point(stop.w, stop.enter));
        }
        if (stop.leave != stop.enter)
            path.lineTo(axes.point(stop.w, stop.leave));
    }
    return path;
}

struct RoutedPart {
    QPainterPath path;
    std::optional<QPointF> arrowTip;
    QPointF arrowBase;
};

// A loop from a node back to itself, in the free space after its rank.
RoutedPart selfLoop(Agnode_t* n, bool arrow, const RankAxes& axes)
{
    const qreal w = axes.w(ND_coord(n));
    const qreal side = axes.u(ND_coord(n)) + axes.extent(n) / 2;
    RoutedPart part;
    const qreal end = arrow ? side + kArrowLength : side;
    part.path.moveTo(axes.point(w - kSelfLoopHalfWidth, side));
    part.path.cubicTo(axes.point(w - kSelfLoopHalfWidth - 6, side + kSelfLoopDepth),
        axes.point(w + kSelfLoopHalfWidth, side + kSelfLoopDepth),
        axes.point(w + kSelfLoopHalfWidth, end));
    if (arrow) {
        part.arrowTip = axes.point(w + kSelfLoopHalfWidth, side);
        part.arrowBase = axes.point(w + kSelfLoopHalfWidth, end);
    }
    return part;
}

// Routes one Graphviz edge of a layout run without the library's edge routing.
RoutedPart routeEdge(Agedge_t* edge, bool arrow, const RankAxes& axes, const RankBands& bands)
{
    Agnode_t* tail = agtail(edge);
    Agnode_t* head = aghead(edge);
    if (tail == head)
        return selfLoop(tail, arrow, axes);
    RoutedPart part;
    Agedge_t* chain = ED_to_virt(edge);
    QList<RouteStop> stops;
    bool reversed = false;
    if (chain && (agtail(chain) == tail || agtail(chain) == head)) {
        reversed = agtail(chain) == head;
        stops = routeStops(chain, reversed ? tail : head, axes, bands);
    }
    if (stops.isEmpty()) {
        // Nodes of one rank (never made by these charts): a line between their facing sides.
        const auto across = [&](Agnode_t* n) { return axes.breadth(n) / 2; };
        const qreal from = axes.w(ND_coord(tail));
        const qreal to = axes.w(ND_coord(head));
        const qreal sign = to >= from ? 1 : -1;
        const QPointF start = axes.point(from + sign * across(tail), axes.u(ND_coord(tail)));
        const QPointF end = axes.point(to - sign * across(head), axes.u(ND_coord(head)));
        part.path.moveTo(start);
        if (arrow) {
            part.arrowTip = end;
            part.arrowBase
                = axes.point(to - sign * (across(head) + kArrowLength), axes.u(ND_coord(head)));
        }
        part.path.lineTo(arrow ? part.arrowBase : end);
        return part;
    }
    if (arrow) {
        // The arrowhead fills the last stretch before the head's side, always straight.
        RouteStop& end = reversed ? stops.first() : stops.last();
        const qreal tip = reversed ? end.enter : end.leave;
        const qreal base = reversed ? tip + kArrowLength : tip - kArrowLength;
        part.arrowTip = axes.point(end.w, tip);
        part.arrowBase = axes.point(end.w, base);
        if (reversed) {
            end.enter = base;
            end.leave = std::max(end.leave, base);
        } else {
            end.leave = base;
            end.enter = std::min(end.enter, base);
        }
    }
    part.path = pathThrough(stops, axes);
    if (reversed)
        part.path = part.path.toReversed();
    return part;
}

} // namespace

QSizeF placeMermaidBoxesWithGraphviz(MermaidFlowchart& chart, const MermaidFlowchartStyle& style,
    const QList<QSizeF>& nodeSizes, const QList<QSizeF>& labelSizes, bool labelBoxes)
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
    // The layout's unbounded passes cost seconds on dense charts of any size: the network simplex
    // of ranking and placing is bound to one pass over the nodes and crossing reduction to a
    // third of its rounds, at every size, so that no chart costs more than one at the limits.
    setAttr(graph, "nslimit", u"1"_s);
    setAttr(graph, "nslimit1", u"1"_s);
    setAttr(graph, "mclimit", u"0.3"_s);
    qsizetype lines = chart.nodes.size() + chart.edges.size();
    for (const MermaidEdge& edge : chart.edges)
        lines += edge.label && labelBoxes ? 2 : 0;
    const bool ownRouting = lines > kMermaidLibraryRoutingParts;
    if (ownRouting)
        setAttr(graph, "splines", u"none"_s);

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
        if (edge.label && labelBoxes) {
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
    // Routes made here are in the library's coordinates until the drawing's frame is known;
    // its box holds the nodes only, so theirs widen it.
    QList<RoutedPart> heads(chart.edges.size());
    QList<RoutedPart> tails(chart.edges.size());
    boxf bb = GD_bb(graph);
    if (ownRouting) {
        const RankAxes axes { chart.direction };
        const RankBands bands = rankBands(graph, axes);
        QRectF bounds = QRectF(QPointF(bb.LL.x, bb.LL.y), QPointF(bb.UR.x, bb.UR.y));
        for (qsizetype i = 0; i < chart.edges.size(); ++i) {
            if (parts[i].head) {
                heads[i] = routeEdge(parts[i].head, false, axes, bands);
                bounds |= heads[i].path.controlPointRect();
            }
            const bool arrow = chart.edges[i].kind != MermaidEdgeKind::Line;
            tails[i] = routeEdge(parts[i].tail, arrow, axes, bands);
            bounds |= tails[i].path.controlPointRect();
        }
        bb = boxf { { bounds.left(), bounds.top() }, { bounds.right(), bounds.bottom() } };
    }
    MermaidFrame frame { bb.UR.y - bb.LL.y, bb.LL.x, bb.LL.y, style.margin };
    const QSizeF size(bb.UR.x - bb.LL.x + 2 * style.margin, bb.UR.y - bb.LL.y + 2 * style.margin);
    const QTransform toDrawing(
        1, 0, 0, -1, style.margin - bb.LL.x, frame.height + bb.LL.y + style.margin);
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
        if (ownRouting) {
            edge.path = toDrawing.map(heads[i].path);
            edge.path.addPath(toDrawing.map(tails[i].path));
            if (tails[i].arrowTip) {
                edge.arrowTip = toDrawing.map(*tails[i].arrowTip);
                edge.arrowBase = toDrawing.map(tails[i].arrowBase);
            }
        } else {
            if (parts[i].head)
                appendSpline(parts[i].head, frame, edge, false);
            appendSpline(parts[i].tail, frame, edge, edge.kind != MermaidEdgeKind::Line);
        }
        if (parts[i].labelNode) {
            edge.labelRect = rectOf(parts[i].labelNode);
        } else if (edge.label && !edge.path.isEmpty()) {
            QRectF label(QPointF(), labelSizes[i]);
            label.moveCenter(edge.path.pointAtPercent(0.5));
            edge.labelRect = label;
        }
    }
    return size;
}

void registerGraphvizMermaidPlacement()
{
    registerMermaidPlacement(&placeMermaidBoxesWithGraphviz);
}

} // namespace pelican

/// The module's entry: the app calls it once after loading the module.
PELICAN_MODULE_ENTRY void pelican_graph_register() { pelican::registerGraphvizMermaidPlacement(); }
