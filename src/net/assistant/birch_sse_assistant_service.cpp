/*
 * Gives callers the assistant interfaces over a BirchAssistantCore, which does the work. Each call
 * is passed straight on, and the returned task is the core's own, except in close, which shuts the
 * core down and ends without waiting.
 */
#include "net/assistant/birch_sse_assistant_service.h"

#include "net/assistant/birch_assistant_core.h"
#include "net/assistant/birch_assistant_transport.h"

namespace pelican {

// An empty transport pointer is replaced here, so the core is built with a non-null one.
BirchSseAssistantService::BirchSseAssistantService(
    BirchBusinessSession session, std::unique_ptr<BirchAssistantTransport> transport)
    : m_core(std::make_shared<BirchAssistantCore>(std::move(session),
          transport ? std::move(transport) : std::make_unique<IoBirchAssistantTransport>()))
{
}

BirchSseAssistantService::~BirchSseAssistantService()
{
    // Dropping a shared pointer need not destroy the core, so the shutdown is called outright.
    m_core->shutdown();
}

Task<AssistantReply> BirchSseAssistantService::respond(AssistantRequest request)
{
    return m_core->respond(std::move(request));
}

void BirchSseAssistantService::cancelRequest(QString clientMessageId)
{
    m_core->cancelRequest(clientMessageId);
}

Task<> BirchSseAssistantService::close()
{
    // A close followed by destruction calls this twice on one core, so shutdown must bear
    // repeating.
    m_core->shutdown();
    co_return;
}

Task<QList<AssistantConversation>> BirchSseAssistantService::listConversations()
{
    return m_core->listConversations();
}

Task<QList<AssistantMessage>> BirchSseAssistantService::loadConversationMessages(
    QString conversationId)
{
    return m_core->loadConversationMessages(std::move(conversationId));
}

Task<> BirchSseAssistantService::renameRemoteConversation(QString conversationId, QString title)
{
    return m_core->renameRemoteConversation(std::move(conversationId), std::move(title));
}

Task<> BirchSseAssistantService::archiveRemoteConversation(QString conversationId)
{
    return m_core->archiveRemoteConversation(std::move(conversationId));
}

} // namespace pelican
