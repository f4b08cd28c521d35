#pragma once

#include "net/im/im_conversation_group_api.h"

#include <memory>

namespace pelican {

class ImClient;

/// The conversation group operations over the IM request core: "/conversation.group.get" and
/// "/conversation.group.set", each answered with the whole snapshot.
class ImConversationGroupClient final : public ImConversationGroupApi {
public:
    explicit ImConversationGroupClient(std::shared_ptr<ImClient> core);

    Task<ConversationGroupSnapshot> getConversationGroups() override;
    Task<ConversationGroupSnapshot> setConversationGroups(Json body) override;

private:
    std::shared_ptr<ImClient> m_core;
};

} // namespace pelican
