#pragma once

#include "auth/identity/sable_business_session.h"
#include "net/assistant/sable_ai_transport.h"
#include "protocol/assistant/assistant_service.h"

#include <memory>

namespace pelican {

struct SableAiCore;

/// The assistant back end of a Sable session: each turn posts the question to "/api/chat" of
/// the Sable AI service and reads the answer from its "data:" events ("text_delta",
/// "tool_result", "error", "done") into one complete reply. Turns may overlap. Every failure is
/// an `AssistantException`; the body carries the session id and is never logged. UI thread.
class SableAiAssistantService final : public CancellableAssistantService {
public:
    static constexpr qint64 kTurnTimeoutMs = 180000;
    /// One event line, and the answer text of a turn, in UTF-16 units.
    static constexpr qint64 kMaxTextUnits = 8 * 1024 * 1024;

    /// Without a base address the built-in one; without a transport the HTTP one.
    explicit SableAiAssistantService(SableBusinessSession session, QString baseUrl = {},
        std::unique_ptr<SableAiTransport> transport = {});
    ~SableAiAssistantService() override;

    Task<AssistantReply> respond(AssistantRequest request) override;
    void cancelRequest(QString clientMessageId) override;
    Task<> close() override;

private:
    std::shared_ptr<SableAiCore> m_core;
};

} // namespace pelican
