#pragma once

#include "ui/kit/text/selectable_text.h"
#include "ui/markdown/span_text_layout.h"

#include <QWidget>

#include <optional>

namespace pelican {

/// One paragraph of spans as a widget: wraps to its width (or one line cut with an ellipsis),
/// paints inline-code boxes behind their glyphs, hit-tests links per range and reports hover,
/// press and tap of tappable links to its host. Inside a selection host its text selects with
/// the others around it (a press off a link starts a selection). UI thread only.
class SpanTextView : public QWidget, public TextSelectable {
    Q_OBJECT
public:
    explicit SpanTextView(QWidget* parent = nullptr);

    void setSpans(QList<TextSpan> spans);
    /// Keeps the first `keep` spans and puts `tail` after them: a paragraph that grows lays out
    /// from its last line on, and a selection before the change stays.
    void replaceSpansFrom(qsizetype keep, QList<TextSpan> tail);
    const QList<TextSpan>& spans() const { return m_text.spans(); }
    /// Wrapping on (default) or one line with an ellipsis.
    void setWrapping(bool wrap);
    /// Without wrapping: cut with an ellipsis (default), or every line whole at its natural width.
    void setElided(bool elide);
    void setAlignment(Qt::Alignment alignment);
    /// Every line this many logical pixels high; 0 (default): as high as its fonts.
    void setLineHeight(qreal height);
    /// The room below each paragraph that ends at U+2029 (a list's items in one view).
    void setParagraphGap(qreal gap);
    /// The look of links right now and where their pointer events go; without a look links keep
    /// their span style.
    void setLinkHooks(SpanLinkInputs hooks);

    /// The tappable link under `point` (widget coordinates), or none.
    std::optional<MarkdownLinkDescriptor> linkAt(QPointF point) const;
    /// The box of the first line fragment of `descriptor`'s run, or an empty rect.
    QRectF linkRect(const MarkdownLinkDescriptor& descriptor) const;
    /// The boxes painted behind inline code, in widget coordinates.
    QList<QRectF> codeBoxes() const;
    QString plainText() const { return m_text.plainText(); }

    QWidget* selectableWidget() override { return this; }
    /// Off for decoration (a list marker): a selection passes over it.
    void setSelectable(bool selectable) { m_selectable = selectable; }
    bool takesSelection() const override { return m_selectable; }
    int selectableLength() const override { return int(m_text.plainText().size()); }
    int selectablePositionAt(QPointF pos) const override { return int(current().positionAt(pos)); }
    void setSelectedRange(int from, int to) override;
    QString selectableText(int from, int to) const override { return m_text.plainText(from, to); }
    std::pair<int, int> selectedRange() const { return m_selection; }

    /// The widest a wrapping text's size hint is: a long paragraph is not shaped whole to learn
    /// it is wider.
    static constexpr int kHintWidthCap = 640;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    /// The widest line without wrapping.
    qreal naturalWidth() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void invalidate();
    /// Whether its ancestors show nothing of it.
    bool clippedAway() const;
    // The layout at the widget's width and text scale.
    const SpanTextLayout& current() const;
    // Sizes use the text scale found last (looked up again after a move in the tree and
    // checked on every paint): the lookup walks the parents and their children.
    void prepareForSize() const;

    mutable SpanTextLayout m_text;
    mutable std::optional<qreal> m_scale;
    SpanLinkPointer m_pointer;
    SelectionClicks m_clicks;
    std::pair<int, int> m_selection;
    bool m_selecting = false;
    bool m_selectable = true;
};

} // namespace pelican
