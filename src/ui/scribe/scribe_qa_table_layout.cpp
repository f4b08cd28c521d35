/*
 * Arranges the cells of a table by first settling the column widths and then asking each visible
 * cell for its height at its column's width. `measure` gathers what the cells want once after each
 * invalidation, `sizesAt` turns that into widths and heights for one total width, and both
 * `heightForWidth` and `setGeometry` read from it. `setGeometry` compares the result with the last
 * placement and starts at the first row that may have changed. The cell list must stay in reading
 * order, because the row count, the next free place and the search for a row's first cell depend
 * on it.
 */
#include "ui/scribe/scribe_qa_table_layout.h"

#include <QWidget>

#include <algorithm>
#include <numeric>

namespace pelican {

// A count below one is raised to one, as the column count is used as a divisor.
ScribeQaTableLayout::ScribeQaTableLayout(QWidget* parent, int columns)
    : QLayout(parent)
    , m_columns(std::max(1, columns))
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

// Deletes the layout items only; the widgets belong to their parent widget.
ScribeQaTableLayout::~ScribeQaTableLayout()
{
    for (const Cell& cell : std::as_const(m_items))
        delete cell.item;
}

void ScribeQaTableLayout::addCell(QWidget* widget, int row, int column)
{
    addChildWidget(widget);
    // The column is clamped: with 3 columns, column 5 lands in column 2. If a cell is already
    // there, `itemAtPosition` gives the earlier one.
    m_items.append({ new QWidgetItemV2(widget), row, std::clamp(column, 0, m_columns - 1) });
    invalidate();
}

void ScribeQaTableLayout::addItem(QLayoutItem* item)
{
    // Taken as the next cell in reading order.
    const int next = m_items.isEmpty() ? 0 : m_items.last().row * m_columns + m_items.last().column + 1;
    // With 3 columns and the last cell at row 1, column 2, `next` is 1 * 3 + 2 + 1 = 6, which is
    // row 2, column 0.
    m_items.append({ item, next / m_columns, next % m_columns });
    invalidate();
}

// The item passes to the caller, who has to delete it. Null for an index out of range ends the
// usual loop that empties a layout.
QLayoutItem* ScribeQaTableLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index).item;
    // The cells behind the taken one move up by one, so only those before it still count as
    // placed.
    m_placedItems = std::min<qsizetype>(m_placedItems, index);
    invalidate();
    return item;
}

// Reads the last cell only. The row lists are sized by this, so an earlier cell with a higher row
// would index past their end.
int ScribeQaTableLayout::rowCount() const { return m_items.isEmpty() ? 0 : m_items.last().row + 1; }

QLayoutItem* ScribeQaTableLayout::itemAtPosition(int row, int column) const
{
    for (const Cell& cell : m_items) {
        if (cell.row == row && cell.column == column)
            return cell.item;
    }
    return nullptr;
}

// Drops the measured sizes but keeps the record of the last placement, which `setGeometry` needs
// to see which rows can stay.
void ScribeQaTableLayout::invalidate()
{
    m_measured = false;
    m_sizes.clear();
    QLayout::invalidate();
}

void ScribeQaTableLayout::measure() const
{
    if (m_measured)
        return;
    m_measured = true;
    // Every cell is asked again; one that did not change answers from its item's cache.
    m_natural.fill(0, m_columns);
    m_least.fill(0, m_columns);
    m_hintHeights.fill(0, rowCount());
    for (const Cell& cell : m_items) {
        // The item of a hidden widget counts as empty, so it takes no room; a row of hidden cells
        // gets height 0.
        if (cell.item->isEmpty())
            continue;
        const QSize hint = cell.item->sizeHint();
        m_natural[cell.column] = std::max(m_natural[cell.column], hint.width());
        m_least[cell.column] = std::max(m_least[cell.column], cell.item->minimumSize().width());
        m_hintHeights[cell.row] = std::max(m_hintHeights[cell.row], hint.height());
    }
}

QList<int> ScribeQaTableLayout::columnWidths(int width) const
{
    measure();
    QList<int> columns(m_columns, 0);
    const int natural = std::accumulate(m_natural.begin(), m_natural.end(), 0);
    const int least = std::accumulate(m_least.begin(), m_least.end(), 0);
    int given = 0;
    if (natural <= width) {
        // The room left shared out evenly.
        const int extra = width - natural;
        // Example: wanted widths 50, 30 and 20 in a width of 110 leave 10, so each column gets 3
        // and the first one more: 54, 33, 23.
        for (int c = 0; c < m_columns; ++c)
            columns[c] = m_natural[c] + extra / m_columns + (c < extra % m_columns ? 1 : 0);
        return columns;
    }
    // Columns never go below their least width, so here the table may be wider than the width
    // asked for.
    if (width <= least)
        return m_least;
    // Each column shrunk towards its least in proportion to what it gives up.
    const qint64 room = width - least;
    const qint64 wanted = std::max(1, natural - least);
    for (int c = 0; c < m_columns; ++c) {
        // Example: wanted 100 and 60, least 40 and 30, width 101. The room is 31 of 90, giving 40
        // + 20 and 30 + 10. The product is taken in 64 bits so that it does not overflow.
        columns[c] = m_least[c] + int(qint64(std::max(0, m_natural[c] - m_least[c])) * room / wanted);
        given += columns[c];
    }
    // Rounding down can leave a few pixels; they go one by one to the columns from the left. In
    // the example above the first column becomes 61.
    for (int c = 0; given < width; c = (c + 1) % m_columns, ++given)
        ++columns[c];
    return columns;
}

// The reference points into the cache: it holds only until the next call with a new width or the
// next invalidation.
const ScribeQaTableLayout::Sizes& ScribeQaTableLayout::sizesAt(int width) const
{
    for (const Sizes& sizes : std::as_const(m_sizes)) {
        if (sizes.width == width)
            return sizes;
    }
    Sizes sizes;
    sizes.width = width;
    sizes.columns = columnWidths(width);
    sizes.rows.fill(0, rowCount());
    for (const Cell& cell : m_items) {
        if (cell.item->isEmpty())
            continue;
        const int height = cell.item->hasHeightForWidth() ? cell.item->heightForWidth(sizes.columns[cell.column])
                                                          : cell.item->sizeHint().height();
        sizes.rows[cell.row] = std::max(sizes.rows[cell.row], height);
    }
    sizes.height = std::accumulate(sizes.rows.begin(), sizes.rows.end(), 0);
    // Three widths are kept; a fourth pushes out the oldest.
    if (m_sizes.size() >= 3)
        m_sizes.removeFirst();
    m_sizes.append(std::move(sizes));
    return m_sizes.last();
}

int ScribeQaTableLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return sizesAt(width - margins.left() - margins.right()).height + margins.top() + margins.bottom();
}

QSize ScribeQaTableLayout::sizeHint() const
{
    measure();
    const QMargins margins = contentsMargins();
    return QSize(std::accumulate(m_natural.begin(), m_natural.end(), 0),
               std::accumulate(m_hintHeights.begin(), m_hintHeights.end(), 0))
        .grownBy(margins);
}

// The height is left at 0 because it depends on the width and comes from `heightForWidth`.
QSize ScribeQaTableLayout::minimumSize() const
{
    measure();
    return QSize(std::accumulate(m_least.begin(), m_least.end(), 0), 0).grownBy(contentsMargins());
}

void ScribeQaTableLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const Sizes& sizes = sizesAt(inner.width());
    // The rows placed before keep their place while nothing above or beside them moved.
    int keep = 0;
    if (inner.topLeft() == m_placedRect.topLeft() && inner.width() == m_placedRect.width()
        && sizes.columns == m_placedColumns) {
        // Heights 20, 30, 20 before and 20, 30, 40, 20 now keep two rows; placing starts again at
        // row 2.
        while (keep < m_placedHeights.size() && keep < sizes.rows.size() && m_placedHeights[keep] == sizes.rows[keep])
            ++keep;
        // And none of their cells came or showed since.
        if (m_placedItems < m_items.size())
            keep = std::min(keep, m_items[m_placedItems].row);
    }
    QList<int> lefts(m_columns, inner.x());
    for (int c = 1; c < m_columns; ++c)
        lefts[c] = lefts[c - 1] + sizes.columns[c - 1];
    QList<int> tops(sizes.rows.size(), inner.y());
    for (qsizetype r = 1; r < sizes.rows.size(); ++r)
        tops[r] = tops[r - 1] + sizes.rows[r - 1];
    // Cells are in reading order: the first of row `keep` is found by search.
    const auto first = std::lower_bound(
        m_items.cbegin(), m_items.cend(), keep, [](const Cell& cell, int row) { return cell.row < row; });
    // The count restarts at the first cell to be placed, as the ones before it were placed
    // earlier.
    m_placedItems = first - m_items.cbegin();
    bool all = true;
    // A hidden cell ends the count but not the placing: later cells still get their place, and the
    // hidden cell's row is visited again next time, when it may be showing.
    for (auto it = first; it != m_items.cend(); ++it) {
        if (it->item->isEmpty()) {
            all = false;
            continue;
        }
        it->item->setGeometry(QRect(lefts[it->column], tops[it->row], sizes.columns[it->column], sizes.rows[it->row]));
        if (all)
            m_placedItems = it - m_items.cbegin() + 1;
    }
    m_placedRect = inner;
    m_placedColumns = sizes.columns;
    m_placedHeights = sizes.rows;
}

} // namespace pelican
