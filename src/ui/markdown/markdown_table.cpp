/*
 * Lays out, paints and selects one Markdown table as a single widget, either as a ruled grid or,
 * for a narrow one-column card, as a numbered list. The cells' text is built once at construction;
 * relayout() then runs for a new width or font and fills in the cell boxes and row tops that
 * painting, hit testing and selection read. Those positions ignore sideways scrolling, so
 * scrollX() is added to incoming points and taken off outgoing rectangles. Until the first layout
 * there are no row tops, and nothing is painted or hit. The mouse is offered to links first and to
 * text selection second.
 */
#include "ui/markdown/markdown_table.h"

#include "model/markdown/markdown_inline.h"
#include "model/markdown/markdown_link.h"
#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/markdown/markdown_lite.h"
#include "ui/markdown/markdown_theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr int kCompactTableMaxWidth = 420;
// Left and right padding of a column together. layoutGrid() insets text by half of these, 10 in a
// card and 9 in a plain table, so the two places must change together.
constexpr qreal kCardInsets = 20;
constexpr qreal kPlainInsets = 18;
constexpr qreal kWrappedLinkCellWidth = 220;
constexpr qreal kCompactPadX = 10;
constexpr qreal kCompactHeaderPadY = 9;
constexpr qreal kCompactItemPadY = 8;
constexpr qreal kCompactBadge = 22;
constexpr qreal kCompactGap = 8;

Qt::Alignment alignmentOf(MdTableAlign align)
{
    switch (align) {
    case MdTableAlign::Center:
        return Qt::AlignHCenter;
    case MdTableAlign::Right:
        return Qt::AlignRight;
    case MdTableAlign::Left:
        break;
    }
    return Qt::AlignLeft;
}

// The row holding `y`: index into the tops (header 0), or -1 outside.
qsizetype rowIndexAt(const QList<qreal>& tops, qreal y)
{
    // Fewer than two tops means there is no layout yet. The bottom edge counts as outside: with
    // tops 0, 38 and 74, a y of 38 gives index 1 and a y of 74 gives -1.
    if (tops.size() < 2 || y < tops.first() || y >= tops.last())
        return -1;
    return qsizetype(std::upper_bound(tops.begin(), tops.end(), y) - tops.begin()) - 1;
}

} // namespace

// The host becomes the parent and is read here for options, link hooks and spans, so it must not
// be null. Body rows and the alignment list are indexed by header column without a check, so they
// need at least as many entries as the header.
MarkdownTable::MarkdownTable(MdTable table, TextStyle style, QString blockKey, MarkdownLite* host)
    : QWidget(host)
    , m_table(std::move(table))
    , m_style(std::move(style))
    , m_host(host)
    , m_card(host->options().cardTables)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without tracking, Qt sends move events only while a button is held, and links would get no
    // hover.
    setMouseTracking(true);
    m_pointer.hooks = host->linkHooks();
    m_scrollBar = new QScrollBar(Qt::Horizontal, this);
    m_scrollBar->hide();
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this] { update(); });

    const MarkdownLiteInputs& options = host->options();
    MdInlineOptions links;
    links.allowFileLinks = bool(options.onOpenFile);
    links.allowWorkbenchLinks = bool(options.onOpenWorkbenchLink);
    links.detectBareLinks = options.detectBareLinks;
    TextStyle header = m_style;
    header.weight = 600;
    if (m_card)
        header.color = markdownTokens().tableCardHeaderText;
    // The spans are made once, so the host knows every live link of the table from the start.
    m_cells.reserve(size_t(columnCount() * (m_table.rows.size() + 1)));
    // Row -1 stands for the header, which puts its cells first in m_cells. cellAt(), cellStarts()
    // and the HTML export depend on this order.
    for (qsizetype r = -1; r < m_table.rows.size(); ++r) {
        const QStringList& row = r < 0 ? m_table.header : m_table.rows[r];
        for (qsizetype c = 0; c < columnCount(); ++c) {
            Cell cell;
            cell.text.setSpans(m_host->spansFor(
                row[c], r < 0 ? header : m_style, markdownTableCellKey(blockKey, r, c)));
            cell.text.setAlignment(alignmentOf(m_table.aligns[c]));
            cell.visible = visibleMarkdownText(row[c], links.allowFileLinks);
            // Only a body cell can carry this mark. It caps the width the cell asks for in
            // contentWidths() and makes it wrap in both layouts, even where its column was not
            // narrowed.
            cell.linkWraps = r >= 0 && options.wrapTableLinks
                && markdownContainsInteractiveLink(row[c], links);
            m_cells.push_back(std::move(cell));
        }
    }
}

// Adds one to the row because the header is row -1: with 3 columns, row 1 and column 2 give (1 +
// 1) * 3 + 2 = 8. Out of range gives null, which the public readers check; the layout and paint
// loops stay within range and do not.
MarkdownTable::Cell* MarkdownTable::cellAt(qsizetype row, qsizetype column)
{
    if (row < -1 || row >= m_table.rows.size() || column < 0 || column >= columnCount())
        return nullptr;
    return &m_cells[size_t((row + 1) * columnCount() + column)];
}

const MarkdownTable::Cell* MarkdownTable::cellAt(qsizetype row, qsizetype column) const
{
    // The cast only reuses the range check and indexing above, which change nothing themselves.
    return const_cast<MarkdownTable*>(this)->cellAt(row, column);
}

const SpanTextLayout* MarkdownTable::cell(qsizetype row, qsizetype column) const
{
    const Cell* found = cellAt(row, column);
    return found ? &found->text : nullptr;
}

// The bar can keep a value after it is hidden, so a hidden bar has to count as 0 or a table that
// fits again would stay shifted.
qreal MarkdownTable::scrollX() const { return m_scrollBar->isHidden() ? 0 : m_scrollBar->value(); }

QRectF MarkdownTable::cellRect(qsizetype row, qsizetype column) const
{
    const Cell* found = cellAt(row, column);
    return found ? found->box.translated(-scrollX(), 0) : QRectF();
}

QRectF MarkdownTable::cellTextRect(qsizetype row, qsizetype column) const
{
    const Cell* found = cellAt(row, column);
    if (!found)
        return QRectF();
    return QRectF(found->textAt, QSizeF(found->text.width(), found->text.height()))
        .translated(-scrollX(), 0);
}

QString MarkdownTable::countText() const { return QString::number(m_table.rows.size()) + u" 项"_s; }

TextStyle MarkdownTable::countStyle() const
{
    TextStyle style = m_style;
    style.weight = 500;
    // Two smaller than the body but not under 11: a body of 15 gives 13, a body of 12 gives 11.
    style.size = std::max<qreal>(m_style.size - 2, 11);
    style.color = markdownTokens().muted;
    return style;
}

// The width each column would like, without cell insets, measured on unwrapped visible text with
// the header in its bolder weight. A widest text of 57.3 gives 58 + 12 = 70. A wrapping link cell
// asks for at most 220, so one long link of 400 leads to 232 and not 412.
QList<qreal> MarkdownTable::contentWidths(qreal scale) const
{
    TextStyle header = m_style;
    header.weight = 600;
    const QFontMetricsF headerMetrics(header.font(scale));
    const QFontMetricsF bodyMetrics(m_style.font(scale));
    QList<qreal> widths;
    for (qsizetype c = 0; c < columnCount(); ++c) {
        qreal widest = headerMetrics.horizontalAdvance(cellAt(-1, c)->visible);
        for (qsizetype r = 0; r < m_table.rows.size(); ++r) {
            const Cell* cell = cellAt(r, c);
            qreal w = bodyMetrics.horizontalAdvance(cell->visible);
            if (cell->linkWraps)
                w = std::min(w, kWrappedLinkCellWidth);
            widest = std::max(widest, w);
        }
        widths.append(std::ceil(widest) + 12);
    }
    return widths;
}

// The width is -1 before the first layout, hence the floor of 1.
QSize MarkdownTable::sizeHint() const { return QSize(std::max(m_width, 1), m_height); }

void MarkdownTable::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout(width());
}

void MarkdownTable::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The width is unchanged here, so m_width is reset to get past the early return in relayout().
    // A table that was never laid out waits for its first resize.
    if (event->type() == QEvent::FontChange && m_width >= 0) {
        m_width = -1;
        relayout(width());
    }
}

void MarkdownTable::relayout(int width)
{
    if (width == m_width)
        return;
    // Stored before the height is fixed below, because that can cause another resize event with
    // the same width, which must return at once.
    m_width = width;
    const qreal scale = PaintContext::forWidget(this).textScale;
    // Both layouts read text heights, so the scale has to reach the cells before either one runs.
    for (Cell& cell : m_cells)
        cell.text.setTextScale(scale);
    // Decided afresh for each new width, so a one-column card switches form as it crosses 420: a
    // width of 420 is compact, 421 is a grid.
    m_compact = m_card && columnCount() == 1 && width > 0 && width <= kCompactTableMaxWidth;
    if (m_compact)
        layoutCompact(width, scale);
    else
        layoutGrid(width, scale);
    setFixedHeight(m_height);
    placeAccessiblePart(this, QStringLiteral("markdown-table-frame"), QRect(0, 0, width, m_height), QStringLiteral("表格"));
    placeAccessiblePart(this, QStringLiteral("markdown-compact-table"), m_compact ? QRect(0, 0, width, m_height) : QRect());
    update();
}

void MarkdownTable::layoutGrid(qreal width, qreal scale)
{
    const qreal insets = m_card ? kCardInsets : kPlainInsets;
    // With no width yet, 112 a column stands in, so 3 columns are resolved against 336.
    const qreal available = width > 0 ? width : 112.0 * qreal(columnCount());
    m_columns = MarkdownTableColumnLayout::resolve(contentWidths(scale), insets, available);
    const qreal padX = m_card ? 10 : 9;
    m_rowTops.clear();
    qreal y = 0;
    for (qsizetype r = -1; r < m_table.rows.size(); ++r) {
        const qreal padY = m_card && r < 0 ? 9 : 8;
        qreal rowHeight = 0;
        for (qsizetype c = 0; c < columnCount(); ++c) {
            Cell* cell = cellAt(r, c);
            // Wrapping and width decide the text height, so they are set before it is read. The
            // whole row is measured first because the second loop needs the tallest cell to centre
            // the others.
            cell->text.setWrapping(m_columns.wraps[c] || cell->linkWraps);
            cell->text.setWidth(m_columns.textWidths[c]);
            rowHeight = std::max(rowHeight, std::ceil(cell->text.height()));
        }
        m_rowTops.append(y);
        qreal x = 0;
        for (qsizetype c = 0; c < columnCount(); ++c) {
            Cell* cell = cellAt(r, c);
            cell->box = QRectF(x, y, m_columns.widths[c], rowHeight + 2 * padY);
            // Shorter text is centred in the row: in a plain table with a row height of 20 and
            // padding 8, text 14 high starts 8 + 3 = 11 below the row's top.
            cell->textAt = QPointF(x + padX, y + padY + (rowHeight - cell->text.height()) / 2);
            x += m_columns.widths[c];
        }
        y += rowHeight + 2 * padY;
    }
    // The extra entry is the bottom of the last row, so row r spans entries r and r + 1, and a
    // laid-out table has at least two entries.
    m_rowTops.append(y);
    m_contentWidth = 0;
    for (const qreal w : m_columns.widths)
        m_contentWidth += w;
    const int contentHeight = int(std::ceil(y));
    // Half a pixel of slack keeps rounding in the column widths from bringing up a scroll bar.
    const bool scrolls = m_contentWidth > available + 0.5;
    m_scrollBar->setVisible(scrolls && width > 0);
    m_height = contentHeight;
    // isHidden() reports the bar's own setting, whereas isVisible() would also be false while the
    // table itself is not shown, and the bar would then be left out of the height.
    if (!m_scrollBar->isHidden()) {
        const int barHeight = m_scrollBar->sizeHint().height();
        m_scrollBar->setGeometry(0, contentHeight, int(width), barHeight);
        // The range is the part that does not fit: content 460.2 wide in a view of 300 scrolls
        // from 0 to 161. Rounding up keeps the last fraction reachable.
        m_scrollBar->setRange(0, int(std::ceil(m_contentWidth - width)));
        m_scrollBar->setPageStep(int(width));
        m_scrollBar->setSingleStep(24);
        // The bar adds to the widget's height but not to m_rowTops, so a point on it belongs to no
        // row.
        m_height += barHeight;
    }
}

// Counts on there being exactly one column, which relayout() has checked. It fills the same boxes
// and row tops as the grid, so hit testing, selection and paintCells() need no second version.
void MarkdownTable::layoutCompact(qreal width, qreal scale)
{
    m_scrollBar->hide();
    // Drops the widths of an earlier grid, so columnLayout() does not report columns that are no
    // longer drawn.
    m_columns = {};
    m_contentWidth = width;
    m_rowTops.clear();
    const QFontMetricsF countMetrics(countStyle().font(scale));
    const qreal countWidth = countMetrics.horizontalAdvance(countText());
    Cell* header = cellAt(-1, 0);
    header->text.setWrapping(false);
    // Leaves room for the count on the right: at width 300 with a count 30 wide, the header gets
    // 300 - 20 - 30 - 8 = 242. The floor of 0 covers views narrower than that.
    header->text.setWidth(std::max<qreal>(0, width - 2 * kCompactPadX - countWidth - kCompactGap));
    const qreal headerInner = std::max(std::ceil(header->text.height()), countMetrics.height());
    const qreal stripHeight = headerInner + 2 * kCompactHeaderPadY;
    header->box = QRectF(0, 0, width, stripHeight);
    header->textAt = QPointF(kCompactPadX, (stripHeight - header->text.height()) / 2);
    m_rowTops.append(0);
    qreal y = stripHeight;
    const qreal textWidth
        = std::max<qreal>(0, width - 2 * kCompactPadX - kCompactBadge - kCompactGap);
    for (qsizetype r = 0; r < m_table.rows.size(); ++r) {
        Cell* cell = cellAt(r, 0);
        cell->text.setWrapping(cell->linkWraps);
        cell->text.setWidth(textWidth);
        const qreal h = cell->text.height();
        // An item is never lower than its badge. Text 18 high gives an inner height of 22 and a
        // box of 38, with the text starting 8 + 2 = 10 below the item's top.
        const qreal inner = std::max(kCompactBadge, std::ceil(h));
        cell->box = QRectF(0, y, width, inner + 2 * kCompactItemPadY);
        cell->textAt = QPointF(
            kCompactPadX + kCompactBadge + kCompactGap, y + kCompactItemPadY + (inner - h) / 2);
        m_rowTops.append(y);
        y += cell->box.height();
    }
    m_rowTops.append(y);
    m_height = int(std::ceil(y));
}

std::optional<MarkdownLinkDescriptor> MarkdownTable::linkAt(QPointF point) const
{
    // Only x is shifted, since the table scrolls sideways alone.
    const QPointF content = point + QPointF(scrollX(), 0);
    const qsizetype row = rowIndexAt(m_rowTops, content.y());
    if (row < 0)
        return std::nullopt;
    for (qsizetype c = 0; c < columnCount(); ++c) {
        // The index in m_rowTops counts the header as 0 while cellAt() counts it as -1, hence the
        // minus one here and in the other row walks.
        const Cell* cell = cellAt(row - 1, c);
        if (cell->box.contains(content))
            return cell->text.linkAt(content - cell->textAt);
    }
    return std::nullopt;
}

QRectF MarkdownTable::linkRect(const MarkdownLinkDescriptor& descriptor) const
{
    // Each cell answers in its own text coordinates, and an empty box means the link is not there.
    // The first match in reading order wins.
    for (const Cell& cell : m_cells) {
        const QRectF box = cell.text.linkRect(descriptor);
        if (!box.isEmpty())
            return box.translated(cell.textAt).translated(-scrollX(), 0);
    }
    return QRectF();
}

void MarkdownTable::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_compact)
        paintCompact(painter, event->rect());
    else
        paintGrid(painter, event->rect());
}

// Expects `exposed` in content coordinates and a painter already moved by the scroll offset;
// paintGrid() arranges both, and the compact form never scrolls.
void MarkdownTable::paintCells(QPainter& painter, const QRectF& exposed) const
{
    if (m_rowTops.size() < 2)
        return;
    // An exposed top outside the rows gives -1, which is raised to 0 so that the walk begins at
    // the header.
    const qsizetype first = std::max<qsizetype>(0, rowIndexAt(m_rowTops, exposed.top()));
    for (qsizetype row = first; row + 1 < m_rowTops.size(); ++row) {
        if (m_rowTops[row] >= exposed.bottom())
            break;
        for (qsizetype c = 0; c < columnCount(); ++c) {
            const Cell* cell = cellAt(row - 1, c);
            if (cell->box.right() < exposed.left() || cell->box.left() > exposed.right())
                continue;
            const qsizetype start = cellStarts()[(row) * columnCount() + c];
            // The selection is kept for the table's whole text and shifted to each cell here. A
            // selection of 3 to 9 becomes -2 to 4 for a cell starting at 5, so the bounds may lie
            // outside the cell's own text.
            const std::pair<qsizetype, qsizetype> selected { m_selection.first - start, m_selection.second - start };
            const QPalette colors = palette();
            cell->text.paint(painter, cell->textAt, m_pointer.hooks.look, {}, selected, &colors);
        }
    }
}

void MarkdownTable::paintGrid(QPainter& painter, const QRectF& exposed) const
{
    if (m_rowTops.size() < 2)
        return;
    const MarkdownTokens& tokens = markdownTokens();
    const qreal radius = m_card ? tokens.tableCardRadius : tokens.tableRadius;
    const qreal contentHeight = m_rowTops.last();
    // The frame hugs a table narrower than the widget and stops at the view's edge for a wider
    // one. It leaves out the scroll bar below.
    const QRectF frame(0, 0, std::min<qreal>(width(), m_contentWidth), contentHeight);
    QPainterPath clip;
    // The half-pixel inset puts the one-pixel outline on pixel centres, where it draws sharp.
    clip.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    if (m_card)
        painter.fillPath(clip, tokens.tableCardFill);
    painter.save();
    painter.setClipPath(clip);
    const qreal scroll = scrollX();
    painter.translate(-scroll, 0);
    // The exposed area goes the opposite way to the painter, into content coordinates, so it can
    // be compared with row tops and cell boxes.
    const QRectF visible = exposed.translated(scroll, 0);
    painter.fillRect(QRectF(0, 0, m_contentWidth, m_rowTops[1]),
        m_card ? tokens.tableCardHeaderTint : tokens.tableHeaderTint);
    painter.setPen(QPen(tokens.tableLine, 1));
    for (qsizetype r = 1; r + 1 < m_rowTops.size(); ++r) {
        if (m_rowTops[r + 1] < visible.top() || m_rowTops[r] > visible.bottom())
            continue;
        // Every odd body row of a card is striped.
        if (m_card && r % 2 == 0)
            painter.fillRect(
                QRectF(0, m_rowTops[r], m_contentWidth, m_rowTops[r + 1] - m_rowTops[r]),
                tokens.tableStripe);
        // Starting at entry 1, this also draws the line under the header. The table's bottom edge
        // is left to the outline.
        painter.drawLine(QPointF(0, m_rowTops[r]), QPointF(m_contentWidth, m_rowTops[r]));
    }
    if (!m_card) {
        qreal x = 0;
        for (qsizetype c = 0; c + 1 < m_columns.widths.size(); ++c) {
            x += m_columns.widths[c];
            painter.drawLine(QPointF(x, 0), QPointF(x, contentHeight));
        }
    }
    // Text comes after tints, stripes and rules, which would otherwise cover it.
    paintCells(painter, visible);
    painter.restore();
    // Drawn after restore(), so the outline is neither scrolled with the content nor cut in half
    // by the clip.
    painter.setPen(QPen(tokens.cardOutline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(clip);
}

void MarkdownTable::paintCompact(QPainter& painter, const QRectF& exposed) const
{
    if (m_rowTops.size() < 2)
        return;
    const MarkdownTokens& tokens = markdownTokens();
    const qreal radius = tokens.tableCardRadius;
    const QRectF frame(0, 0, width(), m_rowTops.last());
    QPainterPath clip;
    clip.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(clip, tokens.tableCardFill);
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(QRectF(0, 0, frame.width(), m_rowTops[1]), tokens.tableCardHeaderTint);
    const qreal scale = PaintContext::forWidget(this).textScale;
    painter.setFont(countStyle().font(scale));
    painter.setPen(tokens.muted);
    const Cell* header = cellAt(-1, 0);
    // The header text was narrowed by this count's width in layoutCompact(). Both use countStyle()
    // and countText(), so a change to either keeps the two from overlapping.
    painter.drawText(header->box.adjusted(0, 0, -kCompactPadX, 0),
        Qt::AlignRight | Qt::AlignVCenter, countText());
    TextStyle badgeStyle = m_style;
    badgeStyle.size = tokens.tableBadgeTextSize;
    const QFont badgeFont = badgeStyle.font(scale);
    for (qsizetype r = 1; r + 1 < m_rowTops.size(); ++r) {
        if (m_rowTops[r + 1] < exposed.top() || m_rowTops[r] > exposed.bottom())
            continue;
        const QRectF item(0, m_rowTops[r], frame.width(), m_rowTops[r + 1] - m_rowTops[r]);
        if (r % 2 == 0)
            painter.fillRect(item, tokens.tableStripe);
        painter.setPen(QPen(tokens.tableLine, 1));
        painter.drawLine(item.topLeft(), item.topRight());
        // The badge hangs from the item's top padding, so beside wrapped text it stays at the top
        // while the text sets the height.
        const QRectF badge(
            kCompactPadX, item.top() + kCompactItemPadY, kCompactBadge, kCompactBadge);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens.tableBadgeFill);
        painter.drawEllipse(badge);
        painter.setPen(tokens.muted);
        painter.setFont(badgeFont);
        // Entry 0 is the header, so the entry index is already the item's number counted from 1.
        painter.drawText(badge, Qt::AlignCenter, QString::number(r));
    }
    paintCells(painter, exposed);
    painter.restore();
    painter.setPen(QPen(tokens.cardOutline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(clip);
}

void MarkdownTable::mouseMoveEvent(QMouseEvent* event)
{
    // Hover is updated during a selection drag too, before the move is forwarded.
    m_pointer.hover(*this, linkAt(event->position()));
    if (m_selecting && forwardSelectionMove(this, event))
        return;
    QWidget::mouseMoveEvent(event);
}

void MarkdownTable::mousePressEvent(QMouseEvent* event)
{
    // A press taken by a link ends here, so it does not also start a selection.
    if (m_pointer.press(event->button(), linkAt(event->position()))) {
        event->accept();
        return;
    }
    if (forwardSelectionPress(this, m_clicks, event, false)) {
        // Remembered so that later moves and the release are forwarded as part of this drag.
        m_selecting = true;
        return;
    }
    QWidget::mousePressEvent(event);
}

void MarkdownTable::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!linkAt(event->position()) && forwardSelectionPress(this, m_clicks, event, true)) {
        m_selecting = true;
        return;
    }
    // Qt's default handler calls mousePressEvent(), so the second press on a link still reaches
    // the link handling there.
    QWidget::mouseDoubleClickEvent(event);
}

void MarkdownTable::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pointer.release(event->button(), linkAt(event->position()))) {
        event->accept();
        return;
    }
    if (m_selecting && event->button() == Qt::LeftButton) {
        // Cleared before forwarding, so the drag is already over for anything the release sets
        // off.
        m_selecting = false;
        forwardSelectionRelease(this, event);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Built on first use and kept, which holds because cell text is set only in the constructor. For
// the cells "ab", "c", "" and "d" the entries are 0, 3, 5 and 6, then the total length 7.
const QList<qsizetype>& MarkdownTable::cellStarts() const
{
    if (m_cellStarts.size() != qsizetype(m_cells.size()) + 1) {
        m_cellStarts.clear();
        qsizetype at = 0;
        for (const Cell& cell : m_cells) {
            m_cellStarts.append(at);
            // One tab or line break after every cell but the last.
            at += cell.text.plainText().size() + 1;
        }
        // The loop counted a separator after the last cell too, which is taken off here. A table
        // without cells ends up with the single entry 0.
        m_cellStarts.append(std::max<qsizetype>(0, at - 1));
    }
    return m_cellStarts;
}

int MarkdownTable::selectableLength() const { return int(cellStarts().last()); }

// Answers for points outside the table as well, so a drag that leaves it still selects up to the
// nearest cell. Before the first layout the answer is 0.
int MarkdownTable::selectablePositionAt(QPointF pos) const
{
    if (m_cells.empty() || m_rowTops.size() < 2)
        return 0;
    const QPointF content = pos + QPointF(scrollX(), 0);
    // Above the grid is the header, below it (the scroll bar, the frame) the last row.
    const qreal y = std::clamp<qreal>(content.y(), m_rowTops.first(), m_rowTops.last() - 0.5);
    const qsizetype row = std::clamp<qsizetype>(rowIndexAt(m_rowTops, y), 0, m_rowTops.size() - 2);
    // The cell of that row under the point, else the nearest one across.
    qsizetype best = 0;
    qreal distance = -1;
    for (qsizetype c = 0; c < columnCount(); ++c) {
        const Cell* cell = cellAt(row - 1, c);
        const qreal d = content.x() < cell->box.left() ? cell->box.left() - content.x()
            : content.x() > cell->box.right()          ? content.x() - cell->box.right()
                                                       : 0;
        // The strict comparison lets the left cell win a tie, such as a point on the edge two
        // cells share.
        if (distance < 0 || d < distance) {
            distance = d;
            best = c;
        }
    }
    const qsizetype index = row * columnCount() + best;
    const Cell& cell = m_cells[std::size_t(index)];
    QPointF inCell = content - cell.textAt;
    // Beside or below a short cell's text is still in that cell.
    inCell.setX(std::clamp<qreal>(inCell.x(), 0, cell.box.width()));
    inCell.setY(std::clamp<qreal>(inCell.y(), 0, std::max<qreal>(0, cell.text.height() - 1)));
    return int(cellStarts()[index] + cell.text.positionAt(inCell));
}

void MarkdownTable::setSelectedRange(int from, int to)
{
    // An empty or reversed range is stored as 0 to 0, so moving between empty ranges causes no
    // repaint.
    const std::pair<int, int> range = from < to ? std::pair { from, to } : std::pair { 0, 0 };
    if (range != m_selection) {
        m_selection = range;
        update();
    }
}

// Offsets count the separators cellStarts() allows for. With two columns holding "ab", "c", "" and
// "d", the range 1 to 6 gives "b", a tab, "c", a line break and a tab.
QString MarkdownTable::selectableText(int from, int to) const
{
    const QList<qsizetype>& starts = cellStarts();
    QString out;
    for (qsizetype i = 0; i < qsizetype(m_cells.size()); ++i) {
        const qsizetype start = starts[i];
        const qsizetype length = m_cells[std::size_t(i)].text.plainText().size();
        if (start + length + 1 <= from || start >= to)
            continue;
        out += m_cells[std::size_t(i)].text.plainText(from - start, to - start);
        // The separator belongs to the range only when the range goes past the cell's last
        // character. The last cell has none.
        if (start + length < to && i + 1 < qsizetype(m_cells.size()))
            out += (i + 1) % columnCount() == 0 ? u'\n' : u'\t';
    }
    return out;
}

QString MarkdownTable::selectableHtml(int from, int to) const
{
    const QList<qsizetype>& starts = cellStarts();
    QString out = u"<table>"_s;
    bool rowOpen = false;
    for (qsizetype i = 0; i < qsizetype(m_cells.size()); ++i) {
        const qsizetype start = starts[i];
        const qsizetype length = m_cells[std::size_t(i)].text.plainText().size();
        if (start + length < from || start >= to)
            continue;
        // A row is opened by the first selected cell in it, so a selection starting in mid-row
        // gives a shorter row with no empty cells before it.
        if (!rowOpen) {
            out += u"<tr>"_s;
            rowOpen = true;
        }
        const bool header = i < columnCount();
        // The text is escaped because characters such as < and & in a cell would otherwise be read
        // as markup.
        out += (header ? u"<th>"_s : u"<td>"_s)
            + m_cells[std::size_t(i)].text.plainText(from - start, to - start).toHtmlEscaped()
            + (header ? u"</th>"_s : u"</td>"_s);
        if ((i + 1) % columnCount() == 0) {
            out += u"</tr>"_s;
            rowOpen = false;
        }
    }
    // A selection that ends before the last column leaves its row open.
    if (rowOpen)
        out += u"</tr>"_s;
    return out + u"</table>"_s;
}

void MarkdownTable::leaveEvent(QEvent* event)
{
    // No move event arrives once the pointer is outside, so the hover has to be ended here.
    m_pointer.hover(*this, std::nullopt);
    QWidget::leaveEvent(event);
}

void MarkdownTable::wheelEvent(QWheelEvent* event)
{
    // Sideways turns scroll a wide table; the rest goes on to the page.
    const QPoint delta = event->angleDelta();
    if (!m_scrollBar->isHidden() && std::abs(delta.x()) > std::abs(delta.y())) {
        QCoreApplication::sendEvent(m_scrollBar, event);
        return;
    }
    // An ignored wheel event goes on to the parent widget. Equal turns count as vertical: (30, 10)
    // scrolls the table, (10, 10) does not.
    event->ignore();
}

} // namespace pelican
