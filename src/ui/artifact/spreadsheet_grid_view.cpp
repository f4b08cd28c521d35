/*
 * Shows one sheet through child cell widgets that exist only for what is on screen. A new sheet, a
 * resize, a scroll and a selection all end in relayout, which refits the columns, sets the scroll
 * ranges, places the cells and moves the selection frame. Arrow keys and cell presses go through
 * select, which clamps, scrolls and lays out before it emits selectionChanged. Cells live in
 * m_cells under a key of kind, row and column, so a scroll reuses those still visible.
 */
#include "ui/artifact/spreadsheet_grid_view.h"

#include "ui/artifact/spreadsheet_grid_cell.h"
#include "ui/artifact/spreadsheet_grid_layout.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

constexpr int kValue = 0;
constexpr int kRowNumber = 1;

// Packs kind from bit 62, row + 1 from bit 20 and column + 1 below it. Adding one makes room for
// row -1 (the letters) and column -1 (the row numbers): the letter cell of column A is key 1, cell
// A1 is (1 << 20) | 1 = 1048577. Columns must stay below 2^20 - 1 or they run into the row bits.
quint64 keyOf(int kind, int row, int column)
{
    return (quint64(kind) << 62) | (quint64(quint32(row + 1)) << 20) | quint64(quint32(column + 1));
}

// The accent frame drawn over the selected cell.
class SelectionFrame final : public QWidget {
public:
    explicit SelectionFrame(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(u"spreadsheet-cell-selection"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& t = SpreadsheetPaneTokens::standard();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(t.accent, t.selectionWidth);
        p.setPen(pen);
        // A pen is centred on its path, so moving in by half its width, 0.75 for 1.5, keeps the
        // whole stroke inside the widget.
        const qreal half = t.selectionWidth / 2;
        p.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
    }
};

} // namespace

SpreadsheetGridView::SpreadsheetGridView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setObjectName(u"spreadsheet-preview-grid"_s);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // m_top holds the letters and row 0; m_body clips the scrolling rows, so they cannot show over
    // the frozen ones.
    m_top = new QWidget(viewport());
    m_body = new QWidget(viewport());
    m_frame = new SelectionFrame(m_body);
    m_frame->hide();
}

SpreadsheetGridView::~SpreadsheetGridView() = default;

// Selects A1 without emitting selectionChanged. The scroll offsets stay, limited only by the new
// ranges; resetScroll is the call that returns to the start.
void SpreadsheetGridView::setSheet(const SpreadsheetPreviewSheet* sheet, QList<qreal> measuredWidths,
    qreal rowHeight, QFont cellFont, QFont headerFont)
{
    m_sheet = sheet;
    m_measured = std::move(measuredWidths);
    m_rowHeight = rowHeight;
    m_cellFont = std::move(cellFont);
    m_headerFont = std::move(headerFont);
    m_row = 0;
    m_column = 0;
    // Keys carry no sheet, so cells left here would be taken over by the new one.
    for (auto* cell : std::as_const(m_cells)) {
        cell->hide();
        cell->deleteLater();
    }
    m_cells.clear();
    relayout();
}

// Height left for the scrolling rows: a viewport of 500 less 24 for the letters, a row of 32 and a
// gap of 10 leaves 434.
qreal SpreadsheetGridView::bodyHeight() const
{
    const auto& t = SpreadsheetPaneTokens::standard();
    return std::max<qreal>(0, viewport()->height() - t.headerRowHeight - m_rowHeight - t.bottomGap);
}

qreal SpreadsheetGridView::cellsViewportWidth() const
{
    return std::max<qreal>(0, viewport()->width() - SpreadsheetPaneTokens::standard().rowNumberWidth);
}

QString SpreadsheetGridView::selectedText() const
{
    if (!m_sheet || m_row < 0 || m_row >= m_sheet->rows.size())
        return {};
    // A row with fewer cells than the grid has columns yields an empty string here.
    return m_sheet->rows[m_row].value(m_column);
}

void SpreadsheetGridView::resetScroll()
{
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    // A bar already at 0 reports no change, so the layout is asked for explicitly.
    relayout();
}

void SpreadsheetGridView::select(int row, int column)
{
    if (!m_sheet || m_sheet->rows.isEmpty() || m_fitted.isEmpty())
        return;
    m_row = std::clamp(row, 0, int(m_sheet->rows.size()) - 1);
    m_column = std::clamp(column, 0, int(m_fitted.size()) - 1);
    setFocus(Qt::OtherFocusReason);
    // Row 0 is frozen and needs no vertical scroll. With rows of 32 and a body of 434, row 20
    // spans 608 to 640, so from offset 0 the bar moves to 206.
    if (m_row > 0) {
        auto* bar = verticalScrollBar();
        const qreal top = (m_row - 1) * m_rowHeight;
        qreal offset = bar->value();
        if (top < offset)
            offset = top;
        else if (top + m_rowHeight > offset + bodyHeight())
            offset = top + m_rowHeight - bodyHeight();
        bar->setValue(std::clamp(int(std::ceil(offset)), bar->minimum(), bar->maximum()));
    }
    auto* hbar = horizontalScrollBar();
    const qreal left = m_lefts.value(m_column);
    const qreal right = left + m_fitted.value(m_column);
    qreal hoffset = hbar->value();
    if (left < hoffset)
        hoffset = left;
    else if (right > hoffset + cellsViewportWidth())
        hoffset = right - cellsViewportWidth();
    hbar->setValue(std::clamp(int(std::ceil(hoffset)), hbar->minimum(), hbar->maximum()));
    // A move inside the visible area changes no bar, so the highlights and the frame depend on
    // this call.
    relayout();
    Q_EMIT selectionChanged();
}

void SpreadsheetGridView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void SpreadsheetGridView::scrollContentsBy(int, int) { relayout(); }

bool SpreadsheetGridView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        QPainter p(viewport());
        p.fillRect(viewport()->rect(), SpreadsheetPaneTokens::standard().surface);
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void SpreadsheetGridView::keyPressEvent(QKeyEvent* event)
{
    const bool copy = event->key() == Qt::Key_C
        && (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (copy) {
        QGuiApplication::clipboard()->setText(selectedText());
        event->accept();
        return;
    }
    int dr = 0;
    int dc = 0;
    switch (event->key()) {
    case Qt::Key_Left:
        dc = -1;
        break;
    case Qt::Key_Right:
        dc = 1;
        break;
    case Qt::Key_Up:
        dr = -1;
        break;
    case Qt::Key_Down:
        dr = 1;
        break;
    default:
        event->ignore();
        return;
    }
    // At an edge select clamps back to the same cell, and selectionChanged is still emitted.
    select(m_row + dr, m_column + dc);
    event->accept();
}

// Takes the widget for this key out of `pool`, or makes one, and records it in `used`; what is
// left in `pool` afterwards is off screen. Rows -1 and 0 always go to m_top and the others to
// m_body, so a reused cell already has the right parent.
SpreadsheetGridCell* SpreadsheetGridView::cellAt(QWidget* band,
    QHash<quint64, SpreadsheetGridCell*>& pool, QHash<quint64, SpreadsheetGridCell*>& used,
    int kind, int row, int column)
{
    const quint64 key = keyOf(kind, row, column);
    SpreadsheetGridCell* cell = pool.take(key);
    if (!cell) {
        cell = new SpreadsheetGridCell(kind == kRowNumber ? SpreadsheetGridCell::Kind::RowNumber
                                                          : SpreadsheetGridCell::Kind::Value,
            row, column, band);
        connect(cell, &SpreadsheetGridCell::pressed, this, [this](int r, int c) { select(r, c); });
    }
    used.insert(key, cell);
    cell->show();
    return cell;
}

void SpreadsheetGridView::relayout()
{
    const auto& t = SpreadsheetPaneTokens::standard();
    const QRect area = viewport()->rect();
    m_fitted = m_sheet ? SpreadsheetGridLayout::fitColumns(m_measured, area.width()) : QList<qreal>();
    m_lefts.clear();
    qreal sum = 0;
    for (const qreal w : m_fitted) {
        m_lefts.append(sum);
        sum += w;
    }
    const qreal content = std::max<qreal>(area.width(), t.rowNumberWidth + sum);
    // setRange can clamp the value, which re-enters relayout through scrollContentsBy. The widths
    // are complete by now and m_cells is not yet emptied, so the inner pass works on whole state.
    horizontalScrollBar()->setRange(0, int(std::ceil(content - area.width())));
    horizontalScrollBar()->setPageStep(area.width());
    const int rows = m_sheet ? int(m_sheet->rows.size()) : 0;
    const qreal bodyH = bodyHeight();
    // Row 0 does not scroll, hence rows - 1: 60 rows of 32 give 1888, less a body of 434 is a
    // range of 1454.
    verticalScrollBar()->setRange(0, int(std::ceil(std::max<qreal>(0, (rows - 1) * m_rowHeight - bodyH))));
    verticalScrollBar()->setPageStep(int(bodyH));
    verticalScrollBar()->setSingleStep(int(m_rowHeight));

    const qreal topH = t.headerRowHeight + m_rowHeight;
    m_top->setGeometry(0, 0, area.width(), int(topH));
    m_body->setGeometry(0, int(topH), area.width(), int(bodyH));
    const qreal hoff = horizontalScrollBar()->value();
    const qreal voff = verticalScrollBar()->value();

    QHash<quint64, SpreadsheetGridCell*> pool = std::move(m_cells);
    QHash<quint64, SpreadsheetGridCell*> used;
    const auto placeRow = [&](QWidget* band, int row, qreal y, qreal height) {
        const bool header = row < 0;
        const QFont& font = header ? m_headerFont : m_cellFont;
        QFont rowFont = font;
        if (row == 0)
            rowFont.setWeight(QFont::DemiBold);
        for (int c = 0; c < m_fitted.size(); ++c) {
            const qreal x = t.rowNumberWidth + m_lefts[c] - hoff;
            if (x + m_fitted[c] < t.rowNumberWidth || x > area.width())
                continue;
            auto* cell = cellAt(band, pool, used, kValue, row, c);
            const QString text = header ? SpreadsheetGridLayout::columnLabel(c)
                                        : m_sheet->rows[row].value(c);
            cell->setContent(text, rowFont, header && c == m_column);
            cell->setGeometry(QRectF(x, y, m_fitted[c], height).toAlignedRect());
        }
        auto* number = cellAt(band, pool, used, kRowNumber, row, -1);
        number->setContent(header ? QString() : QString::number(row + 1), m_headerFont,
            !header && row == m_row);
        number->setGeometry(QRectF(0, y, t.rowNumberWidth, height).toAlignedRect());
        // Value cells slide under the left edge, so the number must lie above them.
        number->raise();
    };
    if (m_sheet && rows > 0 && !m_fitted.isEmpty()) {
        placeRow(m_top, -1, 0, t.headerRowHeight);
        placeRow(m_top, 0, t.headerRowHeight, m_rowHeight);
        // The rows that touch the body: offset 100, height 32 and body 434 give first = 1 + 3 = 4,
        // placed at y = -4, and last = 1 + 16 = 17.
        const int first = std::max(1, 1 + int(voff / m_rowHeight));
        const int last = std::min(rows - 1, 1 + int((voff + bodyH) / m_rowHeight));
        for (int r = first; r <= last; ++r)
            placeRow(m_body, r, (r - 1) * m_rowHeight - voff, m_rowHeight);
    }
    // Later: a pressed cell may be asking for this layout.
    for (auto* cell : std::as_const(pool)) {
        cell->hide();
        cell->deleteLater();
    }
    m_cells = std::move(used);

    // The frame joins the band of the selected cell to share its coordinates and clipping. A
    // change of parent hides a widget, so show comes after it; without a cell on screen the frame
    // is hidden.
    const auto selected = m_cells.value(keyOf(kValue, m_row, m_column));
    if (selected) {
        m_frame->setParent(selected->parentWidget());
        m_frame->setGeometry(selected->geometry());
        m_frame->show();
        m_frame->raise();
    } else {
        m_frame->hide();
    }
}

} // namespace pelican
