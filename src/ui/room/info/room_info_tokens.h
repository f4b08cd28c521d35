#pragma once

#include <QColor>
#include <QSizeF>

namespace pelican {

/// The room's member pages, rename editor and announcement views.
struct RoomInfoTokens {
    QColor accent = QColor::fromRgba(0xFFC25E3F);
    QColor accentSoft = QColor::fromRgba(0xFFD97757);
    QColor danger = QColor::fromRgba(0xFFE5484D);
    QColor ink = QColor::fromRgba(0xFF202020);
    QColor grey = QColor::fromRgba(0xFF8A8A8E);
    QColor faint = QColor::fromRgba(0xFFD4D4D8);
    QColor disabledGround = QColor::fromRgba(0xFFE2E2E4);
    QColor noticeGround = QColor::fromRgba(0x14D97757);
    QColor bannerGround = QColor::fromRgba(0x0FD97757);
    QColor fieldGround = QColor::fromRgba(0xFFFFFFFF);
    QColor fieldBorder = QColor::fromRgba(0x1F1F1D1A);
    QColor barGround = QColor::fromRgba(0xFFFFFFFF);
    QColor hover = QColor::fromRgba(0x0A1F1D1A);
    QColor badgeShadow = QColor::fromRgba(0x24000000);
    qreal rowHeight = 58;
    qreal rowAvatar = 40;
    qreal check = 20;
    qreal dimmedOpacity = 0.48;
    qreal nameSize = 15;
    qreal subtitleSize = 12;
    qreal sectionSize = 12;
    qreal titleSize = 16;
    qreal badgeSize = 9;
    QSizeF badgeMinimum { 34, 17 };
    qreal badgeRadius = 5;
    QSizeF submitMinimum { 84, 44 };
    qreal submitBarHeight = 64;
    qreal fieldRadius = 12;
    qreal pad = 16;
    /// Border and text of the owner, admin, agent and service/group badges.
    QColor ownerBadge = QColor::fromRgba(0xFFC25E3F);
    QColor adminBadge = QColor::fromRgba(0xFF1565C0);
    QColor agentBadge = QColor::fromRgba(0xFF6A1B9A);
    QColor serviceBadge = QColor::fromRgba(0xFF2E7D32);
    /// The announcement text.
    QColor announcementInk = QColor::fromRgba(0xFF383838);
    QColor announcementLink = QColor::fromRgba(0xFF576B95);
    qreal announcementSize = 16;
    qreal announcementLineHeight = 1.7;
};
/// The tokens of the room's member, rename and announcement views (light theme).
const RoomInfoTokens& roomInfoTokens();

} // namespace pelican
