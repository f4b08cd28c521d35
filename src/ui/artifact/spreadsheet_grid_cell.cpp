/*
 * Paints one cell from the content pushed in through `setContent` and asks for a repaint when that
 * content or the hover state changes. Kind, row and column are fixed at construction; they decide
 * the ground, the lines and the alignment, and whether a left click emits `pressed`.
 */
#include "ui/artifact/spreadsheet_grid_cell.h"

#include "ui/artifact/spreadsheet_grid_layout.h"

#include <QMouseEvent>
#include <QPainter>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

SpreadsheetGridCell::SpreadsheetGridCell(Kind kind, int row, int column, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_row(row)
    , m_column(column)
{
    // A header cell carries its row of -1 in the name, so column 3 is "spreadsheet-cell--1-3".
    setObjectName(kind == Kind::RowNumber
            ? u"spreadsheet-row-index-"_s + QString::number(row)
            : u"spreadsheet-cell-"_s + QString::number(row) + u'-' + QString::number(column));
    if (kind == Kind::Value && row >= 0)
        setAccessibleName(SpreadsheetGridLayout::address(row, column));
    // Qt no longer clears the background first, so `paintEvent` must fill the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SpreadsheetGridCell::setContent(const QString& text, const QFont& font, bool highlighted)
{
    // Saves a repaint when a cell is given the same content again.
    if (text == m_text && font == m_font && highlighted == m_highlighted)
        return;
    m_text = text;
    m_font = font;
    m_highlighted = highlighted;
    // Worked out once here, so that painting does not have to parse the text.
    m_numeric = SpreadsheetGridLayout::isNumeric(text);
    setToolTip(m_kind == Kind::Value && m_row >= 0 ? text : QString());
    update();
}

void SpreadsheetGridCell::paintEvent(QPaintEvent*)
{
    const auto& t = SpreadsheetPaneTokens::standard();
    QPainter p(this);
    const QRectF box = rect();
    const bool header = m_row < 0;
    const bool first = m_row == 0;
    QColor ground = t.surface;
    QColor text = t.darkText;
    if (m_kind == Kind::RowNumber) {
        ground = m_highlighted ? t.selectedHeaderGround : t.headerGround;
        text = t.greyText;
    } else if (header) {
        ground = m_highlighted ? t.selectedHeaderGround : t.headerGround;
        text = t.greyText;
    } else if (first) {
        // Row 0 is drawn much like a heading. As it is caught here, the even stripes start at row
        // 2, which is numbered 3 in the sheet.
        ground = t.firstRowGround;
    } else if (m_row % 2 == 0) {
        ground = t.evenRowGround;
    }
    p.fillRect(box, ground);
    if (m_hovered && m_kind == Kind::Value && !header) {
        // Laid over the ground with its own opacity, so it adds to the row's colour.
        QColor tint = t.accent;
        tint.setAlphaF(float(t.hoverOpacity));
        p.fillRect(box, tint);
    }
    p.setPen(first ? t.firstRowLine : t.divider);
    p.drawLine(QPointF(box.left(), box.bottom()), QPointF(box.right(), box.bottom()));
    if (m_kind == Kind::RowNumber || header || first) {
        p.setPen(t.divider);
        p.drawLine(QPointF(box.right(), box.top()), QPointF(box.right(), box.bottom()));
    }
    // Returns only now, so that empty cells still get their ground and lines.
    if (m_text.isEmpty())
        return;
    // Qt 6.4 has no font feature switch; the UI faces draw their digits tabular already.
    p.setFont(m_font);
    p.setPen(text);
    // Row numbers have only the narrow pinned column to themselves.
    const qreal inset = m_kind == Kind::RowNumber ? t.rowNumberInset : t.cellInset;
    const QRectF inner = box.adjusted(inset, 0, -inset, 0);
    Qt::Alignment align = Qt::AlignVCenter;
    if (m_kind == Kind::RowNumber || header || first)
        align |= Qt::AlignHCenter;
    else
        align |= m_numeric ? Qt::AlignRight : Qt::AlignLeft;
    const QString shown = p.fontMetrics().elidedText(m_text, Qt::ElideRight, int(inner.width()));
    p.drawText(inner, int(align) | Qt::TextSingleLine, shown);
}

void SpreadsheetGridCell::mousePressEvent(QMouseEvent* event)
{
    if (m_kind == Kind::Value && m_row >= 0 && event->button() == Qt::LeftButton) {
        Q_EMIT pressed(m_row, m_column);
        event->accept();
        return;
    }
    // Header cells, row numbers and other buttons end up here; the base class ignores the press,
    // which passes it on to the parent.
    QWidget::mousePressEvent(event);
}

void SpreadsheetGridCell::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void SpreadsheetGridCell::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

} // namespace pelican
