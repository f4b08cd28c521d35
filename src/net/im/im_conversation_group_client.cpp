/*
 * Sends the two conversation group calls as POSTs through the shared request core and decodes each
 * answer into a whole snapshot.
 */
#include "net/im/im_conversation_group_client.h"

#include "core/json_object.h"
#include "net/im/im_client.h"

namespace pelican {

ImConversationGroupClient::ImConversationGroupClient(std::shared_ptr<ImClient> core)
    : m_core(std::move(core))
{
}

Task<ConversationGroupSnapshot> ImConversationGroupClient::getConversationGroups()
{
    // The local copy keeps the core alive while the call waits, even if this client is destroyed.
    auto core = m_core;
    const auto answer
        = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/conversation.group.get"), Json::object());
    // Without an answer body, `fromJson` gets a default `Json`, not an empty object.
    co_return ConversationGroupSnapshot::fromJson(answer.value_or(Json()));
}

Task<ConversationGroupSnapshot> ImConversationGroupClient::setConversationGroups(Json body)
{
    auto core = m_core;
    const auto answer
        = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/conversation.group.set"), std::move(body));
    co_return ConversationGroupSnapshot::fromJson(answer.value_or(Json()));
}

} // namespace pelican
