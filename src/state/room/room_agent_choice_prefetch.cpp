/*
 * Holds the latest inputs and an answer fetched in the background, and derives the view state from
 * both on each request. Without an answer, be it still on its way or failed, viewState works from
 * the inputs alone. Listeners are told when the inputs change and when a fetch ends.
 */
#include "state/room/room_agent_choice_prefetch.h"

#include "core/spawn.h"

namespace pelican {

RoomAgentChoicePrefetch::RoomAgentChoicePrefetch(QObject* parent)
    : ControllerBase(parent)
{
}

void RoomAgentChoicePrefetch::configure(
    std::shared_ptr<const RoomAgentChoiceGateway> gateway, QString roomId, bool enabled, bool hasAgentMember)
{
    // m_configured lets the first call through even when its arguments equal the members' initial
    // values.
    if (m_configured && gateway == m_gateway && roomId == m_roomId && enabled == m_enabled
        && hasAgentMember == m_hasAgentMember)
        return;
    m_configured = true;
    m_gateway = std::move(gateway);
    m_roomId = std::move(roomId);
    m_enabled = enabled;
    m_hasAgentMember = hasAgentMember;
    const quint64 generation = bumpGeneration();
    m_choices.reset();
    m_loading = false;
    m_failed = false;
    if (m_gateway && !m_roomId.isEmpty() && m_enabled)
        spawn(prefetch(generation));
    notifyChanged();
}

RoomAgentChoiceViewState RoomAgentChoicePrefetch::viewState() const
{
    return roomAgentChoiceViewState(bool(m_gateway), m_enabled, m_hasAgentMember, m_choices);
}

Task<> RoomAgentChoicePrefetch::prefetch(quint64)
{
    const LifeToken life = token();
    m_loading = true;
    m_failed = false;
    // This copy keeps the gateway alive through the wait if configure replaces m_gateway
    // meanwhile.
    auto gateway = m_gateway;
    std::optional<RoomAgentChoices> answer;
    try {
        answer = co_await gateway->fetch(m_roomId);
    } catch (const std::exception&) {
    }
    if (!life.isCurrent())
        co_return;
    m_loading = false;
    m_failed = !answer;
    m_choices = std::move(answer);
    notifyChanged();
}

} // namespace pelican
