#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// What kind of party a principal text names ("agent:…", "svc:…", everything else staff).
enum class PrincipalKind { Staff, Agent, Service };
/// "direct" is a one-to-one room; every other room type is a group.
enum class RoomTypeKind { Direct, Group };
/// A member's or sender's role; exact, case-sensitive names.
enum class RoleKind { Requester, Team, Agent, Unknown };

PrincipalKind principalKindOf(const QString& principal);
RoomTypeKind roomTypeKindOf(const QString& roomType);
RoleKind roleKindOf(const QString& role);

/// Text forms such as "RoleKind.agent".
QString toString(PrincipalKind kind);
QString toString(RoomTypeKind kind);
QString toString(RoleKind kind);

/// Seconds since the epoch of an ISO-8601 date-time ("" or unparsable: 0). Without a zone the
/// time is local. Whole milliseconds are divided by 1000 and truncated toward zero.
qint64 epochSecondsOf(const QString& text);

/// "customer:" followed by a decimal number without a leading zero, nothing else.
bool isCanonicalCustomerPrincipal(const std::optional<QString>& text);

} // namespace pelican
