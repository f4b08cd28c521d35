/*
 * Turns a message text into wrapped, coloured lines once, then answers painting and hit tests from
 * the stored result. Two offset systems run side by side: source offsets into m_text, used by
 * links, mentions, spans and callers, and display offsets into m_layout, where a sticker token has
 * shrunk to one character. toDisplay and toSource convert between them through m_dogeStarts. build
 * first settles the links, then the display text, then spans and formats, then the lines, and last
 * the rectangles, since each stage reads the ones before it.
 */
#include "ui/room/message/inline_room_text.h"

#include "model/composer/message_emoji.h"
#include "protocol/im/im_inline_link_scan.h"
#include "ui/im/sticker_panel_actions.h"
#include "ui/kit/style/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLine>

#include <cmath>

namespace pelican {

namespace {

const QString kDogeToken = QStringLiteral("[狗头]");
// One ideographic space stands for the sticker in the laid-out text: at 25 px it is 25 wide.
constexpr QChar kDogeStandIn = QChar(0x3000);

// Linear mix per channel, alpha included: t = 0 gives from and t = 1 gives to. A channel going
// from 0.2 to 0.6 at t = 0.18 becomes 0.272.
QColor blend(const QColor& from, const QColor& to, qreal t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
        from.blueF() + (to.blueF() - from.blueF()) * t, from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

QFont emojiFont(const QFont& base)
{
    QFont f = base;
    f.setPixelSize(int(kMessageEmojiFontSize));
    return f;
}

} // namespace

// Subtracts what the tokens before the position have lost, at most 3 units for a token of 4. In
// "a[狗头]b" the source offsets 1 to 4 all map to 1 and offset 5 maps to 2. The early break relies
// on m_dogeStarts being in ascending order.
qsizetype InlineRoomTextLayout::toDisplay(qsizetype source) const
{
    qsizetype shift = 0;
    for (qsizetype start : m_dogeStarts) {
        if (start >= source)
            break;
        // A position inside a token maps to the token's stand-in.
        shift += std::min<qsizetype>(kDogeToken.size() - 1, source - start);
    }
    return source - shift;
}

std::shared_ptr<const InlineRoomTextLayout> InlineRoomTextLayout::build(
    const QString& text, const RoomMentionRanges& mentions, const TextStyle& style, bool linksActive, qreal maxWidth)
{
    auto out = std::make_shared<InlineRoomTextLayout>();
    InlineRoomTextLayout& l = *out;
    l.m_text = text;
    l.m_linksActive = linksActive;
    l.m_color = style.color;

    const auto scanned = scanImInlineLinks(text);
    for (const auto& range : scanned) {
        bool overMention = false;
        // Both ranges exclude their end, so touching is no overlap: a link 5–12 beside a mention
        // 12–15 stays, while one beside a mention 11–15 is dropped.
        for (const auto& [ms, me] : mentions)
            overMention = overMention || (range.start < me && ms < range.end);
        if (!overMention)
            l.m_links.push_back({ range.start, range.end, range.link.text.trimmed() });
    }
    const bool hasDoge = text.contains(kDogeToken);
    // When this is true the span pass below is skipped, so spans() is empty and the text is laid
    // out in the base font without formats.
    l.m_plain = mentions.isEmpty() && l.m_links.isEmpty() && !hasDoge && !containsMessageEmoji(text);

    // The display text: every sticker token becomes one stand-in character.
    l.m_display.reserve(text.size());
    // Must finish before any format is added, because toDisplay needs the complete token list.
    // Tokens inside a mention or link are replaced as well, since this loop does not look at
    // ranges.
    for (qsizetype i = 0; i < text.size();) {
        if (hasDoge && QStringView(text).mid(i).startsWith(kDogeToken)) {
            l.m_dogeStarts.push_back(i);
            l.m_display.append(kDogeStandIn);
            i += kDogeToken.size();
        } else {
            l.m_display.append(text[i]);
            ++i;
        }
    }

    const QFont base = style.font();
    QList<QTextLayout::FormatRange> formats;
    // Takes source offsets and stores display ones. A range lying wholly inside one token maps to
    // zero length and is left out.
    auto addFormat = [&](qsizetype start, qsizetype end, const QTextCharFormat& format) {
        const qsizetype ds = l.toDisplay(start);
        const qsizetype de = l.toDisplay(end);
        if (de > ds)
            formats.push_back({ int(ds), int(de - ds), format });
    };
    // Cuts a stretch without mentions or links into spans. For "a[狗头]b" the pieces 0–1 and 5–6 go
    // through the emoji scan, and 1–5 becomes a Doge span.
    auto addPlain = [&](qsizetype start, qsizetype end) {
        // Stickers first, then emoji spans of each piece between them.
        qsizetype cursor = start;
        auto emitPiece = [&](qsizetype ps, qsizetype pe) {
            if (pe <= ps)
                return;
            // The scan counts from the start of the piece it is given, so ps is added to get back
            // to source offsets.
            forEachMessageEmojiSpan(QStringView(text).mid(ps, pe - ps), [&](qsizetype s, qsizetype n, bool emoji) {
                l.m_spans.push_back({ emoji ? SpanKind::Emoji : SpanKind::Plain, ps + s, ps + s + n });
                if (emoji) {
                    QTextCharFormat f;
                    f.setFont(emojiFont(base));
                    addFormat(ps + s, ps + s + n, f);
                }
            });
        };
        for (qsizetype d : l.m_dogeStarts) {
            if (d < cursor || d >= end)
                continue;
            emitPiece(cursor, d);
            l.m_spans.push_back({ SpanKind::Doge, d, d + kDogeToken.size() });
            QTextCharFormat f;
            f.setFont(emojiFont(base));
            addFormat(d, d + kDogeToken.size(), f);
            cursor = d + kDogeToken.size();
        }
        emitPiece(cursor, end);
    };

    if (!l.m_plain) {
        qsizetype cursor = 0;
        qsizetype mi = 0;
        qsizetype li = 0;
        // Merges two lists sorted by start, taking whichever range begins first, with a tie going
        // to the mention. The text between ranges goes to addPlain, so nothing is left without a
        // span.
        while (mi < mentions.size() || li < l.m_links.size()) {
            const bool takeMention = mi < mentions.size()
                && (li >= l.m_links.size() || l.m_links[li].start >= mentions[mi].first);
            const qsizetype start = takeMention ? mentions[mi].first : l.m_links[li].start;
            const qsizetype end = takeMention ? mentions[mi].second : l.m_links[li].end;
            if (start < cursor) { // a malformed range list; never draw text twice
                // The cursor does not move here. With mentions 0–5 and 3–8 the second is dropped
                // and 5–8 is handled as plain text.
                takeMention ? ++mi : ++li;
                continue;
            }
            if (cursor < start)
                addPlain(cursor, start);
            QTextCharFormat f;
            if (takeMention) {
                f.setForeground(mentionColor());
                f.setFontWeight(600);
                l.m_spans.push_back({ SpanKind::Mention, start, end });
                ++mi;
            } else {
                // Links are coloured even when they are inactive. m_linksActive governs just the
                // hit test and the hover and press looks.
                f.setForeground(linkColor());
                l.m_spans.push_back({ SpanKind::Link, start, end });
                ++li;
            }
            addFormat(start, end, f);
            cursor = end;
        }
        if (cursor < text.size())
            addPlain(cursor, text.size());
    }

    l.m_layout = std::make_unique<QTextLayout>(l.m_display, base);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    l.m_layout->setTextOption(option);
    l.m_layout->setFormats(formats);
    l.m_formats = formats;
    // A style without a line height falls back to the font's own; otherwise size 15 at 1.4 gives a
    // box of 21.
    const qreal lineBox = style.lineHeight > 0 ? style.size * style.lineHeight : QFontMetricsF(base).height();
    const qreal width = std::max<qreal>(1, maxWidth);
    qreal y = 0;
    qreal widest = 0;
    // Keeps the shaped glyphs so painting does not shape the text again.
    l.m_layout->setCacheEnabled(true);
    l.m_layout->beginLayout();
    for (;;) {
        QTextLine line = l.m_layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const qreal box = std::max(lineBox, line.height());
        line.setPosition(QPointF(0, y + (box - line.height()) / 2));
        y += box;
        widest = std::max(widest, line.naturalTextWidth());
    }
    l.m_layout->endLayout();
    l.m_size = QSizeF(std::ceil(std::min(widest, width)), std::ceil(y));

    // Takes display offsets and returns one rectangle per line that the range touches, so a
    // wrapped link gets several. The min and max are needed for right-to-left text, where x falls
    // as the offset rises.
    auto rangeRects = [&](qsizetype ds, qsizetype de) {
        QList<QRectF> rects;
        for (int i = 0; i < l.m_layout->lineCount(); ++i) {
            const QTextLine line = l.m_layout->lineAt(i);
            const qsizetype ls = line.textStart();
            const qsizetype le = ls + line.textLength();
            const qsizetype s = std::max(ds, ls);
            const qsizetype e = std::min(de, le);
            if (e <= s)
                continue;
            const qreal x1 = line.cursorToX(int(s));
            const qreal x2 = line.cursorToX(int(e));
            rects.push_back(QRectF(QPointF(std::min(x1, x2), line.y()), QPointF(std::max(x1, x2), line.y() + line.height())));
        }
        return rects;
    };
    // Adds one entry per link, even an empty one, because linkAt and linkRects use an index into
    // m_links to read this list.
    for (const auto& link : l.m_links)
        l.m_linkRects.push_back(rangeRects(l.toDisplay(link.start), l.toDisplay(link.end)));
    for (qsizetype d : l.m_dogeStarts) {
        const auto rects = rangeRects(l.toDisplay(d), l.toDisplay(d) + 1);
        if (!rects.isEmpty()) {
            const QRectF r = rects.first();
            l.m_dogeRects.push_back(QRectF(r.center() - QPointF(kDogeSide / 2, kDogeSide / 2), QSizeF(kDogeSide, kDogeSide)));
        }
    }
    return out;
}

std::optional<RoomInlineLinkActivation> InlineRoomTextLayout::linkAt(QPointF point) const
{
    if (!m_linksActive)
        return std::nullopt;
    for (qsizetype i = 0; i < m_links.size(); ++i) {
        for (const auto& r : m_linkRects[i]) {
            if (r.contains(point))
                return m_links[i];
        }
    }
    return std::nullopt;
}

QList<QRectF> InlineRoomTextLayout::linkRects(const RoomInlineLinkActivation& link) const
{
    // Matches start, end and url together, so a link kept from a different text yields an empty
    // list unless all three agree.
    const auto i = m_links.indexOf(link);
    return i < 0 ? QList<QRectF>() : m_linkRects[i];
}

// Reverses toDisplay and never lands inside a token: in "a[狗头]b" display 1 gives 1, the token's
// start, and display 2 gives 5, just past it.
qsizetype InlineRoomTextLayout::toSource(qsizetype display) const
{
    qsizetype source = display;
    for (qsizetype start : m_dogeStarts) {
        // Past a token's stand-in, the token's other characters come before.
        if (toDisplay(start) >= display)
            break;
        source += kDogeToken.size() - 1;
    }
    return std::clamp<qsizetype>(source, 0, m_text.size());
}

qsizetype InlineRoomTextLayout::offsetAt(QPointF point) const
{
    if (!m_layout || m_layout->lineCount() == 0)
        return 0;
    if (point.y() < 0)
        return 0;
    QTextLine line = m_layout->lineAt(m_layout->lineCount() - 1);
    if (point.y() >= line.y() + line.height())
        return m_text.size();
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        const QTextLine candidate = m_layout->lineAt(i);
        // Testing the bottom edge alone gives the gap between two lines to the lower one. The
        // check above has already dealt with points below the last line, so a match is found.
        if (point.y() < candidate.y() + candidate.height()) {
            line = candidate;
            break;
        }
    }
    return toSource(line.xToCursor(point.x()));
}

void InlineRoomTextLayout::paint(QPainter& p, QPointF origin, const std::optional<RoomInlineLinkActivation>& hovered,
    const std::optional<RoomInlineLinkActivation>& pressed, std::optional<std::pair<qsizetype, qsizetype>> selected) const
{
    p.save();
    p.setPen(m_color);
    QList<QTextLayout::FormatRange> overrides;
    for (const auto* state : { &hovered, &pressed }) {
        // A state left over from another text is ignored, as its offsets may not fit this layout.
        if (!*state || !m_linksActive || !m_links.contains(**state))
            continue;
        QTextCharFormat f;
        f.setForeground(state == &pressed ? blend(linkColor(), QColor::fromRgba(0xFF202020), 0.18) : linkColor());
        if (state == &hovered)
            f.setFontUnderline(true);
        const qsizetype ds = toDisplay((*state)->start);
        overrides.push_back({ int(ds), int(toDisplay((*state)->end) - ds), f });
    }
    // Merge the overrides onto the base formats so sizes and weights stay.
    QList<QTextLayout::FormatRange> selections;
    for (const auto& o : overrides) {
        QTextCharFormat merged;
        for (const auto& f : m_formats) {
            // build gave the link a format starting at the same offset, so looking up the
            // override's start is enough to find it.
            if (f.start <= o.start && o.start < f.start + f.length)
                merged = f.format;
        }
        merged.merge(o.format);
        selections.push_back({ o.start, o.length, merged });
    }
    if (selected && selected->first < selected->second) {
        const qsizetype ds = toDisplay(selected->first);
        const qsizetype de = toDisplay(selected->second);
        QTextCharFormat f;
        f.setBackground(selectionColor());
        // A selection inside one token, such as 2–4 in "a[狗头]b", maps to zero length. The minimum
        // of 1 still marks the whole sticker.
        selections.push_back({ int(ds), int(std::max<qsizetype>(de - ds, 1)), f });
    }
    m_layout->draw(&p, origin, selections);
    if (!m_dogeRects.isEmpty()) {
        const QPixmap doge = stickerAssetPixmap(QString::fromLatin1(kDogeAsset));
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        for (const auto& r : m_dogeRects) {
            if (!doge.isNull())
                p.drawPixmap(r.translated(origin), doge, QRectF(doge.rect()));
        }
    }
    p.restore();
}

} // namespace pelican
