/*
 * Supplies the grid's shared tokens, cell labels and sizes without touching a widget; text is
 * measured through a function the caller passes in. `measureColumns` finds the widths the content
 * asks for, and `fitColumns` spreads leftover space over them.
 */
#include "ui/artifact/spreadsheet_grid_layout.h"

#include <algorithm>
#include <numeric>

namespace pelican {

const SpreadsheetPaneTokens& SpreadsheetPaneTokens::standard()
{
    static const SpreadsheetPaneTokens tokens;
    return tokens;
}

// Counts in letters without a zero, hence the `n - 1` in each step: 0 gives A, 25 Z, 26 AA and 701
// ZZ. A column of -1 gives an empty label.
QString SpreadsheetGridLayout::columnLabel(int column)
{
    QString label;
    for (int n = column + 1; n >= 1; n = (n - 1) / 26)
        label.prepend(QChar(u'A' + (n - 1) % 26));
    return label;
}

QString SpreadsheetGridLayout::address(int row, int column)
{
    return columnLabel(column) + QString::number(row + 1);
}

// Accepts a sign, a whole number without leading zeros, a fraction and a percent sign, the whole
// text through: "-12.5%" and "0.5" pass, while "007", ".5", "1,000" and an empty text do not.
bool SpreadsheetGridLayout::isNumeric(const QString& text)
{
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    if (i >= n || !digit(text[i]))
        return false;
    if (text[i] == u'0') {
        ++i;
    } else {
        while (i < n && digit(text[i]))
            ++i;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        if (i >= n || !digit(text[i]))
            return false;
        while (i < n && digit(text[i]))
            ++i;
    }
    if (i < n && text[i] == u'%')
        ++i;
    return i == n;
}

// Looks only at the first `measureRows` rows and the first `measureUnits` characters of a cell,
// which bounds the work on big sheets. Rows may be shorter than the sheet is wide.
QList<qreal> SpreadsheetGridLayout::measureColumns(
    const SpreadsheetPreviewSheet& sheet, const std::function<qreal(const QString&)>& textWidth)
{
    const auto& t = SpreadsheetPaneTokens::standard();
    QList<qreal> widths(sheet.width(), t.minColumnWidth);
    const qsizetype rows = std::min<qsizetype>(sheet.rows.size(), t.measureRows);
    for (qsizetype r = 0; r < rows; ++r) {
        const auto& row = sheet.rows[r];
        for (qsizetype c = 0; c < widths.size() && c < row.size(); ++c) {
            const qreal laid = std::min(t.measureTextWidth, textWidth(row[c].left(t.measureUnits)));
            widths[c] = std::max(widths[c], laid + t.measurePadding);
        }
    }
    for (auto& w : widths)
        w = std::clamp(w, t.minColumnWidth, t.maxColumnWidth);
    return widths;
}

QList<qreal> SpreadsheetGridLayout::fitColumns(const QList<qreal>& measured, qreal availableWidth)
{
    // Also avoids dividing by zero below.
    if (measured.isEmpty())
        return measured;
    const qreal sum = std::accumulate(measured.begin(), measured.end(), 0.0);
    const qreal spare = std::max<qreal>(
        0, availableWidth - SpreadsheetPaneTokens::standard().rowNumberWidth - sum);
    QList<qreal> fitted = measured;
    // 30 spare pixels over 3 columns add 10 to each; if the columns already fill the width,
    // nothing changes.
    for (auto& w : fitted)
        w += spare / measured.size();
    return fitted;
}

qreal SpreadsheetGridLayout::rowHeight(qreal textScale)
{
    const auto& t = SpreadsheetPaneTokens::standard();
    return std::max(t.minRowHeight, t.cellTextSize * textScale + t.rowPadding);
}

} // namespace pelican
