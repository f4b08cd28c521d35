/*
 * Turns transcript text into speaker rows, breaks them into lines and paints them in a focusable
 * widget with selection, copy and seek-on-click time labels. Font measuring happens once per turn
 * and does not depend on the width. Line breaking is then arithmetic over those offsets, and a
 * resize breaks again only the rows whose remembered width span no longer holds. Shaped text is
 * built when a row is first drawn or hit-tested, and takes the breaks already chosen. Measures,
 * rows and picture slots are matched by row index, so their order must stay the same.
 */
#include "ui/scribe/detail/detail_transcript.h"

#include "core/text.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/text/selection_area.h"
#include "ui/kit/text/text_pictures.h"
#include "ui/scribe/common/scribe_glyphs.h"
#include "ui/scribe/common/scribe_palette.h"
#include "ui/scribe/recording/scribe_audio.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

const QString kTranscriptNote = u"内容由 晨星组 AI 模型自动生成，内容仅供参考"_s;
const QString kTranscriptTitle = u"完整逐字稿"_s;
constexpr double kTranscriptHead = 46;
constexpr double kTranscriptTextSize = 13.5;
constexpr double kTranscriptLineHeight = 13.5 * 1.78;
// Leaves 11 px between the 30 px avatar and the text beside it.
constexpr double kTranscriptIndent = 41;

QFont transcriptFont(double px, int weight = 400) { return PaintContext().font(px, weight); }

QString transcriptChip(int speakers) { return QString::number(speakers) + u" 位发言人"_s; }

} // namespace

// Joins neighbouring turns of the same named speaker, with no separator between the texts, and
// keeps the start of the first one. A, A, B, A becomes three turns, as only the last merged turn
// is compared. Turns without a speaker stay apart, even next to each other.
QList<ScribeTurn> mergeScribeTurns(const QList<ScribeTurn>& turns)
{
    QList<ScribeTurn> merged;
    for (const ScribeTurn& turn : turns) {
        if (!turn.speaker.isEmpty() && !merged.isEmpty() && merged.last().speaker == turn.speaker) {
            merged.last().text += turn.text;
            continue;
        }
        merged.append(turn);
    }
    return merged;
}

// Reads the number after the last blank. Without a blank lastIndexOf gives -1, so the slice starts
// at 0 and the whole name is tried. A name that ends in a blank or in something other than a
// number gives 0, the same answer as a real 0.
qint64 scribeSpeakerNumber(const QString& speaker)
{
    const qsizetype blank = speaker.lastIndexOf(u' ');
    bool ok = false;
    const qint64 k = QStringView(speaker).sliced(blank + 1).toLongLong(&ok);
    return ok ? k : 0;
}

// Counts on from 'A': 0 gives A, 25 gives Z and 26 gives '[', as nothing wraps at Z. The range is
// checked on the 64-bit value, because the cast to char32_t would fold a huge or negative sum into
// a valid-looking code.
QString scribeSpeakerLetter(qint64 k)
{
    // Server text picks the code: only a Unicode scalar value makes a character.
    if (k < -65 || k > 0x10FFFF - 65)
        return u"?"_s;
    const char32_t code = char32_t(65 + k);
    if (code >= 0xD800 && code <= 0xDFFF)
        return u"?"_s;
    return QString::fromUcs4(&code, 1);
}

// C++ keeps the sign of a remainder, so -1 % 8 is -1; adding 8 and taking the remainder again
// gives index 7. Negative speaker numbers therefore stay inside the palette.
QColor scribeSpeakerColor(qint64 k)
{
    static const QRgb palette[] = { 0x587DF1, 0xFF5E4D, 0x2EA37D, 0x9B6BD6, 0xE0883B, 0x3F9AC0, 0xD6557E, 0x6B7280 };
    return QColor::fromRgb(palette[((k % 8) + 8) % 8]);
}

// Fills offsets per text position in two passes. `x[i]` is the pen offset before position i,
// `trimmed[i]` the right edge of the ink up to i without closing blanks. The first pass adds up
// single clusters; the second corrects each word to its width as a whole and moves what follows.
// Runs must be in text order, as fonts are looked up moving forward only; with no runs the
// transcript's text font is used.
DetailTranscriptMeasure DetailTranscriptMeasure::measureText(const QString& text, const std::vector<Run>& runs)
{
    DetailTranscriptMeasure m;
    const int n = int(text.size());
    m.x.assign(size_t(n) + 1, 0.0);
    m.trimmed.assign(size_t(n) + 1, 0.0);
    std::vector<QFontMetricsF> metrics;
    metrics.reserve(runs.size());
    for (const Run& run : runs)
        metrics.emplace_back(run.font);
    if (metrics.empty())
        metrics.emplace_back(transcriptFont(kTranscriptTextSize));
    // The run holding position `at`; positions only grow within a pass.
    size_t run = 0;
    // With no runs the loop does not move and the clamp picks the one fallback font.
    auto metricsAt = [&](int at) -> const QFontMetricsF& {
        while (run + 1 < runs.size() && at >= runs[run].to)
            ++run;
        return metrics[std::min(run, metrics.size() - 1)];
    };
    m.clusters.push_back(0);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    // The finder answers -1 past the end, which fails `to > from` and ends the loop; for an empty
    // text that happens at once.
    for (int from = 0, to = int(clusters.toNextBoundary()); to > from && to <= n; from = to, to = int(clusters.toNextBoundary())) {
        const QFontMetricsF& fm = metricsAt(from);
        const double advance = to - from == 1 ? fm.horizontalAdvance(text[from]) : fm.horizontalAdvance(text.mid(from, to - from));
        // Positions inside a cluster, such as the second half of a surrogate pair, share the
        // cluster's start offset.
        for (int i = from + 1; i < to; ++i) {
            m.x[size_t(i)] = m.x[size_t(from)];
            m.trimmed[size_t(i)] = m.trimmed[size_t(from)];
        }
        m.x[size_t(to)] = m.x[size_t(from)] + advance;
        // A glyph reaching past its advance counts with its overhang, as text layouts count it.
        const double overhang = to - from == 1 ? std::max(0.0, -fm.rightBearing(text[from])) : 0.0;
        // A blank repeats the edge before it: after "ab " the trimmed edge is still that of "ab",
        // so a closing blank cannot push a word to the next line.
        m.trimmed[size_t(to)] = text[from].isSpace() ? m.trimmed[size_t(from)] : m.x[size_t(to)] + overhang;
        m.clusters.push_back(to);
    }
    if (m.clusters.back() != n)
        m.clusters.push_back(n);
    // Hard breaks are also put in `breaks`, at the same position; breakLines looks them up there.
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    for (qsizetype at = breaks.toNextBoundary(); at > 0 && at <= n; at = breaks.toNextBoundary()) {
        m.breaks.push_back(int(at));
        if (text[at - 1] == u'\n' || text[at - 1] == QChar::LineSeparator)
            m.hardBreaks.push_back(int(at));
    }
    // The end of the text must be a break, or the last word could not be placed. An empty text
    // gets the single break 0.
    if (m.breaks.empty() || m.breaks.back() != n)
        m.breaks.push_back(n);
    // A word is measured whole, as it is shaped (kerning), within one font; its clusters keep
    // their offsets.
    std::vector<int> pieces = m.breaks;
    // With several fonts a word is also cut where a run ends, since one metrics object can measure
    // only its own font. Breaks {5, 8} and runs ending at 3 and 8 give the pieces {3, 5, 8}.
    if (runs.size() > 1) {
        for (const Run& r : runs) {
            if (r.to > 0 && r.to < n)
                pieces.push_back(r.to);
        }
        std::sort(pieces.begin(), pieces.end());
        pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
    }
    // The second pass starts at the front again, and metricsAt cannot go back by itself.
    run = 0;
    double shift = 0;
    // `shift` carries the corrections of earlier pieces. If two clusters of 10 measure 19
    // together, the piece ends 19 after its start and all later offsets move left by 1. `m.x[a]`
    // is already final here, as the piece before ended on it.
    for (size_t k = 0, a = 0; k < pieces.size(); a = size_t(pieces[k]), ++k) {
        const size_t b = size_t(pieces[k]);
        const double start = m.x[a];
        for (size_t i = a + 1; i <= b; ++i) {
            m.x[i] += shift;
            m.trimmed[i] += shift;
        }
        // A single character has nothing to kern with, so the width from the first pass stands.
        if (b - a < 2 || (b - a == 2 && text[qsizetype(a)].isHighSurrogate()))
            continue;
        const QFontMetricsF& fm = metricsAt(int(a));
        // Closing blanks are split off: `whole` includes them for the pen offset, while the
        // trimmed edge stops at the last inked character. A piece of blanks alone keeps its
        // trimmed values.
        size_t ink = b;
        while (ink > a && text[qsizetype(ink) - 1].isSpace())
            --ink;
        const double whole = fm.horizontalAdvance(text.mid(qsizetype(a), qsizetype(b - a)));
        if (ink > a) {
            const double overhang = std::max(0.0, -fm.rightBearing(text[qsizetype(ink) - 1]));
            const double inked = start + fm.horizontalAdvance(text.mid(qsizetype(a), qsizetype(ink - a))) + overhang;
            for (size_t i = ink; i <= b; ++i)
                m.trimmed[i] = inked;
        }
        const double delta = start + whole - m.x[b];
        m.x[b] = start + whole;
        if (ink == b)
            m.trimmed[b] = std::min(m.trimmed[b], m.x[b] + std::max(0.0, -fm.rightBearing(text[qsizetype(b) - 1])));
        shift += delta;
    }
    // An overhang can make an earlier edge reach further than a later one. Only when the edges do
    // not fall from break to break may breakLines use a binary search; otherwise it walks.
    m.ordered = std::is_sorted(m.breaks.begin(), m.breaks.end(),
        [&m](int a, int b) { return m.trimmed[size_t(a)] < m.trimmed[size_t(b)]; });
    return m;
}

// Speaker fields are filled only for turns with a speaker, and the layout copies them under the
// same condition. A missing start still shows a label, the duration of 0, but leaves `startMs`
// empty, so activating it does nothing. The 8 added to the time width is 4 px of padding on each
// side.
DetailTranscriptMeasure DetailTranscriptMeasure::measure(const ScribeTurn& turn)
{
    DetailTranscriptMeasure m = measureText(turn.text, { Run { 0, int(turn.text.size()), transcriptFont(kTranscriptTextSize) } });
    if (!turn.speaker.isEmpty()) {
        const qint64 k = scribeSpeakerNumber(turn.speaker);
        m.letter = scribeSpeakerLetter(k);
        m.color = scribeSpeakerColor(k);
        m.startMs = scribeMillis(turn.start);
        m.timeText = scribeDuration(m.startMs ? *m.startMs / 1000 : 0);
        m.speakerWidth = QFontMetricsF(transcriptFont(13, 600)).horizontalAdvance(u"发言人 "_s + m.letter);
        m.timeWidth = QFontMetricsF(transcriptFont(11.5)).horizontalAdvance(m.timeText) + 8;
    }
    return m;
}

template<typename OnLine>
void DetailTranscriptMeasure::breakLines(double width, OnLine onLine, Span* span) const
{
    const int n = int(x.size()) - 1;
    // The widest line part that had to fit and the narrowest that had not to: between them
    // every width breaks the same.
    double fits = 0;
    // Stays infinite when no line was cut by the width, so any greater width gives the same lines.
    double breaksAt = std::numeric_limits<double>::infinity();
    size_t b = 0;
    for (int s = 0; s < n;) {
        const double x0 = x[size_t(s)];
        int end = -1;
        bool hard = false;
        // The last break whose line, without its closing blanks, still fits.
        if (ordered) {
            // The breaks that fit come first: searched, not walked.
            const auto from = breaks.begin() + std::ptrdiff_t(b);
            // With a width of 100, a line starting at offset 50 and trimmed edges 90, 140 and 160,
            // the parts measure 40, 90 and 110. The second break is taken, `fits` becomes 90 and
            // the refused 110 goes to `breaksAt`.
            const auto past = std::partition_point(from, breaks.end(), [&](int at) { return trimmed[size_t(at)] - x0 <= width; });
            if (past != from) {
                auto last = past - 1;
                // A line break among them ends the line there.
                if (const auto next = std::upper_bound(hardBreaks.begin(), hardBreaks.end(), s);
                    next != hardBreaks.end() && *next <= *last) {
                    // Finds the hard break exactly, since each one is also in `breaks`.
                    last = std::lower_bound(from, past, *next);
                    hard = true;
                }
                end = *last;
                fits = std::max(fits, trimmed[size_t(end)] - x0);
                b = size_t(last - breaks.begin()) + 1;
            }
        }
        // The walk for unordered edges: it stops at the first break that does not fit, even if a
        // later one would.
        while (!ordered && b < breaks.size() && trimmed[size_t(breaks[b])] - x0 <= width) {
            fits = std::max(fits, trimmed[size_t(breaks[b])] - x0);
            end = breaks[b];
            ++b;
            if (!hardBreaks.empty() && std::binary_search(hardBreaks.begin(), hardBreaks.end(), end)) {
                hard = true;
                break;
            }
        }
        // After a hard break the next part was not refused for its width, so it must not narrow
        // the span.
        if (!hard && b < breaks.size())
            breaksAt = std::min(breaksAt, trimmed[size_t(breaks[b])] - x0);
        if (end < 0) {
            // No word fits: as many clusters as fit, at least one.
            auto c = std::upper_bound(clusters.begin(), clusters.end(), s);
            // The first cluster is taken even if it is wider than the line; without that a very
            // narrow width would loop forever. It is left out of `fits`, as it did not have to
            // fit.
            end = c != clusters.end() ? *c : n;
            for (++c; c != clusters.end() && trimmed[size_t(*c)] - x0 <= width; ++c) {
                fits = std::max(fits, trimmed[size_t(*c)] - x0);
                end = *c;
            }
            // The next cluster normally needs less extra room than the whole word recorded above,
            // so it sets the tighter limit.
            if (c != clusters.end())
                breaksAt = std::min(breaksAt, trimmed[size_t(*c)] - x0);
            // The cluster walk compares widths only, so a hard break it has passed still has to
            // end the line.
            if (const auto line = std::upper_bound(hardBreaks.begin(), hardBreaks.end(), s);
                line != hardBreaks.end() && *line < end)
                end = *line;
            // Breaks inside the part just taken are used up. Left in place, one could end the next
            // line at or before its own start.
            while (b < breaks.size() && breaks[b] <= end)
                ++b;
        }
        // The last line is not reported, as no line starts after it. A closing line break
        // therefore adds no empty line: "a\n" stays one line.
        if (end >= n)
            break;
        onLine(end);
        s = end;
    }
    if (span)
        *span = { fits, breaksAt };
}

std::vector<int> DetailTranscriptMeasure::wrap(double width, Span* span) const
{
    std::vector<int> starts { 0 };
    breakLines(width, [&starts](int start) { starts.push_back(start); }, span);
    return starts;
}

// The same breaking as wrap, without storing the starts; enough for heightAt, which needs only the
// number.
int DetailTranscriptMeasure::lineCount(double width) const
{
    int lines = 1;
    breakLines(width, [&lines](int) { ++lines; });
    return lines;
}

// Turns line starts into cluster counts, the unit in which the text layout is told its line
// lengths. For the starts {0, 4} in 7 code units with a surrogate pair at 1 and 2, the clusters
// lie at 0, 1, 3, 4, 5, 6, 7 and both lines get 3 columns, not 4 and 3. Each start must be a
// cluster boundary.
std::vector<int> DetailTranscriptMeasure::columns(const std::vector<int>& starts) const
{
    std::vector<int> out;
    out.reserve(starts.size());
    const int n = int(x.size()) - 1;
    for (size_t i = 0; i < starts.size(); ++i) {
        const int end = i + 1 < starts.size() ? starts[i + 1] : n;
        const auto from = std::lower_bound(clusters.begin(), clusters.end(), starts[i]);
        const auto to = std::lower_bound(from, clusters.end(), end);
        out.push_back(int(to - from));
    }
    return out;
}

// Measures each line from its start to its trimmed end, so blanks at a line end do not widen the
// result.
double DetailTranscriptMeasure::widest(const std::vector<int>& starts) const
{
    const int n = int(x.size()) - 1;
    double most = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        const int end = i + 1 < starts.size() ? starts[i + 1] : n;
        most = std::max(most, trimmed[size_t(end)] - x[size_t(starts[i])]);
    }
    return most;
}

// Builds the shaped text on first use and keeps it, so rows that are neither shown nor hit are not
// shaped. After relayout has set `m_linesMoved` only the line pass below runs again. `lineStarts`
// and `lineColumns` must be set before the call.
const QTextLayout& DetailTranscriptRow::lines() const
{
    if (m_lines && !m_linesMoved)
        return *m_lines;
    if (!m_lines) {
        m_lines = std::make_shared<QTextLayout>(turn.text, transcriptFont(kTranscriptTextSize));
        // Every character a break: a line then ends exactly where it is told to, inside a word too.
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAnywhere);
        m_lines->setTextOption(option);
    }
    m_linesMoved = false;
    // Laying an already shaped text out again only breaks it anew.
    m_lines->beginLayout();
    double y = 0;
    for (size_t i = 0; i < lineStarts.size(); ++i) {
        QTextLine line = m_lines->createLine();
        if (!line.isValid())
            break;
        // The breaks were chosen when the row was measured; the line takes exactly them.
        line.setNumColumns(i < lineColumns.size() ? lineColumns[i] : int(turn.text.size()));
        line.setPosition(QPointF(0, y + (kTranscriptLineHeight - line.height()) / 2));
        y += kTranscriptLineHeight;
    }
    m_lines->endLayout();
    return *m_lines;
}

// Makes one measure per merged turn, at the same index. This is the costly step with the fonts;
// its result serves layout, relayout and heightAt at every width.
DetailTranscriptMeasures DetailTranscriptLayout::measureTurns(const QList<ScribeTurn>& merged)
{
    auto measures = std::make_shared<std::vector<DetailTranscriptMeasure>>();
    measures->reserve(size_t(merged.size()));
    for (const ScribeTurn& turn : merged)
        measures->push_back(DetailTranscriptMeasure::measure(turn));
    return measures;
}

DetailTranscriptLayout DetailTranscriptLayout::layout(const QList<ScribeTurn>& merged, double width)
{
    return layout(merged, measureTurns(merged), width);
}

namespace {

/// Where a row's text starts below its top, and its left edge.
QPointF transcriptTextOrigin(const ScribeTurn& turn)
{
    // 13 px of padding above the row; with a speaker another 24 for the 20 px speaker line and a
    // gap of 4.
    return turn.speaker.isEmpty() ? QPointF(0, 13) : QPointF(kTranscriptIndent, 13 + 24);
}

// Takes the lower of text and avatar and adds 13 px below. With a speaker, a top of 0 and one
// line, the text ends at 37 + 24.03 = 61.03 and the avatar at 43, so the bottom is 74.03. heightAt
// and placeTranscriptRow both use this, which keeps their heights equal.
double transcriptRowBottom(const ScribeTurn& turn, double top, double textHeight)
{
    const double avatarBottom = turn.speaker.isEmpty() ? 0.0 : top + 13 + 30;
    return std::max(top + transcriptTextOrigin(turn).y() + textHeight, avatarBottom) + 13;
}

} // namespace

// Answers the height for a width without moving a row. The sums must match layout and relayout: 54
// above the rows, then 42 before the note, 18 for it and 30 below. With no rows that is 144, as in
// a real layout. `measures` must be those the rows were made from.
double DetailTranscriptLayout::heightAt(const DetailTranscriptMeasures& measures, double width) const
{
    double y = kTranscriptHead + 8;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const DetailTranscriptRow& row = rows[i];
        const double textWidth = std::max(width - transcriptTextOrigin(row.turn).x(), 1.0);
        // Inside the span the line count cannot have changed, so the known one is used; otherwise
        // the lines are only counted and the row stays as it is.
        const double lines = row.m_span.holds(textWidth) ? double(row.lineStarts.size())
                                                         : double((*measures)[size_t(i)].lineCount(textWidth));
        y = transcriptRowBottom(row.turn, y, lines * kTranscriptLineHeight);
    }
    return y + 42 + 18 + 30;
}

namespace {

/// Places a row whose lines are set at `y` for `width`; answers its bottom.
double placeTranscriptRow(DetailTranscriptRow& row, const DetailTranscriptMeasure& m, double y, double width)
{
    const double top = y + 13;
    const QPointF origin = transcriptTextOrigin(row.turn);
    if (!row.turn.speaker.isEmpty()) {
        row.avatar = QRectF(0, top, 30, 30);
        row.speakerLine = QRectF(origin.x(), top, width - origin.x(), 20);
        // The label's text begins 8 px after the speaker name; its box starts 4 px earlier, for
        // the padding included in `timeWidth`.
        row.time = QRectF(origin.x() + m.speakerWidth + 8 - 4, top, m.timeWidth, 20);
    }
    row.text = QRectF(origin.x(), y + origin.y(), width - origin.x(), double(row.lineStarts.size()) * kTranscriptLineHeight);
    const double bottom = transcriptRowBottom(row.turn, y, row.text.height());
    row.rect = QRectF(0, y, width, bottom - y);
    return bottom;
}

} // namespace

// Builds all rows from scratch, with `merged` and `measures` matching by index. The title and chip
// widths and the number of distinct speaker names do not depend on the width, so relayout leaves
// them alone.
DetailTranscriptLayout DetailTranscriptLayout::layout(const QList<ScribeTurn>& merged, const DetailTranscriptMeasures& measures, double width)
{
    DetailTranscriptLayout out;
    QSet<QString> speakers;
    for (const ScribeTurn& turn : merged) {
        if (!turn.speaker.isEmpty())
            speakers.insert(turn.speaker);
    }
    out.speakers = int(speakers.size());
    out.head = QRectF(0, 0, width, kTranscriptHead);
    out.titleWidth = std::ceil(QFontMetricsF(transcriptFont(14, 600)).horizontalAdvance(kTranscriptTitle));
    out.chipWidth = QFontMetricsF(transcriptFont(11.5)).horizontalAdvance(transcriptChip(out.speakers)) + 16;
    double y = kTranscriptHead + 8;
    out.rows.reserve(merged.size());
    for (qsizetype i = 0; i < merged.size(); ++i) {
        const ScribeTurn& turn = merged[i];
        const DetailTranscriptMeasure& m = (*measures)[size_t(i)];
        DetailTranscriptRow row;
        row.turn = turn;
        if (!turn.speaker.isEmpty()) {
            row.letter = m.letter;
            row.color = m.color;
            row.startMs = m.startMs;
            row.timeText = m.timeText;
        }
        // A widget narrower than the 41 px indent would give a negative width; 1 px is the floor,
        // with one cluster on a line. heightAt and relayout use the same floor.
        row.lineStarts = m.wrap(std::max(width - transcriptTextOrigin(turn).x(), 1.0), &row.m_span);
        row.lineColumns = m.columns(row.lineStarts);
        // Rounded up to whole pixels, since paint uses it as the width of the picture of the row's
        // text.
        row.m_inkWidth = std::ceil(m.widest(row.lineStarts));
        y = placeTranscriptRow(row, m, y, width);
        out.rows.append(std::move(row));
    }
    out.note = QRectF(0, y + 42, width, 18);
    out.height = out.note.bottom() + 30;
    return out;
}

// Moves an existing layout to a new width in place and answers the indexes of the rows whose line
// breaks changed, so that the caller can drop just their pictures. `measures` must be the ones the
// layout was made with.
std::vector<int> DetailTranscriptLayout::relayout(const DetailTranscriptMeasures& measures, double width)
{
    std::vector<int> moved;
    head = QRectF(0, 0, width, kTranscriptHead);
    double y = kTranscriptHead + 8;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        DetailTranscriptRow& row = rows[i];
        const DetailTranscriptMeasure& m = (*measures)[size_t(i)];
        const double textWidth = std::max(width - transcriptTextOrigin(row.turn).x(), 1.0);
        if (!row.m_span.holds(textWidth)) {
            std::vector<int> starts = m.wrap(textWidth, &row.m_span);
            // Leaving the span does not prove that the breaks differ. If they come out the same,
            // the columns, the ink width and the shaped lines are still right, and wrap has
            // already stored the new span.
            if (starts != row.lineStarts) {
                row.lineStarts = std::move(starts);
                row.lineColumns = m.columns(row.lineStarts);
                row.m_inkWidth = std::ceil(m.widest(row.lineStarts));
                // The shaped text stays; it breaks anew when next drawn.
                row.m_linesMoved = true;
                moved.push_back(int(i));
            }
        }
        // Placing is needed for rows with unchanged breaks too, as a row above may have grown and
        // the width itself has changed.
        y = placeTranscriptRow(row, m, y, width);
    }
    note = QRectF(0, y + 42, width, 18);
    height = note.bottom() + 30;
    return moved;
}

// Gives the selected part of one row as a half-open range. A selection from row 1, position 4, to
// row 3, position 2, takes row 1 from 4 to its end, row 2 whole and row 3 from 0 to 2. Rows
// outside it get an empty range.
std::pair<int, int> DetailTranscriptSelection::span(int row, int length) const
{
    if (isEmpty() || row < fromRow || row > toRow)
        return { 0, 0 };
    return { row == fromRow ? fromPos : 0, row == toRow ? toPos : length };
}

// Finds the nearest text position, unlike rowAt, which wants a real hit: above the rows it is the
// start of the first, below them the end of the last. This lets a drag run past the text. A row of
// -1 means there are no rows.
std::pair<int, int> DetailTranscriptLayout::textPositionAt(const QPointF& pos) const
{
    if (rows.isEmpty())
        return { -1, 0 };
    // The last row that starts at or above the point; above the first row is its start.
    const auto it = std::upper_bound(rows.begin(), rows.end(), pos.y(),
        [](double y, const DetailTranscriptRow& row) { return y < row.rect.top(); });
    if (it == rows.begin())
        return { 0, 0 };
    const int index = int(it - rows.begin()) - 1;
    const DetailTranscriptRow& row = rows[index];
    const int length = int(row.turn.text.size());
    const QPointF at = pos - row.text.topLeft();
    if (at.y() < 0)
        return { index, 0 };
    if (at.y() >= row.text.height())
        return { index, length };
    const QTextLayout& lines = row.lines();
    for (int i = 0; i < lines.lineCount(); ++i) {
        const QTextLine line = lines.lineAt(i);
        // The sum comes to (i + 1) times the line pitch, so the gap above and below the glyphs
        // belongs to the line too. The last line takes what rounding leaves over. An x left of the
        // text counts as 0, the start of the line.
        if (at.y() < line.y() + kTranscriptLineHeight - (kTranscriptLineHeight - line.height()) / 2 || i + 1 == lines.lineCount())
            return { index, std::clamp(line.xToCursor(std::max(0.0, at.x())), 0, length) };
    }
    return { index, length };
}

// Draws only what meets `clip`. `focused` is the row whose time label gets the ring, or -1.
// Without `pictures`, or when a picture cannot be drawn, the same painting code runs directly on
// `p`. Without a `palette` no selection is shown.
void DetailTranscriptLayout::paint(QPainter& p, const QRectF& clip, int focused,
    const DetailTranscriptSelection& selection, const QPalette* palette, TextPictures* pictures, const QColor& ground) const
{
    p.setRenderHint(QPainter::Antialiasing);
    if (head.intersects(clip)) {
        const QColor headGround = QColor::fromRgb(0xF8F7F5);
        // The slots after the text and head pictures of the rows. With 5 rows the texts use 0 to
        // 4, the row heads 5 to 9, the title 10, the chip 11 and the two ends 12 and 13, which is
        // the size the widget gives its pictures.
        const size_t slot = size_t(rows.size()) * 2;
        const auto paintBox = [&](QPainter& hp, const QRectF& box) {
            hp.setPen(Qt::NoPen);
            hp.setBrush(headGround);
            hp.drawRoundedRect(box, 12, 12);
        };
        // The rounded ends look the same at every width: copied, with a plain fill between them.
        const QRectF leftEnd(head.left(), head.top(), 12, head.height());
        const QRectF rightEnd(head.right() - 12, head.top(), 12, head.height());
        // Below 48 px the box used for the ends would be wider than the head itself, so the head
        // is painted whole.
        const bool ends = pictures && head.width() >= 48
            && pictures->draw(p, slot + 2, leftEnd.size(), leftEnd.topLeft(), { ground, leftEnd }, [&](QPainter& hp) {
                   hp.translate(-leftEnd.topLeft());
                   // The box is 48 wide but the picture only 12, so just the outer rounded corners
                   // fall inside and the other side is cut off.
                   paintBox(hp, QRectF(leftEnd.topLeft(), QSizeF(48, head.height())));
               })
            && pictures->draw(p, slot + 3, rightEnd.size(), rightEnd.topLeft(), { ground, rightEnd }, [&](QPainter& hp) {
                   hp.translate(-rightEnd.topLeft());
                   paintBox(hp, QRectF(rightEnd.right() - 48, head.top(), 48, head.height()));
               });
        if (ends)
            p.fillRect(head.adjusted(12, 0, -12, 0), headGround);
        else
            paintBox(p, head);
        // The glyph with the title, and the chip: each drawn once and copied (the glyph is an
        // SVG document), on the head's colour away from its rounded corners.
        const TextPictures::Ground under { headGround, head.adjusted(12, 0, -12, 0) };
        const QRectF titleRect(14, head.top(), 38 - 14 + titleWidth, head.height());
        const auto paintTitle = [&](QPainter& hp) {
            paintScribeSvg(hp, QRectF(14, head.center().y() - 8, 16, 16), detailGlyphSvg(u"micLine"_s, ScribePalette::accent()));
            hp.setPen(ScribePalette::darkText());
            hp.setFont(transcriptFont(14, 600));
            hp.drawText(QRectF(38, head.top(), titleWidth, head.height()), Qt::AlignVCenter | Qt::AlignLeft, kTranscriptTitle);
        };
        const QRectF chipRect(head.right() - 12 - chipWidth, head.center().y() - 11, chipWidth, 22);
        const auto paintChip = [&](QPainter& hp) {
            hp.setPen(Qt::NoPen);
            hp.setBrush(Qt::white);
            hp.drawRoundedRect(chipRect, 11, 11);
            hp.setPen(ScribePalette::mutedText());
            hp.setFont(transcriptFont(11.5));
            hp.drawText(chipRect, Qt::AlignCenter, transcriptChip(speakers));
        };
        // The parts paint in the transcript's coordinates; the translation moves their corner to
        // the picture's origin, so one function serves both the picture and direct painting.
        const auto copy = [&](size_t slot, const QRectF& rect, const std::function<void(QPainter&)>& paintPart) {
            if (!pictures || !pictures->draw(p, slot, rect.size(), rect.topLeft(), under, [&](QPainter& hp) {
                    hp.translate(-rect.topLeft());
                    paintPart(hp);
                }))
                paintPart(p);
        };
        copy(slot, titleRect, paintTitle);
        copy(slot + 1, chipRect, paintChip);
    }
    // Rows are in order: find the first that reaches the clip.
    const auto first = std::lower_bound(rows.begin(), rows.end(), clip.top(),
        [](const DetailTranscriptRow& row, double top) { return row.rect.bottom() < top; });
    for (auto it = first; it != rows.end() && it->rect.top() <= clip.bottom(); ++it) {
        const DetailTranscriptRow& row = *it;
        const int index = int(it - rows.begin());
        // A row lies on the widget's ground, above its separating line.
        const QRectF rowBounds = row.rect.adjusted(0, 0, 0, -1);
        if (!row.turn.speaker.isEmpty()) {
            // The head (avatar, speaker, time) does not change with the width: drawn once.
            const QRectF headRect(row.avatar.topLeft(), QPointF(row.time.right(), row.avatar.bottom()));
            const auto paintHead = [&row](QPainter& hp) {
                QColor soft = row.color;
                soft.setAlphaF(0.1);
                hp.setPen(Qt::NoPen);
                hp.setBrush(soft);
                hp.drawEllipse(row.avatar);
                hp.setPen(row.color);
                hp.setFont(transcriptFont(12, 700));
                hp.drawText(row.avatar, Qt::AlignCenter, row.letter);
                hp.setFont(transcriptFont(13, 600));
                hp.drawText(QRectF(row.speakerLine.topLeft(), QPointF(row.time.left(), row.speakerLine.bottom())),
                    Qt::AlignLeft | Qt::AlignVCenter, u"发言人 "_s + row.letter);
                hp.setPen(ScribePalette::mutedText());
                hp.setFont(transcriptFont(11.5));
                hp.drawText(row.time, Qt::AlignCenter, row.timeText);
            };
            if (!pictures) {
                paintHead(p);
            } else {
                const TextPictures::Ground under { ground, rowBounds & headRect.adjusted(-4, 0, 4, 0) };
                if (!pictures->draw(p, size_t(rows.size() + index), headRect.size(), headRect.topLeft(), under, [&](QPainter& hp) {
                        hp.translate(-headRect.topLeft());
                        paintHead(hp);
                    }))
                    paintHead(p);
            }
            // Drawn over the row's head and not into its picture, so moving the focus leaves the
            // pictures valid.
            if (index == focused) {
                p.setPen(QPen(ScribePalette::accent(), 1.2));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(row.time, 5, 5);
            }
        }
        // Must come after the head and the ring, which change the pen: both ways of drawing the
        // text below take their colour from it.
        p.setPen(QColor::fromRgb(0x3A3F44));
        const auto [from, to] = selection.span(index, int(row.turn.text.size()));
        // A row with selected text is drawn directly from its lines, so its picture stays the
        // unselected one and can be used again once the selection is gone.
        if (from < to && palette) {
            QTextLayout::FormatRange range;
            range.start = from;
            range.length = to - from;
            range.format.setBackground(palette->brush(QPalette::Active, QPalette::Highlight));
            range.format.setForeground(palette->brush(QPalette::Active, QPalette::HighlightedText));
            row.lines().draw(&p, row.text.topLeft(), { range }, clip);
        } else if (!pictures
            || !pictures->draw(p, size_t(index), row.lines(), QSizeF(row.inkWidth(), row.text.height()), row.text.topLeft(),
                p.pen().color(), { ground, rowBounds & row.text.adjusted(-4, 0, 4, 0) })) {
            row.lines().draw(&p, row.text.topLeft(), {}, clip);
        }
        if (index + 1 < rows.size()) {
            // A filled band on whole pixels, not a stroked line: an antialiased line is blended
            // pixel by pixel, a band off the pixel grid span by span.
            p.fillRect(QRectF(row.rect.left(), std::round(row.rect.bottom()) - 1, row.rect.width(), 1), QColor::fromRgb(0xF0EFED));
        }
    }
    if (note.intersects(clip)) {
        p.setPen(QColor::fromRgb(0xB7BBBE));
        p.setFont(transcriptFont(11));
        p.drawText(note, Qt::AlignCenter, kTranscriptNote);
    }
}

// A point on the edge between two rows belongs to the lower one, because rows ending at or above
// the point are skipped. The final check refuses points above the first row, where the search also
// stops at row 0.
int DetailTranscriptLayout::rowAt(const QPointF& pos) const
{
    const auto it = std::lower_bound(rows.begin(), rows.end(), pos.y(),
        [](const DetailTranscriptRow& row, double y) { return row.rect.bottom() <= y; });
    return it != rows.end() && it->rect.contains(pos) ? int(it - rows.begin()) : -1;
}

// Rows without a speaker have no time label, so they are left out even when the point lies in the
// row.
int DetailTranscriptLayout::timeAt(const QPointF& pos) const
{
    const int row = rowAt(pos);
    return row >= 0 && !rows[row].turn.speaker.isEmpty() && rows[row].time.contains(pos) ? row : -1;
}

// `m_measures` is computed from `m_turns`, so the class must declare `m_turns` first. The first
// layout uses 600, the width sizeHint asks about, so that height is known without another count.
DetailTranscript::DetailTranscript(const QString& text, ScribeAudioController* audio, QWidget* parent)
    : QWidget(parent)
    , m_turns(mergeScribeTurns(scribeTurns(text)))
    , m_measures(DetailTranscriptLayout::measureTurns(m_turns))
    , m_audio(audio)
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is down, and the cursor and tooltip over
    // a label would not change.
    setMouseTracking(true);
    setAccessibleName(u"完整逐字稿"_s);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_layout = DetailTranscriptLayout::layout(m_turns, m_measures, 600);
    // A slot per row's text, then one per row's head, then four for the transcript's head.
    m_pictures.resize(size_t(m_layout.rows.size()) * 2 + 4);
}

// A row's index is the slot of its text picture. The pictures of row heads stay, as they look the
// same at each width.
void DetailTranscript::layOut(int width)
{
    // A row whose lines did not move keeps its picture.
    for (const int row : m_layout.relayout(m_measures, width))
        m_pictures.forget(size_t(row));
}

// The laid-out width is answered from the layout, others from a short list that drops its oldest
// entry at eight. Only a width found in neither costs a pass over the rows.
int DetailTranscript::heightForWidth(int width) const
{
    if (width == qRound(m_layout.head.width()))
        return qCeil(m_layout.height);
    for (const auto& [w, h] : m_heights) {
        if (w == width)
            return h;
    }
    const int height = qCeil(m_layout.heightAt(m_measures, width));
    // A few widths are enough: a resize step asks for the old and the new one.
    if (m_heights.size() >= 8)
        m_heights.removeFirst();
    m_heights.append({ width, height });
    return height;
}

// The hint does not follow the current width, so a resize needs no new layout pass: the height
// for any width is what heightForWidth answers, the same before and after.
QSize DetailTranscript::sizeHint() const { return { 600, heightForWidth(600) }; }

void DetailTranscript::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A change of height alone leaves the lines as they are, so nothing is laid out again.
    if (width() != qRound(m_layout.head.width()))
        layOut(width());
}

void DetailTranscript::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const QPalette pal = palette();
    m_pictures.beginPaint();
    m_layout.paint(p, event->rect(), focusRingShown(this) ? m_focused : -1, m_selection, &pal,
        &m_pictures, TextPictures::groundOf(this));
}

void DetailTranscript::select(DetailTranscriptSelection selection)
{
    m_selection = selection;
    update();
}

void DetailTranscript::selectAll()
{
    if (m_layout.rows.isEmpty())
        return;
    select({ 0, 0, int(m_layout.rows.size()) - 1, int(m_layout.rows.last().turn.text.size()) });
}

// Joins the selected parts with one line break per row, without speaker names or times. From
// position 2 of "hello" to position 3 of the next row's "world" gives "llo" and "wor" on two
// lines.
QString DetailTranscript::selectedText() const
{
    if (m_selection.isEmpty())
        return {};
    QStringList parts;
    for (int i = m_selection.fromRow; i <= m_selection.toRow && i < m_layout.rows.size(); ++i) {
        const QString& text = m_layout.rows[i].turn.text;
        const auto [from, to] = m_selection.span(i, int(text.size()));
        parts.append(text.mid(from, to - from));
    }
    return parts.join(u'\n');
}

// Accepts -1, which the key handler passes when no label is focused. The check of `startMs` comes
// before `start` is dereferenced.
void DetailTranscript::activate(int row)
{
    if (row < 0 || row >= m_layout.rows.size())
        return;
    const DetailTranscriptRow& r = m_layout.rows[row];
    // Without a start the label does nothing.
    if (r.turn.speaker.isEmpty() || !r.startMs || !m_audio)
        return;
    m_audio->seek(*r.turn.start);
}

// A press on a time label plays and focuses it without touching the selection or the anchor, so a
// drag that begins there selects nothing.
void DetailTranscript::mousePressEvent(QMouseEvent* event)
{
    const int row = m_layout.timeAt(event->position());
    if (row >= 0 && event->button() == Qt::LeftButton) {
        m_focused = row;
        update();
        activate(row);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // A press on the text starts a selection; a plain click clears the last one.
        m_anchor = m_layout.textPositionAt(event->position());
        select({});
        return;
    }
    QWidget::mousePressEvent(event);
}

void DetailTranscript::mouseMoveEvent(QMouseEvent* event)
{
    if ((event->buttons() & Qt::LeftButton) && m_anchor.first >= 0) {
        auto caret = m_layout.textPositionAt(event->position());
        // Works on a copy, so the anchor stays put while the pointer crosses it. Pairs compare by
        // row, then position: an anchor (2, 5) and a caret (1, 3) are swapped, as a selection runs
        // from its earlier end to its later one.
        auto from = m_anchor;
        if (caret < from)
            std::swap(caret, from);
        select({ from.first, from.second, caret.first, caret.second });
        return;
    }
    const int row = m_layout.timeAt(event->position());
    const int over = m_layout.rowAt(event->position());
    const bool onText = over >= 0 && m_layout.rows[over].text.contains(event->position());
    setCursor(row >= 0 ? Qt::PointingHandCursor : onText ? Qt::IBeamCursor : Qt::ArrowCursor);
    setToolTip(row >= 0 ? u"播放此处录音"_s : QString());
}

void DetailTranscript::mouseReleaseEvent(QMouseEvent* event)
{
    // Row -1 marks that no drag is running; later moves then only update the cursor and tooltip.
    m_anchor = { -1, 0 };
    QWidget::mouseReleaseEvent(event);
}

void DetailTranscript::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click takes the whole turn.
    const int row = m_layout.rowAt(event->position());
    // Qt sends this event in place of the second press, so no anchor is set and a small move
    // afterwards does not shrink the selection.
    if (row >= 0 && m_layout.timeAt(event->position()) < 0)
        select({ row, 0, row, int(m_layout.rows[row].turn.text.size()) });
}

// Looks for the next row with a time label, not counting `from` itself, so -1 and the number of
// rows are valid places to begin. With speakers in rows 0 and 2, a step of 1 goes from 0 to 2 and
// from 2 to -1. `step` must not be 0.
int DetailTranscript::nextTimed(int from, int step) const
{
    for (int i = from + step; i >= 0 && i < m_layout.rows.size(); i += step) {
        if (!m_layout.rows[i].turn.speaker.isEmpty())
            return i;
    }
    return -1;
}

void DetailTranscript::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Shift+Tab enters at the last label, other ways at the first. A label that is already set is
    // kept, so returning to the window does not lose the place.
    if (m_focused < 0)
        m_focused = event->reason() == Qt::BacktabFocusReason ? nextTimed(int(m_layout.rows.size()), -1) : nextTimed(-1, 1);
    update();
}

bool DetailTranscript::focusNextPrevChild(bool next)
{
    // Tab walks the time labels first, then leaves the transcript.
    const int to = nextTimed(m_focused, next ? 1 : -1);
    if (to >= 0) {
        m_focused = to;
        update();
        return true;
    }
    // Forgotten on leaving, so the next entry starts from the end that matches its direction.
    m_focused = -1;
    return QWidget::focusNextPrevChild(next);
}

void DetailTranscript::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        // With nothing selected the clipboard keeps its content, but the key is still taken and
        // not passed on.
        if (!m_selection.isEmpty())
            QApplication::clipboard()->setText(selectedText());
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        activate(m_focused);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void DetailTranscript::contextMenuEvent(QContextMenuEvent* event)
{
    // popup returns at once, so an entry may be chosen after the widget is gone; the guarded
    // pointer is then null and the action does nothing.
    const QPointer<DetailTranscript> self(this);
    standardTextMenu(this, !m_selection.isEmpty(), [self] {
        if (self)
            QApplication::clipboard()->setText(self->selectedText());
    }, [self] {
        if (self)
            self->selectAll();
    })->popup(event->globalPos());
}

} // namespace pelican
