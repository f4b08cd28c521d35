#pragma once

#include "model/markdown/markdown_table_column_layout.h"
#include "model/markdown/md_block.h"
#include "ui/kit/text_style.h"

#include <QWidget>

class QScrollArea;

namespace pelican {

class MarkdownLite;
class SpanTextView;

/// One pipe table of a `MarkdownLite` view: columns measured from their visible text and
/// sharing the width (72 at least each, wrapping when narrowed, scrolling sideways when even
/// that does not fit), cells through the host's inline pass so links behave as elsewhere. In the
/// card form a one-column table at most 420 wide becomes a numbered list.
class MarkdownTable : public QWidget {
    Q_OBJECT
public:
    MarkdownTable(MdTable table, TextStyle style, QString blockKey, MarkdownLite* host);

    bool isCompact() const { return m_compact; }
    const MarkdownTableColumnLayout& columnLayout() const { return m_columns; }
    /// The cell views; row -1 is the header.
    SpanTextView* cell(qsizetype row, qsizetype column) const;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout(int width);
    void buildGrid();
    void buildCompact();
    QList<qreal> contentWidths() const;
    bool cellWrapsForLinks(const QString& text) const;

    MdTable m_table;
    TextStyle m_style;
    QString m_key;
    MarkdownLite* m_host;
    bool m_card = false;
    bool m_compact = false;
    bool m_built = false;
    int m_width = -1;
    int m_height = 0;
    MarkdownTableColumnLayout m_columns;
    QList<QList<SpanTextView*>> m_cells; // header first
    QList<qreal> m_rowTops;
    QScrollArea* m_scroller = nullptr;
    QWidget* m_grid = nullptr;
};

} // namespace pelican
