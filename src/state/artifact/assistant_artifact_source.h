#pragma once

#include "auth/identity/business_provider_code.h"

#include <QString>

#include <memory>

namespace pelican {

class SessionGuardedArtifactAccess;

/// What the artifact preview of the desktop assistant reads of the assistant controller, anew at
/// every open and download: its provider binding's business provider and artifact access, the
/// signed-in principal and the current conversation.
class AssistantArtifactSource {
public:
    virtual ~AssistantArtifactSource();

    virtual BusinessProviderCode businessProvider() const = 0;
    /// The principal of the signed-in person's cache namespace.
    virtual QString principal() const = 0;
    /// Empty while no conversation is current.
    virtual QString currentConversationId() const = 0;
    /// The binding's access, always session-guarded; null while there is no binding.
    virtual std::shared_ptr<SessionGuardedArtifactAccess> artifactAccess() const = 0;
};

} // namespace pelican
