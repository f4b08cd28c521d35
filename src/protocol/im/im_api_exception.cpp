/*
 * Holds a failed call as one kind plus optional parts of the answer, and maps an HTTP status and
 * server code to such a kind. The constructor stores the kind it is given without comparing it
 * with the status, so a caller that has only an answer gets the kind from kindFor first. The base
 * class message and the retry decision depend on the kind alone.
 */
#include "protocol/im/im_api_exception.h"

namespace pelican {

// The namespace in pelican::toString is needed, because the bare name would find this class's own
// toString() first.
ImApiException::ImApiException(ImErrorKind kind, std::optional<int> status, std::optional<QString> error,
    std::optional<QString> code, std::shared_ptr<const Json> details, std::optional<qint64> retryAfterSeconds,
    std::vector<ImForwardInvalidItem> invalidItems)
    : DomainException(pelican::toString(kind))
    , m_kind(kind)
    , m_status(status)
    , m_error(std::move(error))
    , m_code(std::move(code))
    , m_details(std::move(details))
    , m_retryAfterSeconds(retryAfterSeconds)
    , m_invalidItems(std::move(invalidItems))
{
}

bool ImApiException::isRetriable() const
{
    switch (m_kind) {
    case ImErrorKind::AuthUnavailable:
    case ImErrorKind::DependencyUnavailable:
    case ImErrorKind::Network:
    case ImErrorKind::RateLimited:
    case ImErrorKind::Server:
        return true;
    // A newly added kind counts as not retriable until it is listed above.
    default:
        return false;
    }
}

QString ImApiException::toString() const
{
    const auto orNull = [](const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); };
    // One arg() call with all four values fills the markers in a single pass, so a "%1" inside the
    // server's error text is left as it is.
    return QStringLiteral("ImApiException(%1, status=%2, code=%3, error=%4)")
        .arg(pelican::toString(m_kind), m_status ? QString::number(*m_status) : QStringLiteral("null"),
            orNull(m_code), orNull(m_error));
}

ImErrorKind ImApiException::kindFor(int status, const std::optional<QString>& serverCode)
{
    static const std::pair<const char*, ImErrorKind> codes[] = {
        { "REQUEST_PAYLOAD_CONFLICT", ImErrorKind::RequestPayloadConflict },
        { "STALE_MEMBERSHIP_EPOCH", ImErrorKind::StaleState },
        { "STALE_OWNER_VERSION", ImErrorKind::StaleState },
        { "STALE_TERMINAL_RECEIPT", ImErrorKind::StaleTerminalReceipt },
        { "ROOM_DISBANDED", ImErrorKind::RoomDisbanded },
        { "INVALID_READ_CURSOR", ImErrorKind::InvalidReadCursor },
        { "DEPENDENCY_UNAVAILABLE", ImErrorKind::DependencyUnavailable },
        { "CAPABILITY_DENIED", ImErrorKind::CapabilityDenied },
        { "message_not_recallable", ImErrorKind::MessageNotRecallable },
        { "room_unavailable", ImErrorKind::RoomUnavailable },
    };
    if (serverCode) {
        // A listed code wins over the status: 404 with "ROOM_DISBANDED" gives RoomDisbanded, not
        // NotFound. The match is exact, including case.
        for (const auto& [code, kind] : codes) {
            if (*serverCode == QLatin1String(code))
                return kind;
        }
    }
    if (status == 401)
        return ImErrorKind::SessionInvalid;
    // Without a code, or with "NOT_MEMBER", a 403 means NotMember; another code that the table did
    // not match gives CapabilityDenied.
    if (status == 403)
        return serverCode && *serverCode != QLatin1String("NOT_MEMBER") ? ImErrorKind::CapabilityDenied
                                                                        : ImErrorKind::NotMember;
    if (status == 404)
        return ImErrorKind::NotFound;
    if (status == 409)
        return ImErrorKind::Conflict;
    if (status == 429)
        return ImErrorKind::RateLimited;
    if (status == 503)
        return ImErrorKind::AuthUnavailable;
    // The ranges must follow the single statuses, or 404 and 429 would end as BadRequest and 503
    // as Server.
    if (status >= 400 && status <= 499)
        return ImErrorKind::BadRequest;
    if (status >= 500)
        return ImErrorKind::Server;
    // Reached for statuses below 400 when no listed code matched.
    return ImErrorKind::Unknown;
}

} // namespace pelican
