#include "ui/markdown/span_text_layout.h"

#include "ui/kit/text/selectable_text.h"
#include "ui/markdown/markdown_theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {

// The lines a probe keeps the starts of: a change that far back is laid out again whole.
constexpr qsizetype kProbeLines = 16;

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

SpanTextLayout::SpanTextLayout() = default;
SpanTextLayout::~SpanTextLayout() = default;
SpanTextLayout::SpanTextLayout(SpanTextLayout&&) noexcept = default;
SpanTextLayout& SpanTextLayout::operator=(SpanTextLayout&&) noexcept = default;

namespace {

// Whether two spans format their characters alike (what lines are broken by).
bool sameLook(const TextSpan& a, const TextSpan& b)
{
    return a.style == b.style && a.underline == b.underline && a.underlineColor == b.underlineColor;
}

// The first position, counted from span `from` of `before`, where `after` differs from the
// spans of `before` from there in a character or its look.
qsizetype firstChange(const QList<TextSpan>& before, qsizetype from, const QList<TextSpan>& after)
{
    qsizetype position = 0;
    qsizetype i = from, j = 0, inI = 0, inJ = 0;
    while (i < before.size() && j < after.size()) {
        const TextSpan& a = before[i];
        const TextSpan& b = after[j];
        if (inI == a.text.size()) {
            ++i, inI = 0;
            continue;
        }
        if (inJ == b.text.size()) {
            ++j, inJ = 0;
            continue;
        }
        if (!sameLook(a, b))
            return position;
        const qsizetype common = std::min(a.text.size() - inI, b.text.size() - inJ);
        const QStringView x = QStringView(a.text).mid(inI, common);
        const QStringView y = QStringView(b.text).mid(inJ, common);
        if (x != y) {
            qsizetype k = 0;
            while (x[k] == y[k])
                ++k;
            return position + k;
        }
        position += common;
        inI += common;
        inJ += common;
    }
    return position;
}

} // namespace

void SpanTextLayout::setSpans(QList<TextSpan> spans) { replaceSpansFrom(0, std::move(spans)); }

void SpanTextLayout::replaceSpansFrom(qsizetype keep, QList<TextSpan> tail)
{
    keep = std::clamp<qsizetype>(keep, 0, m_spans.size());
    const qsizetype base = keep > 0 ? m_ranges[keep - 1].end : 0;
    const qsizetype changed = base + firstChange(m_spans, keep, tail);
    const qsizetype before = m_text.size();
    m_spans.resize(keep);
    m_ranges.resize(keep);
    m_text.truncate(base);
    for (TextSpan& span : tail) {
        m_ranges.append({ m_text.size(), m_text.size() + span.text.size() });
        m_text += span.text;
        m_spans.append(std::move(span));
    }
    m_lastChange = changed;
    if (changed == m_text.size() && changed == before)
        return;
    // Lines before the change stay, and so does the widest of the lines before it.
    m_laidOut = false;
    m_spare.reset();
    m_changedFrom = std::min(m_changedFrom, changed);
    m_naturalWidth.reset();
    if (m_cappedWidth && changed >= m_cappedWidth->lastLine)
        m_cappedWidth->current = false;
    else
        m_cappedWidth.reset();
    for (Probe& probe : m_probed)
        probe.changedFrom = std::min(probe.changedFrom, changed);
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

void SpanTextLayout::setParagraphGap(qreal gap)
{
    if (!qFuzzyCompare(m_paragraphGap + 1, gap + 1)) {
        m_paragraphGap = gap;
        invalidate();
    }
}

void SpanTextLayout::setWidth(qreal width)
{
    if (!qFuzzyCompare(m_width + 1, width + 1)) {
        // The probed height and natural width do not depend on it.
        m_width = width;
        m_laidOut = false;
        m_piecesValid = false;
    }
}

QFont SpanTextLayout::baseFont() const
{
    return m_spans.isEmpty() ? m_fallbackFont : m_spans.first().style.font(m_scale);
}

QList<QTextLayout::FormatRange> SpanTextLayout::formatsIn(qsizetype from, qsizetype to) const
{
    // The spans that meet [from, to), found by their ends, with positions from `from`. Neighbours
    // of one look are one range: a range boundary is a shaping boundary, and lines must not
    // depend on how the text was cut into spans.
    QList<QTextLayout::FormatRange> formats;
    // A text has few looks: each made once (a format and its font cost more than the range).
    QList<std::pair<const TextSpan*, QTextCharFormat>> made;
    const auto formatOf = [&made, this](const TextSpan& span) {
        for (const auto& [seen, format] : std::as_const(made)) {
            if (sameLook(*seen, span))
                return format;
        }
        QTextCharFormat format = spanFormat(span, m_scale);
        if (made.size() < 16)
            made.append({ &span, format });
        return format;
    };
    const auto first = std::upper_bound(
        m_ranges.cbegin(), m_ranges.cend(), from, [](qsizetype p, const Range& r) { return p < r.end; });
    const TextSpan* previous = nullptr;
    for (qsizetype i = first - m_ranges.cbegin(); i < m_spans.size() && m_ranges[i].start < to; ++i) {
        const qsizetype start = std::max(m_ranges[i].start, from);
        const qsizetype end = std::min(m_ranges[i].end, to);
        if (start >= end)
            continue;
        if (previous && sameLook(*previous, m_spans[i]) && formats.last().start + formats.last().length == start - from) {
            formats.last().length += int(end - start);
            continue;
        }
        formats.append({ int(start - from), int(end - start), formatOf(m_spans[i]) });
        previous = &m_spans[i];
    }
    return formats;
}

QString SpanTextLayout::layoutText(qsizetype from, qsizetype to) const
{
    // A copy of its own: a text shared with a layout would be copied whole by every later append.
    QString text = QStringView(m_text).mid(from, to - from).toString();
    text.replace(QChar::ParagraphSeparator, QChar::LineSeparator);
    return text;
}

qreal SpanTextLayout::layoutLines(QTextLayout& layout, qreal width, qsizetype start, QList<qreal>* slots) const
{
    QTextOption option(m_alignment);
    option.setWrapMode(m_wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const qreal box = m_lineHeight * m_scale;
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(1, width));
        if (slots)
            slots->append(y);
        if (box > 0) {
            line.setPosition(QPointF(0, y + (box - line.height()) / 2));
            y += box;
        } else {
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        const qsizetype last = start + line.textStart() + line.textLength() - 1;
        if (m_paragraphGap > 0 && line.textLength() > 0 && last < m_text.size() && m_text[last] == QChar::ParagraphSeparator)
            y += m_paragraphGap;
    }
    layout.endLayout();
    return y;
}

SpanTextLayout::Line SpanTextLayout::lineAt(int index) const
{
    const LineRef& ref = m_lines[index];
    const Piece& piece = m_pieces[size_t(ref.piece)];
    return { piece.layout->lineAt(ref.index), piece.start, piece.top };
}

void SpanTextLayout::layoutFrom(int from) const
{
    qsizetype start = 0;
    qreal top = 0;
    if (from > 0) {
        start = lineAt(from).start();
        top = m_lines[from].slot;
        // The pieces after the one holding line `from` go; that one keeps its lines before it,
        // or goes too when it has none.
        const LineRef again = m_lines[from];
        m_pieces.resize(size_t(again.piece) + 1);
        if (again.index == 0)
            m_pieces.pop_back();
        else
            m_pieces.back().lines = again.index;
        m_lines.resize(from);
    } else {
        m_pieces.clear();
        m_lines.clear();
    }
    m_visibleLength = m_text.size();
    if (m_wrap || !m_elide) {
        m_height = layoutPieces(start, top, m_width,
            [this](std::unique_ptr<QTextLayout> layout, qsizetype at, qreal pieceTop, int lines, const QList<qreal>& slots) {
                const int index = int(m_pieces.size());
                for (int l = 0; l < lines; ++l)
                    m_lines.append({ index, l, pieceTop + slots[l] });
                m_pieces.push_back({ std::move(layout), at, lines, pieceTop });
            });
        return;
    }
    Piece piece;
    piece.layout = std::make_unique<QTextLayout>();
    piece.start = start;
    piece.top = top;
    QTextLayout& layout = *piece.layout;
    layout.setFont(baseFont());
    layout.setText(layoutText(start, m_text.size()));
    layout.setFormats(formatsIn(start, m_text.size()));
    QList<qreal> slots;
    qreal height = layoutLines(layout, m_width, start, &slots);
    if (start == 0 && layout.lineCount() > 0
        && layout.lineAt(0).naturalTextWidth() > m_width + 0.5) {
        // One line only: cut where an ellipsis still fits and keep the formats up to the cut.
        const QTextLine line = layout.lineAt(0);
        const QString ellipsis = QString(QChar(0x2026));
        const qreal ellipsisWidth = QFontMetricsF(layout.font()).horizontalAdvance(ellipsis);
        const int cut = line.xToCursor(std::max<qreal>(0, m_width - ellipsisWidth), QTextLine::CursorOnCharacter);
        m_visibleLength = cut;
        QList<QTextLayout::FormatRange> kept;
        for (QTextLayout::FormatRange range : layout.formats()) {
            if (range.start >= cut)
                continue;
            range.length = std::min(range.length, cut - range.start);
            kept.append(range);
        }
        if (!kept.isEmpty())
            kept.append({ cut, 1, kept.last().format });
        layout.setText(layoutText(0, cut) + ellipsis);
        layout.setFormats(kept);
        slots.clear();
        height = layoutLines(layout, m_width, 0, &slots);
    }
    piece.lines = layout.lineCount();
    const int index = int(m_pieces.size());
    for (int l = 0; l < piece.lines; ++l)
        m_lines.append({ index, l, top + slots[l] });
    m_height = top + height;
    m_pieces.push_back(std::move(piece));
}

qreal SpanTextLayout::layoutPieces(qsizetype start, qreal top, qreal width, const PieceSink& sink) const
{
    // Itemizing a layout grows with the square of its format ranges: a long text is laid out in
    // pieces of a bounded length. One that stops short of the end keeps its lines but the last,
    // which the next piece starts with (greedy breaking makes the lines before it final).
    constexpr qsizetype kPieceLength = 4096;
    for (;;) {
        auto layout = std::make_unique<QTextLayout>();
        // Its glyphs are kept with its lines: without, the first paint and the code boxes after
        // each layout itemize the piece and shape the lines they reach once more.
        layout->setCacheEnabled(true);
        layout->setFont(baseFont());
        QList<qreal> slots;
        qsizetype end = m_text.size();
        qreal height = 0;
        // A line longer than the piece: more text, until it ends inside.
        for (qsizetype take = kPieceLength;; take *= 4) {
            end = m_text.size() - start > take ? start + take : m_text.size();
            layout->setText(layoutText(start, end));
            layout->setFormats(formatsIn(start, end));
            slots.clear();
            height = layoutLines(*layout, width, start, &slots);
            if (end == m_text.size() || layout->lineCount() > 1)
                break;
        }
        if (end == m_text.size()) {
            const int lines = layout->lineCount();
            sink(std::move(layout), start, top, lines, slots);
            return top + height;
        }
        const int lines = layout->lineCount() - 1;
        const qsizetype next = start + layout->lineAt(lines).textStart();
        const qreal nextTop = top + slots[lines];
        sink(std::move(layout), start, top, lines, slots);
        start = next;
        top = nextTop;
    }
}

bool SpanTextLayout::adoptSpare() const
{
    if (!m_spare)
        return false;
    // At a width where none of its lines breaks the lines are the same: left aligned, they draw
    // and hit-test alike whatever width they were broken at (laying them out again at the new
    // width would shape the text again).
    const bool same = m_spare->width == m_width;
    if (!same) {
        if (!m_spare->fits || m_width < m_spare->widest || m_spare->widest >= m_spare->width
            || (m_alignment & (Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify)))
            return false;
        for (const LineRef& ref : std::as_const(m_spare->lines)) {
            if (m_spare->pieces[size_t(ref.piece)].layout->lineAt(ref.index).naturalTextRect().x() != 0)
                return false;
        }
    }
    Spare spare = std::move(*m_spare);
    m_spare.reset();
    m_pieces = std::move(spare.pieces);
    m_lines = std::move(spare.lines);
    m_visibleLength = m_text.size();
    m_height = spare.height;
    return true;
}

void SpanTextLayout::ensureLayout() const
{
    if (m_laidOut)
        return;
    m_laidOut = true;
    const bool streams = m_wrap || !m_elide;
    const int from = relayoutFromLine();
    if (from > 0 || !m_wrap || !adoptSpare())
        layoutFrom(from);
    // Laid out whole at another width: the spare is not kept beside it.
    if (m_spare && m_spare->width != m_width && from == 0)
        m_spare.reset();
    m_piecesValid = streams;
    m_laidLength = m_text.size();
    m_changedFrom = m_text.size();
}

qreal SpanTextLayout::unchangedHeight() const
{
    if (m_laidOut)
        return m_height;
    const int from = relayoutFromLine();
    return from > 0 ? m_lines[from].slot : 0;
}

int SpanTextLayout::relayoutFromLine() const
{
    // An ellipsis depends on the whole text; anything else is laid out from the line before
    // the change on (the last line when the text only grew: greedy breaking makes the lines
    // before it final).
    if (!(m_wrap || !m_elide) || !m_piecesValid || m_lines.isEmpty() || m_changedFrom <= 0)
        return 0;
    return m_changedFrom >= m_laidLength ? lineCount() - 1
                                         : std::max(0, lineAtPosition(m_changedFrom) - 1);
}

qreal SpanTextLayout::height() const
{
    ensureLayout();
    return m_height;
}

qreal SpanTextLayout::heightForWidth(qreal width) const
{
    if (m_wrap && m_width > 0 && qFuzzyCompare(m_width + 1, width + 1)) {
        ensureLayout();
        return m_height;
    }
    // No line breaks at a width the widest line fits in: every such width has one height, the
    // current layout's when it is that wide, else the cap's (layouts ask at the natural width,
    // which moves as the text grows; a new width would lay the whole text out again).
    if (m_wrap && m_cappedWidth && m_cappedWidth->current && m_cappedWidth->answer < m_cappedWidth->cap
        && width >= m_cappedWidth->answer) {
        const qreal cap = m_cappedWidth->cap;
        std::optional<Probe> same;
        if (m_width > 0 && m_width >= m_cappedWidth->answer) {
            ensureLayout();
            same = Probe { width, m_height, m_text.size(), m_text.size(), {} };
            for (int l = std::max(0, lineCount() - int(kProbeLines)); l < lineCount(); ++l)
                same->lastLines.append({ lineAt(l).start(), m_lines[l].slot });
        } else if (!qFuzzyCompare(width + 1, cap + 1)) {
            heightForWidth(cap);
            const auto capped = std::find_if(m_probed.begin(), m_probed.end(),
                [cap](const Probe& p) { return qFuzzyCompare(p.width + 1, cap + 1); });
            if (capped != m_probed.end())
                same = *capped;
        }
        // Kept for this width too: once a wider line breaks at it, it goes on from these lines
        // (a layout may still ask at an old natural width).
        if (same) {
            same->width = width;
            const qreal height = same->height;
            keepProbe(std::move(*same), cap);
            return height;
        }
    }
    // One line, however wide, when not wrapping.
    const qreal at = m_wrap ? width : 1e6;
    auto probe = std::find_if(m_probed.begin(), m_probed.end(),
        [at](const Probe& p) { return qFuzzyCompare(p.width + 1, at + 1); });
    if (probe != m_probed.end() && probe->changedFrom >= m_text.size() && probe->length == m_text.size())
        return probe->height;
    // As the layout itself: from the last line of a text that only grew, else from the line
    // before the one the change is on, when the probe knows where those start.
    qsizetype start = 0;
    qreal top = 0;
    QList<std::pair<qsizetype, qreal>> kept;
    if (probe != m_probed.end() && !probe->lastLines.isEmpty() && probe->changedFrom > 0) {
        const auto& lines = probe->lastLines;
        qsizetype from = lines.size() - 1;
        if (probe->changedFrom < probe->length) {
            // The line the change is on, and the one before it.
            while (from >= 0 && lines[from].first > probe->changedFrom)
                --from;
            --from;
        }
        if (from >= 0) {
            start = lines[from].first;
            top = lines[from].second;
            kept = lines.first(from);
        }
    }
    Probe found { at, 0, m_text.size(), m_text.size(), kept };
    // Laid out whole, its lines are kept for the layout at this width (or one where they fit),
    // and they tell the widest line.
    std::optional<Spare> spare;
    if (m_wrap && start == 0)
        spare.emplace().width = at;
    found.height = layoutPieces(start, top, at,
        [&found, &spare, this](std::unique_ptr<QTextLayout> layout, qsizetype pieceStart, qreal pieceTop, int lines, const QList<qreal>& slots) {
            for (int l = std::max(0, lines - int(kProbeLines)); l < lines; ++l)
                found.lastLines.append({ pieceStart + layout->lineAt(l).textStart(), pieceTop + slots[l] });
            if (found.lastLines.size() > kProbeLines)
                found.lastLines.remove(0, found.lastLines.size() - kProbeLines);
            if (!spare)
                return;
            const int index = int(spare->pieces.size());
            for (int l = 0; l < lines; ++l) {
                const QTextLine line = layout->lineAt(l);
                const qsizetype end = pieceStart + line.textStart() + line.textLength();
                const bool ends = end >= m_text.size() || m_text[end - 1] == QChar::LineSeparator
                    || m_text[end - 1] == QChar::ParagraphSeparator;
                spare->fits = spare->fits && ends;
                spare->before = spare->widest;
                spare->lastStart = pieceStart + line.textStart();
                spare->widest = std::max(spare->widest, line.naturalTextWidth());
                spare->lines.append({ index, l, pieceTop + slots[l] });
            }
            spare->pieces.push_back({ std::move(layout), pieceStart, lines, pieceTop });
        });
    if (spare) {
        spare->height = found.height;
        m_spare = std::move(spare);
    }
    const qreal height = found.height;
    keepProbe(std::move(found), m_cappedWidth ? m_cappedWidth->cap : -1);
    return height;
}

void SpanTextLayout::keepProbe(Probe probe, qreal spare) const
{
    const auto at = [](qreal width) { return [width](const Probe& p) { return qFuzzyCompare(p.width + 1, width + 1); }; };
    if (const auto same = std::find_if(m_probed.begin(), m_probed.end(), at(probe.width)); same != m_probed.end()) {
        *same = std::move(probe);
        return;
    }
    // The oldest goes, but not the one at `spare`, which others are answered from.
    if (m_probed.size() >= 4) {
        const auto spared = at(spare);
        const auto old = std::find_if(m_probed.begin(), m_probed.end(), [&spared](const Probe& p) { return !spared(p); });
        m_probed.erase(old != m_probed.end() ? old : m_probed.begin());
    }
    m_probed.append(std::move(probe));
}

qreal SpanTextLayout::naturalWidth() const
{
    if (m_naturalWidth)
        return *m_naturalWidth;
    QTextLayout probe;
    probe.setFont(baseFont());
    probe.setText(layoutText(0, m_text.size()));
    probe.setFormats(formatsIn(0, m_text.size()));
    m_naturalWidth = widestUnwrapped(probe);
    return *m_naturalWidth;
}

int SpanTextLayout::lineAtY(qreal y) const
{
    ensureLayout();
    const int count = lineCount();
    if (count == 0)
        return -1;
    // Lines are stacked: the first whose bottom is below `y`.
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const Line line = lineAt(mid);
        if (y < line.y() + line.height())
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

int SpanTextLayout::lineAtPosition(qsizetype position) const
{
    int lo = 0, hi = lineCount();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (lineAt(mid).end() <= position)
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
        for (int l = lineAtPosition(start); l < lineCount(); ++l) {
            const Line line = lineAt(l);
            if (line.start() >= end)
                break;
            const qsizetype from = std::max<qsizetype>(start, line.start());
            const qsizetype to = std::min<qsizetype>(end, line.end());
            if (from >= to)
                continue;
            const qreal x1 = line.x(from);
            const qreal x2 = line.x(to);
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
    if (lineCount() == 0)
        return;
    const MarkdownTokens& tokens = markdownTokens();
    // Only the lines on screen, and only the spans on them: a long paragraph costs its visible part.
    int firstLine = 0;
    int lastLine = lineCount() - 1;
    if (!exposed.isEmpty()) {
        // A line's glyphs and code box reach into its neighbours' boxes: an area exposed from
        // a line's top draws the line above too (the painter's clip keeps the rest).
        exposed.adjust(0, -kInkOverflow, 0, kInkOverflow);
        firstLine = lineAtY(exposed.top());
        lastLine = lineAtY(exposed.bottom());
    }
    const qsizetype firstChar = lineAt(firstLine).start();
    const qsizetype lastChar = std::min<qsizetype>(m_visibleLength, lineAt(lastLine).end());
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
        for (int l = lineAtPosition(m_ranges[i].start); l < lineCount(); ++l) {
            const Line line = lineAt(l);
            if (line.start() >= end || line.start() >= lastChar)
                break;
            const qsizetype from = std::max<qsizetype>(m_ranges[i].start, line.start());
            const qsizetype to = std::min<qsizetype>(end, line.end());
            if (from >= to)
                continue;
            const qreal x1 = line.x(from);
            const qreal x2 = line.x(to);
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
    // Each piece draws its lines in use that are exposed: the clip's bottom stops above a line a
    // later piece lays out again.
    for (int p = m_lines[firstLine].piece; p <= m_lines[lastLine].piece; ++p) {
        const Piece& piece = m_pieces[size_t(p)];
        const QTextLayout& layout = *piece.layout;
        const qsizetype pieceEnd = piece.start + layout.text().size();
        qreal top = -1e9;
        qreal bottom = 1e9;
        if (!exposed.isEmpty()) {
            top = exposed.top() - piece.top;
            bottom = exposed.bottom() - piece.top;
        }
        if (piece.lines < layout.lineCount())
            bottom = std::min(bottom, layout.lineAt(piece.lines).y() - 0.05);
        if (bottom <= top)
            continue;
        QList<QTextLayout::FormatRange> local;
        for (const QTextLayout::FormatRange& range : std::as_const(looks)) {
            const qsizetype from = std::max<qsizetype>(range.start, piece.start);
            const qsizetype to = std::min<qsizetype>(range.start + range.length, pieceEnd);
            if (from < to)
                local.append({ int(from - piece.start), int(to - from), range.format });
        }
        const QPointF at = origin + QPointF(0, piece.top);
        layout.draw(&painter, at, local, QRectF(at.x() - 1e5, at.y() + top, 2e5 + m_width, bottom - top));
    }
}

qsizetype SpanTextLayout::positionAt(QPointF point) const
{
    ensureLayout();
    const int index = lineAtY(point.y());
    if (index < 0)
        return 0;
    const Line line = lineAt(index);
    if (point.y() < line.y() && index == 0)
        return 0;
    if (point.y() >= line.y() + line.height() && index == lineCount() - 1)
        return m_visibleLength;
    return std::clamp<qsizetype>(
        line.line.xToCursor(point.x(), QTextLine::CursorBetweenCharacters) + line.offset, 0, m_visibleLength);
}

QString SpanTextLayout::plainText(qsizetype from, qsizetype to) const
{
    from = std::clamp<qsizetype>(from, 0, m_text.size());
    to = std::clamp<qsizetype>(to, from, m_text.size());
    return selectablePlainText(m_text.mid(from, to - from));
}

qreal SpanTextLayout::naturalWidthUpTo(qreal cap) const
{
    if (m_naturalWidth)
        return std::min(*m_naturalWidth, cap);
    qsizetype lineStart = 0;
    qreal widest = 0;
    if (m_cappedWidth && qFuzzyCompare(m_cappedWidth->cap + 1, cap + 1)) {
        if (m_cappedWidth->current)
            return m_cappedWidth->answer;
        // The lines before the last one measured are as they were.
        lineStart = m_cappedWidth->lastLine;
        widest = m_cappedWidth->before;
    }
    if (m_wrap && !m_cappedWidth && m_width < cap && !m_text.contains(u'\n')) {
        // Not laid out as wide as the cap: the height there comes next (a size hint asks it), and
        // the lines it lays out tell the widest, so the text is not shaped a second time for it.
        heightForWidth(cap);
        if (m_spare && m_spare->width == cap) {
            const Spare& spare = *m_spare;
            const qreal answer = spare.fits ? std::min(spare.widest, cap) : cap;
            m_cappedWidth = spare.fits ? CappedWidth { cap, spare.before, spare.lastStart, answer, true }
                                       : CappedWidth { cap, cap, m_text.size(), cap, true };
            return answer;
        }
    }
    qsizetype lastLine = lineStart;
    qreal before = widest;
    if (m_wrap && m_width > 0 && m_width >= cap && widest < cap) {
        // Laid out at least as wide as the cap: a line broken there is wider than the cap, and
        // the others tell their width, so the new lines are not shaped again to learn it.
        ensureLayout();
        for (int l = lineAtPosition(lineStart); l < lineCount() && widest < cap; ++l) {
            const Line line = lineAt(l);
            const qsizetype end = line.end();
            if (QStringView(m_text).mid(line.start(), end - line.start()).contains(u'\n'))
                break;
            lastLine = line.start();
            before = widest;
            const bool ends = end >= m_text.size() || m_text[end - 1] == QChar::LineSeparator || m_text[end - 1] == QChar::ParagraphSeparator;
            widest = ends ? std::max(widest, line.line.naturalTextWidth()) : cap;
            lineStart = end;
        }
        if (lineStart >= m_text.size() && lastLine < m_text.size())
            lineStart = m_text.size() + 1;
    }
    const auto isBreak = [](QChar c) { return c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == u'\n'; };
    const auto lineEndFrom = [&](qsizetype from) {
        while (from < m_text.size() && !isBreak(m_text[from]))
            ++from;
        return from;
    };
    const auto prepare = [this](QTextLayout& probe, qsizetype from, qsizetype to) {
        probe.setFont(baseFont());
        probe.setText(layoutText(from, to));
        probe.setFormats(formatsIn(from, to));
    };
    // A long line is measured from its start in short pieces, short lines a run of them in one
    // layout: once one is wider than the cap the rest of the text is never shaped.
    constexpr qsizetype kPiece = 256;
    while (lineStart <= m_text.size() && widest < cap) {
        const qsizetype lineEnd = lineEndFrom(lineStart);
        if (lineEnd - lineStart > kPiece) {
            lastLine = lineStart;
            before = widest;
            for (qsizetype take = kPiece;; take = std::min(take * 4, lineEnd - lineStart)) {
                QTextLayout probe;
                prepare(probe, lineStart, lineStart + take);
                widest = std::max(widest, widestUnwrapped(probe));
                if (widest >= cap || take >= lineEnd - lineStart)
                    break;
            }
            lineStart = lineEnd + 1;
            continue;
        }
        // Whole lines up to a few pieces, parted by breaks a layout takes as its own.
        qsizetype runEnd = lineEnd;
        while (runEnd < m_text.size() && m_text[runEnd] != u'\n') {
            const qsizetype next = lineEndFrom(runEnd + 1);
            if (next - lineStart > 4 * kPiece)
                break;
            runEnd = next;
        }
        QTextLayout probe;
        prepare(probe, lineStart, runEnd);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        probe.setTextOption(option);
        probe.beginLayout();
        for (QTextLine line = probe.createLine(); line.isValid(); line = probe.createLine()) {
            line.setLineWidth(1e6);
            lastLine = lineStart + line.textStart();
            before = widest;
            widest = std::max(widest, line.naturalTextWidth());
        }
        probe.endLayout();
        lineStart = runEnd + 1;
    }
    const qreal answer = std::min(widest, cap);
    m_cappedWidth = CappedWidth { cap, before, lastLine, answer, true };
    return answer;
}

qsizetype SpanTextLayout::spanAt(QPointF point) const
{
    ensureLayout();
    const int index = lineAtY(point.y());
    if (index < 0)
        return -1;
    const Line line = lineAt(index);
    if (point.y() < line.y() || point.y() >= line.y() + line.height())
        return -1;
    const qsizetype lineEnd = std::min<qsizetype>(m_visibleLength, line.end());
    const auto first = std::upper_bound(m_ranges.cbegin(), m_ranges.cend(), line.start(),
        [](qsizetype p, const Range& r) { return p < r.end; });
    for (qsizetype i = first - m_ranges.cbegin(); i < m_spans.size() && m_ranges[i].start < lineEnd; ++i) {
        const qsizetype from = std::max<qsizetype>(m_ranges[i].start, line.start());
        const qsizetype to = std::min<qsizetype>(m_ranges[i].end, lineEnd);
        if (from >= to)
            continue;
        const qreal x1 = line.x(from);
        const qreal x2 = line.x(to);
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
        for (int l = lineAtPosition(m_ranges[i].start); l < lineCount(); ++l) {
            const Line line = lineAt(l);
            const qsizetype from = std::max<qsizetype>(m_ranges[i].start, line.start());
            const qsizetype to = std::min<qsizetype>(m_ranges[i].end, line.end());
            if (from < to) {
                const qreal x1 = line.x(from);
                const qreal x2 = line.x(to);
                return QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height());
            }
            if (line.start() >= m_ranges[i].end)
                break;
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
