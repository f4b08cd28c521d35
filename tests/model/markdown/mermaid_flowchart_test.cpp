/*
 * Checks Mermaid flowcharts in two stages: source text parsed into nodes and edges or refused with
 * a FormatError, and the same source laid out into rectangles, edge paths, arrows and labels. The
 * parser tests compare exact shapes, kinds and messages. The layout tests mostly hand their result
 * to expectSoundLayout, which checks geometry that must hold for any chart, so they do not pin
 * coordinates. One style from lightStyle serves nearly all of them.
 */
#include "core/errors.h"
#include "model/markdown/mermaid_layout.h"
#include "support/qt_printers.h"

#include <QLineF>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// An empty result means the source was accepted. Only FormatError is caught, so any other
// exception fails the calling test instead of passing for a refusal.
QString failureOf(const QString& source)
{
    try {
        parseMermaidFlowchart(source);
    } catch (const FormatError& error) {
        return error.message();
    }
    return QString();
}

MermaidFlowchartStyle lightStyle() { return mermaidFlowchartStyle(QString(), std::nullopt, false); }

TEST(MermaidFlowchart, ParsesNodesEdgesAndDirection)
{
    const MermaidFlowchart td = parseMermaidFlowchart(u"flowchart TD\nA --> B"_s);
    ASSERT_EQ(td.nodes.size(), 2);
    EXPECT_EQ(td.nodes[0].label, u"A"_s);
    EXPECT_EQ(td.nodes[1].shape, MermaidNodeShape::Rectangle);
    ASSERT_EQ(td.edges.size(), 1);
    EXPECT_EQ(td.edges[0].kind, MermaidEdgeKind::Arrow);
    EXPECT_EQ(td.direction, MermaidDirection::TopBottom);

    // The older keyword, a semicolon in place of the line break and an arrow without blanks around
    // it are accepted too.
    const MermaidFlowchart lr = parseMermaidFlowchart(u"graph LR; A-->B"_s);
    EXPECT_EQ(lr.direction, MermaidDirection::LeftRight);
    EXPECT_EQ(lr.nodes.size(), 2);

    // Nodes are numbered by first mention, so A to G are 0 to 6. C, E and F come up again without
    // brackets and keep the shape of their first mention. Quotes around a label are dropped and
    // <br/> becomes a line break.
    const MermaidFlowchart chain = parseMermaidFlowchart(
        u"flowchart BT\n%% a comment\nA([start]) -->|yes| B{\"ok?\"} -.-> C((c))\nC ==> D[[d]] --- E[(db)]\nE --> F{{h}}\nF --> G(round<br/>two)"_s);
    ASSERT_EQ(chain.nodes.size(), 7);
    const QList<MermaidNodeShape> shapes { MermaidNodeShape::Stadium, MermaidNodeShape::Diamond,
        MermaidNodeShape::Circle, MermaidNodeShape::Subroutine, MermaidNodeShape::Cylinder,
        MermaidNodeShape::Hexagon, MermaidNodeShape::RoundedRectangle };
    for (qsizetype i = 0; i < shapes.size(); ++i)
        EXPECT_EQ(chain.nodes[i].shape, shapes[i]) << i;
    EXPECT_EQ(chain.nodes[1].label, u"ok?"_s);
    EXPECT_EQ(chain.nodes[6].label, u"round\ntwo"_s);
    ASSERT_EQ(chain.edges.size(), 6);
    EXPECT_EQ(chain.edges[0].label, u"yes"_s);
    EXPECT_EQ(chain.edges[1].kind, MermaidEdgeKind::Dotted);
    EXPECT_EQ(chain.edges[2].kind, MermaidEdgeKind::Thick);
    EXPECT_EQ(chain.edges[3].kind, MermaidEdgeKind::Line);
    // Edges hold node indexes, not ids: B is 1 and C is 2.
    EXPECT_EQ(chain.edges[1].from, 1);
    EXPECT_EQ(chain.edges[1].to, 2);
}

TEST(MermaidFlowchart, RefusesWhatTheGateDoesNotKnow)
{
    // A line with just an id declares a node, so this reaches the node limit without any edge.
    auto nodes = [](int count) {
        QString s = u"flowchart TD\n"_s;
        for (int i = 0; i < count; ++i)
            s += u"N"_s + QString::number(i) + u'\n';
        return s;
    };
    // The same pair repeated makes a new edge each time, so the edge limit is reached with only
    // two nodes.
    auto edges = [](int count) {
        QString s = u"flowchart TD\n"_s;
        for (int i = 0; i < count; ++i)
            s += u"A --> B\n"_s;
        return s;
    };
    // The expected message is empty where the source must pass. The limits are tried from both
    // sides: 80 nodes and 160 edges pass, 81 and 161 do not. Direction names are case-sensitive, a
    // comment needs a line of its own, and an arrow is refused inside a label even when quoted.
    // The padded source has no nodes either, yet its size is what gets reported, so that check
    // comes first.
    const QList<std::pair<QString, QString>> cases {
        { u""_s, u"Unsupported diagram type"_s },
        { u"flowchart td\nA-->B"_s, u"Unsupported diagram type"_s },
        { u"flowchart\nA-->B"_s, u"Unsupported diagram type"_s },
        { u"sequenceDiagram\nA->>B: hi"_s, u"Unsupported diagram type"_s },
        { u"flowchart TD\nA[open --> B"_s, u"Unclosed node label"_s },
        { u"flowchart TD\nA[\"x --> B"_s, u"Unclosed node label"_s },
        { u"flowchart TD\nA --> B %% note"_s, u"Unsupported flowchart syntax"_s },
        { u"flowchart TD\nsubgraph one"_s, u"Unsupported flowchart syntax"_s },
        { u"flowchart TD\nA & B --> C"_s, u"Unsupported flowchart syntax"_s },
        { u"flowchart TD\nA -- text --> B"_s, u"Unsupported flowchart syntax"_s },
        { u"flowchart TD\nA ->> B"_s, u"Unsupported flowchart syntax"_s },
        { u"flowchart TD\nclassDef x fill:#f00"_s, u"Unsupported flowchart syntax"_s },
        { u"flowchart TD\nA[\"go --> on\"] --> B"_s, u"Arrow inside label"_s },
        { u"flowchart TD\nA[a==>b]"_s, u"Arrow inside label"_s },
        { u"flowchart TD"_s, u"Empty or oversized diagram"_s },
        { nodes(81), u"Empty or oversized diagram"_s },
        { nodes(80), QString() },
        { edges(160), QString() },
        { edges(161), u"Empty or oversized diagram"_s },
        { u"flowchart TD\n"_s + QString(16000, u' '), u"Diagram is too large"_s },
        { u"flowchart TD\nA[\"x\"] --> B[\"y\"]"_s, QString() },
        { u"  %% init\nflowchart TD\nA"_s, QString() },
    };
    // The source is cut to 60 characters to keep the 16,000 blanks of one case out of the failure
    // text.
    for (const auto& [source, message] : cases)
        EXPECT_EQ(failureOf(source), message) << source.left(60).toStdString();
}

TEST(MermaidFlowchart, MeasuresNodesByShape)
{
    const MermaidFlowchartStyle style = lightStyle();
    const QSizeF shortRect = MeasuredMermaidLayout::measureNodeWithShape(
        { u"A"_s, u"A"_s, MermaidNodeShape::Rectangle, {} }, style);
    EXPECT_EQ(shortRect, QSizeF(100, 60));
    const QSizeF diamond = MeasuredMermaidLayout::measureNodeWithShape(
        { u"A"_s, u"A"_s, MermaidNodeShape::Diamond, {} }, style);
    // One and a half times the rectangle in both directions: 100 by 60 becomes 150 by 90.
    EXPECT_EQ(diamond, QSizeF(150, 90));
    const QSizeF circle = MeasuredMermaidLayout::measureNodeWithShape(
        { u"A"_s, u"word"_s, MermaidNodeShape::Circle, {} }, style);
    // A circle needs a square box whatever the proportions of its text.
    EXPECT_EQ(circle.width(), circle.height());

    const QString longLabel = u"this label is much longer than the wrapping width of a node and "
                              u"goes on for quite a while"_s;
    const QString wrapped = wrapMermaidLabel(longLabel, style);
    EXPECT_GT(wrapped.count(u'\n'), 0);
    // The blank at which a line is broken must go, or it would count towards the width of the
    // line.
    for (const QString& line : wrapped.split(u'\n'))
        EXPECT_FALSE(line.endsWith(u' ')) << line.toStdString();
    const QSizeF tall = MeasuredMermaidLayout::measureNodeWithShape(
        { u"A"_s, wrapped, MermaidNodeShape::Rectangle, {} }, style);
    EXPECT_GT(tall.height(), shortRect.height());
}

// Points along a path no further apart than 4, its straight stretches included.
QList<QPointF> pointsAlong(const QPainterPath& path)
{
    QList<QPointF> points;
    // Curves come back flattened into short straight pieces, so the loop below deals with lines
    // only.
    for (const QPolygonF& line : path.toSubpathPolygons()) {
        for (qsizetype i = 0; i + 1 < line.size(); ++i) {
            const QPointF a = line[i];
            const QPointF b = line[i + 1];
            // At least one step, so that a stretch shorter than 4 still gives its starting point.
            const int steps = std::max(1, int(QLineF(a, b).length() / 4));
            // k stops short of steps because the end of a stretch is the start of the next; the
            // last end is appended after the loop.
            for (int k = 0; k < steps; ++k)
                points.append(a + (b - a) * (qreal(k) / steps));
        }
        if (!line.isEmpty())
            points.append(line.last());
    }
    return points;
}

// Nodes inside the drawing and apart; every edge inside it too, its arrow on its head's outline
// and its line clear of every box but its own ends and label.
void expectSoundLayout(const FlowchartViewData& data)
{
    const QRectF drawing(QPointF(0, 0), data.size);
    const QList<MermaidNode>& nodes = data.diagram.nodes;
    const QList<MermaidEdge>& edges = data.diagram.edges;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const QRectF a = nodes[i].rect;
        EXPECT_TRUE(drawing.contains(a)) << i;
        // Starting j after i tests each pair once. Boxes that merely touch do not intersect in
        // Qt's sense.
        for (qsizetype j = i + 1; j < nodes.size(); ++j)
            EXPECT_FALSE(a.intersects(nodes[j].rect)) << i << "," << j;
    }
    for (qsizetype e = 0; e < edges.size(); ++e) {
        const MermaidEdge& edge = edges[e];
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_FALSE(edge.path.isEmpty()) << e;
        const QRectF box = edge.path.boundingRect();
        // The corners are tested one by one because a straight vertical or horizontal line has a
        // bounding box without width or height, which QRectF::contains would never accept as a
        // rectangle.
        EXPECT_TRUE(drawing.contains(box.topLeft()) && drawing.contains(box.bottomRight())) << e;
        // Exactly the edges of kind Line go without an arrow.
        ASSERT_EQ(edge.arrowTip.has_value(), edge.kind != MermaidEdgeKind::Line) << e;
        if (edge.arrowTip) {
            const QRectF head = nodes[edge.to].rect;
            // The tip must lie in a band of 1 on either side of the box's border. For a box from x
            // 0 to 100, a tip at x 0 is within -1 to 101 but not within 1 to 99, so it passes.
            EXPECT_TRUE(head.adjusted(-1, -1, 1, 1).contains(*edge.arrowTip)
                && !head.adjusted(1, 1, -1, -1).contains(*edge.arrowTip))
                << e;
            EXPECT_TRUE(drawing.contains(edge.arrowBase)) << e;
        }
        QList<QRectF> others;
        for (qsizetype n = 0; n < nodes.size(); ++n) {
            // The two ends are left out because the edge has to touch them.
            if (n != edge.from && n != edge.to)
                others.append(nodes[n].rect);
        }
        for (qsizetype f = 0; f < edges.size(); ++f) {
            // Edges without a label have a null rectangle, which is no obstacle.
            if (f != e && !edges[f].labelRect.isNull())
                others.append(edges[f].labelRect);
        }
        std::optional<QPointF> crossing;
        for (const QPointF& p : pointsAlong(edge.path)) {
            for (const QRectF& box : others) {
                // Shrinking the box by 1 lets a line run along its border without counting as a
                // crossing.
                if (box.adjusted(1, 1, -1, -1).contains(p))
                    crossing = p;
            }
        }
        // The streamed operands are evaluated only when the check fails, and then crossing does
        // hold a point.
        EXPECT_FALSE(crossing) << "edge " << e << " crosses a box at " << crossing->x() << ","
                               << crossing->y();
    }
}

TEST(MermaidLayout, PlacesNodesInsideWithoutOverlapAlongTheDirection)
{
    // The edge from D back to A closes a cycle, so at least one edge has to run against the
    // direction.
    const QString body = u"\nA[start] --> B{check} -->|yes| C[done]\nB -->|no| D[retry] --> A\n"_s;
    struct Case {
        QString header;
        std::function<bool(QRectF, QRectF)> before;
    };
    // y grows downwards, so for TD the first box must end above the top of the second; the other
    // three mirror or turn that test.
    const QList<Case> cases {
        { u"flowchart TD"_s, [](QRectF a, QRectF b) { return a.bottom() <= b.top(); } },
        { u"flowchart BT"_s, [](QRectF a, QRectF b) { return a.top() >= b.bottom(); } },
        { u"graph LR"_s, [](QRectF a, QRectF b) { return a.right() <= b.left(); } },
        { u"graph RL"_s, [](QRectF a, QRectF b) { return a.left() >= b.right(); } },
    };
    for (const Case& c : cases) {
        const FlowchartViewData data = layoutMermaidFlowchart(c.header + body, lightStyle());
        expectSoundLayout(data);
        const auto& n = data.diagram.nodes;
        // start -> check -> done follow the direction rank by rank.
        EXPECT_TRUE(c.before(n[0].rect, n[1].rect)) << c.header.toStdString();
        EXPECT_TRUE(c.before(n[1].rect, n[2].rect)) << c.header.toStdString();
        for (const MermaidEdge& edge : data.diagram.edges) {
            EXPECT_FALSE(edge.path.isEmpty());
            EXPECT_TRUE(edge.arrowTip.has_value());
            // contains is false for a null rectangle, so edges without a label need the second
            // condition.
            EXPECT_TRUE(
                QRectF(QPointF(), data.size).contains(edge.labelRect) || edge.labelRect.isNull());
        }
    }
}

TEST(MermaidLayout, LaysOutTheLargestAllowedDiagram)
{
    // 80 nodes and 160 labelled edges crossing each other: the most a diagram may hold.
    QString source = u"flowchart TD\n"_s;
    // 37 shares no factor with 80, so each node is the target of two edges as well as the source
    // of two. Edges i and i + 80 join the same pair: 0 and 80 both run from N0 to N11, with
    // different labels.
    for (int i = 0; i < 160; ++i) {
        source += u"N"_s + QString::number(i % 80) + u" -->|e"_s + QString::number(i) + u"| N"_s
            + QString::number((i * 37 + 11) % 80) + u'\n';
    }
    const FlowchartViewData data = layoutMermaidFlowchart(source, lightStyle());
    EXPECT_EQ(data.diagram.nodes.size(), 80);
    EXPECT_EQ(data.diagram.edges.size(), 160);
    expectSoundLayout(data);
}

TEST(MermaidLayout, LongChainsOfLabelledEdgesStayInsideTheBounds)
{
    // 80 nodes in one chain, every edge labelled: as long as a chart may be, in each direction.
    // Its labels may not push it past the bounds its nodes fit in.
    QString body;
    // Makes 79 edges. Apart from N0, a node first appears bare as a target and gets its label on
    // the following line; N79 stays bare.
    for (int i = 0; i + 1 < 80; ++i)
        body += u"N"_s + QString::number(i) + u"[步骤 "_s + QString::number(i) + u"] -->|通过 "_s + QString::number(i)
            + u"| N"_s + QString::number(i + 1) + u'\n';
    for (const QString& header : { u"flowchart TD"_s, u"graph LR"_s, u"graph RL"_s }) {
        SCOPED_TRACE(header.toStdString());
        const FlowchartViewData data = layoutMermaidFlowchart(header + u'\n' + body, lightStyle());
        EXPECT_EQ(data.diagram.nodes.size(), 80);
        expectSoundLayout(data);
        for (const MermaidEdge& edge : data.diagram.edges) {
            EXPECT_FALSE(edge.labelRect.isNull());
            EXPECT_TRUE(QRectF(QPointF(), data.size).contains(edge.labelRect));
        }
    }
}

TEST(MermaidLayout, RoutesEveryKindOfEdgeInLargeDiagrams)
{
    // Past 60 boxes: loops, two-way and doubled edges, lines without arrows, long edges going
    // back against the direction, in every direction.
    QString body;
    for (int i = 0; i < 70; ++i) {
        const QString from = u"N"_s + QString::number(i);
        const QString to = u"N"_s + QString::number((i * 37 + 11) % 70);
        // Every third edge is a plain line, for which expectSoundLayout demands that there is no
        // arrow tip.
        body += from + (i % 3 == 0 ? u" --- "_s : u" --> "_s) + to + u'\n';
        // Adds ten dotted edges to lower numbers, such as N14 to N7; for i = 0 it is a labelled
        // loop on N0.
        if (i % 7 == 0)
            body += from + u" -.->|back "_s + QString::number(i) + u"| N"_s + QString::number(i / 2)
                + u'\n';
    }
    // With these six the chart has 86 edges, well within the limit of 160.
    body += u"N1 --> N1\nN2 ==> N3\nN3 --> N2\nN4 --> N5\nN4 --> N5\nN6 -->|self| N6\n"_s;
    for (const QString& header :
        { u"flowchart TD"_s, u"flowchart BT"_s, u"graph LR"_s, u"graph RL"_s }) {
        SCOPED_TRACE(header.toStdString());
        const FlowchartViewData data = layoutMermaidFlowchart(header + u'\n' + body, lightStyle());
        EXPECT_EQ(data.diagram.nodes.size(), 70);
        expectSoundLayout(data);
    }
}

TEST(MermaidLayout, DarkChangesColoursOnly)
{
    const QString source = u"flowchart TD\nA[one] --> B[two words] --> C((c))"_s;
    const FlowchartViewData light = layoutMermaidFlowchart(source, lightStyle());
    const FlowchartViewData dark
        = layoutMermaidFlowchart(source, mermaidFlowchartStyle(QString(), std::nullopt, true));
    // Size and rectangles are compared exactly, since a theme may change nothing that the layout
    // measures.
    EXPECT_EQ(light.size, dark.size);
    for (qsizetype i = 0; i < light.diagram.nodes.size(); ++i)
        EXPECT_EQ(light.diagram.nodes[i].rect, dark.diagram.nodes[i].rect);
    EXPECT_NE(light.style.background, dark.style.background);
    EXPECT_EQ(dark.style.background, QColor::fromRgba(0xff181818));
    EXPECT_EQ(light.style.nodeText, QColor::fromRgba(0xff004f99));
}

TEST(MermaidLayout, RefusesDrawingsTooLargeToShow)
{
    // 80 nodes side by side in one rank are wider than a drawing may be.
    QString source = u"flowchart TD\n"_s;
    // Without edges nothing pushes a node to a later rank. 80 nodes still pass the parser's limit,
    // so the refusal comes from the layout.
    for (int i = 0; i < 80; ++i)
        source += u"N"_s + QString::number(i) + u"[\""_s + QString(40, u'x') + u"\"]\n"_s;
    try {
        layoutMermaidFlowchart(source, lightStyle());
        // Reached only when nothing was thrown; without it a missing refusal would pass unnoticed.
        FAIL() << "no error";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), u"Invalid diagram bounds"_s);
    }
}

} // namespace
} // namespace pelican
