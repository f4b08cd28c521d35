#pragma once

#include "core/json.h"
#include "protocol/im/im_room_summary.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// One principal a management event concerns.
/// {"principal":"staff:2","display_name_snapshot":"李雷","membership_epoch":3}
struct ImManagementEventTarget {
    QString principal;
    QString displayNameSnapshot;
    qint64 membershipEpoch = 0;

    static ImManagementEventTarget fromJson(const Json& object);
    Json toJson() const;
    bool operator==(const ImManagementEventTarget&) const = default;
};

/// The new title of a renamed room: trimmed, 1 to 80 code points.
struct ImRoomTitleChange {
    QString title;

    static constexpr qsizetype kMaxCodePoints = 80;

    /// None unless `value` is an object whose "title" is such a text.
    static std::optional<ImRoomTitleChange> tryFromProjection(const Json& value);
    Json toJson() const;
    bool operator==(const ImRoomTitleChange&) const = default;
};

/// A change to a group ("member_added", "room_renamed", …) as a message's "management_event"
/// records it. Lenient: no validity test; only the integer fields can fail the decoding.
/// {"event_id":"me-1","event_type":"member_added","actor":{"principal":"staff:1",…},
///  "targets":[…],"target_count":2,"occurred_at":"2026-01-02T03:04:05Z","audience_version":5}
struct ImManagementEvent {
    QString eventId;
    QString eventType;
    ImPrincipalSnapshot actor;
    std::vector<ImManagementEventTarget> targets;
    /// May exceed the targets listed.
    qint64 targetCount = 0;
    QString occurredAt;
    qint64 audienceVersion = 0;
    std::optional<ImRoomTitleChange> roomTitleChange;
    /// How many earlier messages new members may read; only a JSON integer of at least 1.
    std::optional<qint64> historyVisibleCount;

    /// `fromJson` for an object; none otherwise.
    static std::optional<ImManagementEvent> tryFromJson(const Json& value);
    /// Non-numeric counts and epochs throw `FormatError`.
    static ImManagementEvent fromJson(const Json& object);
    /// The title change and the visible count only when set.
    Json toJson() const;
    bool operator==(const ImManagementEvent&) const = default;
};

} // namespace pelican
