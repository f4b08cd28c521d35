/*
 * Lays out, paints and hit-tests the reaction chips of one message. The reactions are grouped once
 * in the constructor, and the chip rectangles follow the order of those groups, so one index
 * serves both. Nothing of the layout is stored: painting, clicks, tooltips and size queries each
 * run the same layout function for the width at hand, which keeps them in agreement. Taps leave
 * through the two callbacks in the parameters, and the widget does not change its own reactions.
 */
#include "ui/room/reactions/room_reaction_content.h"

#include "ui/kit/style/theme.h"
#include "ui/room/message/room_card_text.h"
#include "ui/room/reactions/reaction_phrase_style.h"

#include <QFontMetricsF>
#include <QHash>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr const char* kBlockerProperty = "pelicanMarqueeStartBlocker";
constexpr qreal kGap = 6;
constexpr qreal kSide = 8;
constexpr qreal kDividerGap = 8;

/// The advance of `text` in `font`, remembered: an emoji's advance reads its colour bitmap
/// (a PNG decode) each time it is measured, and a chip is measured on every layout.
qreal roomReactionAdvance(const QFont& font, const QString& text)
{
    static QHash<QString, qreal> advances;
    // The font is part of the key because the same text has another advance at another size or
    // weight. The line break separates the two parts.
    const QString key = font.key() + u'\n' + text;
    if (const auto it = advances.constFind(key); it != advances.constEnd())
        return *it;
    // Reactions repeat a few faces and names; a bound keeps odd input from piling up.
    if (advances.size() >= 512)
        advances.clear();
    const qreal advance = QFontMetricsF(font).horizontalAdvance(text);
    advances.insert(key, advance);
    return advance;
}

} // namespace

void markMarqueeStartBlocker(QWidget* widget)
{
    widget->setProperty(kBlockerProperty, true);
}

bool isMarqueeStartBlocker(const QWidget* widget)
{
    // A widget that was never marked has no such property. The invalid variant then reads as
    // false, as does a null widget.
    return widget && widget->property(kBlockerProperty).toBool();
}

// m_groups is built from m_params.reactions, so m_params must stay declared before it. The groups
// are not rebuilt later; other reactions need a new widget.
RoomReactionContent::RoomReactionContent(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
    , m_groups(roomReactionGroups(m_params.reactions))
{
    setObjectName(u"room-reaction-chips"_s);
    markMarqueeStartBlocker(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Chips wrap, so the height depends on the width. Without this flag a layout would take the
    // one-row height from sizeHint and cut off the wrapped rows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMouseTracking(true);
}

bool RoomReactionContent::canTap() const
{
    // An empty principal counts as signed out, just like an absent one.
    return !m_params.busy && m_params.myPrincipal && !m_params.myPrincipal->isEmpty();
}

QFont RoomReactionContent::faceFont(const RoomReactionGroup& group) const
{
    if (group.kind == u"text"_s)
        return roomCardFont(m_params.touch ? 11 : 12);
    return roomCardFont(m_params.touch ? 16 : 20);
}

QFont RoomReactionContent::namesFont() const
{
    return roomCardFont(m_params.touch ? 11 : 12);
}

qreal RoomReactionContent::chipWidth(const RoomReactionGroup& group, qreal available) const
{
    // A text reaction is drawn as a badge, and the 10 is its inner padding, 5 on each side.
    // paintEvent adds the same 10, so both places must change together.
    const qreal face = roomReactionAdvance(faceFont(group), group.content) + (group.kind == u"text"_s ? 10 : 0);
    const qreal names = roomReactionAdvance(namesFont(), roomReactionNames(group).join(u"、"_s));
    const qreal w = kSide + face + kDividerGap + 1 + kDividerGap + names + kSide;
    // The fixed parts come to 33, so a face of 24 and names of 50 give 107. With 90 available the
    // chip is cut to 90 and the names are elided. With 40 available it may still take up to 60, so
    // a very narrow widget does not squeeze it to nothing.
    return std::min(std::ceil(w), std::max<qreal>(available, 60));
}

RoomReactionContent::Layout RoomReactionContent::layoutFor(qreal width) const
{
    Layout l;
    // Without groups the height is zero and there is no add button either, even in the touch
    // layout.
    if (m_groups.empty())
        return l;
    const qreal h = chipHeight();
    qreal x = 0;
    qreal y = 0;
    auto place = [&](qreal w) {
        // The test on x lets the first chip of a row stay even if it is too wide, which avoids an
        // empty row above it. At width 200, chips of 107 and 90 do not share a row: the second
        // would start at 113 and end at 203, so it moves down by the chip height plus 6.
        if (x > 0 && x + w > width) {
            x = 0;
            y += h + kGap;
        }
        const QRectF r(x, y, w, h);
        x += w + kGap;
        return r;
    };
    for (const auto& g : m_groups)
        l.chips.push_back(place(chipWidth(g, width)));
    // The add button is a square as high as a chip and wraps by the same rule. On the desktop its
    // rectangle stays null, and the other methods test for that.
    if (m_params.touch)
        l.add = place(h);
    l.height = y + h;
    return l;
}

std::vector<QRectF> RoomReactionContent::chipRects() const
{
    return layoutFor(width() > 0 ? width() : 10000).chips;
}

QRectF RoomReactionContent::addRect() const
{
    return layoutFor(width() > 0 ? width() : 10000).add;
}

QSize RoomReactionContent::sizeHint() const
{
    // The width of 10000 stands for unlimited room, so the hint describes all chips side by side
    // in one row.
    const auto l = layoutFor(10000);
    qreal w = 0;
    for (const auto& r : l.chips)
        w = std::max(w, r.right());
    if (!l.add.isNull())
        w = std::max(w, l.add.right());
    return QSize(int(std::ceil(w)), int(std::ceil(l.height)));
}

int RoomReactionContent::heightForWidth(int width) const
{
    return int(std::ceil(layoutFor(width).height));
}

void RoomReactionContent::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto l = layoutFor(width());
    const bool ownTouch = m_params.touch && m_params.mine;
    const QColor accent(0xC2, 0x5E, 0x3F);
    const QColor surface = ownTouch ? withAlpha(accent, 0.08) : QColor(0xF3, 0xF4, 0xF5);
    const QColor divider = ownTouch ? withAlpha(accent, 0.18) : QColor(0xDD, 0xDF, 0xE1);
    const QColor label = ownTouch ? QColor(0x6F, 0x62, 0x5C) : QColor(0x7D, 0x80, 0x85);
    for (std::size_t i = 0; i < m_groups.size(); ++i) {
        const auto& g = m_groups[i];
        const QRectF r = l.chips[i];
        p.setPen(Qt::NoPen);
        p.setBrush(surface);
        p.drawRoundedRect(r, 7, 7);
        qreal x = r.left() + kSide;
        const QFont face = faceFont(g);
        // This must be the same measurement that chipWidth used, or the divider and the names
        // would drift from the space reserved for them.
        const qreal faceW = roomReactionAdvance(face, g.content);
        if (g.kind == u"text"_s) {
            const QColor c = reactionPhraseColor(g.content, g.color);
            const QRectF badge(x, r.center().y() - 10, faceW + 10, 20);
            p.setBrush(withAlpha(c, 0.10));
            p.setPen(QPen(withAlpha(c, 0.25), 1));
            p.drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
            p.setPen(c);
            p.setFont(face);
            p.drawText(badge, Qt::AlignCenter, g.content);
            x = badge.right();
        } else {
            p.setPen(QColor(0x20, 0x20, 0x20));
            p.setFont(face);
            p.drawText(QRectF(x, r.top(), faceW, r.height()), Qt::AlignVCenter | Qt::AlignLeft, g.content);
            x += faceW;
        }
        x += kDividerGap;
        p.fillRect(QRectF(x, r.center().y() - 7, 1, 14), divider);
        x += 1 + kDividerGap;
        p.setPen(label);
        p.setFont(namesFont());
        // The names get what is left up to the right padding. In a chip that was cut short this
        // can fall below zero, hence the floor.
        const QRectF names(x, r.top(), std::max<qreal>(0, r.right() - kSide - x), r.height());
        p.drawText(names, Qt::AlignVCenter | Qt::AlignLeft,
            QFontMetricsF(namesFont()).elidedText(roomReactionNames(g).join(u"、"_s), Qt::ElideRight, names.width()));
    }
    if (!l.add.isNull()) {
        p.setPen(Qt::NoPen);
        p.setBrush(surface);
        p.drawRoundedRect(l.add, 7, 7);
        // A smiley with a plus: the add-reaction glyph at 17 px.
        const QRectF icon(l.add.center() - QPointF(8.5, 8.5), QSizeF(17, 17));
        p.setPen(QPen(label, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(icon.adjusted(1, 3, -5, -1));
        p.drawLine(QPointF(icon.right() - 3, icon.top()), QPointF(icon.right() - 3, icon.top() + 6));
        p.drawLine(QPointF(icon.right() - 6, icon.top() + 3), QPointF(icon.right(), icon.top() + 3));
    }
}

void RoomReactionContent::mousePressEvent(QMouseEvent* event)
{
    // Taken here so that the row behind does not start a long press or a selection.
    event->accept();
}

void RoomReactionContent::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const auto l = layoutFor(width());
    const QPointF at = event->position();
    if (!l.add.isNull() && l.add.contains(at)) {
        // Adding is blocked while busy, but unlike a chip tap it does not ask for a principal
        // here.
        if (!m_params.busy && m_params.onAdd)
            m_params.onAdd();
        return;
    }
    for (std::size_t i = 0; i < l.chips.size(); ++i) {
        if (!l.chips[i].contains(at))
            continue;
        if (canTap() && m_params.onToggle) {
            const auto& g = m_groups[i];
            // A group without a colour holds an empty string, and the callback expects that as an
            // absent value.
            m_params.onToggle(g.kind, g.content, g.color.isEmpty() ? std::nullopt : std::optional<QString>(g.color));
        }
        return;
    }
}

bool RoomReactionContent::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto l = layoutFor(width());
        for (std::size_t i = 0; i < l.chips.size(); ++i)
            if (l.chips[i].contains(help->pos())) {
                QToolTip::showText(help->globalPos(), roomReactionTooltip(m_groups[i], m_params.myPrincipal), this);
                return true;
            }
        if (!l.add.isNull() && l.add.contains(help->pos())) {
            QToolTip::showText(help->globalPos(), u"添加回应"_s, this);
            return true;
        }
        QToolTip::hideText();
        // Ignoring the event lets Qt offer the tooltip to the parent widgets when the pointer is
        // in a gap between chips.
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

} // namespace pelican
