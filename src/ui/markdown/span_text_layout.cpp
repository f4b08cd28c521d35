#include "ui/markdown/span_text_layout.h"

#include "ui/markdown/markdown_theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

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

// The widest line of `layout` without wrapping.
qreal widestUnwrapped(QTextLayout& layout)
{
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(1e6);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return widest;
}

} // namespace

SpanTextLayout::SpanTextLayout()
    : m_layout(std::make_unique<QTextLayout>())
{
}

SpanTextLayout::~SpanTextLayout() = default;
SpanTextLayout::SpanTextLayout(SpanTextLayout&&) noexcept = default;
SpanTextLayout& SpanTextLayout::operator=(SpanTextLayout&&) noexcept = default;

void SpanTextLayout::setSpans(QList<TextSpan> spans)
{
    m_spans = std::move(spans);
    m_ranges.clear();
    m_text.clear();
    for (const TextSpan& span : m_spans) {
        m_ranges.append({ m_text.size(), m_text.size() + span.text.size() });
        m_text += span.text;
    }
    invalidate();
}

void SpanTextLayout::setWrapping(bool wrap)
{
    if (wrap != m_wrap) {
        m_wrap = wrap;
        invalidate();
    }
}

void SpanTextLayout::setElided(bool elide)
{
    if (elide != m_elide) {
        m_elide = elide;
        invalidate();
    }
}

void SpanTextLayout::setAlignment(Qt::Alignment alignment)
{
    if (alignment != m_alignment) {
        m_alignment = alignment;
        invalidate();
    }
}

void SpanTextLayout::setTextScale(qreal scale)
{
    if (!qFuzzyCompare(scale, m_scale)) {
        m_scale = scale;
        invalidate();
    }
}

void SpanTextLayout::setFallbackFont(const QFont& font)
{
    if (font != m_fallbackFont) {
        m_fallbackFont = font;
        invalidate();
    }
}

void SpanTextLayout::setLineHeight(qreal height)
{
    if (!qFuzzyCompare(m_lineHeight + 1, height + 1)) {
        m_lineHeight = height;
        invalidate();
    }
}

void SpanTextLayout::setWidth(qreal width)
{
    if (!qFuzzyCompare(m_width + 1, width + 1)) {
        // The probed height and natural width do not depend on it.
        m_width = width;
        m_laidOut = false;
    }
}

QList<QTextLayout::FormatRange> SpanTextLayout::formatsIn(qsizetype from, qsizetype to) const
{
    // The spans that meet [from, to), found by their ends, with positions from `from`.
    QList<QTextLayout::FormatRange> formats;
    const auto first = std::upper_bound(
        m_ranges.cbegin(), m_ranges.cend(), from, [](qsizetype p, const Range& r) { return p < r.end; });
    for (qsizetype i = first - m_ranges.cbegin(); i < m_spans.size() && m_ranges[i].start < to; ++i) {
        const qsizetype start = std::max(m_ranges[i].start, from);
        const qsizetype end = std::min(m_ranges[i].end, to);
        if (start < end)
            formats.append({ int(start - from), int(end - start), spanFormat(m_spans[i], m_scale) });
    }
    return formats;
}

void SpanTextLayout::prepare(QTextLayout& layout) const
{
    layout.setFont(m_spans.isEmpty() ? m_fallbackFont : m_spans.first().style.font(m_scale));
    layout.setText(m_text);
    layout.setFormats(formatsIn(0, m_text.size()));
}

qreal SpanTextLayout::layoutLines(QTextLayout& layout, qreal width) const
{
    QTextOption option(m_alignment);
    option.setWrapMode(m_wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const qreal box = m_lineHeight * m_scale;
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(1, width));
        if (box > 0) {
            line.setPosition(QPointF(0, y + (box - line.height()) / 2));
            y += box;
        } else {
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
    }
    layout.endLayout();
    return y;
}

void SpanTextLayout::ensureLayout() const
{
    if (m_laidOut)
        return;
    m_laidOut = true;
    QTextLayout& layout = *m_layout;
    prepare(layout);
    const QList<QTextLayout::FormatRange> formats = layout.formats();
    const QFont base = layout.font();
    m_visibleLength = m_text.size();
    m_height = layoutLines(layout, m_width);
    if (m_wrap || !m_elide || layout.lineCount() == 0)
        return;
    const QTextLine line = layout.lineAt(0);
    if (line.naturalTextWidth() <= m_width + 0.5)
        return;
    // One line only: cut where an ellipsis still fits and keep the formats up to the cut.
    const QString ellipsis = QString(QChar(0x2026));
    const qreal ellipsisWidth = QFontMetricsF(base).horizontalAdvance(ellipsis);
    const int cut
        = line.xToCursor(std::max<qreal>(0, m_width - ellipsisWidth), QTextLine::CursorOnCharacter);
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
    layout.setText(m_text.left(cut) + ellipsis);
    layout.setFormats(kept);
    m_height = layoutLines(layout, m_width);
}

qreal SpanTextLayout::height() const
{
    ensureLayout();
    return m_height;
}

qreal SpanTextLayout::heightForWidth(qreal width) const
{
    // One line, however wide, when not wrapping.
    const qreal at = m_wrap ? width : 1e6;
    if (m_laidOut && m_wrap && qFuzzyCompare(m_width + 1, width + 1))
        return m_height;
    for (const auto& [probedWidth, probedHeight] : std::as_const(m_probed)) {
        if (qFuzzyCompare(probedWidth + 1, at + 1))
            return probedHeight;
    }
    QTextLayout probe;
    prepare(probe);
    const qreal height = layoutLines(probe, at);
    if (m_probed.size() >= 4)
        m_probed.removeFirst();
    m_probed.append({ at, height });
    return height;
}

qreal SpanTextLayout::naturalWidth() const
{
    if (m_naturalWidth)
        return *m_naturalWidth;
    QTextLayout probe;
    prepare(probe);
    m_naturalWidth = widestUnwrapped(probe);
    return *m_naturalWidth;
}

int SpanTextLayout::lineAtY(qreal y) const
{
    ensureLayout();
    const int count = m_layout->lineCount();
    if (count == 0)
        return -1;
    // Lines are stacked: the first whose bottom is below `y`.
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const QTextLine line = m_layout->lineAt(mid);
        if (y < line.y() + line.height())
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

int SpanTextLayout::lineAtPosition(qsizetype position) const
{
    ensureLayout();
    int lo = 0, hi = m_layout->lineCount();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const QTextLine line = m_layout->lineAt(mid);
        if (line.textStart() + line.textLength() <= position)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

QList<QRectF> SpanTextLayout::codeBoxes() const
{
    ensureLayout();
    const MarkdownTokens& tokens = markdownTokens();
    QList<QRectF> boxes;
    for (qsizetype i = 0; i < m_spans.size(); ++i) {
        if (!m_spans[i].code || m_spans[i].text.isEmpty())
            continue;
        const qsizetype start = m_ranges[i].start;
        const qsizetype end = std::min(m_ranges[i].end, m_visibleLength);
        for (int l = lineAtPosition(start); l < m_layout->lineCount(); ++l) {
            const QTextLine line = m_layout->lineAt(l);
            if (line.textStart() >= end)
                break;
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

void SpanTextLayout::paint(QPainter& painter, QPointF origin, const TextLinkLookFn& look, QRectF exposed,
    std::pair<qsizetype, qsizetype> selection, const QPalette* palette) const
{
    ensureLayout();
    const MarkdownTokens& tokens = markdownTokens();
    // Only the lines on screen, and only the spans on them: a long paragraph costs its visible part.
    qsizetype firstChar = 0;
    qsizetype lastChar = m_visibleLength;
    QRectF clip;
    if (!exposed.isEmpty() && m_layout->lineCount() > 0) {
        const int first = lineAtY(exposed.top());
        const int last = lineAtY(exposed.bottom());
        firstChar = m_layout->lineAt(first).textStart();
        const QTextLine lastLine = m_layout->lineAt(last);
        lastChar = std::min<qsizetype>(m_visibleLength, lastLine.textStart() + lastLine.textLength());
        clip = exposed.translated(origin);
    }
    const auto spanFrom = [this](qsizetype position) {
        const auto it = std::upper_bound(m_ranges.cbegin(), m_ranges.cend(), position,
            [](qsizetype p, const Range& r) { return p < r.end; });
        return qsizetype(it - m_ranges.cbegin());
    };
    const qsizetype firstSpan = spanFrom(firstChar);
    painter.save();
    painter.setClipRect(QRectF(origin, QSizeF(m_width, m_height)), Qt::IntersectClip);
    painter.setPen(QPen(tokens.inlineCodeOutline, tokens.inlineCodeOutlineWidth));
    painter.setBrush(tokens.inlineCodeFill);
    for (qsizetype i = firstSpan; i < m_spans.size() && m_ranges[i].start < lastChar; ++i) {
        if (!m_spans[i].code || m_spans[i].text.isEmpty())
            continue;
        const qsizetype end = std::min(m_ranges[i].end, m_visibleLength);
        for (int l = lineAtPosition(m_ranges[i].start); l < m_layout->lineCount(); ++l) {
            const QTextLine line = m_layout->lineAt(l);
            if (line.textStart() >= end || line.textStart() >= lastChar)
                break;
            const qsizetype from = std::max<qsizetype>(m_ranges[i].start, line.textStart());
            const qsizetype to = std::min<qsizetype>(end, line.textStart() + line.textLength());
            if (from >= to)
                continue;
            const qreal x1 = line.cursorToX(int(from));
            const qreal x2 = line.cursorToX(int(to));
            const QRectF box(std::min(x1, x2) - tokens.inlineCodePadX, line.y() - tokens.inlineCodePadY,
                std::abs(x2 - x1) + 2 * tokens.inlineCodePadX, line.height() + 2 * tokens.inlineCodePadY);
            painter.drawRoundedRect(box.translated(origin), tokens.inlineCodeRadius, tokens.inlineCodeRadius);
        }
    }
    painter.restore();
    QList<QTextLayout::FormatRange> looks;
    if (look) {
        for (qsizetype i = firstSpan; i < m_spans.size() && m_ranges[i].start < lastChar; ++i) {
            const TextSpan& span = m_spans[i];
            if (!span.link || span.text.isEmpty() || m_ranges[i].start >= m_visibleLength)
                continue;
            const TextLinkLook now = look(*span.link, span);
            QTextCharFormat format;
            format.setForeground(now.color);
            format.setFontUnderline(now.underline);
            if (now.underlineColor.isValid())
                format.setUnderlineColor(now.underlineColor);
            looks.append({ int(m_ranges[i].start),
                int(std::min(m_ranges[i].end, m_visibleLength) - m_ranges[i].start), format });
        }
    }
    const qsizetype selFrom = std::clamp<qsizetype>(selection.first, 0, m_visibleLength);
    const qsizetype selTo = std::clamp<qsizetype>(selection.second, 0, m_visibleLength);
    if (selFrom < selTo) {
        const QPalette& colors = palette ? *palette : QPalette();
        QTextCharFormat format;
        format.setBackground(colors.brush(QPalette::Active, QPalette::Highlight));
        format.setForeground(colors.brush(QPalette::Active, QPalette::HighlightedText));
        looks.append({ int(selFrom), int(selTo - selFrom), format });
    }
    m_layout->draw(&painter, origin, looks, clip);
}

qsizetype SpanTextLayout::positionAt(QPointF point) const
{
    ensureLayout();
    const int index = lineAtY(point.y());
    if (index < 0)
        return 0;
    const QTextLine line = m_layout->lineAt(index);
    if (point.y() < line.y() && index == 0)
        return 0;
    if (point.y() >= line.y() + line.height() && index == m_layout->lineCount() - 1)
        return m_visibleLength;
    return std::clamp<qsizetype>(line.xToCursor(point.x(), QTextLine::CursorBetweenCharacters), 0, m_visibleLength);
}

QString SpanTextLayout::plainText(qsizetype from, qsizetype to) const
{
    from = std::clamp<qsizetype>(from, 0, m_text.size());
    to = std::clamp<qsizetype>(to, from, m_text.size());
    QString out = m_text.mid(from, to - from);
    out.replace(QChar::LineSeparator, u'\n');
    out.replace(QChar::ParagraphSeparator, u'\n');
    out.replace(QChar::Nbsp, u' ');
    return out;
}

qreal SpanTextLayout::naturalWidthUpTo(qreal cap) const
{
    if (m_naturalWidth)
        return std::min(*m_naturalWidth, cap);
    if (m_cappedWidth && qFuzzyCompare(m_cappedWidth->first + 1, cap + 1))
        return m_cappedWidth->second;
    // Lines are measured from their start in short pieces: once one is wider than the cap the
    // rest of the text is never shaped.
    constexpr qsizetype kPiece = 256;
    qreal widest = 0;
    qsizetype lineStart = 0;
    while (lineStart <= m_text.size() && widest < cap) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < m_text.size() && m_text[lineEnd] != QChar::LineSeparator && m_text[lineEnd] != u'\n')
            ++lineEnd;
        for (qsizetype take = std::min(kPiece, lineEnd - lineStart);; take = std::min(take * 4, lineEnd - lineStart)) {
            QTextLayout probe;
            probe.setFont(m_spans.isEmpty() ? m_fallbackFont : m_spans.first().style.font(m_scale));
            probe.setText(m_text.mid(lineStart, take));
            probe.setFormats(formatsIn(lineStart, lineStart + take));
            widest = std::max(widest, widestUnwrapped(probe));
            if (widest >= cap || take >= lineEnd - lineStart)
                break;
        }
        lineStart = lineEnd + 1;
    }
    const qreal answer = std::min(widest, cap);
    m_cappedWidth = std::pair { cap, answer };
    return answer;
}

qsizetype SpanTextLayout::spanAt(QPointF point) const
{
    ensureLayout();
    const int index = lineAtY(point.y());
    if (index < 0)
        return -1;
    const QTextLine line = m_layout->lineAt(index);
    if (point.y() < line.y() || point.y() >= line.y() + line.height())
        return -1;
    const qsizetype lineEnd = std::min<qsizetype>(m_visibleLength, line.textStart() + line.textLength());
    const auto first = std::upper_bound(m_ranges.cbegin(), m_ranges.cend(), qsizetype(line.textStart()),
        [](qsizetype p, const Range& r) { return p < r.end; });
    for (qsizetype i = first - m_ranges.cbegin(); i < m_spans.size() && m_ranges[i].start < lineEnd; ++i) {
        const qsizetype from = std::max<qsizetype>(m_ranges[i].start, line.textStart());
        const qsizetype to = std::min<qsizetype>(m_ranges[i].end, lineEnd);
        if (from >= to)
            continue;
        const qreal x1 = line.cursorToX(int(from));
        const qreal x2 = line.cursorToX(int(to));
        if (point.x() >= std::min(x1, x2) && point.x() < std::max(x1, x2))
            return i;
    }
    return -1;
}

std::optional<MarkdownLinkDescriptor> SpanTextLayout::linkAt(QPointF point) const
{
    const qsizetype index = spanAt(point);
    if (index < 0 || !m_spans[index].tappable || !m_spans[index].link)
        return std::nullopt;
    return m_spans[index].link;
}

QRectF SpanTextLayout::linkRect(const MarkdownLinkDescriptor& descriptor) const
{
    ensureLayout();
    for (qsizetype i = 0; i < m_spans.size(); ++i) {
        if (m_spans[i].link != descriptor)
            continue;
        for (int l = 0; l < m_layout->lineCount(); ++l) {
            const QTextLine line = m_layout->lineAt(l);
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

void SpanLinkPointer::hover(QWidget& widget, const std::optional<MarkdownLinkDescriptor>& link)
{
    if (link == m_hovered)
        return;
    const std::optional<MarkdownLinkDescriptor> previous = m_hovered;
    m_hovered = link;
    widget.setCursor(link ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (previous && hooks.onHover)
        hooks.onHover(*previous, false);
    if (link && hooks.onHover)
        hooks.onHover(*link, true);
}

bool SpanLinkPointer::press(
    Qt::MouseButton button, const std::optional<MarkdownLinkDescriptor>& link)
{
    if (button != Qt::LeftButton || !link)
        return false;
    m_pressed = link;
    if (hooks.onPressed)
        hooks.onPressed(link);
    return true;
}

bool SpanLinkPointer::release(
    Qt::MouseButton button, const std::optional<MarkdownLinkDescriptor>& link)
{
    if (!m_pressed)
        return false;
    const MarkdownLinkDescriptor pressed = *m_pressed;
    m_pressed.reset();
    if (hooks.onPressed)
        hooks.onPressed(std::nullopt);
    if (button == Qt::LeftButton && link == pressed && hooks.onTap)
        hooks.onTap(pressed);
    return true;
}

void SpanLinkPointer::reset()
{
    m_hovered.reset();
    m_pressed.reset();
}

} // namespace pelican
