#pragma once

#include "model/markdown/markdown_table_column_layout.h"
#include "model/markdown/md_block.h"
#include "ui/kit/style/text_style.h"
#include "ui/kit/text/selectable_text.h"
#include "ui/markdown/span_text_layout.h"

#include <QWidget>

#include <vector>

class QScrollBar;

namespace pelican {

class MarkdownLite;

/// One pipe table of a `MarkdownLite` view, painted by this one widget: columns measured from
/// their visible text and sharing the width (72 at least each, wrapping when narrowed,
/// scrolling sideways when even that does not fit), cells through the host's inline pass so
/// links behave as elsewhere. In the card form a one-column table at most 420 wide becomes a
/// numbered list.
/// Inside a selection host its cells select as one text in reading order: cells of a row
/// joined by tabs, rows by line breaks (and as an HTML table in the rich form).
class MarkdownTable : public QWidget, public TextSelectable {
    Q_OBJECT
public:
    MarkdownTable(MdTable table, TextStyle style, QString blockKey, MarkdownLite* host);

    bool isCompact() const { return m_compact; }
    const MarkdownTableColumnLayout& columnLayout() const { return m_columns; }
    /// The text of one cell; row -1 is the header.
    const SpanTextLayout* cell(qsizetype row, qsizetype column) const;
    /// The box of one cell (insets included) and where its text sits, in widget coordinates.
    QRectF cellRect(qsizetype row, qsizetype column) const;
    QRectF cellTextRect(qsizetype row, qsizetype column) const;
    /// The tappable link under `point` (widget coordinates), or none.
    std::optional<MarkdownLinkDescriptor> linkAt(QPointF point) const;
    /// The box of the first line fragment of `descriptor`, in widget coordinates, or empty.
    QRectF linkRect(const MarkdownLinkDescriptor& descriptor) const;
    /// The row count the compact form shows beside its header ("2 项").
    QString countText() const;
    /// The sideways scroller, shown when the table is wider than the view.
    QScrollBar* horizontalScrollBar() const { return m_scrollBar; }

    QSize sizeHint() const override;

    QWidget* selectableWidget() override { return this; }
    int selectableLength() const override;
    int selectablePositionAt(QPointF pos) const override;
    void setSelectedRange(int from, int to) override;
    QString selectableText(int from, int to) const override;
    QString selectableHtml(int from, int to) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Cell {
        SpanTextLayout text;
        QString visible;
        bool linkWraps = false;
        QRectF box;
        QPointF textAt;
    };

    void relayout(int width);
    void layoutGrid(qreal width, qreal scale);
    void layoutCompact(qreal width, qreal scale);
    void paintGrid(QPainter& painter, const QRectF& exposed) const;
    void paintCompact(QPainter& painter, const QRectF& exposed) const;
    void paintCells(QPainter& painter, const QRectF& exposed) const;
    QList<qreal> contentWidths(qreal scale) const;
    TextStyle countStyle() const;
    Cell* cellAt(qsizetype row, qsizetype column);
    const Cell* cellAt(qsizetype row, qsizetype column) const;
    qsizetype columnCount() const { return m_table.header.size(); }
    qreal scrollX() const;
    /// Where each cell's text starts in the selectable text (row-major, header first).
    const QList<qsizetype>& cellStarts() const;

    MdTable m_table;
    TextStyle m_style;
    MarkdownLite* m_host;
    bool m_card = false;
    bool m_compact = false;
    int m_width = -1;
    int m_height = 0;
    qreal m_contentWidth = 0;
    MarkdownTableColumnLayout m_columns;
    std::vector<Cell> m_cells; // row-major, header first
    QList<qreal> m_rowTops; // header first, then every body row, then the bottom
    SpanLinkPointer m_pointer;
    SelectionClicks m_clicks;
    std::pair<int, int> m_selection;
    bool m_selecting = false;
    mutable QList<qsizetype> m_cellStarts;
    QScrollBar* m_scrollBar = nullptr;
};

} // namespace pelican
