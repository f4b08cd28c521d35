#pragma once

#include <QString>

namespace pelican {

/// Why an IM call failed.
enum class ImErrorKind {
    SessionInvalid,
    AuthUnavailable,
    NotMember,
    CapabilityDenied,
    RateLimited,
    NotFound,
    Conflict,
    RequestPayloadConflict,
    StaleState,
    StaleTerminalReceipt,
    RoomDisbanded,
    InvalidReadCursor,
    MessageNotRecallable,
    RoomUnavailable,
    DependencyUnavailable,
    BadRequest,
    Server,
    Network,
    Unknown,
};

/// "ImErrorKind.sessionInvalid" and so on.
QString toString(ImErrorKind kind);

} // namespace pelican
