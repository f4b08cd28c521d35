#pragma once

#include "scribe/scribe_turns.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

class QPalette;
class QTextLayout;

namespace pelican {

class ScribeAudioController;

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
    std::shared_ptr<QTextLayout> lines;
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
    QList<DetailTranscriptRow> rows;
    QRectF note;
    double height = 0;

    static DetailTranscriptLayout layout(const QList<ScribeTurn>& merged, double width);
    /// Paints the rows that meet `clip`; `focused` is the row whose time label has the focus.
    void paint(QPainter& p, const QRectF& clip, int focused, const DetailTranscriptSelection& selection = {},
        const QPalette* palette = nullptr) const;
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

    QList<ScribeTurn> m_turns;
    QPointer<ScribeAudioController> m_audio;
    DetailTranscriptLayout m_layout;
    int m_focused = -1;
    DetailTranscriptSelection m_selection;
    /// Where a drag began (row, position); row -1 while no drag runs.
    std::pair<int, int> m_anchor { -1, 0 };
};

} // namespace pelican
