/*
 * Decides whether a room is an active direct chat between two staff members and, if so, gathers
 * what is needed to start a group from it. The room's type, scene and phase are checked first,
 * then both principals, then the peer the room lists against the one found among the members. The
 * peer lookup and the source builder share one member search, so both pick the same peer.
 */
#include "protocol/im/staff_direct_group_source.h"

#include "core/text.h"
#include "protocol/im/im_member.h"
#include "protocol/im/im_room_summary.h"

using namespace Qt::StringLiterals;

namespace pelican {

bool isCanonicalStaffPrincipal(const QString& text)
{
    static const QString kPrefix = u"staff:"_s;
    // The largest signed 64-bit value; digits of equal length compare as numbers.
    static const QString kMax = u"9223372036854775807"_s;
    // Nothing but digits follows the prefix, so no white space can stand around the text.
    if (!text.startsWith(kPrefix))
        return false;
    const QStringView digits = QStringView(text).mid(kPrefix.size());
    // Refusing a leading zero also refuses "staff:0", and the length cap leaves at most 19 digits
    // for the comparison below.
    if (digits.isEmpty() || digits.size() > kMax.size() || digits.front() == u'0')
        return false;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return false;
    }
    // Fewer than 19 digits always fit; with 19, 9223372036854775808 fails on its last digit.
    return digits.size() < kMax.size() || digits.compare(kMax) <= 0;
}

bool StaffDirectGroupSource::sameAuthorityAs(const StaffDirectGroupSource& other) const
{
    return roomId == other.roomId && roomType == other.roomType && scene == other.scene && phase == other.phase
        && peerPrincipal == other.peerPrincipal;
}

namespace {

// The member behind `activeHumanDirectPeer`, so the source needs no second search for it.
const ImMember* staffDirectPeerMember(
    const std::vector<ImMember>& members, const QString& myPrincipal)
{
    bool present = false;
    const ImMember* peer = nullptr;
    for (const auto& member : members) {
        // An inactive member neither proves the user present nor counts as a peer.
        if (!member.isActive())
            continue;
        if (member.principal == myPrincipal) {
            present = true;
            continue;
        }
        // With a second other active member there is no single peer.
        if (peer)
            return nullptr;
        peer = &member;
    }
    if (!present || !peer || !isCanonicalStaffPrincipal(peer->principal))
        return nullptr;
    // Points into `members`, so it is valid only while that vector is unchanged.
    return peer;
}

} // namespace

std::optional<QString> activeHumanDirectPeer(
    const std::vector<ImMember>& members, const QString& myPrincipal)
{
    if (const ImMember* peer = staffDirectPeerMember(members, myPrincipal))
        return peer->principal;
    return std::nullopt;
}

std::optional<StaffDirectGroupSource> activeStaffDirectGroupSource(const std::vector<ImMember>& activeMembers,
    const QString& myPrincipal, const DirectPeerNameLookup& nameOf, const ImRoomSummary& room)
{
    if (room.roomTypeKind() != RoomTypeKind::Direct || room.scene != u"chat"_s || room.phase != u"active"_s)
        return std::nullopt;
    if (!isCanonicalStaffPrincipal(myPrincipal))
        return std::nullopt;
    const ImMember* member = staffDirectPeerMember(activeMembers, myPrincipal);
    if (!member)
        return std::nullopt;
    const QString& peer = member->principal;
    // A blank or absent listed peer sets no condition; a stated one must match the member found.
    const QString listedPeer = room.directPeerPrincipal ? unicodeTrim(*room.directPeerPrincipal) : QString();
    if (!listedPeer.isEmpty() && listedPeer != peer)
        return std::nullopt;
    // `nameOf` may be an empty function, and calling one would throw.
    QString name = nameOf ? unicodeTrim(nameOf(peer, member->shortLabel())) : QString();
    if (name.isEmpty())
        name = peer;
    return StaffDirectGroupSource { room.roomId, room.roomType, room.scene, room.phase, peer,
        std::move(name), member->avatarUrl ? member->avatarUrl : room.directPeerAvatarUrl };
}

} // namespace pelican
