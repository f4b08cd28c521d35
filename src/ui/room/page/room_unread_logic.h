#pragma once

#include "state/room/room_chat_row.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// How far the user had read and how much was unread when the room was entered.
struct UnreadSnapshot {
    static constexpr qint64 kDeepUnread = 500;
    qint64 anchor = 0;
    qint64 unreadCount = 0;
    bool deepUnread = false;

    QString toString() const;
    bool operator==(const UnreadSnapshot&) const = default;
};

struct ConfirmedMessageDelta {
    qint64 maxSeq = 0;
    qint64 newCount = 0;
    bool operator==(const ConfirmedMessageDelta&) const = default;
};

struct FloatIndicatorState {
    bool visible = false;
    qint64 newCount = 0;
    bool operator==(const FloatIndicatorState&) const = default;
};

enum class CapsuleVisibility { Visible, Hidden };

/// A row with a seq that is neither a management event, an opaque management frame nor "system".
bool isUnreadBusinessRow(const RoomChatRow& row);

UnreadSnapshot snapshotOnEnter(qint64 anchor, qint64 unreadCount);
/// Rows are oldest first throughout.
std::optional<qint64> firstUnreadSeq(qint64 anchor, const RoomChatRows& rows);
std::optional<qint64> nthNewestBusinessSeq(const RoomChatRows& rows, qint64 n);
std::optional<qint64> unreadTargetSeq(qint64 anchor, const RoomChatRows& rows, qint64 unreadCount);
/// Rows with a seq newer than the target row; none without a target row.
std::optional<qint64> firstUnreadDistanceFromBottom(
    qint64 anchor, const RoomChatRows& rows, std::optional<qint64> unreadCount);
std::optional<qint64> unreadDividerSeq(const RoomChatRows& rows, const std::optional<UnreadSnapshot>& snapshot);
ConfirmedMessageDelta confirmedMessageDelta(qint64 baseline, const RoomChatRows& rows);
FloatIndicatorState floatState(bool atBottom, bool capsuleVisible, qint64 pendingNew);
/// Rows of 72 px that fit in `viewportHeight`; 8 before the list has a scroll position.
qint64 unreadCapsuleFit(std::optional<qreal> viewportHeight);
CapsuleVisibility unreadCapsuleVisibility(const std::optional<UnreadSnapshot>& snapshot, bool dismissed,
    std::optional<qint64> distance, qint64 fit);

QString unreadCapsuleLabel(qint64 n);
std::optional<QString> newMessageFloatLabel(qint64 n);

} // namespace pelican
