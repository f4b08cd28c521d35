#pragma once

#include <QLayout>
#include <QList>

namespace pelican {

/// The grid of an answer's table: rows of cells, each column as wide as its widest cell wants
/// (the room left shared out evenly, or every column shrunk towards its least in proportion
/// when the row does not fit), each row as high as its highest cell at those widths. Heights
/// are kept per width and a row's placement until its cells or the widths change, so a table
/// that takes rows as it streams lays out and places only the rows that came, and its columns
/// settle again only when a wider cell arrives. UI thread only.
class ScribeQaTableLayout final : public QLayout {
public:
    ScribeQaTableLayout(QWidget* parent, int columns);
    ~ScribeQaTableLayout() override;

    /// Puts `widget` at (`row`, `column`); rows are filled in order.
    void addCell(QWidget* widget, int row, int column);
    int rowCount() const;
    int columnCount() const { return m_columns; }
    QLayoutItem* itemAtPosition(int row, int column) const;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index).item; }
    QLayoutItem* takeAt(int index) override;
    void invalidate() override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Cell {
        QLayoutItem* item = nullptr;
        int row = 0;
        int column = 0;
    };
    /// Column widths and row heights at one width.
    struct Sizes {
        int width = 0;
        QList<int> columns;
        QList<int> rows;
        int height = 0;
    };
    const Sizes& sizesAt(int width) const;
    QList<int> columnWidths(int width) const;
    void measure() const;

    int m_columns = 1;
    QList<Cell> m_items;
    // What the cells want (read again after any change: an unchanged cell answers from its
    // item's cache), and the sizes at the last few widths asked.
    mutable bool m_measured = false;
    mutable QList<int> m_natural;
    mutable QList<int> m_least;
    mutable QList<int> m_hintHeights;
    mutable QList<Sizes> m_sizes;
    // Where the cells were put last: rows before `m_placedRows` stay where they are while the
    // rectangle, the columns and their heights stay.
    // `m_placedItems`: the cells before it were all placed, none of them hidden then.
    QRect m_placedRect;
    qsizetype m_placedItems = 0;
    QList<int> m_placedColumns;
    QList<int> m_placedHeights;
};

} // namespace pelican
