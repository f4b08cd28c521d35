/*
 * Decides whether a room is an active one-to-one staff chat and, if so, describes it by room,
 * peer, display name and avatar. activeStaffDirectGroupSource checks the room, then my principal,
 * then derives the peer from the member list and compares it with the peer the room names. A
 * failed check yields no result instead of a partial one.
 */
#include "protocol/staff_direct_group_source.h"

#include "core/text.h"
#include "protocol/im_member.h"
#include "protocol/im_room_summary.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

bool isCanonicalStaffPrincipal(const QString& text)
{
    static const QString kPrefix = u"staff:"_s;
    // The largest signed 64-bit value; digits of equal length compare as numbers.
    static const QString kMax = u"9223372036854775807"_s;
    if (!text.startsWith(kPrefix) || unicodeTrim(text) != text)
        return false;
    const QStringView digits = QStringView(text).mid(kPrefix.size());
    // The length limit of 19 digits comes before the value comparison. A leading zero is refused,
    // so "staff:7" passes but "staff:07" and "staff:0" do not, which leaves one spelling per
    // number.
    if (digits.isEmpty() || digits.size() > kMax.size() || digits.front() == u'0')
        return false;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return false;
    }
    // Fewer than 19 digits always fit. With exactly 19, text order equals numeric order, so
    // 9223372036854775807 passes and 9223372036854775808 fails.
    return digits.size() < kMax.size() || digits.compare(kMax) <= 0;
}

bool StaffDirectGroupSource::sameAuthorityAs(const StaffDirectGroupSource& other) const
{
    // Name and avatar are left out, so a renamed peer still counts as the same source.
    return roomId == other.roomId && roomType == other.roomType && scene == other.scene && phase == other.phase
        && peerPrincipal == other.peerPrincipal;
}

std::optional<QString> activeHumanDirectPeer(const std::vector<ImMember>& members, const QString& myPrincipal)
{
    bool present = false;
    std::optional<QString> peer;
    for (const auto& member : members) {
        if (!member.isActive())
            continue;
        if (member.principal == myPrincipal) {
            present = true;
            continue;
        }
        // A second active entry besides mine makes the peer ambiguous, even if it repeats the same
        // principal.
        if (peer)
            return std::nullopt;
        peer = member.principal;
    }
    if (!present || !peer || !isCanonicalStaffPrincipal(*peer))
        return std::nullopt;
    return peer;
}

std::optional<StaffDirectGroupSource> activeStaffDirectGroupSource(const std::vector<ImMember>& activeMembers,
    const QString& myPrincipal, const DirectPeerNameLookup& nameOf, const ImRoomSummary& room)
{
    if (room.roomTypeKind() != RoomTypeKind::Direct || room.scene != u"chat"_s || room.phase != u"active"_s)
        return std::nullopt;
    if (!isCanonicalStaffPrincipal(myPrincipal))
        return std::nullopt;
    const auto peer = activeHumanDirectPeer(activeMembers, myPrincipal);
    if (!peer)
        return std::nullopt;
    // A blank or absent listed peer is no objection; a listed one must equal the peer found among
    // the members.
    const QString listedPeer = room.directPeerPrincipal ? unicodeTrim(*room.directPeerPrincipal) : QString();
    if (!listedPeer.isEmpty() && listedPeer != *peer)
        return std::nullopt;
    // The active test is repeated because an inactive entry with the same principal may stand
    // earlier in the list.
    const auto member = std::find_if(activeMembers.begin(), activeMembers.end(),
        [&](const ImMember& m) { return m.isActive() && m.principal == *peer; });
    if (member == activeMembers.end())
        return std::nullopt;
    // An empty lookup function or a blank name falls back to the principal, so the name is not
    // left empty.
    QString name = nameOf ? unicodeTrim(nameOf(*peer, member->shortLabel())) : QString();
    if (name.isEmpty())
        name = *peer;
    return StaffDirectGroupSource { room.roomId, room.roomType, room.scene, room.phase, *peer, std::move(name),
        member->avatarUrl ? member->avatarUrl : room.directPeerAvatarUrl };
}

} // namespace pelican
