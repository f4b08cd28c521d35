/*
 * Turns a flowchart source into a placed drawing in two steps. Measuring parses the source, wraps
 * the node labels and finds the size of every box, which needs fonts; placing hands those sizes to
 * the function that mermaidPlacement answers and checks the overall size. MeasuredMermaidChart
 * carries the data between the steps, and its size lists run parallel to the chart's nodes and
 * edges.
 */
#include "model/markdown/mermaid_layout.h"

#include "core/errors.h"
#include "core/text.h"
#include "model/markdown/mermaid_placement.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr qreal kMermaidMaxSide = 20000;
// Room around an edge label inside its box.
constexpr qreal kEdgeLabelPadX = 8;
constexpr qreal kEdgeLabelPadY = 4;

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
            // Without a limit the line gets a width so large that only the line feeds split above
            // break the text.
            line.setLineWidth(maxWidth > 0 ? maxWidth : 1e9);
            any = true;
            height += line.height();
            // The block is as wide as its widest line's text, not as wide as the limit, so a short
            // label gets a narrow box.
            width = std::max(width, line.naturalTextWidth());
            block.lines.append(unicodeTrimEnd(paragraph.mid(line.textStart(), line.textLength())));
        }
        layout.endLayout();
        // A paragraph that yields no line still counts as one empty line of the font's height, so
        // blank lines in a label keep their room.
        if (!any) {
            height += QFontMetricsF(font).height();
            block.lines.append(QString());
        }
    }
    block.size = QSizeF(width, height);
    return block;
}

} // namespace

QSizeF MeasuredMermaidLayout::measureNodeWithShape(
    const MermaidNode& node, const MermaidFlowchartStyle& style)
{
    const QSizeF text = layoutMermaidText(node.label, style.nodeFont(), 0).size;
    // A text of 40 by 17 gives 88 by 49, which the minimum raises to 100 by 60; a diamond then
    // gets 150 by 90 and a circle 100 by 100.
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
    // At font size 14 the product is 196, so the limit is 220; at size 20 it is 280.
    const qreal maxWidth = std::max<qreal>(14 * style.fontSize, 220);
    return layoutMermaidText(label, style.nodeFont(), maxWidth).lines.join(u'\n');
}

namespace {

// Appends to both size lists, so they must be empty on entry. An edge without a label still gets
// an entry, which keeps the list in step with the edge indexes.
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
    const QList<QSizeF>& nodeSizes, const QList<QSizeF>& labelSizes, bool labelBoxes = true)
{
    const MermaidPlacement place = mermaidPlacement();
    if (!place)
        throw FormatError(u"Layout unavailable"_s);
    return place(chart, style, nodeSizes, labelSizes, labelBoxes);
}

} // namespace

// Measures the labels as they stand, without wrapping them, and leaves the resulting size
// unchecked. The chart is moved into the measured form and back before placing, which avoids a
// copy.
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
    // Wrapping must come before measuring: boxes are measured without a width limit, so an
    // unwrapped label would get one long line.
    for (MermaidNode& node : measured.chart.nodes)
        node.label = wrapMermaidLabel(node.label, style);
    measureBoxes(measured);
    return measured;
}

FlowchartViewData placeMermaidFlowchart(MeasuredMermaidChart measured)
{
    const auto valid = [](QSizeF size) {
        const auto side = [](qreal s) { return std::isfinite(s) && s > 0 && s <= kMermaidMaxSide; };
        return side(size.width()) && side(size.height());
    };
    // A second attempt gets this same chart, so a placement has to set rectangles and paths anew,
    // not add to those of the first.
    QSizeF size = placeBoxes(measured.chart, measured.style, measured.nodeSizes, measured.labelSizes);
    // A long chain of labelled edges may be too long only for the room its labels take: those
    // then sit on their edges instead, and only a chart too large in itself is refused.
    if (!valid(size) && std::any_of(measured.chart.edges.cbegin(), measured.chart.edges.cend(), [](const MermaidEdge& e) { return bool(e.label); }))
        size = placeBoxes(measured.chart, measured.style, measured.nodeSizes, measured.labelSizes, false);
    if (!valid(size))
        throw FormatError(u"Invalid diagram bounds"_s);
    return FlowchartViewData { std::move(measured.chart), std::move(measured.style), size };
}

FlowchartViewData layoutMermaidFlowchart(const QString& source, const MermaidFlowchartStyle& style)
{
    return placeMermaidFlowchart(measureMermaidFlowchart(source, style));
}

} // namespace pelican
