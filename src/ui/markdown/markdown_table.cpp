#include "ui/markdown/markdown_table.h"

#include "model/markdown/markdown_inline.h"
#include "model/markdown/markdown_link.h"
#include "ui/markdown/markdown_lite.h"
#include "ui/markdown/markdown_theme.h"
#include "ui/markdown/span_text_view.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr int kCompactTableMaxWidth = 420;
constexpr qreal kCardInsets = 20;
constexpr qreal kPlainInsets = 18;
constexpr qreal kWrappedLinkCellWidth = 220;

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

} // namespace

MarkdownTable::MarkdownTable(MdTable table, TextStyle style, QString blockKey, MarkdownLite* host)
    : QWidget(host)
    , m_table(std::move(table))
    , m_style(std::move(style))
    , m_key(std::move(blockKey))
    , m_host(host)
    , m_card(host->options().cardTables)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

SpanTextView* MarkdownTable::cell(qsizetype row, qsizetype column) const
{
    if (row + 1 < 0 || row + 1 >= m_cells.size() || column < 0 || column >= m_cells[row + 1].size())
        return nullptr;
    return m_cells[row + 1][column];
}

bool MarkdownTable::cellWrapsForLinks(const QString& text) const
{
    if (!m_host->options().wrapTableLinks)
        return false;
    MdInlineOptions options;
    options.allowFileLinks = bool(m_host->options().onOpenFile);
    options.allowWorkbenchLinks = bool(m_host->options().onOpenWorkbenchLink);
    options.detectBareLinks = m_host->options().detectBareLinks;
    return markdownContainsInteractiveLink(text, options);
}

QList<qreal> MarkdownTable::contentWidths() const
{
    const bool angle = bool(m_host->options().onOpenFile);
    TextStyle header = m_style;
    header.weight = 600;
    const QFontMetricsF headerMetrics(header.font());
    const QFontMetricsF bodyMetrics(m_style.font());
    QList<qreal> widths;
    for (qsizetype c = 0; c < m_table.header.size(); ++c) {
        qreal widest
            = headerMetrics.horizontalAdvance(visibleMarkdownText(m_table.header[c], angle));
        for (const QStringList& row : m_table.rows) {
            qreal w = bodyMetrics.horizontalAdvance(visibleMarkdownText(row[c], angle));
            if (cellWrapsForLinks(row[c]))
                w = std::min(w, kWrappedLinkCellWidth);
            widest = std::max(widest, w);
        }
        widths.append(std::ceil(widest) + 12);
    }
    return widths;
}

QSize MarkdownTable::sizeHint() const { return QSize(std::max(m_width, 1), m_height); }

void MarkdownTable::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout(width());
}

void MarkdownTable::relayout(int width)
{
    if (width == m_width && m_built)
        return;
    m_width = width;
    const bool compact
        = m_card && m_table.header.size() == 1 && width > 0 && width <= kCompactTableMaxWidth;
    if (!m_built || compact != m_compact) {
        qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        delete layout();
        m_cells.clear();
        m_scroller = nullptr;
        m_grid = nullptr;
        m_compact = compact;
        m_built = true;
        if (m_compact)
            buildCompact();
        else
            buildGrid();
    }
    if (m_compact) {
        m_height = layout() ? layout()->sizeHint().height() : 0;
        return;
    }
    const qreal insets = m_card ? kCardInsets : kPlainInsets;
    const qreal available = width > 0 ? width : 112.0 * qreal(m_table.header.size());
    const QList<qreal> content = contentWidths();
    m_columns = MarkdownTableColumnLayout::resolve(content, insets, available);
    const qreal padX = m_card ? 10 : 9;
    qreal y = 0;
    m_rowTops.clear();
    for (qsizetype r = 0; r < m_cells.size(); ++r) {
        const bool isHeader = r == 0;
        const qreal padY = m_card && isHeader ? 9 : 8;
        int rowHeight = 0;
        for (qsizetype c = 0; c < m_cells[r].size(); ++c) {
            SpanTextView* view = m_cells[r][c];
            const QString source = isHeader ? m_table.header[c] : m_table.rows[r - 1][c];
            view->setWrapping(m_columns.wraps[c] || cellWrapsForLinks(source));
            rowHeight = std::max(rowHeight, view->heightForWidth(int(m_columns.textWidths[c])));
        }
        m_rowTops.append(y);
        qreal x = 0;
        for (qsizetype c = 0; c < m_cells[r].size(); ++c) {
            SpanTextView* view = m_cells[r][c];
            const int h = view->heightForWidth(int(m_columns.textWidths[c]));
            view->setGeometry(int(x + padX), int(y + padY + (rowHeight - h) / 2.0),
                int(m_columns.textWidths[c]), h);
            x += m_columns.widths[c];
        }
        y += rowHeight + 2 * padY;
    }
    m_rowTops.append(y);
    qreal total = 0;
    for (const qreal w : m_columns.widths)
        total += w;
    m_grid->setFixedSize(int(std::ceil(total)), int(std::ceil(y)));
    const bool scrolls = total > available + 0.5;
    m_height = int(std::ceil(y))
        + (scrolls ? m_scroller->horizontalScrollBar()->sizeHint().height() : 0);
    m_scroller->setGeometry(0, 0, std::max(width, 1), m_height);
    setFixedHeight(m_height);
    update();
}

void MarkdownTable::buildGrid()
{
    m_scroller = new QScrollArea(this);
    m_scroller->setFrameShape(QFrame::NoFrame);
    m_scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroller->setWidgetResizable(false);
    m_scroller->viewport()->setAutoFillBackground(false);
    m_grid = new QWidget;
    m_grid->setObjectName(u"markdown-table-frame"_s);
    m_grid->setAutoFillBackground(false);
    m_scroller->setWidget(m_grid);
    const MarkdownTokens& tokens = markdownTokens();
    TextStyle header = m_style;
    header.weight = 600;
    if (m_card)
        header.color = tokens.tableCardHeaderText;
    const auto makeRow = [&](const QStringList& cells, qsizetype row, const TextStyle& style) {
        QList<SpanTextView*> views;
        for (qsizetype c = 0; c < cells.size(); ++c) {
            auto* view = new SpanTextView(m_grid);
            view->setSpans(m_host->spansFor(cells[c], style, markdownTableCellKey(m_key, row, c)));
            view->setAlignment(alignmentOf(m_table.aligns[c]) | Qt::AlignVCenter);
            m_host->attachLinks(view);
            views.append(view);
        }
        m_cells.append(views);
    };
    makeRow(m_table.header, -1, header);
    for (qsizetype r = 0; r < m_table.rows.size(); ++r)
        makeRow(m_table.rows[r], r, m_style);
}

void MarkdownTable::buildCompact()
{
    const MarkdownTokens& tokens = markdownTokens();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* list = new QWidget(this);
    list->setObjectName(u"markdown-compact-table"_s);
    auto* items = new QVBoxLayout(list);
    items->setContentsMargins(10, 9, 10, 9);
    items->setSpacing(8);
    TextStyle header = m_style;
    header.weight = 600;
    header.color = tokens.tableCardHeaderText;
    auto* headerRow = new QHBoxLayout;
    auto* headerView = new SpanTextView(list);
    headerView->setSpans(m_host->spansFor(m_table.header[0], header, m_key + u":table:-1:0"_s));
    headerView->setWrapping(false);
    m_host->attachLinks(headerView);
    headerRow->addWidget(headerView, 1);
    auto* count = new QLabel(QString::number(m_table.rows.size()) + u" 项"_s, list);
    count->setObjectName(u"markdown-compact-table-count"_s);
    TextStyle countStyle = m_style;
    countStyle.weight = 500;
    countStyle.size = std::max<qreal>(m_style.size - 2, 11);
    count->setFont(countStyle.font());
    headerRow->addWidget(count);
    items->addLayout(headerRow);
    m_cells.append({ headerView });
    for (qsizetype r = 0; r < m_table.rows.size(); ++r) {
        auto* row = new QHBoxLayout;
        auto* badge = new QLabel(QString::number(r + 1), list);
        badge->setFixedSize(22, 22);
        badge->setAlignment(Qt::AlignCenter);
        badge->setAccessibleName(u"第 "_s + QString::number(r + 1) + u" 项"_s);
        row->addWidget(badge, 0, Qt::AlignTop);
        auto* view = new SpanTextView(list);
        const QString& text = m_table.rows[r][0];
        view->setSpans(
            m_host->spansFor(text, m_style, m_key + u":table:"_s + QString::number(r) + u":0"_s));
        view->setWrapping(cellWrapsForLinks(text));
        view->setAlignment(alignmentOf(m_table.aligns[0]));
        m_host->attachLinks(view);
        row->addWidget(view, 1);
        items->addLayout(row);
        m_cells.append({ view });
    }
    column->addWidget(list);
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
}

void MarkdownTable::paintEvent(QPaintEvent*)
{
    const MarkdownTokens& tokens = markdownTokens();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = m_card ? tokens.tableCardRadius : tokens.tableRadius;
    QRectF frame(rect());
    if (!m_compact && m_grid)
        frame.setWidth(std::min<qreal>(frame.width(), m_grid->width()));
    QPainterPath clip;
    clip.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    if (m_card)
        painter.fillPath(clip, tokens.tableCardFill);
    if (!m_compact && m_rowTops.size() >= 2) {
        painter.save();
        painter.setClipPath(clip);
        painter.fillRect(QRectF(0, 0, frame.width(), m_rowTops[1]),
            m_card ? tokens.tableCardHeaderTint : tokens.tableHeaderTint);
        painter.setPen(QPen(tokens.tableLine, 1));
        for (qsizetype r = 1; r + 1 < m_rowTops.size(); ++r) {
            if (m_card && r % 2 == 0)
                painter.fillRect(
                    QRectF(0, m_rowTops[r], frame.width(), m_rowTops[r + 1] - m_rowTops[r]),
                    tokens.tableStripe);
            painter.drawLine(QPointF(0, m_rowTops[r]), QPointF(frame.width(), m_rowTops[r]));
        }
        if (!m_card) {
            qreal x = 0;
            for (qsizetype c = 0; c + 1 < m_columns.widths.size(); ++c) {
                x += m_columns.widths[c];
                painter.drawLine(QPointF(x, 0), QPointF(x, m_rowTops.last()));
            }
        }
        painter.restore();
    }
    painter.setPen(QPen(tokens.cardOutline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(clip);
}

} // namespace pelican
