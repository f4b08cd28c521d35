#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// Who recalled which message: from a "system.message_recalled" event, or from the "recalled"
/// projection of the recalled message itself.
/// {"target_message_id":42,"target_room_seq":7,"actor_principal":"staff:1","actor_display":"王芳",
///  "sender_principal":"staff:2","sender_display":"李雷"}
struct ImRecallInfo {
    qint64 targetMessageId = 0;
    qint64 targetRoomSeq = 0;
    QString actorPrincipal;
    QString actorDisplay;
    QString senderPrincipal;
    QString senderDisplay;

    /// The six keys; no validity check. Non-numeric ids throw `FormatError`.
    static ImRecallInfo fromJson(const Json& object);
    /// The valid recall of a "system.message_recalled" system object, or none.
    static std::optional<ImRecallInfo> tryFromSystem(const Json& value);
    /// The valid recall of a "recalled" projection; the target is the message that carries it.
    static std::optional<ImRecallInfo> tryFromProjection(const Json& value, qint64 messageId, qint64 roomSeq);

    /// Both ids above 0, an actor and a sender principal (untrimmed).
    bool valid() const;
    /// The actor is not the sender.
    bool byOther() const { return actorPrincipal != senderPrincipal; }
    /// Field by field this record's value when set (an id of at least 1, a non-empty text),
    /// else the other's: the recall already held wins.
    ImRecallInfo mergedWith(const ImRecallInfo& other) const;

    /// The recall payload; the two display names only when not empty.
    Json toJson() const;
    /// The "recalled" projection: the four texts, always.
    Json toProjectionJson() const;
    /// The whole "system.message_recalled" system object.
    Json toSystemJson() const;

    bool operator==(const ImRecallInfo&) const = default;
};

/// The text shown in place of a recalled message. `byMe`: the viewer is the actor; `byOther`:
/// `ImRecallInfo::byOther`.
QString imRecallPlaceholderText(
    const QString& actorDisplay, bool byMe, bool byOther, const QString& senderDisplay);

} // namespace pelican
