#pragma once

#include "core/task.h"
#include "state/assistant/assistant_store_result.h"

namespace pelican {

/// The local history of one principal. Operations never raise: failures are result values.
class AssistantHistoryStore {
public:
    virtual ~AssistantHistoryStore();
    virtual Task<AssistantLoadResult> load() = 0;
    /// `conversations` is taken as it is at the call.
    virtual Task<AssistantStoreResult> save(QList<AssistantConversation> conversations) = 0;
};

} // namespace pelican
