#pragma once

#include "ui/markdown/span_text_view.h"

#include <QFrame>
#include <QLayout>
#include <QList>
#include <QPointer>

class QPainter;

namespace pelican {

class ScribeQaTableLayout;

/// The streamed answer's widgets are drawn from the top left and keep their pixels when they
/// grow (`Qt::WA_StaticContents`): a frame that adds lines draws only what it adds, not the
/// view again. One that paints its own ground or rules calls this from its resize: a new width
/// draws it whole, a new height the `band` at its old and new bottom (its rounded or ruled end).
void redrawGrownEnd(QWidget& widget, const QSize& oldSize, int band);

/// The text of a table cell. Its least size is none: the table shrinks a column to its padding
/// and never asks (asking would lay the text out at whatever width it has). At any width past
/// its natural one it is as high as there, without being laid out again: lines break only where
/// they must, and a wider cell that comes late changes every column's width.
class ScribeQaCellText final : public SpanTextView {
public:
    using SpanTextView::SpanTextView;
    QSize minimumSizeHint() const override { return {}; }
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;
    /// Whether the text is whole on its lines at its size hint's width (then it is as high at any
    /// width past it); as of the last size hint.
    bool wholeAtHint() const { return m_whole; }

private:
    mutable bool m_hinting = false;
    mutable bool m_whole = false;
};

/// An answer's table: the grid of `ScribeQaTableLayout`, a hairline round the table and round
/// every cell drawn by the table itself for the rows in view, so that a cell is its bare text
/// (no frame of its own to make, polish, lay out and paint).
class ScribeQaTable final : public QFrame {
public:
    explicit ScribeQaTable(int columns, QWidget* parent = nullptr);
    ScribeQaTableLayout* cells() const { return m_cells; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ScribeQaTableLayout* m_cells;
};

/// The grid of an answer's table: rows of cells, each column as wide as its widest cell wants
/// (the room left shared out evenly, or every column shrunk towards its least in proportion
/// when the row does not fit), each row as high as its highest cell at those widths. Cells are
/// texts that wrap (a column may shrink to its padding), inset by the cell's border and padding
/// and as high as their text. Heights are kept per width and a row's placement until its cells
/// or the widths change, so a table that takes rows as it streams lays out and places only the
/// rows that came, and its columns settle again only when a wider cell arrives. UI thread only.
class ScribeQaTableLayout final : public QLayout {
public:
    /// A cell's hairline and the room between it and the cell's text.
    static constexpr int kBorder = 1;
    static constexpr int kPadding = 5;

    ScribeQaTableLayout(QWidget* parent, int columns);
    ~ScribeQaTableLayout() override;

    /// Puts `widget` at (`row`, `column`); rows are filled in order.
    void addCell(QWidget* widget, int row, int column);
    /// The cells added from now until `endRows` go into a row group made hidden in the shown
    /// table and shown whole at the end: each cell shown by itself in a shown table costs a
    /// show, its events, a layout pass and a repaint of its own. Its cells count while it is
    /// hidden, so the pass its showing starts places them before they show. A table not shown
    /// takes its cells directly.
    void beginRows();
    /// Shows the open group (laid out in that pass while the layout is enabled); a group that
    /// took no cell goes.
    void endRows();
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
    /// Draws the hairlines round the cells of the placed rows that meet `exposed`.
    void paintCellLines(QPainter& painter, const QRect& exposed) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Cell {
        QLayoutItem* item = nullptr;
        int row = 0;
        int column = 0;
        const ScribeQaCellText* text = nullptr;
    };
    /// Column widths and row heights at one width.
    struct Sizes {
        int width = 0;
        QList<int> columns;
        QList<int> rows;
        int height = 0;
    };
    const Sizes& sizesAt(int width) const;
    /// The height of `cell`'s text `width` wide (kept by its item for a few widths).
    static int textHeight(const Cell& cell, int width);
    QList<int> columnWidths(int width) const;
    void measure() const;

    /// A row group: a widget over rows `first` to `last` whose cells it holds.
    struct Group {
        QPointer<QWidget> widget;
        int first = 0;
        int last = 0;
    };

    int m_columns = 1;
    QList<Cell> m_items;
    QList<Group> m_groups;
    QPointer<QWidget> m_open;
    // What the cells want (read again after any change: an unchanged cell answers from its
    // item's cache), and the sizes at the last few widths asked.
    mutable bool m_measured = false;
    mutable QList<int> m_natural;
    mutable QList<int> m_least;
    mutable QList<int> m_hintHeights;
    /// Rows whose texts are all whole on their lines at their hints: as high as their hints
    /// wherever every column is as wide as it wants.
    mutable QList<bool> m_rowsWhole;
    mutable QList<Sizes> m_sizes;
    // Where the cells were put last: rows before `m_placedRows` stay where they are while the
    // rectangle, the columns and their heights stay.
    // `m_placedItems`: the cells before it were all placed, none of them hidden then.
    QRect m_placedRect;
    qsizetype m_placedItems = 0;
    QList<int> m_placedColumns;
    QList<int> m_placedHeights;
    QList<int> m_placedTops;
};

} // namespace pelican
