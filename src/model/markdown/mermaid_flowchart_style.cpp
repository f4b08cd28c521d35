/*
 * Builds the style of a drawn flowchart from a base font and a light or dark choice, and makes the
 * fonts of node and edge labels from that style.
 */
#include "model/markdown/mermaid_flowchart_style.h"

namespace pelican {

namespace {

QFont mermaidFont(const QString& family, qreal size, int weight)
{
    QFont font;
    // Without a family the font keeps the application's default.
    if (!family.isEmpty())
        font.setFamilies({ family });
    // Pixel sizes must be whole and positive, so 14.4 becomes 14 and a size that rounds below 1
    // becomes 1.
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace

QFont MermaidFlowchartStyle::nodeFont() const
{
    return mermaidFont(fontFamily, fontSize, nodeWeight);
}

QFont MermaidFlowchartStyle::edgeLabelFont() const
{
    return mermaidFont(fontFamily, fontSize, 400);
}

MermaidFlowchartStyle mermaidFlowchartStyle(
    const QString& fontFamily, std::optional<qreal> fontSize, bool dark)
{
    MermaidFlowchartStyle style;
    style.background = QColor::fromRgba(dark ? 0xff181818 : 0xffffffff);
    style.nodeFill = QColor::fromRgba(dark ? 0xff00284d : 0xffe5f3ff);
    style.nodeBorder = QColor::fromRgba(dark ? 0xff426781 : 0xffb8cfdf);
    style.nodeText = QColor::fromRgba(dark ? 0xff99ceff : 0xff004f99);
    style.edgeLine = QColor::fromRgba(dark ? 0xff6a8ea8 : 0xff91afc4);
    style.edgeLabelText = QColor::fromRgba(dark ? 0xffcce4f5 : 0xff345e7a);
    style.edgeLabelBackground = QColor::fromRgba(dark ? 0xff181818 : 0xffffffff);
    style.fontFamily = fontFamily;
    // A given size, even zero, is kept as it is.
    style.fontSize = fontSize.value_or(14);
    return style;
}

} // namespace pelican
