#pragma once

#include "core/json.h"
#include "core/task.h"
#include "protocol/im/conversation_group.h"

namespace pelican {

/// The conversation group operations of the IM server; both answer the whole document.
class ImConversationGroupApi {
public:
    virtual ~ImConversationGroupApi();
    virtual Task<ConversationGroupSnapshot> getConversationGroups() = 0;
    /// `body` is an "upsert" of one group or an "assign" of a room, as the caller builds it.
    virtual Task<ConversationGroupSnapshot> setConversationGroups(Json body) = 0;
};

} // namespace pelican
