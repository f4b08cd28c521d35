#pragma once

#include <QString>

namespace pelican {

/// The message the room composer answers: what is sent as "reply_to" (`msgId`) and what the
/// pending echo quotes. A value; kept with the room's composer draft.
struct ImReplyDraft {
    qint64 msgId = 0;
    qint64 roomSeq = 0;
    /// Empty when the row names no sender.
    QString senderPrincipal;
    /// The sender's name as resolved when the reply started.
    QString senderDisplay;
    /// At most 50 code points, then "…".
    QString excerpt;

    bool operator==(const ImReplyDraft&) const = default;
};

} // namespace pelican
