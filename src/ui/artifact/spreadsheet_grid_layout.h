#pragma once

#include "media/spreadsheet/spreadsheet_preview_workbook.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>

namespace pelican {

/// Sizes and colours of the spreadsheet preview pane (logical pixels).
struct SpreadsheetPaneTokens {
    qreal headerHeight = 48;
    qreal headerGap = 16;
    qreal titleSize = 13;
    qreal iconButton = 44;
    qreal valueBarHeight = 44;
    qreal addressWidth = 58;
    qreal fxWidth = 32;
    qreal tabsHeight = 44;
    qreal tabInset = 14;
    qreal tabMinWidth = 64;
    qreal tabMaxWidth = 220;
    qreal tabsSideInset = 6;
    qreal tabTextSize = 12;
    qreal rowNumberWidth = 38;
    qreal headerRowHeight = 24;
    qreal minRowHeight = 32;
    qreal rowPadding = 16;
    qreal bottomGap = 10;
    qreal cellInset = 10;
    qreal rowNumberInset = 2;
    qreal cellTextSize = 13;
    qreal smallTextSize = 11;
    qreal minColumnWidth = 96;
    qreal maxColumnWidth = 280;
    qreal measureTextWidth = 256;
    qreal measurePadding = 24;
    int measureRows = 60;
    int measureUnits = 80;
    qreal selectionWidth = 1.5;
    qreal activeTabLine = 2;
    qreal spinner = 24;
    QColor surface = QColor::fromRgba(0xFFFFFFFF);
    QColor icon = QColor::fromRgba(0xFF666666);
    QColor divider = QColor::fromRgba(0xFFECECEC);
    QColor accent = QColor::fromRgba(0xFF576B95);
    QColor tabActiveGround = QColor::fromRgba(0xFFF5F5F5);
    QColor darkText = QColor::fromRgba(0xFF383838);
    QColor greyText = QColor::fromRgba(0xFF666666);
    QColor headerGround = QColor::fromRgba(0xFFF5F5F5);
    QColor selectedHeaderGround = QColor::fromRgba(0xFFE8ECF3);
    QColor firstRowGround = QColor::fromRgba(0xFFEDEBE7);
    QColor evenRowGround = QColor::fromRgba(0xFFF7F7F6);
    QColor firstRowLine = QColor::fromRgba(0xFFCECCC7);
    qreal hoverOpacity = 0.04;

    static const SpreadsheetPaneTokens& standard();
};

/// The pure layout rules of the spreadsheet grid.
class SpreadsheetGridLayout {
public:
    /// Bijective base 26: 0 is "A", 25 "Z", 26 "AA".
    static QString columnLabel(int column);
    /// "A1" style address of a row and column index.
    static QString address(int row, int column);
    /// An optional sign, an integer without leading zeros, an optional fraction and an
    /// optional percent sign ("12", "-3.5", "40%"; not "007", "1e5", "1,000", ".5").
    static bool isNumeric(const QString& text);
    /// Column widths: 96 up to the widest of the first 60 rows' texts (80 code units at most,
    /// laid out at most 256 wide, plus 24), at most 280. `textWidth` measures one text.
    static QList<qreal> measureColumns(
        const SpreadsheetPreviewSheet& sheet, const std::function<qreal(const QString&)>& textWidth);
    /// The measured widths with the spare width (beyond the row numbers) shared equally.
    static QList<qreal> fitColumns(const QList<qreal>& measured, qreal availableWidth);
    /// The row height at a text scale factor.
    static qreal rowHeight(qreal textScale);
};

} // namespace pelican
