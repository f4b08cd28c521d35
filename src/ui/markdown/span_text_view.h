#pragma once

#include "model/markdown/markdown_link.h"
#include "ui/kit/text_style.h"

#include <QTextLayout>
#include <QWidget>

#include <functional>
#include <optional>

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

/// A paragraph of spans laid out with `QTextLayout`: wraps to its width (or one line cut with an
/// ellipsis), paints inline-code boxes behind their glyphs, hit-tests links per range and
/// reports hover, press and tap of tappable links to its host. UI thread only.
class SpanTextView : public QWidget {
    Q_OBJECT
public:
    explicit SpanTextView(QWidget* parent = nullptr);

    void setSpans(QList<TextSpan> spans);
    const QList<TextSpan>& spans() const { return m_spans; }
    /// Wrapping on (default) or one line with an ellipsis.
    void setWrapping(bool wrap);
    void setAlignment(Qt::Alignment alignment);
    /// The look of a link right now; without it links keep their span style.
    void setLinkLook(
        std::function<TextLinkLook(const MarkdownLinkDescriptor&, const TextSpan&)> look);

    std::function<void(const MarkdownLinkDescriptor&, bool entered)> onHover;
    std::function<void(const std::optional<MarkdownLinkDescriptor>&)> onPressed;
    std::function<void(const MarkdownLinkDescriptor&)> onTap;

    /// The tappable link under `point` (widget coordinates), or none.
    std::optional<MarkdownLinkDescriptor> linkAt(QPointF point) const;
    /// The box of the first line fragment of `descriptor`'s run, or an empty rect.
    QRectF linkRect(const MarkdownLinkDescriptor& descriptor) const;
    /// The boxes painted behind inline code, in widget coordinates.
    QList<QRectF> codeBoxes() const;
    QString plainText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    /// The widest line without wrapping.
    qreal naturalWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Range {
        qsizetype start = 0;
        qsizetype end = 0;
    };
    void invalidate();
    void ensureLayout(qreal width) const;
    void prepareLayout(QTextLayout& layout) const;
    qreal layoutLines(QTextLayout& layout, qreal width) const;
    qsizetype spanAt(QPointF point) const;
    void setHoveredSpan(qsizetype index);

    QList<TextSpan> m_spans;
    QList<Range> m_ranges;
    QString m_text;
    bool m_wrap = true;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    std::function<TextLinkLook(const MarkdownLinkDescriptor&, const TextSpan&)> m_linkLook;
    mutable QTextLayout m_layout;
    mutable qreal m_layoutWidth = -1;
    mutable qreal m_height = 0;
    mutable qsizetype m_visibleLength = 0;
    qsizetype m_hovered = -1;
    qsizetype m_pressed = -1;
};

} // namespace pelican
