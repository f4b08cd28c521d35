#pragma once

#include "net/beacon/beacon_hub_transport.h"
#include "protocol/assistant/assistant_service.h"

#include <memory>

namespace pelican {

struct HubBeaconCore;

/// The assistant back end of the `crm` provider: one turn is a "beacon_chat_send" on a borrower
/// of the shared Beacon hub connection followed by the turn's chat events, with the conversation
/// history as the fallback when the events leave the answer open. It also lists, reads and
/// archives the remote conversations and passes on the titles the hub generates. The first call
/// waits up to 5 s for the principal's hub credential. Closing it closes only its borrower.
/// Every failure is an `AssistantException`, except that a failure to get the borrower of a
/// history or archive call passes unchanged. UI thread only.
class HubBeaconAssistantService final : public CancellableAssistantService,
                                        public AssistantTitleUpdateSource,
                                        public AssistantRemoteHistorySource,
                                        public AssistantRemoteConversationArchiveStateSource {
public:
    static constexpr qint64 kCredentialWaitMs = 5000;
    static constexpr qint64 kCredentialPollMs = 100;
    static constexpr qint64 kReplyTimeoutMs = 300000;
    static constexpr int kHistoryLimit = 100;
    static constexpr int kListLimit = 50;
    static constexpr qsizetype kMaxArchiveIdCodePoints = 191;

    /// Nothing is borrowed until the first call.
    explicit HubBeaconAssistantService(BeaconHubAcquire acquire);
    ~HubBeaconAssistantService() override;

    Task<AssistantReply> respond(AssistantRequest request) override;
    void cancelRequest(QString clientMessageId) override;
    Task<> close() override;

    AssistantTitleFeed* titleUpdates() override;

    /// Active conversations first, then the archived ones.
    Task<QList<AssistantConversation>> listConversations() override;
    Task<QList<AssistantMessage>> loadConversationMessages(QString conversationId) override;
    Task<AssistantConversationArchiveState> setConversationArchived(
        QString conversationId, bool archived) override;

private:
    std::shared_ptr<HubBeaconCore> m_core;
};

} // namespace pelican
