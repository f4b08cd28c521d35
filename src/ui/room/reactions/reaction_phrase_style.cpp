/*
 * Turns a quick phrase into a colour, a text style and a small painted badge. A fixed palette maps
 * colour names to display colours and to editor labels, and the badge resolves its colour once, at
 * construction. The size hints and the painting take their font from the same helper, so the room
 * a layout grants matches what is drawn, and text that still does not fit is elided.
 */
#include "ui/room/reactions/reaction_phrase_style.h"

#include "state/room/reaction_phrases_store.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>

namespace pelican {

namespace {

struct PaletteEntry {
    const char* name;
    QRgb color;
    const char* label;
};

constexpr std::array<PaletteEntry, 6> kPalette { {
    { "blue", 0xFF1677FF, "蓝色" },
    { "purple", 0xFF8B5CF6, "紫色" },
    { "orange", 0xFFE66B32, "橙色" },
    { "green", 0xFF008F79, "绿色" },
    { "pink", 0xFFD94871, "粉色" },
    { "sand", 0xFFAA925E, "米色" },
} };

const PaletteEntry* entryOf(const QString& name)
{
    for (const auto& e : kPalette) {
        // The match is exact and case-sensitive: "blue" is found, "Blue" is not.
        if (name == QLatin1String(e.name))
            return &e;
    }
    return nullptr;
}

constexpr qreal kTrailingGap = 4;

} // namespace

std::optional<QColor> reactionPaletteColor(const QString& name)
{
    if (const auto* e = entryOf(name))
        return QColor::fromRgba(e->color);
    return std::nullopt;
}

QString reactionPaletteLabel(const QString& name)
{
    const auto* e = entryOf(name);
    return e ? QString::fromUtf8(e->label) : QString();
}

QColor reactionPhraseColor(const QString& text, const std::optional<QString>& color)
{
    // The dereference needs reactionPhraseColorName to return one of the names in kPalette. Any
    // other name gives an empty optional and undefined behaviour, so a name removed from the
    // palette must no longer be returned there.
    return *reactionPaletteColor(reactionPhraseColorName(text, color));
}

TextStyle reactionPhraseTextStyle(const QColor& color)
{
    TextStyle s;
    s.families = theme().type.families;
    s.size = 12;
    s.weight = 400;
    s.lineHeight = 1.15;
    s.color = color;
    return s;
}

// m_text is declared before m_color, so the colour is computed from the stored text and not from
// the parameter, which has been moved from by then.
ReactionPhraseBadge::ReactionPhraseBadge(QString text, std::optional<QString> color, Options options, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_color(reactionPhraseColor(m_text, color))
    , m_options(std::move(options))
{
    setAccessibleName(m_text);
    setSizePolicy(m_options.fill ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont ReactionPhraseBadge::textFont() const
{
    TextStyle s = reactionPhraseTextStyle(m_color);
    s.size = m_options.fontSize;
    return PaintContext::forWidget(this).font(s);
}

QSize ReactionPhraseBadge::sizeHint() const
{
    const auto& t = theme().room;
    const QFontMetricsF fm(textFont());
    // With an advance of 40 and a font height of 14, a badge with an icon asks for 40 + 4 + 14 =
    // 58 plus the two side paddings.
    qreal w = fm.horizontalAdvance(m_text) + 2 * t.phraseBadgePadH;
    const qreal iconSide = fm.height();
    if (m_options.trailing)
        w += kTrailingGap + iconSide;
    qreal h = std::ceil(fm.height() * 1.15) + 2 * t.phraseBadgePadV;
    if (m_options.minHeight)
        h = std::max(h, *m_options.minHeight);
    return { int(std::ceil(w)), int(std::ceil(h)) };
}

QSize ReactionPhraseBadge::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    // A filling badge may shrink until just its side paddings are left, because paintEvent elides
    // the text. Otherwise the full hint is also the minimum.
    return m_options.fill ? QSize(int(2 * theme().room.phraseBadgePadH), hint.height()) : hint;
}

void ReactionPhraseBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& t = PaintContext::forWidget(this).theme->room;
    // The half-pixel inset puts the centre of the 1-wide border on pixel centres, which keeps the
    // line sharp.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, t.phraseBadgeRadius, t.phraseBadgeRadius);
    p.fillPath(path, withAlpha(m_color, 0.10));
    p.setPen(QPen(withAlpha(m_color, 0.25), 1));
    p.drawPath(path);

    const QFont font = textFont();
    const QFontMetricsF fm(font);
    const QRectF inner = QRectF(rect()).adjusted(t.phraseBadgePadH, t.phraseBadgePadV, -t.phraseBadgePadH, -t.phraseBadgePadV);
    const qreal iconSide = m_options.trailing ? fm.height() : 0;
    const qreal gap = m_options.trailing ? kTrailingGap : 0;
    // Icon and gap are reserved first. In a very narrow badge the text room stops at zero instead
    // of going negative.
    const qreal textRoom = std::max<qreal>(0, inner.width() - iconSide - gap);
    const QString shown = fm.elidedText(m_text, Qt::ElideRight, textRoom);
    const qreal textWidth = std::min(textRoom, fm.horizontalAdvance(shown));
    const bool centred = m_options.fill || m_options.minHeight.has_value();
    const qreal contentWidth = textWidth + gap + iconSide;
    const qreal x = centred ? inner.left() + (inner.width() - contentWidth) / 2 : inner.left();
    p.setFont(font);
    p.setPen(m_color);
    // The extra unit of width keeps rounding from cutting the last glyph.
    p.drawText(QRectF(x, inner.top(), textWidth + 1, inner.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    if (m_options.trailing) {
        const QRectF iconBox(x + textWidth + gap, inner.center().y() - iconSide / 2, iconSide, iconSide);
        m_options.trailing->paint(&p, iconBox.toRect());
    }
}

} // namespace pelican
