#pragma once

#include "protocol/assistant/assistant_service.h"

namespace pelican {

/// The back end of a provider this build does not serve, or that has no session: every answer
/// fails with (unavailable, not retriable); nothing else is offered.
class ProviderUnavailableAssistantService final : public AssistantService {
public:
    Task<AssistantReply> respond(AssistantRequest request) override;
    /// Completes at once.
    Task<> close() override;
};

} // namespace pelican
