#pragma once

#include "model/markdown/markdown_link.h"
#include "ui/kit/style/text_style.h"

#include <QFont>
#include <QPalette>
#include <QList>
#include <QRectF>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QWidget;

namespace pelican {

/// How a link looks at one moment (hover and pressed state included).
struct TextLinkLook {
    QColor color;
    bool underline = false;
    QColor underlineColor;
};

/// One run of styled text. Code runs get the rounded inline-code background; link runs carry
/// their descriptor, and tappable ones react to the pointer.
struct TextSpan {
    QString text;
    TextStyle style;
    bool underline = false;
    QColor underlineColor;
    bool code = false;
    std::optional<MarkdownLinkDescriptor> link;
    bool tappable = false;
};

using TextLinkLookFn = std::function<TextLinkLook(const MarkdownLinkDescriptor&, const TextSpan&)>;

/// A paragraph of spans laid out with `QTextLayout` at one width: wraps (or one line cut with an
/// ellipsis), paints inline-code boxes behind their glyphs and finds links per range. Positions
/// are relative to the paragraph's top left. Not a widget, so a view can hold many; UI thread.
class SpanTextLayout {
public:
    /// How far glyphs and code boxes may reach past the box of their line, up or down.
    static constexpr qreal kInkOverflow = 6;

    SpanTextLayout();
    ~SpanTextLayout();
    SpanTextLayout(SpanTextLayout&&) noexcept;
    SpanTextLayout& operator=(SpanTextLayout&&) noexcept;

    /// New spans. When they only add text at the end (the same text and looks before), the
    /// lines before the last one stay as they are laid out; after any other change the lines
    /// from the one before the change on are laid out again.
    void setSpans(QList<TextSpan> spans);
    /// Keeps the first `keep` spans and puts `tail` after them, as `setSpans` with the whole
    /// list would: a paragraph that grows costs its new spans.
    void replaceSpansFrom(qsizetype keep, QList<TextSpan> tail);
    /// Where the last change of the spans began: the text before it is as it was.
    qsizetype lastChange() const { return m_lastChange; }
    /// How far down the lines stay where and as they are drawn now when the layout is next
    /// brought up to date at the current width (0 when it is laid out again whole): a view
    /// repaints below it only.
    qreal unchangedHeight() const;
    const QList<TextSpan>& spans() const { return m_spans; }
    const QString& plainText() const { return m_text; }
    /// Wrapping on (default) or one line with an ellipsis.
    void setWrapping(bool wrap);
    bool wraps() const { return m_wrap; }
    /// Without wrapping: cut the first line with an ellipsis (default), or keep every line whole
    /// (code, which scrolls sideways).
    void setElided(bool elide);
    bool elided() const { return m_elide; }
    void setAlignment(Qt::Alignment alignment);
    /// The text scale fonts are drawn at, and the font of a paragraph without spans.
    void setTextScale(qreal scale);
    void setFallbackFont(const QFont& font);
    /// Every line this many logical pixels high (times the text scale), the glyphs centred in
    /// it; 0 (default): each line as high as its fonts.
    void setLineHeight(qreal height);
    /// The room below a line that ends a paragraph (at U+2029, a break like U+2028), in logical
    /// pixels: the items of a list in one layout, spaced as views of their own would be.
    void setParagraphGap(qreal gap);
    /// The width lines are broken at; the layout is redone only when it changes.
    void setWidth(qreal width);
    qreal width() const { return m_width; }

    /// Height at the current width.
    qreal height() const;
    /// Height at `width` without touching the current layout (one line when not wrapping); the
    /// last answer is kept until the text, scale or font change.
    qreal heightForWidth(qreal width) const;
    /// The widest line without wrapping (kept like the height).
    qreal naturalWidth() const;

    /// Paints the lines that meet `exposed` (relative to the paragraph; empty: all), with
    /// [selectionFrom, selectionTo) highlighted.
    void paint(QPainter& painter, QPointF origin, const TextLinkLookFn& look, QRectF exposed = {},
        std::pair<qsizetype, qsizetype> selection = {}, const QPalette* palette = nullptr) const;
    /// The text position nearest to `point` (0 to the text's length).
    qsizetype positionAt(QPointF point) const;
    /// The plain text of [from, to): line separators as "\n", no-break spaces as spaces.
    QString plainText(qsizetype from, qsizetype to) const;
    /// The widest line without wrapping, but at most `cap`: stops measuring once a line is wider.
    qreal naturalWidthUpTo(qreal cap) const;
    /// The boxes painted behind inline code.
    QList<QRectF> codeBoxes() const;
    /// The span under `point`, or -1.
    qsizetype spanAt(QPointF point) const;
    /// The tappable link under `point`, or none.
    std::optional<MarkdownLinkDescriptor> linkAt(QPointF point) const;
    /// The box of the first line fragment of `descriptor`'s run, or an empty rect.
    QRectF linkRect(const MarkdownLinkDescriptor& descriptor) const;

private:
    struct Range {
        qsizetype start = 0;
        qsizetype end = 0;
    };
    /// Lines laid out by one `QTextLayout` over the text from `start`: a paragraph that grows
    /// lays out only from the start of the line it grew on, in a piece of its own, and the piece
    /// before keeps its lines up to there (`lines`; the ones after are not drawn).
    struct Piece {
        std::unique_ptr<QTextLayout> layout;
        qsizetype start = 0;
        int lines = 0;
        qreal top = 0;
    };
    /// One line in use: its piece, its index there, and the top of the box it is stacked in.
    struct LineRef {
        int piece = 0;
        int index = 0;
        qreal slot = 0;
    };
    /// A line in paragraph positions and coordinates.
    struct Line {
        QTextLine line;
        qsizetype offset = 0;
        qreal dy = 0;
        qsizetype start() const { return line.textStart() + offset; }
        qsizetype end() const { return start() + line.textLength(); }
        qreal y() const { return line.y() + dy; }
        qreal height() const { return line.height(); }
        qreal x(qsizetype position) const { return line.cursorToX(int(position - offset)); }
    };
    /// A height at another width, where its last few lines start (and the tops of their boxes),
    /// and where the text changed since: a text changed late is laid out again from there.
    struct Probe {
        qreal width = 0;
        qreal height = 0;
        qsizetype length = 0;
        qsizetype changedFrom = 0;
        QList<std::pair<qsizetype, qreal>> lastLines;
    };
    /// The lines of a height asked whole at another width: the layout at that width, or at any
    /// width where none of its lines breaks, takes them instead of laying the text out again.
    /// `widest` is the widest of its lines, `fits` whether every line ends at a break or the
    /// text's end, `lastStart` where its last line starts and `before` the widest before it.
    struct Spare {
        qreal width = 0;
        qreal height = 0;
        std::vector<Piece> pieces;
        QList<LineRef> lines;
        bool fits = true;
        qreal widest = 0;
        qreal before = 0;
        qsizetype lastStart = 0;
    };
    void invalidate()
    {
        m_laidOut = false;
        m_piecesValid = false;
        m_probed.clear();
        m_spare.reset();
        m_naturalWidth.reset();
        m_cappedWidth.reset();
    }
    /// Takes the spare lines as the layout at the current width when they are its lines.
    bool adoptSpare() const;
    void ensureLayout() const;
    /// The first line a layout of the changed text starts from (0: the whole text).
    int relayoutFromLine() const;
    /// Keeps a probe in place of the one at its width, or of the oldest but the one at `spare`.
    void keepProbe(Probe probe, qreal spare) const;
    /// Lays out from the start of line `from` on, keeping the lines before it.
    void layoutFrom(int from) const;
    /// A piece laid out: its layout, where its text starts, the top of its box, the lines it
    /// keeps and the top of each line's box in it.
    using PieceSink = std::function<void(std::unique_ptr<QTextLayout>, qsizetype, qreal, int, const QList<qreal>&)>;
    /// Lays out the text from `start` (its first box at `top`) at `width` in pieces, handed to
    /// `sink`; answers the height.
    qreal layoutPieces(qsizetype start, qreal top, qreal width, const PieceSink& sink) const;
    int lineCount() const { return int(m_lines.size()); }
    Line lineAt(int index) const;
    /// The line whose box holds `y` (the nearest one above or below outside), or -1 without lines.
    int lineAtY(qreal y) const;
    /// The first line that ends after `position`.
    int lineAtPosition(qsizetype position) const;
    QFont baseFont() const;
    QList<QTextLayout::FormatRange> formatsIn(qsizetype from, qsizetype to) const;
    /// The text of [from, to) as a layout takes it: paragraph ends as line breaks.
    QString layoutText(qsizetype from, qsizetype to) const;
    /// Lays out `layout`, which holds the text from `start`, and answers its height; `slots`
    /// learns the top of the box each line is stacked in.
    qreal layoutLines(QTextLayout& layout, qreal width, qsizetype start, QList<qreal>* slots = nullptr) const;

    QList<TextSpan> m_spans;
    QList<Range> m_ranges;
    QString m_text;
    bool m_wrap = true;
    bool m_elide = true;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    qreal m_scale = 1;
    QFont m_fallbackFont;
    qreal m_width = 0;
    qreal m_lineHeight = 0;
    qreal m_paragraphGap = 0;
    mutable std::vector<Piece> m_pieces;
    mutable QList<LineRef> m_lines;
    // The pieces lay out the text as it was at `m_laidLength`, which is the same up to
    // `m_changedFrom` (an append when that is the whole length).
    mutable bool m_piecesValid = false;
    mutable qsizetype m_laidLength = 0;
    mutable qsizetype m_changedFrom = 0;
    qsizetype m_lastChange = 0;
    // Heights at the last few widths asked (layouts ask at more than one width in turn).
    mutable QList<Probe> m_probed;
    mutable std::optional<Spare> m_spare;
    mutable std::optional<qreal> m_naturalWidth;
    /// The widest line up to a cap: the lines before `lastLine` (where the last line measured
    /// starts) were `before` wide, and a change from there on measures again from there.
    struct CappedWidth {
        qreal cap = 0;
        qreal before = 0;
        qsizetype lastLine = 0;
        qreal answer = 0;
        bool current = false;
    };
    mutable std::optional<CappedWidth> m_cappedWidth;
    mutable bool m_laidOut = false;
    mutable qreal m_height = 0;
    mutable qsizetype m_visibleLength = 0;
};

/// Hooks a Markdown view gives the views that paint its spans.
struct SpanLinkInputs {
    /// None: the plain link look.
    TextLinkLookFn look {};
    /// Absent: hovering changes nothing.
    std::function<void(const MarkdownLinkDescriptor&, bool entered)> onHover {};
    /// Absent: a press shows no pressed look.
    std::function<void(const std::optional<MarkdownLinkDescriptor>&)> onPressed {};
    /// Absent: tapping a link does nothing.
    std::function<void(const MarkdownLinkDescriptor&)> onTap {};
};

/// The hover, press and tap of the tappable links of one widget that paints spans: the widget
/// tells it which link is under the pointer, it reports to the hooks and sets the cursor.
class SpanLinkPointer {
public:
    SpanLinkInputs hooks;

    void hover(QWidget& widget, const std::optional<MarkdownLinkDescriptor>& link);
    /// A press on `link`; true when it was taken.
    bool press(Qt::MouseButton button, const std::optional<MarkdownLinkDescriptor>& link);
    /// A release over `link`; true when it ends a press taken before (a tap when still on it).
    bool release(Qt::MouseButton button, const std::optional<MarkdownLinkDescriptor>& link);
    /// Forgets hover and press without reporting (the spans were replaced).
    void reset();

private:
    std::optional<MarkdownLinkDescriptor> m_hovered;
    std::optional<MarkdownLinkDescriptor> m_pressed;
};

} // namespace pelican
