/*
 * Turns transcript text into a painted, selectable list of speaker turns whose time labels move
 * the audio. The constructor splits and merges the text once; a layout for one width then holds
 * the rectangles and wrapped lines, and painting, hit testing, selection and Tab focus read that
 * same layout. A new width replaces the layout, while selection and focus survive because they are
 * row indexes and character positions, not pixels. A mouse drag passes through press, move and
 * release by way of a shared anchor.
 */
#include "ui/scribe/detail_transcript.h"

#include "core/text.h"
#include "ui/kit/paint_context.h"
#include "ui/kit/selection_area.h"
#include "ui/scribe/scribe_audio.h"
#include "ui/scribe/scribe_glyphs.h"
#include "ui/scribe/scribe_palette.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QSet>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

const QString kTranscriptNote = u"内容由 晨星组 AI 模型自动生成，内容仅供参考"_s;
constexpr double kTranscriptHead = 46;
constexpr double kTranscriptTextSize = 13.5;
// The fixed pitch of a text line, 24.03. Wrapping, row heights and hit testing all count in this
// unit, so it must stay the same in all three.
constexpr double kTranscriptLineHeight = 13.5 * 1.78;
// The 30 wide avatar plus a gap of 11.
constexpr double kTranscriptIndent = 41;

// Layout measures with these fonts and paint draws with them, so a size or weight changed on one
// side must change on the other, or labels drift from their rectangles.
QFont transcriptFont(double px, int weight = 400) { return PaintContext().font(px, weight); }

// Wraps the text and stacks its lines at the fixed pitch, ignoring their natural height: three
// lines take 72.09.
std::shared_ptr<QTextLayout> transcriptLines(const QString& text, double width)
{
    auto layout = std::make_shared<QTextLayout>(text, transcriptFont(kTranscriptTextSize));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->beginLayout();
    double y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        // A narrow widget can leave zero or less for the text (30 wide minus the indent of 41),
        // hence the minimum of 1.
        line.setLineWidth(std::max(width, 1.0));
        // Centres the line in its slot. This comes after setLineWidth because the line has its
        // height only once it is filled.
        line.setPosition(QPointF(0, y + (kTranscriptLineHeight - line.height()) / 2));
        y += kTranscriptLineHeight;
    }
    layout->endLayout();
    return layout;
}

double transcriptLinesHeight(const QTextLayout& layout) { return layout.lineCount() * kTranscriptLineHeight; }

} // namespace

// Compares each turn with the last merged one only, so A, A, B, A becomes A, B, A. Turns without a
// speaker are never merged, and one between two turns of A keeps those apart.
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

// Without a blank, lastIndexOf gives -1 and the whole label is parsed, so "7" yields 7. Text that
// is no integer, or one too large for 64 bits, yields 0, the same number as a real 0.
qint64 scribeSpeakerNumber(const QString& speaker)
{
    const qsizetype blank = speaker.lastIndexOf(u' ');
    bool ok = false;
    const qint64 k = QStringView(speaker).sliced(blank + 1).toLongLong(&ok);
    return ok ? k : 0;
}

// 0 gives "A" and 25 gives "Z"; 26 simply continues with the next character, "[".
QString scribeSpeakerLetter(qint64 k)
{
    // Server text picks the code: only a Unicode scalar value makes a character.
    if (k < -65 || k > 0x10FFFF - 65)
        return u"?"_s;
    // The range check above bounds the sum to 0 through 0x10FFFF, so the cast loses nothing.
    const char32_t code = char32_t(65 + k);
    // Surrogates lie inside that range but are not characters on their own.
    if (code >= 0xD800 && code <= 0xDFFF)
        return u"?"_s;
    return QString::fromUcs4(&code, 1);
}

QColor scribeSpeakerColor(qint64 k)
{
    static const QRgb palette[] = { 0x587DF1, 0xFF5E4D, 0x2EA37D, 0x9B6BD6, 0xE0883B, 0x3F9AC0, 0xD6557E, 0x6B7280 };
    // The remainder of a negative number is negative in C++, so 8 is added and the remainder taken
    // again: -3 gives 5, 9 gives 1. The 8 must match the palette's length.
    return QColor::fromRgb(palette[((k % 8) + 8) % 8]);
}

// Walks down the turns with `y` as the top of the next row. A labelled one-line first turn has its
// row at 54, avatar at 67, text from 91 to 115.03 and its bottom at 128.03, where the next row
// starts.
DetailTranscriptLayout DetailTranscriptLayout::layout(const QList<ScribeTurn>& merged, double width)
{
    DetailTranscriptLayout out;
    // A speaker can return after someone else, so distinct names are counted rather than rows.
    QSet<QString> speakers;
    for (const ScribeTurn& turn : merged) {
        if (!turn.speaker.isEmpty())
            speakers.insert(turn.speaker);
    }
    out.speakers = int(speakers.size());
    out.head = QRectF(0, 0, width, kTranscriptHead);
    double y = kTranscriptHead + 8;
    out.rows.reserve(merged.size());
    for (const ScribeTurn& turn : merged) {
        DetailTranscriptRow row;
        row.turn = turn;
        double top = y + 13;
        // Turns without a speaker keep 0 and use the full width; their avatar and time rectangles
        // stay null.
        double textLeft = 0;
        if (!turn.speaker.isEmpty()) {
            const qint64 k = scribeSpeakerNumber(turn.speaker);
            row.letter = scribeSpeakerLetter(k);
            row.color = scribeSpeakerColor(k);
            row.startMs = scribeMillis(turn.start);
            // Whole seconds, rounded down: 61900 ms counts as 61. A missing start is shown as 0,
            // but `startMs` stays empty, which is what stops activate() from seeking.
            row.timeText = scribeDuration(row.startMs ? *row.startMs / 1000 : 0);
            row.avatar = QRectF(0, top, 30, 30);
            textLeft = kTranscriptIndent;
            row.speakerLine = QRectF(textLeft, top, width - textLeft, 20);
            const QFontMetricsF speakerMetrics(transcriptFont(13, 600));
            const double speakerWidth = speakerMetrics.horizontalAdvance(u"发言人 "_s + row.letter);
            const double timeWidth = QFontMetricsF(transcriptFont(11.5)).horizontalAdvance(row.timeText) + 8;
            // The box is 8 wider than its centred text, 4 on each side. Starting it 4 early leaves
            // the text itself 8 after the speaker's name.
            row.time = QRectF(textLeft + speakerWidth + 8 - 4, top, timeWidth, 20);
            top += 24;
        }
        // Wrapped to the same width as the `text` rectangle below, since painting and hit testing
        // place these lines relative to its corner.
        row.lines = transcriptLines(turn.text, width - textLeft);
        row.text = QRectF(textLeft, top, width - textLeft, transcriptLinesHeight(*row.lines));
        // The row ends 13 below whichever reaches lower, the text or the avatar.
        const double bottom = std::max(row.text.bottom(), row.avatar.isNull() ? 0.0 : row.avatar.bottom()) + 13;
        row.rect = QRectF(0, y, width, bottom - y);
        y = bottom;
        out.rows.append(std::move(row));
    }
    // With no rows, `y` is still 54, so the note sits at 96 and the height is 144.
    out.note = QRectF(0, y + 42, width, 18);
    out.height = out.note.bottom() + 30;
    return out;
}

std::pair<int, int> DetailTranscriptSelection::span(int row, int length) const
{
    if (isEmpty() || row < fromRow || row > toRow)
        return { 0, 0 };
    // Both ends are decided separately, so one row can be first and last. For (1, 4) to (3, 2),
    // row 1 gives [4, length), row 2 its whole text and row 3 [0, 2).
    return { row == fromRow ? fromPos : 0, row == toRow ? toPos : length };
}

std::pair<int, int> DetailTranscriptLayout::textPositionAt(const QPointF& pos) const
{
    // Row -1 also keeps a press from starting a drag, as mouseMoveEvent() needs an anchor row of 0
    // or more.
    if (rows.isEmpty())
        return { -1, 0 };
    // The last row that starts at or above the point; above the first row is its start.
    const auto it = std::upper_bound(rows.begin(), rows.end(), pos.y(),
        [](double y, const DetailTranscriptRow& row) { return y < row.rect.top(); });
    if (it == rows.begin())
        return { 0, 0 };
    // The search stops at the first row that starts below the point, so the wanted row is the one
    // before it. A point under the last row lands on that row and takes its end.
    const int index = int(it - rows.begin()) - 1;
    const DetailTranscriptRow& row = rows[index];
    const int length = int(row.turn.text.size());
    const QPointF at = pos - row.text.topLeft();
    // Above the text, for example on the speaker's name, counts as the start of the row.
    if (at.y() < 0)
        return { index, 0 };
    if (at.y() >= row.text.height())
        return { index, length };
    for (int i = 0; i < row.lines->lineCount(); ++i) {
        const QTextLine line = row.lines->lineAt(i);
        if (at.y() < line.y() + kTranscriptLineHeight - (kTranscriptLineHeight - line.height()) / 2 || i + 1 == row.lines->lineCount())
            return { index, std::clamp(line.xToCursor(std::max(0.0, at.x())), 0, length) };
    }
    return { index, length };
}

// Draws in the layout's own coordinates and skips what lies outside `clip`. Without a palette the
// selection is not shown.
void DetailTranscriptLayout::paint(QPainter& p, const QRectF& clip, int focused,
    const DetailTranscriptSelection& selection, const QPalette* palette) const
{
    p.setRenderHint(QPainter::Antialiasing);
    if (head.intersects(clip)) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgb(0xF8F7F5));
        p.drawRoundedRect(head, 12, 12);
        paintScribeSvg(p, QRectF(14, head.center().y() - 8, 16, 16), detailGlyphSvg(u"micLine"_s, ScribePalette::accent()));
        p.setPen(ScribePalette::darkText());
        p.setFont(transcriptFont(14, 600));
        // Ends 112 short of the head's right edge, leaving that room for the speaker count.
        p.drawText(QRectF(38, head.top(), head.width() - 150, head.height()), Qt::AlignVCenter | Qt::AlignLeft,
            u"完整逐字稿"_s);
        const QString chip = QString::number(speakers) + u" 位发言人"_s;
        const QFont chipFont = transcriptFont(11.5);
        const double chipWidth = QFontMetricsF(chipFont).horizontalAdvance(chip) + 16;
        const QRectF chipRect(head.right() - 12 - chipWidth, head.center().y() - 11, chipWidth, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(chipRect, 11, 11);
        p.setPen(ScribePalette::mutedText());
        p.setFont(chipFont);
        p.drawText(chipRect, Qt::AlignCenter, chip);
    }
    // Rows are in order: find the first that reaches the clip.
    const auto first = std::lower_bound(rows.begin(), rows.end(), clip.top(),
        [](const DetailTranscriptRow& row, double top) { return row.rect.bottom() < top; });
    // Stops at the first row that starts below the clip, so the work depends on the visible rows
    // and not on the transcript's length.
    for (auto it = first; it != rows.end() && it->rect.top() <= clip.bottom(); ++it) {
        const DetailTranscriptRow& row = *it;
        const int index = int(it - rows.begin());
        if (!row.turn.speaker.isEmpty()) {
            QColor soft = row.color;
            soft.setAlphaF(0.1);
            p.setPen(Qt::NoPen);
            p.setBrush(soft);
            p.drawEllipse(row.avatar);
            p.setPen(row.color);
            p.setFont(transcriptFont(12, 700));
            p.drawText(row.avatar, Qt::AlignCenter, row.letter);
            p.setFont(transcriptFont(13, 600));
            p.drawText(row.speakerLine, Qt::AlignLeft | Qt::AlignVCenter, u"发言人 "_s + row.letter);
            // A `focused` of -1 matches no row, so no ring is drawn.
            if (index == focused) {
                p.setPen(QPen(ScribePalette::accent(), 1.2));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(row.time, 5, 5);
            }
            p.setPen(ScribePalette::mutedText());
            p.setFont(transcriptFont(11.5));
            p.drawText(row.time, Qt::AlignCenter, row.timeText);
        }
        // The text lines are drawn in the painter's current pen, which the time label has just set
        // to the muted colour.
        p.setPen(QColor::fromRgb(0x3A3F44));
        const auto [from, to] = selection.span(index, int(row.turn.text.size()));
        if (from < to && palette) {
            QTextLayout::FormatRange range;
            range.start = from;
            range.length = to - from;
            range.format.setBackground(palette->brush(QPalette::Active, QPalette::Highlight));
            range.format.setForeground(palette->brush(QPalette::Active, QPalette::HighlightedText));
            row.lines->draw(&p, row.text.topLeft(), { range });
        } else {
            row.lines->draw(&p, row.text.topLeft());
        }
        if (index + 1 < rows.size()) {
            p.setPen(QPen(QColor::fromRgb(0xF0EFED), 1));
            // Half a unit up keeps the 1 wide line inside its own row's rectangle.
            p.drawLine(QPointF(row.rect.left(), row.rect.bottom() - 0.5), QPointF(row.rect.right(), row.rect.bottom() - 0.5));
        }
    }
    if (note.intersects(clip)) {
        p.setPen(QColor::fromRgb(0xB7BBBE));
        p.setFont(transcriptFont(11));
        p.drawText(note, Qt::AlignCenter, kTranscriptNote);
    }
}

// Rows share their borders, and `<=` gives a point on one to the lower row. The final test rejects
// points the search can't, such as the gap between head and first row.
int DetailTranscriptLayout::rowAt(const QPointF& pos) const
{
    const auto it = std::lower_bound(rows.begin(), rows.end(), pos.y(),
        [](const DetailTranscriptRow& row, double y) { return row.rect.bottom() <= y; });
    return it != rows.end() && it->rect.contains(pos) ? int(it - rows.begin()) : -1;
}

// Labels without a known start are hit too; activate() is what ignores them.
int DetailTranscriptLayout::timeAt(const QPointF& pos) const
{
    const int row = rowAt(pos);
    return row >= 0 && !rows[row].turn.speaker.isEmpty() && rows[row].time.contains(pos) ? row : -1;
}

DetailTranscript::DetailTranscript(const QString& text, ScribeAudioController* audio, QWidget* parent)
    : QWidget(parent)
    , m_turns(mergeScribeTurns(scribeTurns(text)))
    , m_audio(audio)
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is held, and the hover cursor and tooltip
    // would not change.
    setMouseTracking(true);
    setAccessibleName(u"完整逐字稿"_s);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // A provisional layout, so that sizeHint() has a height before the first resize brings the
    // real width.
    m_layout = DetailTranscriptLayout::layout(m_turns, 600);
}

// Answers from the current layout when the width matches. Other widths lay out the whole
// transcript and discard the result, so such a call costs as much as a resize.
int DetailTranscript::heightForWidth(int width) const
{
    if (width == qRound(m_layout.head.width()))
        return qCeil(m_layout.height);
    return qCeil(DetailTranscriptLayout::layout(m_turns, width).height);
}

QSize DetailTranscript::sizeHint() const { return { 600, qCeil(m_layout.height) }; }

void DetailTranscript::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A change of height alone keeps the layout. It also ends the cycle in which updateGeometry()
    // leads to another resize at the same width.
    if (width() != qRound(m_layout.head.width())) {
        m_layout = DetailTranscriptLayout::layout(m_turns, width());
        updateGeometry();
    }
}

void DetailTranscript::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const QPalette pal = palette();
    m_layout.paint(p, event->rect(), hasFocus() ? m_focused : -1, m_selection, &pal);
}

// Stores the ends as given, so callers must pass them in order; mouseMoveEvent() sorts its two
// ends first.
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

QString DetailTranscript::selectedText() const
{
    if (m_selection.isEmpty())
        return {};
    QStringList parts;
    // select() accepts any rows, so the upper bound is checked here as well.
    for (int i = m_selection.fromRow; i <= m_selection.toRow && i < m_layout.rows.size(); ++i) {
        const QString& text = m_layout.rows[i].turn.text;
        const auto [from, to] = m_selection.span(i, int(text.size()));
        parts.append(text.mid(from, to - from));
    }
    return parts.join(u'\n');
}

// Shared by clicks and keys. The range check also covers the -1 that `m_focused` holds when no
// label is chosen.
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

void DetailTranscript::mousePressEvent(QMouseEvent* event)
{
    const int row = m_layout.timeAt(event->position());
    // A press on a label sets no anchor, so dragging away from it selects nothing.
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
        // Pairs compare by row, then position, so dragging upwards from (3, 1) to (1, 5) swaps the
        // ends. Only copies are swapped; the anchor stays put and the drag may cross it again.
        auto caret = m_layout.textPositionAt(event->position());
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
    // Later moves go back to updating the cursor and tooltip.
    m_anchor = { -1, 0 };
    QWidget::mouseReleaseEvent(event);
}

void DetailTranscript::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click takes the whole turn.
    const int row = m_layout.rowAt(event->position());
    // Time labels are left out because the first click has already acted on them. The first
    // release cleared the anchor, so small moves during the second press do not disturb this
    // selection.
    if (row >= 0 && m_layout.timeAt(event->position()) < 0)
        select({ row, 0, row, int(m_layout.rows[row].turn.text.size()) });
}

// The search begins one step past `from`, so -1 with step 1 finds the first labelled row, and the
// row count with step -1 the last.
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
    // A row already chosen is kept when focus returns, say from another window. Otherwise
    // Shift+Tab enters at the last label and other ways in start at the first.
    if (m_focused < 0)
        m_focused = event->reason() == Qt::BacktabFocusReason ? nextTimed(int(m_layout.rows.size()), -1) : nextTimed(-1, 1);
    update();
}

bool DetailTranscript::focusNextPrevChild(bool next)
{
    // Tab walks the time labels first, then leaves the transcript.
    const int to = nextTimed(m_focused, next ? 1 : -1);
    // With labels on rows 0, 2 and 3, Tab goes from 0 to 2. Returning true keeps the focus in this
    // widget.
    if (to >= 0) {
        m_focused = to;
        update();
        return true;
    }
    // Forgotten on leaving, so that focusInEvent() picks the first or last label afresh on the
    // next entry.
    m_focused = -1;
    return QWidget::focusNextPrevChild(next);
}

void DetailTranscript::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        // With nothing selected the key is still consumed, but the clipboard keeps its content.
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
    // popup() returns at once, so the actions run later; the guarded pointer turns null if the
    // widget has been destroyed by then.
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
