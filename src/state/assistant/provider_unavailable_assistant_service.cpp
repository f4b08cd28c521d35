/*
 * Fails each request with an exception and closes without doing any work.
 */
#include "state/assistant/provider_unavailable_assistant_service.h"

namespace pelican {

Task<AssistantReply> ProviderUnavailableAssistantService::respond(AssistantRequest)
{
    throw AssistantException(AssistantErrorKind::Unavailable, false);
    // Never reached, but co_return makes the body a coroutine, so the exception travels through
    // the returned task.
    co_return AssistantReply({}, {}, AssistantResultState::Unavailable, 0, {});
}

Task<> ProviderUnavailableAssistantService::close() { co_return; }

} // namespace pelican
