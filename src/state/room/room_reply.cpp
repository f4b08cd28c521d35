/*
 * Derives what a reply needs from the message it answers: a short one-line excerpt, whether
 * replying is possible, and the mention put before the text. A second mention helper serves the
 * sender label and is stricter, because it checks the sender against the member list. All
 * functions are pure and report "no mention" as an empty optional.
 */
#include "state/room/room_reply.h"

#include "protocol/im/im_kinds.h"
#include "protocol/im/staff_direct_group_source.h"
#include "state/room/room_mentions.h"

using namespace Qt::StringLiterals;

namespace pelican {

QString replyExcerptOf(const QString& text)
{
    QString collapsed;
    collapsed.reserve(text.size());
    bool blank = false;
    // A blank is written just before the next visible character, so leading and trailing white
    // space disappears: "  a \n b " becomes "a b".
    for (const QChar ch : text) {
        if (ch.isSpace()) {
            blank = true;
            continue;
        }
        if (blank && !collapsed.isEmpty())
            collapsed.append(u' ');
        blank = false;
        collapsed.append(ch);
    }
    int units = 0;
    int points = 0;
    // `units` counts UTF-16 units and `points` code points, so the cut cannot split a surrogate
    // pair. Sixty emoji of two units each stop at 50 points and 100 units; a text of exactly 50
    // points is returned without "…".
    while (units < collapsed.size() && points < kReplyExcerptMaxCodePoints) {
        units += collapsed[units].isHighSurrogate() && units + 1 < collapsed.size()
                && collapsed[units + 1].isLowSurrogate()
            ? 2
            : 1;
        ++points;
    }
    if (units >= collapsed.size())
        return collapsed;
    return collapsed.left(units) + u"…"_s;
}

bool canReplyTo(const RoomChatRow& row)
{
    return row.state == RoomRowState::Sent && !row.restricted && !row.recall && row.msgId && row.seq;
}

std::optional<ImMention> replySenderMentionOf(const QString& senderPrincipal, bool senderIsAgent, const QString& name)
{
    if (senderPrincipal.isEmpty() || name.isEmpty())
        return std::nullopt;
    if (!senderIsAgent)
        return ImMention { u"person"_s, senderPrincipal, name };
    // "agent:" has 6 characters: "agent:x7" gives the id "x7", while "agent:" alone gives no
    // mention.
    if (!senderPrincipal.startsWith(u"agent:"_s) || senderPrincipal.size() <= 6)
        return std::nullopt;
    return ImMention { u"agent"_s, senderPrincipal.mid(6), name };
}

std::optional<ImMention> senderQuickMentionOf(const std::vector<ImMember>& members, const QString& senderName,
    bool senderIsAgent, const QString& senderPrincipal, const QString& myPrincipal)
{
    // A principal with surrounding white space is refused rather than trimmed, as it has to equal
    // the member's principal exactly.
    if (!isCanonicalStaffPrincipal(myPrincipal) || senderPrincipal.isEmpty()
        || senderPrincipal != senderPrincipal.trimmed() || senderPrincipal == myPrincipal)
        return std::nullopt;
    const ImMember* member = nullptr;
    for (const auto& m : members) {
        if (m.principal == senderPrincipal) {
            member = &m;
            break;
        }
    }
    if (!member || !member->isActive())
        return std::nullopt;
    // The role in the member list must agree with `senderIsAgent`; a mismatch in either direction
    // yields none. A person's mention shows the trimmed sender name, an agent's the display built
    // from its member entry.
    const bool memberIsAgent = member->roleKind() == RoleKind::Agent;
    if (!senderIsAgent) {
        const QString name = senderName.trimmed();
        if (!isCanonicalStaffPrincipal(senderPrincipal) || memberIsAgent || name.isEmpty())
            return std::nullopt;
        return ImMention { u"person"_s, senderPrincipal, name };
    }
    if (!memberIsAgent || !member->canMentionAgent())
        return std::nullopt;
    const auto candidate = MentionCandidate::ofMember(*member);
    if (!candidate.enabled || candidate.mention.display.value_or(QString()).trimmed().isEmpty())
        return std::nullopt;
    return candidate.mention;
}

} // namespace pelican
