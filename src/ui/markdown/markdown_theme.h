/*
 * Gives the Markdown views one set of colours and measures, with defaults written in place and
 * reached through a single accessor.
 */
#pragma once

#include <QColor>

namespace pelican {

/// Colours and sizes of the Markdown views (text, code, tables, flowchart cards).
struct MarkdownTokens {
    QColor link = QColor::fromRgba(0xFFC25E3F);
    QColor linkFallback = QColor::fromRgba(0xFF576B95);
    QColor pressedToward = QColor::fromRgba(0xFF202020);
    qreal pressedShift = 0.18;
    QColor muted = QColor::fromRgba(0xFF666666);
    QColor inlineCodeText = QColor::fromRgba(0xFFA52222);
    QColor inlineCodeFill = QColor::fromRgba(0xFFF3F3F2);
    QColor inlineCodeOutline = QColor::fromRgba(0xFFDEDEDC);
    qreal inlineCodeOutlineWidth = 0.75;
    qreal inlineCodeRadius = 4;
    qreal inlineCodePadX = 3;
    qreal inlineCodePadY = 1;
    QColor codeBlockFill = QColor::fromRgba(0xFFF5F4F2);
    // The first byte is the alpha, which fromRgba() keeps and QColor(QRgb) would drop. Here 0x12
    // is 18 of 255, about 7% opaque.
    QColor codeBlockBorder = QColor::fromRgba(0x121F1D1A);
    qreal codeBlockRadius = 10;
    qreal codeLabelSize = 12;
    QColor tableLine = QColor::fromRgba(0x1F1F1D1A);
    QColor tableHeaderTint = QColor::fromRgba(0xFFF4F4F4);
    QColor tableCardHeaderTint = QColor::fromRgba(0xFFFBF1EC);
    // Black at 8 of 255, about 3%, so a stripe darkens the card fill beneath it and does not
    // replace it.
    QColor tableStripe = QColor::fromRgba(0x08000000);
    QColor tableCardFill = QColor::fromRgba(0xFFFFFFFF);
    QColor tableCardHeaderText = QColor::fromRgba(0xFF202020);
    QColor tableBadgeFill = QColor::fromRgba(0xFFFBF1EC);
    qreal tableBadgeTextSize = 12;
    // About 12% opaque, so the outline takes on some of whatever lies under it.
    QColor cardOutline = QColor::fromRgba(0x1F1F1D1A);
    qreal tableRadius = 12;
    qreal tableCardRadius = 14;
    qreal mermaidCardRadius = 14;
};

/// The tokens every Markdown view reads.
const MarkdownTokens& markdownTokens();

} // namespace pelican
