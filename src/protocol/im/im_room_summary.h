#pragma once

#include "core/json.h"
#include "protocol/im/im_kinds.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// A principal with the display name it had when an event was recorded.
/// {"principal":"staff:7","display_name_snapshot":"王芳"}
struct ImPrincipalSnapshot {
    QString principal;
    QString displayNameSnapshot;

    static ImPrincipalSnapshot fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImPrincipalSnapshot&) const = default;
};

/// Why a room ended for the caller.
/// {"terminal_event_id":"te-1","kind":"kicked","actor":{…},"occurred_at":"2026-01-02T03:04:05Z"}
struct ImTerminalSummary {
    QString terminalEventId;
    QString kind;
    ImPrincipalSnapshot actor;
    QString occurredAt;

    static ImTerminalSummary fromJson(const Json& json);
    /// None unless `json` is an object.
    static std::optional<ImTerminalSummary> tryFromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImTerminalSummary&) const = default;
};

/// One room of "/room.list.v2".
/// {"room_id":"r1","title":"面料群","room_type":"group","scene":"chat","phase":"active","last_seq":12,…}
struct ImRoomSummaryV2 {
    std::optional<bool> hasExternalMembers;
    QString roomId;
    QString title;
    std::optional<QString> directPeerPrincipal;
    std::optional<QString> directPeerAvatarUrl;
    std::optional<QString> directPeerSignature;
    QString roomType;
    QString scene;
    QString phase;
    std::optional<QString> groupRole;
    qint64 lastSeq = 0;
    qint64 unreadMessageCount = 0;
    std::optional<qint64> mentionMeUnreadSeq;
    std::optional<qint64> mentionAllUnreadSeq;
    QString updatedAt;
    std::optional<QString> pinnedAt;
    bool muted = false;
    bool hidden = false;
    /// Only a JSON integer above 0; anything else reads as none and never fails.
    std::optional<qint64> membershipEpoch;
    std::optional<ImTerminalSummary> terminal;

    static ImRoomSummaryV2 fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImRoomSummaryV2&) const = default;
};

/// The body of "/room.list.v2". {"schema_version":2,"server_time":"…","rooms":[…]}
struct ImRoomListV2 {
    qint64 schemaVersion = 0;
    QString serverTime;
    std::vector<ImRoomSummaryV2> rooms;

    static ImRoomListV2 fromJson(const Json& json);
    Json toJson() const;
};

/// The room row that screens read, projected from an `ImRoomSummaryV2` by the local state.
struct ImRoomSummary {
    std::optional<bool> hasExternalMembers;
    QString roomId;
    QString title;
    std::optional<QString> directPeerPrincipal;
    std::optional<QString> directPeerAvatarUrl;
    std::optional<QString> directPeerSignature;
    QString roomType;
    QString scene;
    QString phase;
    QString role;
    qint64 unread = 0;
    qint64 lastSeq = 0;
    QString updatedAt;
    std::optional<QString> pinnedAt;
    bool muted = false;
    bool hidden = false;
    std::optional<qint64> membershipEpoch;

    /// Copies the fields of the same name; "unread" from the unread count, "role" from the
    /// group role ("team" when there is none).
    static ImRoomSummary fromV2(const ImRoomSummaryV2& summary);
    /// Always 0 on this record.
    qint64 lastReadSeq() const { return 0; }
    RoomTypeKind roomTypeKind() const { return roomTypeKindOf(roomType); }
    /// Scene "chat" in phase "disbanded" or "archived".
    bool isDisbandedChatRoom() const;
    qint64 updatedAtEpochSeconds() const { return epochSecondsOf(updatedAt); }
    Json toJson() const;
    bool operator==(const ImRoomSummary&) const = default;
};

} // namespace pelican
