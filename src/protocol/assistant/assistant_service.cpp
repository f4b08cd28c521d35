/*
 * Defines the virtual destructors of the back end interfaces out of line; being virtual, they let
 * an implementation be destroyed correctly through a pointer to its interface.
 */
#include "protocol/assistant/assistant_service.h"

namespace pelican {

AssistantService::~AssistantService() = default;
AssistantTitleFeed::~AssistantTitleFeed() = default;
AssistantTitleUpdateSource::~AssistantTitleUpdateSource() = default;
AssistantRemoteHistorySource::~AssistantRemoteHistorySource() = default;
AssistantRemoteConversationArchiveStateSource::~AssistantRemoteConversationArchiveStateSource()
    = default;
AssistantRemoteConversationMutationSource::~AssistantRemoteConversationMutationSource() = default;

} // namespace pelican
