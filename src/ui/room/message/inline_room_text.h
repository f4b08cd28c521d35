#pragma once

#include "ui/kit/style/text_style.h"

#include <QColor>
#include <QHashFunctions>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <optional>
#include <utility>

class QPainter;

namespace pelican {

/// One activated link of a message text: UTF-16 offsets into the text (end exclusive) and the
/// link text as the scan found it, trimmed.
struct RoomInlineLinkActivation {
    qsizetype start = 0;
    qsizetype end = 0;
    QString url;
    bool operator==(const RoomInlineLinkActivation&) const = default;
};

inline size_t qHash(const RoomInlineLinkActivation& a, size_t seed = 0)
{
    return qHashMulti(seed, a.start, a.end, a.url);
}

/// Sorted, non-overlapping (start, end) ranges of the mentions in a text, UTF-16 offsets.
using RoomMentionRanges = QList<std::pair<qsizetype, qsizetype>>;

/// The laid-out plain text of a room message: mentions coloured, web links coloured (and
/// tappable when links are active), emoji enlarged and "[狗头]" drawn as its sticker. Pure and
/// immutable once built: painting reads it, hit tests query it, nothing lays it out again.
class InlineRoomTextLayout {
public:
    enum class SpanKind { Plain, Emoji, Mention, Link, Doge };
    struct Span {
        SpanKind kind = SpanKind::Plain;
        qsizetype start = 0;
        qsizetype end = 0;
        bool operator==(const Span&) const = default;
    };

    static constexpr qreal kDogeSide = 25;
    static constexpr const char* kDogeAsset = "assets/stickers/pelican/doge-v1.png";
    static QColor linkColor() { return QColor::fromRgba(0xFF576B95); }
    static QColor mentionColor() { return QColor::fromRgba(0xFFC25E3F); }
    /// Behind selected text: the accent at 30 %.
    static QColor selectionColor() { return QColor::fromRgba(0x4DD97757); }

    /// Lays `text` out at `maxWidth` in `style`. Links that overlap a mention are dropped.
    static std::shared_ptr<const InlineRoomTextLayout> build(
        const QString& text, const RoomMentionRanges& mentions, const TextStyle& style, bool linksActive, qreal maxWidth);

    const QString& text() const { return m_text; }
    /// No mentions, links, emoji or sticker token: drawn as one run without spans.
    bool isPlain() const { return m_plain; }
    bool linksActive() const { return m_linksActive; }
    const QList<Span>& spans() const { return m_spans; }
    /// Every link that stayed, in text order (tappable only when links are active).
    const QList<RoomInlineLinkActivation>& links() const { return m_links; }
    QSizeF size() const { return m_size; }
    /// The widest line.
    qreal naturalWidth() const { return m_size.width(); }

    /// The tappable link under `point` (layout coordinates), or none.
    std::optional<RoomInlineLinkActivation> linkAt(QPointF point) const;
    /// The boxes of a link's line fragments.
    QList<QRectF> linkRects(const RoomInlineLinkActivation& link) const;
    /// Where the stickers of "[狗头]" are drawn.
    const QList<QRectF>& dogeRects() const { return m_dogeRects; }

    /// The text offset nearest to `point` (layout coordinates): the line under it, or the
    /// first or last line above and below the text; a sticker token counts whole.
    qsizetype offsetAt(QPointF point) const;

    /// `selected` is a text range [start, end) drawn on the selection colour.
    void paint(QPainter& p, QPointF origin, const std::optional<RoomInlineLinkActivation>& hovered,
        const std::optional<RoomInlineLinkActivation>& pressed,
        std::optional<std::pair<qsizetype, qsizetype>> selected = std::nullopt) const;

    InlineRoomTextLayout(const InlineRoomTextLayout&) = delete;
    InlineRoomTextLayout& operator=(const InlineRoomTextLayout&) = delete;
    InlineRoomTextLayout() = default;

private:
    qsizetype toDisplay(qsizetype source) const;
    qsizetype toSource(qsizetype display) const;

    QString m_text;
    QString m_display;
    QList<qsizetype> m_dogeStarts; // source offsets of each "[狗头]"
    bool m_plain = true;
    bool m_linksActive = false;
    QList<Span> m_spans;
    QList<RoomInlineLinkActivation> m_links;
    QList<QList<QRectF>> m_linkRects;
    QList<QRectF> m_dogeRects;
    QSizeF m_size;
    QColor m_color;
    std::unique_ptr<QTextLayout> m_layout;
    QList<QTextLayout::FormatRange> m_formats;
};

} // namespace pelican
