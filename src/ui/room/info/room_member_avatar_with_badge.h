#pragma once

#include "state/room/room_chat_controller_types.h"

#include <QWidget>

#include <optional>

class QImage;

namespace pelican {

struct PaintContext;

enum class RoomMemberBadgeKind { Owner, Admin, Agent, Service, Group };

/// A member's role badge: kind and label, or none.
struct RoomMemberBadge {
    RoomMemberBadgeKind kind;
    QString label;
};
/// Owner, admin, agent, service ("svc:") or team ("team:"), first match wins.
std::optional<RoomMemberBadge> roomMemberBadgeOf(const RoomRosterMember& member);

/// A roster entry's avatar (agent face for agents, room avatar otherwise) with its role badge
/// centred under it: `size` wide and `size` + 7 high.
class RoomMemberAvatarWithBadge final : public QWidget {
    Q_OBJECT
public:
    RoomMemberAvatarWithBadge(RoomRosterMember member, qreal size, QWidget* parent = nullptr);

    const std::optional<RoomMemberBadge>& badge() const { return m_badge; }
    QSize sizeHint() const override;

    /// The badge's pill for an avatar at `avatar` (pure).
    static QRectF badgeRect(const QRectF& avatar, const RoomMemberBadge& badge, const PaintContext& ctx);
    static void paintBadge(QPainter& p, const PaintContext& ctx, const QRectF& avatar, const RoomMemberBadge& badge);
    /// The avatar face of painted rows: `photo` when the row's list has it loaded, else the
    /// initial or agent face.
    static void paintFace(QPainter& p, const PaintContext& ctx, const QRectF& avatar, const RoomRosterMember& member,
        const QImage* photo = nullptr);

private:
    RoomRosterMember m_member;
    qreal m_size;
    std::optional<RoomMemberBadge> m_badge;
};

} // namespace pelican
