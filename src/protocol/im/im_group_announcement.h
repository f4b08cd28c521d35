#pragma once

#include "core/json.h"
#include "protocol/im/im_announcement_rich_content.h"

#include <QString>

#include <optional>

namespace pelican {

/// The announcement of a group room. Decoding is strict (`FormatError` "invalid group
/// announcement"); rich content, when present, spells exactly the content.
/// {"content":"周五盘点","publisher_principal":"staff:1","publisher_display":"王芳",
///  "published_at":"2026-01-02T03:04:05.000Z","rich_content":{…}}
struct ImGroupAnnouncement {
    static constexpr qsizetype kMaxContentCodePoints = 2000;

    QString content;
    QString publisherPrincipal;
    QString publisherDisplay;
    /// Epoch microseconds.
    qint64 publishedAt = 0;
    std::optional<ImAnnouncementRichContent> richContent;

    static ImGroupAnnouncement fromJson(const Json& json);
    /// "published_at" in UTC with milliseconds (and microseconds when not zero) and "Z";
    /// "rich_content" only when present.
    Json toJson() const;
    bool operator==(const ImGroupAnnouncement&) const = default;
};

/// A room's announcement at a revision ("/group.announcement.get"). When `available` is false
/// nobody can manage it and there is none.
/// {"room_id":"r1","available":true,"can_manage":true,"revision":3,"announcement":null}
struct ImGroupAnnouncementSnapshot {
    QString roomId;
    bool available = false;
    bool canManage = false;
    qint64 revision = 0;
    std::optional<ImGroupAnnouncement> announcement;

    /// `FormatError` "invalid group announcement snapshot" (the announcement's own errors pass through).
    static ImGroupAnnouncementSnapshot fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ImGroupAnnouncementSnapshot&) const = default;
};

/// Replaces the announcement if the room is still at `expectedRevision`; idempotent by
/// `clientRequestId`. {"schema_version":1,"operation":"announcement_set","room_id":"r1","content":"…",
/// "expected_revision":3,"client_request_id":"c1"}
struct ImGroupAnnouncementSetRequest {
    QString roomId;
    QString content;
    qint64 expectedRevision = 0;
    QString clientRequestId;
    std::optional<ImAnnouncementRichContent> richContent;

    /// "rich_content" only when present.
    Json toJson() const;
};

/// Answer of "/group.announcement.set": still applying (ask again after the delay) or the new
/// snapshot. {"schema_version":1,"client_request_id":"c1","request_status":"applying","retry_after_ms":400}
struct ImGroupAnnouncementSetResponse {
    enum class Status { Applying, Finalized };

    QString clientRequestId;
    Status status = Status::Finalized;
    /// Finalized answers only.
    std::optional<ImGroupAnnouncementSnapshot> snapshot;
    /// Applying answers only; none when the server gave no delay.
    std::optional<qint64> retryAfterMs;

    /// Strict; `FormatError` with "invalid announcement mutation identity", "invalid
    /// announcement retry delay", "invalid announcement mutation result" or a snapshot error.
    static ImGroupAnnouncementSetResponse fromJson(const Json& json);
    bool isApplying() const { return status == Status::Applying; }
};

} // namespace pelican
