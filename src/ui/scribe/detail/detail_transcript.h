#pragma once

#include "scribe/scribe_turns.h"
#include "ui/kit/text/text_pictures.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QPalette;
class QTextLayout;

namespace pelican {

class ScribeAudioController;

/// A turn's text measured once: the advance before every character and where a line may
/// break, so that wrapping it at any width is a walk over numbers, not a new text layout.
struct DetailTranscriptMeasure {
    /// A stretch of the text drawn in one font.
    struct Run {
        int from = 0;
        int to = 0;
        QFont font;
    };

    /// `x[i]`: the advance of the text before position i (size = length + 1).
    std::vector<double> x;
    /// `trimmed[i]`: the advance before position i without the blanks that end there, plus the
    /// overhang of the last glyph.
    std::vector<double> trimmed;
    /// Positions after which a line may break, ascending, ending with the length.
    std::vector<int> breaks;
    /// Where each character cluster starts, ascending, ending with the length.
    std::vector<int> clusters;
    /// Breaks after a line break character ("\n" or U+2028): a line always ends there.
    std::vector<int> hardBreaks;
    /// Whether `trimmed` grows from break to break, so the last break that fits can be searched.
    bool ordered = false;
    /// The width-free parts of the row's head.
    QString letter;
    QColor color;
    std::optional<qint64> startMs;
    QString timeText;
    double speakerWidth = 0;
    double timeWidth = 0;

    /// The widths for which `wrap` gives the lines it gave: from `fits` up to, not including, `breaks`.
    struct Span {
        double fits = 0;
        double breaks = -1;
        bool holds(double width) const { return fits <= width && width < breaks; }
    };

    static DetailTranscriptMeasure measure(const ScribeTurn& turn);
    /// Only the text, in `runs` (ascending, covering it; a gap takes the last run's font).
    static DetailTranscriptMeasure measureText(const QString& text, const std::vector<Run>& runs);
    /// Where the lines of the text start when it wraps at `width` (word boundaries first, then
    /// anywhere); at least one line. `span`, when given, takes the widths that give the same lines.
    std::vector<int> wrap(double width, Span* span = nullptr) const;
    /// How many lines `wrap` gives, without keeping them.
    int lineCount(double width) const;
    /// The character clusters of each line that starts at `starts` (a text layout counts a
    /// line's length in them).
    std::vector<int> columns(const std::vector<int>& starts) const;
    /// The advance of the widest of the lines that start at `starts`, without closing blanks.
    double widest(const std::vector<int>& starts) const;

private:
    template<typename OnLine>
    void breakLines(double width, OnLine onLine, Span* span = nullptr) const;
};
using DetailTranscriptMeasures = std::shared_ptr<const std::vector<DetailTranscriptMeasure>>;

/// One drawn row of the transcript: pure layout of a merged turn.
struct DetailTranscriptRow {
    ScribeTurn turn;
    QString letter;
    QColor color;
    /// Whole milliseconds of the start; none when absent or out of range.
    std::optional<qint64> startMs;
    QString timeText;
    QRectF rect;
    QRectF avatar;
    QRectF speakerLine;
    QRectF time;
    QRectF text;
    /// Where the text's lines start, and how many character clusters each holds.
    std::vector<int> lineStarts;
    std::vector<int> lineColumns;
    /// How far the widest line reaches, whole pixels: it moves only when the lines move.
    double inkWidth() const { return m_inkWidth; }
    /// The text laid out in those lines; made on first use (painting or hit tests), so a
    /// resize lays out only the rows it shows.
    const QTextLayout& lines() const;

private:
    friend struct DetailTranscriptLayout;
    double m_inkWidth = 0;
    /// The text widths at which the lines stay as they are.
    DetailTranscriptMeasure::Span m_span;
    mutable std::shared_ptr<QTextLayout> m_lines;
    mutable bool m_linesMoved = false;
};

/// A selection over the turns' texts: from (row, position) to (row, position), in order.
struct DetailTranscriptSelection {
    int fromRow = -1;
    int fromPos = 0;
    int toRow = -1;
    int toPos = 0;
    bool isEmpty() const { return fromRow < 0 || (fromRow == toRow && fromPos == toPos); }
    /// The selected part of row `row`'s text as [from, to); empty when the row is outside.
    std::pair<int, int> span(int row, int length) const;
};

/// The transcript laid out for one width: head, rows and the closing note.
struct DetailTranscriptLayout {
    QRectF head;
    int speakers = 0;
    /// The widths of the head's title and of its speaker chip, measured once.
    double titleWidth = 0;
    double chipWidth = 0;
    QList<DetailTranscriptRow> rows;
    QRectF note;
    double height = 0;

    static DetailTranscriptLayout layout(const QList<ScribeTurn>& merged, double width);
    /// The same with the turns' texts measured once (`measureTurns`).
    static DetailTranscriptLayout layout(const QList<ScribeTurn>& merged, const DetailTranscriptMeasures& measures, double width);
    static DetailTranscriptMeasures measureTurns(const QList<ScribeTurn>& merged);
    /// Lays these rows (made from `measures`) out again at `width` in place: a row whose lines
    /// still hold at that width keeps them and only moves. Answers the rows whose lines moved.
    std::vector<int> relayout(const DetailTranscriptMeasures& measures, double width);
    /// The height `relayout` would give at `width`, wrapping again only the rows whose lines
    /// would move.
    double heightAt(const DetailTranscriptMeasures& measures, double width) const;
    /// Paints the rows that meet `clip`; `focused` is the row whose time label has the focus.
    /// Unselected rows are copied from `pictures` when given (one slot per row), opaque on `ground`
    /// (the colour under the rows; invalid draws them directly).
    void paint(QPainter& p, const QRectF& clip, int focused, const DetailTranscriptSelection& selection = {},
        const QPalette* palette = nullptr, TextPictures* pictures = nullptr, const QColor& ground = {}) const;
    /// The text position nearest to `pos`: the row at (or last above) it and the character.
    std::pair<int, int> textPositionAt(const QPointF& pos) const;
    /// The row whose time label lies under `pos`, or -1.
    int timeAt(const QPointF& pos) const;
    /// The row under `pos`, or -1.
    int rowAt(const QPointF& pos) const;
};

/// Consecutive turns of the same speaker as one turn: the first start, the texts run together.
QList<ScribeTurn> mergeScribeTurns(const QList<ScribeTurn>& turns);
/// The speaker number of a label: the integer after its last blank, 0 when there is none.
qint64 scribeSpeakerNumber(const QString& speaker);
/// The letter of speaker `k`: the character 65 + k, "?" when that is no Unicode scalar value.
QString scribeSpeakerLetter(qint64 k);
QColor scribeSpeakerColor(qint64 k);

/// The full transcript under the "全文" tab: a painted list (no view per turn) of speaker
/// turns whose time labels move the audio bar. Tab walks the time labels, Enter or Space jumps.
/// The turns' texts select with the mouse (across turns too) and copy with Ctrl+C or the
/// standard context menu.
class DetailTranscript : public QWidget {
    Q_OBJECT
public:
    DetailTranscript(const QString& text, ScribeAudioController* audio, QWidget* parent = nullptr);

    const DetailTranscriptLayout& currentLayout() const { return m_layout; }
    int focusedRow() const { return m_focused; }
    /// Taps the time label of `row`.
    void activate(int row);
    const DetailTranscriptSelection& selection() const { return m_selection; }
    void select(DetailTranscriptSelection selection);
    void selectAll();
    /// The selected text, turns joined by line breaks.
    QString selectedText() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int nextTimed(int from, int step) const;

    void layOut(int width);

    QList<ScribeTurn> m_turns;
    DetailTranscriptMeasures m_measures;
    QPointer<ScribeAudioController> m_audio;
    DetailTranscriptLayout m_layout;
    TextPictures m_pictures;
    /// Heights asked for by width: nested layouts ask for the same few widths many times per
    /// resize step.
    mutable QList<std::pair<int, int>> m_heights;
    int m_focused = -1;
    DetailTranscriptSelection m_selection;
    /// Where a drag began (row, position); row -1 while no drag runs.
    std::pair<int, int> m_anchor { -1, 0 };
};

} // namespace pelican
