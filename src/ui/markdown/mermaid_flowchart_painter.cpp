/*
 * Turns a flowchart whose positions are already worked out into painter calls; nothing is measured
 * or moved here. paint wraps the whole job in one save and restore, so the helpers may leave their
 * pens, brushes and fonts behind. It hands the edges to paintEdge and then the nodes to paintNode,
 * which takes its outline from mermaidShapePath. The chart is held by reference and must outlive
 * the painter object.
 */
#include "ui/markdown/mermaid_flowchart_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace pelican {

namespace {

// Builds the closed outline that paintNode fills and strokes in one call; `radius` matters only
// for RoundedRectangle. A shape without a case here would give an empty path, leaving just its
// label visible.
QPainterPath mermaidShapePath(const MermaidNode& node, qreal radius)
{
    const QRectF r = node.rect;
    QPainterPath path;
    switch (node.shape) {
    case MermaidNodeShape::Rectangle:
    case MermaidNodeShape::Subroutine:
        path.addRect(r);
        break;
    case MermaidNodeShape::RoundedRectangle:
        path.addRoundedRect(r, radius, radius);
        break;
    case MermaidNodeShape::Stadium:
        // Half the height as radius makes both ends half circles, as long as the node is at least
        // as wide as it is high.
        path.addRoundedRect(r, r.height() / 2, r.height() / 2);
        break;
    case MermaidNodeShape::Circle:
        path.addEllipse(r);
        break;
    case MermaidNodeShape::Cylinder: {
        // A fifth of the height, at most 12: a node 40 high gets caps of 8, one 100 high gets 12.
        const qreal cap = std::min(r.height() / 5, 12.0);
        path.moveTo(r.left(), r.top() + cap / 2);
        // A negative sweep runs clockwise: this arc goes from the left over the top to the right,
        // the lower one from the right under the bottom back to the left.
        path.arcTo(QRectF(r.left(), r.top(), r.width(), cap), 180, -180);
        path.lineTo(r.right(), r.bottom() - cap / 2);
        path.arcTo(QRectF(r.left(), r.bottom() - cap, r.width(), cap), 0, -180);
        path.closeSubpath();
        break;
    }
    case MermaidNodeShape::Hexagon: {
        const qreal inset = r.height() / 4;
        path.addPolygon(
            QPolygonF({ QPointF(r.left() + inset, r.top()), QPointF(r.right() - inset, r.top()),
                QPointF(r.right(), r.center().y()), QPointF(r.right() - inset, r.bottom()),
                QPointF(r.left() + inset, r.bottom()), QPointF(r.left(), r.center().y()) }));
        // addPolygon leaves the outline open; without closing it the last side would have no
        // border.
        path.closeSubpath();
        break;
    }
    case MermaidNodeShape::Diamond:
        path.addPolygon(
            QPolygonF({ QPointF(r.center().x(), r.top()), QPointF(r.right(), r.center().y()),
                QPointF(r.center().x(), r.bottom()), QPointF(r.left(), r.center().y()) }));
        path.closeSubpath();
        break;
    }
    return path;
}

} // namespace

void MermaidFlowchartPainter::paint(QPainter& painter) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(QPointF(0, 0), m_data.size), m_data.style.background);
    // Edges come first so that nodes cover line ends reaching under them.
    for (const MermaidEdge& edge : m_data.diagram.edges)
        paintEdge(painter, edge);
    for (const MermaidNode& node : m_data.diagram.nodes)
        paintNode(painter, node);
    painter.restore();
}

void MermaidFlowchartPainter::paintNode(QPainter& painter, const MermaidNode& node) const
{
    const MermaidFlowchartStyle& style = m_data.style;
    painter.setPen(QPen(style.nodeBorder, style.nodeBorderWidth));
    painter.setBrush(style.nodeFill);
    painter.drawPath(mermaidShapePath(node, style.nodeRadius));
    if (node.shape == MermaidNodeShape::Subroutine) {
        // The two bars reuse the border pen set for the outline, so they must be drawn before the
        // text pen replaces it.
        const qreal inset = 8;
        painter.drawLine(QPointF(node.rect.left() + inset, node.rect.top()),
            QPointF(node.rect.left() + inset, node.rect.bottom()));
        painter.drawLine(QPointF(node.rect.right() - inset, node.rect.top()),
            QPointF(node.rect.right() - inset, node.rect.bottom()));
    }
    painter.setPen(style.nodeText);
    painter.setFont(style.nodeFont());
    painter.drawText(node.rect, Qt::AlignCenter, node.label);
}

void MermaidFlowchartPainter::paintEdge(QPainter& painter, const MermaidEdge& edge) const
{
    const MermaidFlowchartStyle& style = m_data.style;
    const qreal width = edge.kind == MermaidEdgeKind::Thick ? style.edgeWidth * 2 : style.edgeWidth;
    QPen pen(style.edgeLine, width);
    if (edge.kind == MermaidEdgeKind::Dotted)
        pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(edge.path);
    if (edge.arrowTip) {
        const QPointF tip = *edge.arrowTip;
        const QPointF base = edge.arrowBase;
        // Uses the edge's own pen, so a dotted edge stays dashed up to its tip.
        painter.drawLine(base, tip);
        const QPointF direction = tip - base;
        const qreal length = std::hypot(direction.x(), direction.y());
        // With tip and base on the same point there is no direction, and the division below would
        // be by zero.
        if (length > 0) {
            const QPointF unit = direction / length;
            const QPointF normal(-unit.y(), unit.x());
            const qreal head = 9;
            // With base (80,50) and tip (100,50), `back` is (91,50) and the head's rear corners
            // lie 4.05 above and below it.
            const QPointF back = tip - unit * head;
            // A fresh solid pen keeps the head's outline the same for dotted and thick edges.
            painter.setPen(QPen(style.edgeLine, style.edgeWidth));
            painter.setBrush(style.edgeLine);
            painter.drawPolygon(
                QPolygonF({ tip, back + normal * head * 0.45, back - normal * head * 0.45 }));
        }
    }
    if (edge.label && !edge.labelRect.isNull()) {
        // The box goes over the line already drawn, and the text over the box.
        painter.setPen(Qt::NoPen);
        painter.setBrush(style.edgeLabelBackground);
        painter.drawRoundedRect(edge.labelRect, 4, 4);
        painter.setPen(style.edgeLabelText);
        painter.setFont(style.edgeLabelFont());
        painter.drawText(edge.labelRect, Qt::AlignCenter, *edge.label);
    }
}

} // namespace pelican
