/*
 * Gives each error kind a printable name by table lookup.
 */
#include "protocol/im/im_error_kind.h"

namespace pelican {

QString toString(ImErrorKind kind)
{
    // The enumerator value is the index, so both lists must keep the same order and length:
    // RateLimited is 4 and picks "rateLimited".
    static const char* const names[] = { "sessionInvalid", "authUnavailable", "notMember", "capabilityDenied",
        "rateLimited", "notFound", "conflict", "requestPayloadConflict", "staleState", "staleTerminalReceipt",
        "roomDisbanded", "invalidReadCursor", "messageNotRecallable", "roomUnavailable", "dependencyUnavailable",
        "badRequest", "server", "network", "unknown" };
    return QStringLiteral("ImErrorKind.") + QLatin1String(names[int(kind)]);
}

} // namespace pelican
