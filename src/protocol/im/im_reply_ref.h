#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// The message a message answers.
/// {"msg_id":41,"room_seq":6,"sender_principal":"staff:2","sender_display":"李雷","excerpt":"几点到？",
///  "excerpt_restricted":false,"excerpt_recalled":false}
struct ImReplyRef {
    qint64 msgId = 0;
    qint64 roomSeq = 0;
    QString senderPrincipal;
    QString senderDisplay;
    QString excerpt;
    bool excerptRestricted = false;
    bool excerptRecalled = false;
    /// The object had the key "excerpt_recalled"; it is written back only then or when true.
    bool hasExcerptRecalledKey = false;

    /// Non-numeric ids throw `FormatError`.
    static ImReplyRef fromJson(const Json& object);
    /// `fromJson` for an object; none otherwise.
    static std::optional<ImReplyRef> tryFromJson(const Json& value);
    Json toJson() const;
    /// A copy with the excerpt emptied and marked recalled, for an answered message recalled
    /// since.
    ImReplyRef asRecalled() const;
    bool operator==(const ImReplyRef&) const = default;
};

} // namespace pelican
