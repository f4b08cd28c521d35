#include "ui/scribe/qa/scribe_qa_table_layout.h"

#include "ui/scribe/common/scribe_palette.h"

#include <QChildEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QWidget>

#include <algorithm>
#include <numeric>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

// What a cell adds round its text on each side.
constexpr int kQaCellInset = ScribeQaTableLayout::kBorder + ScribeQaTableLayout::kPadding;

} // namespace

void redrawGrownEnd(QWidget& widget, const QSize& oldSize, int band)
{
    if (oldSize.width() != widget.width()) {
        widget.update();
        return;
    }
    const int bottom = std::min(oldSize.height(), widget.height());
    if (oldSize.height() != widget.height() && bottom > 0)
        widget.update(QRect(0, std::max(0, bottom - band), widget.width(), std::min(band, bottom)));
}

QSize ScribeQaCellText::sizeHint() const
{
    // The hint lays the text out once at its cap, and those lines tell the widest: a text
    // narrower than the cap is whole on its lines at the hint's width (measuring it unbroken
    // as well shaped every cell twice). The hint's height is asked at the hint's width, which
    // the test must not ask again.
    const QScopedValueRollback hinting(m_hinting, true);
    const QSize hint = SpanTextView::sizeHint();
    m_whole = hint.width() < SpanTextView::kHintWidthCap;
    return hint;
}

int ScribeQaCellText::heightForWidth(int width) const
{
    if (!m_hinting) {
        const QSize natural = sizeHint();
        if (width >= natural.width() && m_whole)
            return natural.height();
    }
    return SpanTextView::heightForWidth(width);
}

ScribeQaTable::ScribeQaTable(int columns, QWidget* parent)
    : QFrame(parent)
    , m_cells(new ScribeQaTableLayout(this, columns))
{
    setObjectName(u"qaTable"_s);
    setAttribute(Qt::WA_StaticContents);
    constexpr int border = ScribeQaTableLayout::kBorder;
    m_cells->setContentsMargins(border, border, border, border);
}

void ScribeQaTable::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QColor line = ScribePalette::hairline();
    const QRect all = rect();
    constexpr int border = ScribeQaTableLayout::kBorder;
    painter.fillRect(QRect(all.left(), all.top(), all.width(), border), line);
    painter.fillRect(QRect(all.left(), all.bottom() - border + 1, all.width(), border), line);
    painter.fillRect(QRect(all.left(), all.top(), border, all.height()), line);
    painter.fillRect(QRect(all.right() - border + 1, all.top(), border, all.height()), line);
    m_cells->paintCellLines(painter, event->rect());
}

void ScribeQaTable::resizeEvent(QResizeEvent* event)
{
    // The rows that come are drawn where the table grows into; its bottom rule moves.
    redrawGrownEnd(*this, event->oldSize(), ScribeQaTableLayout::kBorder);
    QFrame::resizeEvent(event);
}

ScribeQaTableLayout::ScribeQaTableLayout(QWidget* parent, int columns)
    : QLayout(parent)
    , m_columns(std::max(1, columns))
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

ScribeQaTableLayout::~ScribeQaTableLayout()
{
    for (const Cell& cell : std::as_const(m_items))
        delete cell.item;
}

namespace {

// A cell of a row group counts while its group is still hidden, so that the rows are laid out
// and placed before they show, in the pass their showing starts.
class GroupCellItem final : public QWidgetItemV2 {
public:
    using QWidgetItemV2::QWidgetItemV2;
    bool isEmpty() const override
    {
        const QWidget* cell = widget();
        return cell->isWindow() || (cell->isHidden() && cell->testAttribute(Qt::WA_WState_ExplicitShowHide));
    }
};

} // namespace

void ScribeQaTableLayout::addCell(QWidget* widget, int row, int column)
{
    if (m_open) {
        widget->setParent(m_open);
        Group& group = m_groups.last();
        if (group.widget->children().size() == 1)
            group.first = row;
        group.last = row;
    } else {
        addChildWidget(widget);
    }
    QLayoutItem* item = m_open ? new GroupCellItem(widget) : new QWidgetItemV2(widget);
    m_items.append({ item, row, std::clamp(column, 0, m_columns - 1), dynamic_cast<const ScribeQaCellText*>(widget) });
    invalidate();
}

void ScribeQaTableLayout::beginRows()
{
    QWidget* table = parentWidget();
    if (m_open || !table || !table->isVisible())
        return;
    // Made after the table was shown, so hidden until shown.
    m_open = new QWidget(table);
    m_open->installEventFilter(this);
    m_groups.append({ m_open, 0, 0 });
}

void ScribeQaTableLayout::endRows()
{
    QWidget* group = std::exchange(m_open, nullptr);
    if (!group)
        return;
    if (group->children().isEmpty()) {
        m_groups.removeLast();
        delete group;
        return;
    }
    group->show();
}

bool ScribeQaTableLayout::eventFilter(QObject* watched, QEvent* event)
{
    // A cell of a group is not the table's child: the table's own watch does not see it go, nor
    // hear it ask to be laid out again (new citations in its text).
    if (event->type() == QEvent::LayoutRequest)
        invalidate();
    if (event->type() == QEvent::ChildRemoved) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
            if (m_items[i].item->widget() == child) {
                delete takeAt(int(i));
                break;
            }
        }
        // The group spans the rows of the cells it still holds; one left with none goes.
        for (qsizetype g = 0; g < m_groups.size(); ++g) {
            if (m_groups[g].widget != watched)
                continue;
            auto last = std::find_if(m_items.crbegin(), m_items.crend(),
                [watched](const Cell& cell) { return cell.item->widget() && cell.item->widget()->parent() == watched; });
            if (last == m_items.crend()) {
                m_groups.removeAt(g);
                static_cast<QWidget*>(watched)->hide();
                watched->deleteLater();
            } else {
                m_groups[g].last = last->row;
            }
            break;
        }
    }
    return QLayout::eventFilter(watched, event);
}

void ScribeQaTableLayout::addItem(QLayoutItem* item)
{
    // Taken as the next cell in reading order.
    const int next = m_items.isEmpty() ? 0 : m_items.last().row * m_columns + m_items.last().column + 1;
    m_items.append({ item, next / m_columns, next % m_columns });
    invalidate();
}

QLayoutItem* ScribeQaTableLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index).item;
    m_placedItems = std::min<qsizetype>(m_placedItems, index);
    invalidate();
    return item;
}

int ScribeQaTableLayout::rowCount() const { return m_items.isEmpty() ? 0 : m_items.last().row + 1; }

QLayoutItem* ScribeQaTableLayout::itemAtPosition(int row, int column) const
{
    for (const Cell& cell : m_items) {
        if (cell.row == row && cell.column == column)
            return cell.item;
    }
    return nullptr;
}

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
    m_rowsWhole.fill(true, rowCount());
    for (const Cell& cell : m_items) {
        if (cell.item->isEmpty())
            continue;
        const QSize hint = cell.item->sizeHint().grownBy(QMargins(kQaCellInset, kQaCellInset, kQaCellInset, kQaCellInset));
        if (!cell.text || !cell.text->wholeAtHint())
            m_rowsWhole[cell.row] = false;
        m_natural[cell.column] = std::max(m_natural[cell.column], hint.width());
        // A text that wraps gives up all its width (asking would lay it out at the width it has).
        m_least[cell.column] = 2 * kQaCellInset;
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
        for (int c = 0; c < m_columns; ++c)
            columns[c] = m_natural[c] + extra / m_columns + (c < extra % m_columns ? 1 : 0);
        return columns;
    }
    if (width <= least)
        return m_least;
    // Each column shrunk towards its least in proportion to what it gives up.
    const qint64 room = width - least;
    const qint64 wanted = std::max(1, natural - least);
    for (int c = 0; c < m_columns; ++c) {
        columns[c] = m_least[c] + int(qint64(std::max(0, m_natural[c] - m_least[c])) * room / wanted);
        given += columns[c];
    }
    for (int c = 0; given < width; c = (c + 1) % m_columns, ++given)
        ++columns[c];
    return columns;
}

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
    const auto addCells = [&](auto from, auto to) {
        for (auto it = from; it != to; ++it) {
            if (it->item->isEmpty())
                continue;
            const int height = textHeight(*it, std::max(0, sizes.columns[it->column] - 2 * kQaCellInset));
            sizes.rows[it->row] = std::max(sizes.rows[it->row], height + 2 * kQaCellInset);
        }
    };
    if (std::accumulate(m_natural.begin(), m_natural.end(), 0) <= width) {
        // Every column as wide as each of its cells wants: a row of texts whole at their hints
        // is as high as its hints, and its cells are not asked (a frame then asks only the rows
        // that came, however long the table).
        for (qsizetype r = 0; r < sizes.rows.size(); ++r) {
            if (m_rowsWhole[r]) {
                sizes.rows[r] = m_hintHeights[r];
                continue;
            }
            const auto from = std::lower_bound(
                m_items.cbegin(), m_items.cend(), r, [](const Cell& cell, qsizetype row) { return cell.row < row; });
            addCells(from, std::find_if(from, m_items.cend(), [r](const Cell& cell) { return cell.row != r; }));
        }
    } else {
        addCells(m_items.cbegin(), m_items.cend());
    }
    sizes.height = std::accumulate(sizes.rows.begin(), sizes.rows.end(), 0);
    if (m_sizes.size() >= 3)
        m_sizes.removeFirst();
    m_sizes.append(std::move(sizes));
    return m_sizes.last();
}

int ScribeQaTableLayout::textHeight(const Cell& cell, int width)
{
    return cell.item->hasHeightForWidth() ? cell.item->heightForWidth(width) : cell.item->sizeHint().height();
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
    // The hairlines of the rows that moved or changed are drawn again (the rows that came show
    // with their group, and the table drawn bigger).
    if (QWidget* table = parentWidget(); table && keep < m_placedTops.size())
        table->update(QRect(0, m_placedTops[keep], table->width(), table->height() - m_placedTops[keep]));
    // Cells are in reading order: the first of row `keep` is found by search.
    const auto first = std::lower_bound(
        m_items.cbegin(), m_items.cend(), keep, [](const Cell& cell, int row) { return cell.row < row; });
    m_placedItems = first - m_items.cbegin();
    // A group spans its rows; its cells are placed within it.
    for (qsizetype g = 0; g < m_groups.size();) {
        const Group& group = m_groups[g];
        if (!group.widget) {
            m_groups.removeAt(g);
            continue;
        }
        if (group.last >= keep && group.last < tops.size()) {
            const int bottom = tops[group.last] + sizes.rows[group.last];
            group.widget->setGeometry(QRect(inner.x(), tops[group.first], inner.width(), bottom - tops[group.first]));
        }
        ++g;
    }
    bool all = true;
    for (auto it = first; it != m_items.cend(); ++it) {
        if (it->item->isEmpty()) {
            all = false;
            continue;
        }
        // The text at the top of its cell, as high as it is.
        QRect place = QRect(lefts[it->column], tops[it->row], sizes.columns[it->column], sizes.rows[it->row])
                          .adjusted(kQaCellInset, kQaCellInset, -kQaCellInset, -kQaCellInset);
        place.setHeight(std::min(place.height(), textHeight(*it, place.width())));
        if (const QWidget* holder = it->item->widget() ? it->item->widget()->parentWidget() : nullptr;
            holder && holder != parentWidget())
            place.translate(-holder->pos());
        it->item->setGeometry(place);
        if (all)
            m_placedItems = it - m_items.cbegin() + 1;
    }
    m_placedRect = inner;
    m_placedColumns = sizes.columns;
    m_placedHeights = sizes.rows;
    m_placedTops = std::move(tops);
}

void ScribeQaTableLayout::paintCellLines(QPainter& painter, const QRect& exposed) const
{
    const QColor line = ScribePalette::hairline();
    const auto first = std::upper_bound(m_placedTops.cbegin(), m_placedTops.cend(), exposed.top());
    QList<int> lefts(m_placedColumns.size(), m_placedRect.x());
    for (qsizetype c = 1; c < lefts.size(); ++c)
        lefts[c] = lefts[c - 1] + m_placedColumns[c - 1];
    for (qsizetype r = std::max<qsizetype>(0, first - m_placedTops.cbegin() - 1);
         r < m_placedTops.size() && m_placedTops[r] <= exposed.bottom(); ++r) {
        const int top = m_placedTops[r];
        const int height = m_placedHeights.value(r);
        if (height <= 0)
            continue;
        painter.fillRect(QRect(m_placedRect.x(), top, m_placedRect.width(), kBorder), line);
        painter.fillRect(QRect(m_placedRect.x(), top + height - kBorder, m_placedRect.width(), kBorder), line);
        for (qsizetype c = 0; c < lefts.size(); ++c) {
            painter.fillRect(QRect(lefts[c], top, kBorder, height), line);
            painter.fillRect(QRect(lefts[c] + m_placedColumns[c] - kBorder, top, kBorder, height), line);
        }
    }
}

} // namespace pelican
