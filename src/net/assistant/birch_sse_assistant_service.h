#pragma once

#include "auth/identity/birch_business_session.h"
#include "net/assistant/birch_assistant_transport.h"
#include "protocol/assistant/assistant_service.h"

#include <memory>

namespace pelican {

struct BirchAssistantCore;

/// The assistant back end of a Birch session: one server-sent-events stream
/// ("/api/sse/stream") carries the answers of every turn; a turn posts its question to
/// "/api/sse/messages" and waits on the stream for the answer with the returned message id.
/// Turns run one after another. Conversations are listed, read, renamed and archived with the
/// JSON calls under "/api/sse/". Every failure is an `AssistantException`, except a failure to
/// reach the server while the stream opens, which passes unchanged. URLs and bodies carry the
/// session ids and are never logged. UI thread only.
class BirchSseAssistantService final : public CancellableAssistantService,
                                       public AssistantRemoteHistorySource,
                                       public AssistantRemoteConversationMutationSource {
public:
    static constexpr qint64 kConnectedTimeoutMs = 30000;
    static constexpr qint64 kStreamIdleLimitMs = 45000;
    static constexpr qint64 kWatchdogPeriodMs = 5000;
    static constexpr qint64 kReplyTimeoutMs = 120000;
    /// Early replies, early errors and ignored ids each keep at most this many.
    static constexpr int kMaxParked = 8;
    /// The data of one event; past it the stream is dropped.
    static constexpr qint64 kMaxEventDataBytes = 8 * 1024 * 1024;

    /// Nothing is opened until the first turn. Without a transport, the HTTP one.
    explicit BirchSseAssistantService(
        BirchBusinessSession session, std::unique_ptr<BirchAssistantTransport> transport = {});
    ~BirchSseAssistantService() override;

    Task<AssistantReply> respond(AssistantRequest request) override;
    void cancelRequest(QString clientMessageId) override;
    Task<> close() override;

    Task<QList<AssistantConversation>> listConversations() override;
    Task<QList<AssistantMessage>> loadConversationMessages(QString conversationId) override;
    Task<> renameRemoteConversation(QString conversationId, QString title) override;
    Task<> archiveRemoteConversation(QString conversationId) override;

private:
    std::shared_ptr<BirchAssistantCore> m_core;
};

} // namespace pelican
