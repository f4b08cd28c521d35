#pragma once

#include "media/spreadsheet/spreadsheet_preview_workbook.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QHash>
#include <QList>

namespace pelican {

class SpreadsheetGridCell;

/// The grid of one sheet: column letters, a frozen first row, the other rows scrolling under
/// them (only visible rows have cells), row numbers pinned to the left edge, one selected cell.
/// Arrows move the selection, Ctrl/Meta+C copies its whole text. Object name
/// "spreadsheet-preview-grid"; the frame "spreadsheet-cell-selection".
class SpreadsheetGridView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit SpreadsheetGridView(QWidget* parent = nullptr);
    ~SpreadsheetGridView() override;

    /// Shows `sheet` (not owned; it must outlive its display here) with measured widths.
    void setSheet(const SpreadsheetPreviewSheet* sheet, QList<qreal> measuredWidths,
        qreal rowHeight, QFont cellFont, QFont headerFont);
    /// Clamps to the sheet, focuses the grid and brings the cell into view (no animation).
    /// Nothing without rows or fitted widths.
    void select(int row, int column);
    int selectedRow() const { return m_row; }
    int selectedColumn() const { return m_column; }
    /// The text at the selection ("" outside its row).
    QString selectedText() const;
    const QList<qreal>& fittedWidths() const { return m_fitted; }
    void resetScroll();

Q_SIGNALS:
    void selectionChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void relayout();
    qreal bodyHeight() const;
    qreal cellsViewportWidth() const;
    SpreadsheetGridCell* cellAt(QWidget* band, QHash<quint64, SpreadsheetGridCell*>& pool,
        QHash<quint64, SpreadsheetGridCell*>& used, int kind, int row, int column);

    const SpreadsheetPreviewSheet* m_sheet = nullptr;
    QList<qreal> m_measured;
    QList<qreal> m_fitted;
    QList<qreal> m_lefts;
    qreal m_rowHeight = 32;
    QFont m_cellFont;
    QFont m_headerFont;
    int m_row = 0;
    int m_column = 0;
    QWidget* m_top = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_frame = nullptr;
    QHash<quint64, SpreadsheetGridCell*> m_cells;
};

} // namespace pelican
