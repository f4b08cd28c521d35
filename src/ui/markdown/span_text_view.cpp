#include "ui/markdown/span_text_view.h"

#include "ui/kit/paint_context.h"
#include "ui/markdown/markdown_theme.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

QTextCharFormat spanFormat(const TextSpan& span, qreal scale)
{
    QTextCharFormat format;
    format.setFont(span.style.font(scale));
    if (span.style.color.isValid())
        format.setForeground(span.style.color);
    if (span.underline) {
        format.setFontUnderline(true);
        if (span.underlineColor.isValid())
            format.setUnderlineColor(span.underlineColor);
    }
    return format;
}

} // namespace

SpanTextView::SpanTextView(QWidget* parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SpanTextView::setSpans(QList<TextSpan> spans)
{
    m_spans = std::move(spans);
    m_ranges.clear();
    m_text.clear();
    for (const TextSpan& span : m_spans) {
        m_ranges.append({ m_text.size(), m_text.size() + span.text.size() });
        m_text += span.text;
    }
    m_hovered = -1;
    m_pressed = -1;
    invalidate();
}

void SpanTextView::setWrapping(bool wrap)
{
    m_wrap = wrap;
    invalidate();
}

void SpanTextView::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    invalidate();
}

void SpanTextView::setLinkLook(
    std::function<TextLinkLook(const MarkdownLinkDescriptor&, const TextSpan&)> look)
{
    m_linkLook = std::move(look);
    update();
}

QString SpanTextView::plainText() const { return m_text; }

void SpanTextView::invalidate()
{
    m_layoutWidth = -1;
    updateGeometry();
    update();
}

qreal SpanTextView::layoutLines(QTextLayout& layout, qreal width) const
{
    QTextOption option(m_alignment);
    option.setWrapMode(m_wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

void SpanTextView::ensureLayout(qreal width) const
{
    if (qFuzzyCompare(m_layoutWidth + 1, width + 1))
        return;
    m_layoutWidth = width;
    prepareLayout(m_layout);
    const QList<QTextLayout::FormatRange> formats = m_layout.formats();
    const QFont base = m_layout.font();
    m_visibleLength = m_text.size();
    m_height = layoutLines(m_layout, width);
    if (m_wrap || m_layout.lineCount() == 0)
        return;
    const QTextLine line = m_layout.lineAt(0);
    if (line.naturalTextWidth() <= width + 0.5)
        return;
    // One line only: cut where an ellipsis still fits and keep the formats up to the cut.
    const QString ellipsis = QString(QChar(0x2026));
    const qreal ellipsisWidth = QFontMetricsF(base).horizontalAdvance(ellipsis);
    const int cut
        = line.xToCursor(std::max<qreal>(0, width - ellipsisWidth), QTextLine::CursorOnCharacter);
    m_visibleLength = cut;
    QList<QTextLayout::FormatRange> kept;
    for (QTextLayout::FormatRange range : formats) {
        if (range.start >= cut)
            continue;
        range.length = std::min(range.length, cut - range.start);
        kept.append(range);
    }
    if (!kept.isEmpty())
        kept.append({ cut, 1, kept.last().format });
    m_layout.setText(m_text.left(cut) + ellipsis);
    m_layout.setFormats(kept);
    m_height = layoutLines(m_layout, width);
}

void SpanTextView::prepareLayout(QTextLayout& layout) const
{
    const qreal scale = PaintContext::forWidget(this).textScale;
    QList<QTextLayout::FormatRange> formats;
    for (qsizetype i = 0; i < m_spans.size(); ++i) {
        if (!m_spans[i].text.isEmpty())
            formats.append({ int(m_ranges[i].start), int(m_spans[i].text.size()),
                spanFormat(m_spans[i], scale) });
    }
    layout.setFont(m_spans.isEmpty() ? font() : m_spans.first().style.font(scale));
    layout.setText(m_text);
    layout.setFormats(formats);
}

int SpanTextView::heightForWidth(int width) const
{
    QTextLayout probe;
    prepareLayout(probe);
    if (m_wrap)
        return int(std::ceil(layoutLines(probe, width)));
    // One line, however wide.
    return int(std::ceil(layoutLines(probe, 1e6)));
}

qreal SpanTextView::naturalWidth() const
{
    QTextLayout probe;
    prepareLayout(probe);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    probe.setTextOption(option);
    probe.beginLayout();
    qreal widest = 0;
    for (QTextLine line = probe.createLine(); line.isValid(); line = probe.createLine()) {
        line.setLineWidth(1e6);
        widest = std::max(widest, line.naturalTextWidth());
    }
    probe.endLayout();
    return widest;
}

QSize SpanTextView::sizeHint() const
{
    const int width = int(std::ceil(std::min<qreal>(naturalWidth(), 640)));
    return QSize(std::max(width, 1), heightForWidth(std::max(width, 1)));
}

QSize SpanTextView::minimumSizeHint() const
{
    return QSize(0, heightForWidth(std::max(width(), 1)));
}

QList<QRectF> SpanTextView::codeBoxes() const
{
    ensureLayout(width());
    const MarkdownTokens& tokens = markdownTokens();
    QList<QRectF> boxes;
    for (qsizetype i = 0; i < m_spans.size(); ++i) {
        if (!m_spans[i].code || m_spans[i].text.isEmpty())
            continue;
        const qsizetype start = m_ranges[i].start;
        const qsizetype end = std::min(m_ranges[i].end, m_visibleLength);
        for (int l = 0; l < m_layout.lineCount(); ++l) {
            const QTextLine line = m_layout.lineAt(l);
            const qsizetype from = std::max<qsizetype>(start, line.textStart());
            const qsizetype to = std::min<qsizetype>(end, line.textStart() + line.textLength());
            if (from >= to)
                continue;
            const qreal x1 = line.cursorToX(int(from));
            const qreal x2 = line.cursorToX(int(to));
            boxes.append(QRectF(std::min(x1, x2) - tokens.inlineCodePadX,
                line.y() - tokens.inlineCodePadY, std::abs(x2 - x1) + 2 * tokens.inlineCodePadX,
                line.height() + 2 * tokens.inlineCodePadY));
        }
    }
    return boxes;
}

void SpanTextView::paintEvent(QPaintEvent*)
{
    ensureLayout(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const MarkdownTokens& tokens = markdownTokens();
    const QList<QRectF> boxes = codeBoxes();
    if (!boxes.isEmpty()) {
        painter.save();
        painter.setClipRect(rect());
        painter.setPen(QPen(tokens.inlineCodeOutline, tokens.inlineCodeOutlineWidth));
        painter.setBrush(tokens.inlineCodeFill);
        for (const QRectF& box : boxes)
            painter.drawRoundedRect(box, tokens.inlineCodeRadius, tokens.inlineCodeRadius);
        painter.restore();
    }
    QList<QTextLayout::FormatRange> looks;
    if (m_linkLook) {
        for (qsizetype i = 0; i < m_spans.size(); ++i) {
            const TextSpan& span = m_spans[i];
            if (!span.link || span.text.isEmpty() || m_ranges[i].start >= m_visibleLength)
                continue;
            const TextLinkLook look = m_linkLook(*span.link, span);
            QTextCharFormat format;
            format.setForeground(look.color);
            format.setFontUnderline(look.underline);
            if (look.underlineColor.isValid())
                format.setUnderlineColor(look.underlineColor);
            looks.append({ int(m_ranges[i].start),
                int(std::min(m_ranges[i].end, m_visibleLength) - m_ranges[i].start), format });
        }
    }
    m_layout.draw(&painter, QPointF(0, 0), looks);
}

qsizetype SpanTextView::spanAt(QPointF point) const
{
    ensureLayout(width());
    for (int l = 0; l < m_layout.lineCount(); ++l) {
        const QTextLine line = m_layout.lineAt(l);
        if (point.y() < line.y() || point.y() >= line.y() + line.height())
            continue;
        for (qsizetype i = 0; i < m_spans.size(); ++i) {
            const qsizetype from = std::max<qsizetype>(m_ranges[i].start, line.textStart());
            const qsizetype to = std::min<qsizetype>(
                std::min(m_ranges[i].end, m_visibleLength), line.textStart() + line.textLength());
            if (from >= to)
                continue;
            const qreal x1 = line.cursorToX(int(from));
            const qreal x2 = line.cursorToX(int(to));
            if (point.x() >= std::min(x1, x2) && point.x() < std::max(x1, x2))
                return i;
        }
    }
    return -1;
}

std::optional<MarkdownLinkDescriptor> SpanTextView::linkAt(QPointF point) const
{
    const qsizetype index = spanAt(point);
    if (index < 0 || !m_spans[index].tappable || !m_spans[index].link)
        return std::nullopt;
    return m_spans[index].link;
}

QRectF SpanTextView::linkRect(const MarkdownLinkDescriptor& descriptor) const
{
    ensureLayout(width());
    for (qsizetype i = 0; i < m_spans.size(); ++i) {
        if (m_spans[i].link != descriptor)
            continue;
        for (int l = 0; l < m_layout.lineCount(); ++l) {
            const QTextLine line = m_layout.lineAt(l);
            const qsizetype from = std::max<qsizetype>(m_ranges[i].start, line.textStart());
            const qsizetype to
                = std::min<qsizetype>(m_ranges[i].end, line.textStart() + line.textLength());
            if (from < to) {
                const qreal x1 = line.cursorToX(int(from));
                const qreal x2 = line.cursorToX(int(to));
                return QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height());
            }
        }
    }
    return QRectF();
}

void SpanTextView::setHoveredSpan(qsizetype index)
{
    if (index == m_hovered)
        return;
    const qsizetype previous = m_hovered;
    m_hovered = index;
    setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (previous >= 0 && onHover)
        onHover(*m_spans[previous].link, false);
    if (index >= 0 && onHover)
        onHover(*m_spans[index].link, true);
}

void SpanTextView::mouseMoveEvent(QMouseEvent* event)
{
    const qsizetype index = spanAt(event->position());
    setHoveredSpan(index >= 0 && m_spans[index].tappable && m_spans[index].link ? index : -1);
    QWidget::mouseMoveEvent(event);
}

void SpanTextView::mousePressEvent(QMouseEvent* event)
{
    const qsizetype index = spanAt(event->position());
    if (event->button() == Qt::LeftButton && index >= 0 && m_spans[index].tappable
        && m_spans[index].link) {
        m_pressed = index;
        if (onPressed)
            onPressed(m_spans[index].link);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SpanTextView::mouseReleaseEvent(QMouseEvent* event)
{
    const qsizetype pressed = m_pressed;
    if (pressed < 0) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = -1;
    const auto descriptor = m_spans[pressed].link;
    if (onPressed)
        onPressed(std::nullopt);
    if (event->button() == Qt::LeftButton && spanAt(event->position()) == pressed && onTap)
        onTap(*descriptor);
    event->accept();
}

void SpanTextView::leaveEvent(QEvent* event)
{
    setHoveredSpan(-1);
    QWidget::leaveEvent(event);
}

void SpanTextView::resizeEvent(QResizeEvent* event)
{
    m_layoutWidth = -1;
    QWidget::resizeEvent(event);
}

void SpanTextView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        invalidate();
    QWidget::changeEvent(event);
}

} // namespace pelican
