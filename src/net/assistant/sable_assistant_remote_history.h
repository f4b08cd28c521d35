#pragma once

#include "auth/identity/sable_business_session.h"
#include "core/task.h"
#include "net/assistant/sable_ai_v3_api_client.h"
#include "protocol/assistant/assistant_conversation.h"
#include "protocol/assistant/assistant_records.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace pelican {

/// Brings the remote Sable conversations that the local history lacks, or holds in an older
/// state, into the assistant's model. UI thread only.
class SableAssistantRemoteHistory {
public:
    /// Most conversations loaded by one sync, and how many load at once.
    static constexpr int kMaxLoads = 10;
    static constexpr int kLoadGroupSize = 4;

    SableAssistantRemoteHistory(SableBusinessSession session, SableAiV3ApiClient client);

    /// The remote conversations to bring in, with their messages, in the list's order; none
    /// when the list could not be read. `identities`: the cached conversations by id.
    Task<std::optional<QList<AssistantConversation>>> syncByIdentity(
        QHash<QString, AssistantHistoryIdentity> identities) const;

    /// `syncByIdentity` as the repository takes it (none reads as an empty list).
    std::function<Task<QList<AssistantConversation>>(QHash<QString, AssistantHistoryIdentity>)>
    syncFunction() const;

private:
    SableBusinessSession m_session;
    SableAiV3ApiClient m_client;
};

} // namespace pelican
