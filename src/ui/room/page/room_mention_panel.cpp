/*
 * Draws the card of mention candidates above the composer and reports clicks on its rows. The list
 * widget holds no candidates itself: it asks back by row index, and painting, labels and clicks
 * all read m_candidates. setContent swaps the candidates and tells the list which rows changed,
 * while setHighlight only stores an index and repaints. preferredHeight, resizeEvent and
 * paintEvent each work out the same layout of shadow margin, title, padding and rows, so a change
 * to one has to be made in the others too.
 */
#include "ui/room/page/room_mention_panel.h"

#include "protocol/im/im_kinds.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/room/message/room_view_contract.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr int kMentionTitleHeight = 40;
// The margin on each side of the card that the shadow is drawn in; the widget is therefore 16 px
// wider and higher than the card.
constexpr int kMentionShadow = 8;

// Identifies a row across two calls of setContent; the row for everyone has one fixed key.
QString mentionRowKeyOf(const MentionCandidate& c)
{
    return c.isAll() ? u"room-mention-all-item"_s : roomMentionItemKey(c.stableKey());
}

bool mentionRowIsCustomer(const MentionCandidate& c)
{
    return c.member && isCanonicalCustomerPrincipal(c.member->principal);
}

bool mentionRowIsAgent(const MentionCandidate& c) { return c.member && c.member->roleKind() == RoleKind::Agent; }

QString mentionAudienceLine(const MentionCandidate& c)
{
    // A disabled row for everyone gives the reason in place of a count.
    if (!c.enabled)
        return u"暂无其他可提醒成员"_s;
    return u"提醒群内其他 "_s + QString::number(c.audienceCount.value_or(0)) + u" 位成员"_s;
}

} // namespace

// The label also serves setContent as the measure of change: the same key with the same label
// counts as an unchanged row.
QString roomMentionRowLabel(const MentionCandidate& c)
{
    const QString display = c.mention.display.value_or(QString());
    if (c.isAll())
        return display + u"，提醒群内其他 "_s + QString::number(c.audienceCount.value_or(0)) + u" 位成员"_s;
    if (mentionRowIsCustomer(c))
        return display + u"，外部"_s;
    return display;
}

RoomMentionPanel::RoomMentionPanel(QWidget* parent)
    : QWidget(parent)
    , m_list(new PaintedListView(this))
{
    setObjectName(u"room-mention-panel"_s);
    setFocusPolicy(Qt::NoFocus);
    // Only the card and its shadow are painted, so the margin and the rounded corners must let the
    // page behind show through.
    setAttribute(Qt::WA_TranslucentBackground);
    // The list is a widget of its own and needs its own policy, or a click on a row could take the
    // focus from the composer.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const auto& t = theme().roomComposer;
    // The callbacks outlive the constructor, so the row height comes from a captured copy of the
    // theme values, not from the local reference.
    m_list->setPainter(
        [this](QPainter& p, const PaintContext& ctx, const QRectF& box, int row) { paintRow(p, box, row, ctx.hovered); },
        [t](int, int) { return int(t.rowHeight); },
        [this](int row) {
            return row >= 0 && row < int(m_candidates.size()) ? roomMentionRowLabel(m_candidates[std::size_t(row)])
                                                              : QString();
        });
    connect(m_list, &PaintedListView::rowClicked, this, [this](int row, QPointF) {
        if (row < 0 || row >= int(m_candidates.size()))
            return;
        // A copy, because a handler that calls setContent replaces m_candidates while the
        // candidate is still in use.
        const auto candidate = m_candidates[std::size_t(row)];
        if (candidate.enabled && onSelect)
            onSelect(candidate);
    });
}

void RoomMentionPanel::setContent(QString title, std::vector<MentionCandidate> candidates, int highlight)
{
    m_title = std::move(title);
    // The new candidates are in place before setKeys runs, since the list's callbacks read
    // m_candidates by index. The old ones are kept just long enough to note their labels.
    std::vector<MentionCandidate> before = std::exchange(m_candidates, std::move(candidates));
    QStringList keys;
    QHash<QString, QString> looks;
    for (const auto& c : before)
        looks.insert(mentionRowKeyOf(c), roomMentionRowLabel(c));
    for (const auto& c : m_candidates)
        keys.append(mentionRowKeyOf(c));
    // Answers whether the row of a key looks different from before. A key that was absent looks up
    // as an empty string, so a new row counts as changed as soon as it has a label. The lambda
    // refers to locals and is valid only during this call.
    m_list->setKeys(keys, [&](const QString& key) {
        for (const auto& c : m_candidates)
            if (mentionRowKeyOf(c) == key)
                return looks.value(key) != roomMentionRowLabel(c);
        return true;
    });
    // An empty list is hidden, and paintEvent writes the notice in its place.
    m_list->setVisible(!m_candidates.empty());
    setHighlight(highlight);
    update();
}

// The index is stored as given and clamped where it is used: with three candidates, 7 marks row 2
// and -1 marks row 0.
void RoomMentionPanel::setHighlight(int highlight)
{
    m_highlight = highlight;
    m_list->viewport()->update();
}

// Scrolls by the least that shows the whole row, taking all rows as equally high and the scroll
// bar as counting pixels. With rows of 52 px, a viewport of 208 and the bar at 0, row 5 spans 260
// to 312, so the bar moves to 104 and the row ends at the lower edge.
void RoomMentionPanel::revealHighlight()
{
    if (m_candidates.empty())
        return;
    const int row = std::clamp(m_highlight, 0, int(m_candidates.size()) - 1);
    const int rowHeight = int(theme().roomComposer.rowHeight);
    const int top = row * rowHeight;
    auto* bar = m_list->verticalScrollBar();
    const int viewport = m_list->viewport()->height();
    if (bar->value() > top)
        bar->setValue(top);
    else if (top + rowHeight > bar->value() + viewport)
        bar->setValue(top + rowHeight - viewport);
}

// No candidates count as one row, which leaves room for the notice. Three rows of 52 px give 40 +
// 156 + 16 for the shadow, plus the row padding twice. The maximum applies to the card alone, so
// the shadow is added to it as well.
int RoomMentionPanel::preferredHeight() const
{
    const auto& t = theme().roomComposer;
    const int rows = m_candidates.empty() ? 1 : int(m_candidates.size());
    const int h = kMentionTitleHeight + rows * int(t.rowHeight) + 2 * int(t.rowPadding) + 2 * kMentionShadow;
    return std::min(h, int(t.panelMaxHeight) + 2 * kMentionShadow);
}

void RoomMentionPanel::resizeEvent(QResizeEvent*)
{
    const auto& t = theme().roomComposer;
    const QRect card = rect().adjusted(kMentionShadow, kMentionShadow, -kMentionShadow, -kMentionShadow);
    // The height stops at 0 when the panel is lower than its title and padding.
    m_list->setGeometry(card.left(), card.top() + kMentionTitleHeight + int(t.rowPadding), card.width(),
        std::max(0, card.height() - kMentionTitleHeight - 2 * int(t.rowPadding)));
}

void RoomMentionPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto ctx = PaintContext::forWidget(this);
    const auto& t = ctx.theme->roomComposer;
    const QRectF card = QRectF(rect()).adjusted(kMentionShadow, kMentionShadow, -kMentionShadow, -kMentionShadow);
    // Draws the rings from the outside in, so their shades add up towards the card. For i of 8, 6,
    // 4 and 2 the alpha factor is 0, 0.125, 0.25 and 0.375. Each ring grows by i below but only i
    // / 4 above, which makes the shadow fall downwards; the largest just fills the 8 px margin at
    // the bottom.
    for (int i = kMentionShadow; i > 0; i -= 2) {
        QColor shade = t.cardShadow;
        shade.setAlphaF(shade.alphaF() * (1.0 - qreal(i) / kMentionShadow) * 0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawRoundedRect(card.adjusted(-i / 2.0, -i / 4.0, i / 2.0, i), t.panelRadius + i / 2.0, t.panelRadius + i / 2.0);
    }
    p.setBrush(t.card);
    p.setPen(QPen(t.border, 1));
    p.drawRoundedRect(card, t.panelRadius, t.panelRadius);
    p.setPen(t.name);
    p.setFont(ctx.font(14, 600));
    p.drawText(QRectF(card.left() + 16, card.top(), card.width() - 32, kMentionTitleHeight),
        Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, m_title);
    if (m_candidates.empty()) {
        p.setPen(t.grey);
        p.setFont(ctx.font(13));
        p.drawText(QRectF(card.left() + 16, card.top() + kMentionTitleHeight + t.rowPadding, card.width() - 32, t.rowHeight),
            Qt::AlignLeft | Qt::AlignVCenter, u"无匹配成员"_s);
    }
}

void RoomMentionPanel::paintRow(QPainter& p, const QRectF& box, int row, bool hovered) const
{
    if (row < 0 || row >= int(m_candidates.size()))
        return;
    const auto& c = m_candidates[std::size_t(row)];
    const auto ctx = PaintContext::forWidget(this);
    const auto& t = ctx.theme->roomComposer;
    p.setRenderHint(QPainter::Antialiasing);
    // The range check above also ensures that there is a candidate, without which the upper bound
    // would be -1 and the clamp invalid.
    const int highlighted = std::clamp(m_highlight, 0, int(m_candidates.size()) - 1);
    const QRectF ground = box.adjusted(6, 0, -6, 0);
    // A disabled row stays without a ground even when the highlight is on it.
    if (c.enabled && (hovered || row == highlighted)) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.rowHover);
        p.drawRoundedRect(ground, t.rowRadius, t.rowRadius);
    }
    const QString display = c.mention.display.value_or(QString());
    const QRectF avatar(ground.left() + 10, ground.center().y() - t.avatar / 2, t.avatar, t.avatar);
    p.setPen(Qt::NoPen);
    QString glyph;
    if (c.isAll()) {
        p.setBrush(t.accent);
        glyph = u"@"_s;
    } else if (mentionRowIsAgent(c)) {
        QLinearGradient g(avatar.topLeft(), avatar.bottomRight());
        g.setColorAt(0, ctx.theme->agent.gradientStart);
        g.setColorAt(1, ctx.theme->agent.gradientEnd);
        p.setBrush(g);
        glyph = display.left(1);
    } else {
        const auto& palette = ctx.theme->avatar.palette;
        // The colour follows the member's key and not the row, so filtering the list does not
        // recolour anyone.
        p.setBrush(palette[std::size_t(qHash(c.stableKey()) % palette.size())]);
        glyph = display.left(1);
    }
    p.drawEllipse(avatar);
    p.setPen(t.card);
    p.setFont(ctx.font(14, 600));
    p.drawText(avatar, Qt::AlignCenter, glyph);

    const qreal left = avatar.right() + 12;
    const qreal right = ground.right() - 10;
    const QFont nameFont = ctx.font(14, 500);
    const QFontMetricsF nameMetrics(nameFont);
    QString badge;
    if (mentionRowIsCustomer(c))
        badge = u"外部"_s;
    else if (mentionRowIsAgent(c))
        badge = u"Agent"_s;
    const QFont badgeFont = ctx.font(11, 500);
    const qreal badgeWidth = badge.isEmpty() ? 0 : QFontMetricsF(badgeFont).horizontalAdvance(badge) + 12;
    const bool twoLines = c.isAll();
    const qreal nameTop = twoLines ? ground.top() + 7 : ground.top();
    const qreal nameHeight = twoLines ? 20 : ground.height();
    // The name gives up the badge's width and a 6 px gap, so the badge never passes the right
    // edge. With 200 px to fill and a badge of 40, the name gets at most 154 and the badge ends at
    // 200 at the latest.
    const QString name = nameMetrics.elidedText(display, Qt::ElideRight, std::max<qreal>(0, right - left - badgeWidth - 6));
    p.setFont(nameFont);
    p.setPen(c.enabled ? t.name : t.disabledName);
    p.drawText(QRectF(left, nameTop, right - left, nameHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    if (!badge.isEmpty()) {
        const qreal x = left + nameMetrics.horizontalAdvance(name) + 6;
        const QRectF chip(x, ground.center().y() - 9, badgeWidth, 18);
        const auto tone = mentionRowIsCustomer(c) ? ctx.theme->badge.externalLight : ctx.theme->badge.internal;
        p.setPen(Qt::NoPen);
        p.setBrush(tone.fill);
        p.drawRoundedRect(chip, 9, 9);
        p.setPen(tone.text);
        p.setFont(badgeFont);
        p.drawText(chip, Qt::AlignCenter, badge);
    }
    if (twoLines) {
        p.setFont(ctx.font(12));
        p.setPen(t.grey);
        p.drawText(QRectF(left, nameTop + nameHeight, right - left, 18), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            mentionAudienceLine(c));
    }
}

} // namespace pelican
