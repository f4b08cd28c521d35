/*
 * Draws a room member's avatar with the role badge that hangs over its lower edge. As a widget it
 * stacks a face child and, when the member has a role, an overlay that paints the pill on top.
 * Painted lists skip the widgets and call paintFace and then paintBadge with their own painter.
 * Both routes share badgeRect, so for the same avatar size the pill keeps its proportions on a
 * page and in a list row.
 */
#include "ui/room/info/room_member_avatar_with_badge.h"

#include "state/room/room_member_sections.h"
#include "ui/im/agent_avatar.h"
#include "ui/im/room_avatar.h"
#include "ui/kit/paint/image_cover.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/theme.h"
#include "ui/room/info/room_info_tokens.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Room below the face for the pill: on a 40-wide avatar the pill starts at 0.75 * 40 = 30, and at
// its minimum height of 17 it ends at 47, which is 40 + 7.
constexpr qreal kBadgeExtraHeight = 7;
constexpr qreal kBadgeTop = 0.75;
constexpr qreal kBadgeOverhang = 8;

QColor badgeColor(const RoomInfoTokens& t, RoomMemberBadgeKind kind)
{
    switch (kind) {
    case RoomMemberBadgeKind::Owner:
        return t.ownerBadge;
    case RoomMemberBadgeKind::Admin:
        return t.adminBadge;
    case RoomMemberBadgeKind::Agent:
        return t.agentBadge;
    case RoomMemberBadgeKind::Service:
    case RoomMemberBadgeKind::Group:
        return t.serviceBadge;
    }
    return t.grey;
}

/// Lies above the avatar face so that the badge overlaps its lower quarter.
class RoomMemberBadgeOverlay final : public QWidget {
public:
    // Lets mouse events through to the avatar beneath, which it covers completely.
    RoomMemberBadgeOverlay(RoomMemberBadge badge, qreal size, QWidget* parent)
        : QWidget(parent)
        , m_badge(std::move(badge))
        , m_size(size)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Passes the avatar's square, not rect(): the overlay is 7 taller than the face, and
        // measuring from its full height would push the pill too low.
        RoomMemberAvatarWithBadge::paintBadge(p, PaintContext::forWidget(this), QRectF(0, 0, m_size, m_size), m_badge);
    }

private:
    RoomMemberBadge m_badge;
    qreal m_size;
};

} // namespace

// The role tests run before the kind tests, so a member that is both admin and agent gets the
// admin badge.
std::optional<RoomMemberBadge> roomMemberBadgeOf(const RoomRosterMember& member)
{
    if (member.isOwner())
        return RoomMemberBadge { RoomMemberBadgeKind::Owner, u"群主"_s };
    if (member.isAdmin())
        return RoomMemberBadge { RoomMemberBadgeKind::Admin, u"管理员"_s };
    if (member.isAgent())
        return RoomMemberBadge { RoomMemberBadgeKind::Agent, u"Agent"_s };
    if (member.isService())
        return RoomMemberBadge { RoomMemberBadgeKind::Service, u"服务"_s };
    if (member.principal.startsWith(u"team:"_s))
        return RoomMemberBadge { RoomMemberBadgeKind::Group, u"团队"_s };
    return std::nullopt;
}

// m_badge is worked out from m_member, since the parameter has been moved from by then. This
// relies on m_member being declared before m_badge in the class.
RoomMemberAvatarWithBadge::RoomMemberAvatarWithBadge(RoomRosterMember member, qreal size, QWidget* parent)
    : QWidget(parent)
    , m_member(std::move(member))
    , m_size(size)
    , m_badge(roomMemberBadgeOf(m_member))
{
    QWidget* face = m_member.isAgent()
        ? static_cast<QWidget*>(new AgentAvatar(u"claude"_s, size, m_member.avatarUrl, this))
        : new RoomAvatar(roomMemberShownName(m_member), size, false, m_member.avatarUrl, {}, this);
    face->move(0, 0);
    // Has to precede the overlay, which copies its geometry from rect().
    setFixedSize(sizeHint());
    if (m_badge) {
        // Created after the face because later siblings are stacked on top.
        auto* overlay = new RoomMemberBadgeOverlay(*m_badge, size, this);
        overlay->setGeometry(rect());
        setToolTip(m_badge->label);
    }
}

QSize RoomMemberAvatarWithBadge::sizeHint() const
{
    return QSize(int(m_size), int(m_size + kBadgeExtraHeight));
}

// The text width plus 8 is raised to the minimum of 34 and then capped at the avatar's width plus
// 16. On a 40-wide avatar the cap is 56: text of 20 gives 34, text of 30 gives 38 and text of 60
// gives 56. The cap is applied last, so it beats the minimum on avatars narrower than 18.
QRectF RoomMemberAvatarWithBadge::badgeRect(const QRectF& avatar, const RoomMemberBadge& badge, const PaintContext& ctx)
{
    const auto& t = roomInfoTokens();
    const QFontMetricsF metrics(ctx.font(t.badgeSize, 700));
    // Centred in a box reaching past each side of the avatar, so a long label may overhang.
    const qreal width = std::min(std::max(t.badgeMinimum.width(), metrics.horizontalAdvance(badge.label) + 8),
        avatar.width() + 2 * kBadgeOverhang);
    const qreal height = std::max(t.badgeMinimum.height(), metrics.height() + 2);
    return QRectF(avatar.center().x() - width / 2, avatar.top() + kBadgeTop * avatar.height(), width, height);
}

void RoomMemberAvatarWithBadge::paintBadge(
    QPainter& p, const PaintContext& ctx, const QRectF& avatar, const RoomMemberBadge& badge)
{
    const auto& t = roomInfoTokens();
    const QRectF pill = badgeRect(avatar, badge, ctx);
    const QColor colour = badgeColor(t, badge.kind);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.badgeShadow);
    // The shadow is the same pill one pixel lower, drawn first so that the white pill leaves just
    // its lower edge showing.
    p.drawRoundedRect(pill.translated(0, 1), t.badgeRadius, t.badgeRadius);
    p.setBrush(ctx.theme->colors.white);
    p.setPen(QPen(colour, 1));
    // Half a pixel of inset keeps the one-pixel border inside the pill and on whole pixels.
    p.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), t.badgeRadius, t.badgeRadius);
    p.setPen(colour);
    p.setFont(ctx.font(t.badgeSize, 700));
    p.drawText(pill, Qt::AlignCenter | Qt::TextSingleLine, badge.label);
    p.restore();
}

void RoomMemberAvatarWithBadge::paintFace(
    QPainter& p, const PaintContext& ctx, const QRectF& avatar, const RoomRosterMember& member, const QImage* photo)
{
    const qreal radius = avatar.width() * (member.isAgent() ? ctx.theme->agent.radiusFactor : ctx.theme->avatar.radiusFactor);
    // A null image counts as no photo and falls through to the painted face.
    if (photo && !photo->isNull()) {
        avatar_paint::drawCover(p, *photo, avatar, radius);
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(avatar, radius, radius);
    // Keeps the fallback inside the rounded corners. It replaces the clip the caller had set,
    // which restore() brings back.
    p.setClipPath(clip);
    avatar_paint::drawCellFallback(p, ctx, avatar, ImAvatarTile { roomMemberShownName(member), member.avatarUrl, member.isAgent() });
    p.restore();
}

} // namespace pelican
