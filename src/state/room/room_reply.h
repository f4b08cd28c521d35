#pragma once

#include "protocol/im/im_member.h"
#include "protocol/im/im_mention.h"
#include "state/room/room_chat_row.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// Longest reply excerpt, in Unicode code points, before "…".
inline constexpr int kReplyExcerptMaxCodePoints = 50;

/// White space runs become one blank, trimmed; more than 50 code points are cut to 50 and "…".
QString replyExcerptOf(const QString& text);

/// A sent row, not restricted or recalled, with a message id and a room seq.
bool canReplyTo(const RoomChatRow& row);

/// The mention a reply puts before the text for its sender: an agent's id is its principal after
/// "agent:" (none when that is missing or empty), anyone else's the principal. None without a
/// principal or a name.
std::optional<ImMention> replySenderMentionOf(const QString& senderPrincipal, bool senderIsAgent, const QString& name);

/// The quick mention a group member's sender label offers, or none: only for a canonical staff
/// viewer and an active member other than me; a human needs a canonical staff principal and a
/// name, an agent must be mentionable with a display.
std::optional<ImMention> senderQuickMentionOf(const std::vector<ImMember>& members, const QString& senderName,
    bool senderIsAgent, const QString& senderPrincipal, const QString& myPrincipal);

} // namespace pelican
