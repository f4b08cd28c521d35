#pragma once

#include <QString>

namespace pelican {

/// Why the assistant lost its identity, handed to the assistant binding when the identity is
/// cleared.
enum class AssistantIdentityLossReason {
    /// The identity service refused the session.
    VantorUnauthorized,
    /// The identity service forbade the session.
    VantorForbidden,
    /// The person signed out.
    ExplicitLogout,
};

/// "AssistantIdentityLossReason.vantorUnauthorized", ...
QString toString(AssistantIdentityLossReason reason);

} // namespace pelican
