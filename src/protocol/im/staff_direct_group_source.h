#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace pelican {

struct ImMember;
struct ImRoomSummary;

/// "staff:" followed by a decimal number from 1 to 9223372036854775807 without a leading zero,
/// with nothing around it. The number is compared as text, so no value can overflow.
bool isCanonicalStaffPrincipal(const QString& text);

/// An active direct chat between two staff members, from which a group can be started.
struct StaffDirectGroupSource {
    QString roomId;
    QString roomType;
    QString scene;
    QString phase;
    QString peerPrincipal;
    /// Never empty: falls back to the principal.
    QString peerName;
    std::optional<QString> peerAvatarUrl;

    /// The same room in the same state with the same peer; name and avatar are not compared.
    bool sameAuthorityAs(const StaffDirectGroupSource& other) const;
    bool operator==(const StaffDirectGroupSource&) const = default;
};

/// The one other active member when the user is active too and that member is canonical staff.
std::optional<QString> activeHumanDirectPeer(const std::vector<ImMember>& members, const QString& myPrincipal);

/// (principal, fallback) → display name.
using DirectPeerNameLookup = std::function<QString(const QString& principal, const QString& fallback)>;

/// The source of an active staff direct chat, or none when any condition fails.
std::optional<StaffDirectGroupSource> activeStaffDirectGroupSource(const std::vector<ImMember>& activeMembers,
    const QString& myPrincipal, const DirectPeerNameLookup& nameOf, const ImRoomSummary& room);

} // namespace pelican
