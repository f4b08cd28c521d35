#pragma once

#include "core/json.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

struct ImMessage;

/// Answer of "/message.forward" and "/message.forward.bundle".
/// {"target_message_id":901,"room_seq":44,"replayed":false,"bundle_id":12}
struct ImForwardResult {
    qint64 targetMessageId = 0;
    qint64 roomSeq = 0;
    bool replayed = false;
    std::optional<qint64> bundleId;

    static ImForwardResult fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImForwardResult&) const = default;
};

/// Answer of "/message.forward.batch". {"target_message_ids":[11,12],"first_room_seq":7,"replayed":false}
struct ImForwardBatchResult {
    std::vector<qint64> targetMessageIds;
    qint64 firstRoomSeq = 0;
    bool replayed = false;

    static ImForwardBatchResult fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImForwardBatchResult&) const = default;
};

/// Answer of "/message.recall", with the message as it now stands.
/// {"room_id":"r1","message_id":5,"room_seq":9,"recalled":true,"replayed":false,"system_room_seq":10,"message":{…}}
struct ImMessageRecallResult {
    QString roomId;
    qint64 messageId = 0;
    qint64 roomSeq = 0;
    bool recalled = false;
    bool replayed = false;
    qint64 systemRoomSeq = 0;
    /// None when absent or not an object.
    std::shared_ptr<const ImMessage> message;

    /// A "message" that fails to decode fails the whole answer (`FormatError`).
    static ImMessageRecallResult fromJson(const Json& json);
    Json toJson() const;
};

/// Answer of "/group.create". {"room_id":"r9","phase":"active","created_at":"…"}
struct ImCreatedRoom {
    QString roomId;
    QString phase;
    QString createdAt;

    static ImCreatedRoom fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImCreatedRoom&) const = default;
};

/// Answer of "/direct.ensure". {"room_id":"r2","created":true}
struct ImDirectRoom {
    QString roomId;
    bool created = false;

    static ImDirectRoom fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImDirectRoom&) const = default;
};

/// Answer of "/room.setting". {"room_id":"r1","pinned_at":null,"muted":true,"hidden":false}
struct ImRoomSetting {
    QString roomId;
    std::optional<QString> pinnedAt;
    bool muted = false;
    bool hidden = false;

    static ImRoomSetting fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImRoomSetting&) const = default;
};

/// Answer of "/room.read", completed from what was posted.
/// {"room_id":"r1","last_read_seq":40,"unread_message_count":0,"mention_me_unread_seq":null,…}
struct ImRoomReadResult {
    QString roomId;
    qint64 lastReadSeq = 0;
    qint64 unreadMessageCount = 0;
    std::optional<qint64> mentionMeUnreadSeq;
    std::optional<qint64> mentionAllUnreadSeq;

    /// Fails with `FormatError` when "room_id" is present with a non-text value.
    static ImRoomReadResult fromAnswer(const Json& json, const QString& postedRoomId, qint64 postedSeq);
    Json toJson() const;
    bool operator==(const ImRoomReadResult&) const = default;
};

} // namespace pelican
