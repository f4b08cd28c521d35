/*
 * Sorts principal, room type and role texts into enums, names those enums as text, and holds two
 * independent helpers for time stamps and customer principals. The sorting never fails: a text
 * that matches nothing falls into the last, general kind.
 */
#include "protocol/im/im_kinds.h"

#include "core/time_format.h"

#include <algorithm>

namespace pelican {

PrincipalKind principalKindOf(const QString& principal)
{
    if (principal.startsWith(QLatin1String("agent:")))
        return PrincipalKind::Agent;
    if (principal.startsWith(QLatin1String("svc:")))
        return PrincipalKind::Service;
    // Prefixes match case-sensitively, so "Agent:a1" and the empty text are both staff.
    return PrincipalKind::Staff;
}

RoomTypeKind roomTypeKindOf(const QString& roomType)
{
    return roomType == QLatin1String("direct") ? RoomTypeKind::Direct : RoomTypeKind::Group;
}

RoleKind roleKindOf(const QString& role)
{
    if (role == QLatin1String("requester"))
        return RoleKind::Requester;
    if (role == QLatin1String("team"))
        return RoleKind::Team;
    if (role == QLatin1String("agent"))
        return RoleKind::Agent;
    return RoleKind::Unknown;
}

QString toString(PrincipalKind kind)
{
    switch (kind) {
    case PrincipalKind::Staff:
        return QStringLiteral("PrincipalKind.staff");
    case PrincipalKind::Agent:
        return QStringLiteral("PrincipalKind.agent");
    case PrincipalKind::Service:
        return QStringLiteral("PrincipalKind.service");
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new kind is not handled.
    return {};
}

QString toString(RoomTypeKind kind)
{
    return kind == RoomTypeKind::Direct ? QStringLiteral("RoomTypeKind.direct")
                                        : QStringLiteral("RoomTypeKind.group");
}

QString toString(RoleKind kind)
{
    switch (kind) {
    case RoleKind::Requester:
        return QStringLiteral("RoleKind.requester");
    case RoleKind::Team:
        return QStringLiteral("RoleKind.team");
    case RoleKind::Agent:
        return QStringLiteral("RoleKind.agent");
    case RoleKind::Unknown:
        return QStringLiteral("RoleKind.unknown");
    }
    return {};
}

qint64 epochSecondsOf(const QString& text)
{
    if (text.isEmpty())
        return 0;
    const auto micros = parseIsoMicros(text);
    if (!micros)
        return 0;
    // Whole milliseconds first (rounded down), then seconds truncated toward zero.
    qint64 millis = *micros / 1000;
    // Division truncates toward zero, so a negative remainder needs one step down. For -999500
    // microseconds the quotient is -999, corrected to -1000, which gives -1 second; without the
    // step the result would be 0.
    if (*micros < 0 && *micros % 1000 != 0)
        millis -= 1;
    return millis / 1000;
}

bool isCanonicalCustomerPrincipal(const std::optional<QString>& text)
{
    if (!text)
        return false;
    // "customer:" and a decimal number without a leading zero, nothing around it.
    const QStringView rest = QStringView(*text);
    // The prefix is 9 units long, and the size test must come before rest[9] is read.
    // "customer:42" goes on to the digit check, while "customer:" and "customer:0" stop here.
    if (!rest.startsWith(u"customer:") || rest.size() == 9 || rest[9] == u'0')
        return false;
    return std::all_of(rest.begin() + 9, rest.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace pelican
