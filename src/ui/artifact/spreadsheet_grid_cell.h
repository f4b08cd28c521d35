#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

namespace pelican {

/// One painted cell of the spreadsheet grid: a column letter (row -1), a row number or a value.
/// Object names "spreadsheet-cell-<row>-<column>" and "spreadsheet-row-index-<row>".
class SpreadsheetGridCell final : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Value, RowNumber };

    SpreadsheetGridCell(Kind kind, int row, int column, QWidget* parent);

    int row() const { return m_row; }
    int column() const { return m_column; }
    /// The text shown (elided) and offered as tooltip; `highlighted` marks the selected column
    /// (header cells) or row (row numbers).
    void setContent(const QString& text, const QFont& font, bool highlighted);
    const QString& text() const { return m_text; }

Q_SIGNALS:
    void pressed(int row, int column);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Kind m_kind;
    int m_row;
    int m_column;
    QString m_text;
    QFont m_font;
    bool m_highlighted = false;
    bool m_hovered = false;
    bool m_numeric = false;
};

} // namespace pelican
