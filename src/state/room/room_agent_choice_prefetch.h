#pragma once

#include "core/controller_base.h"
#include "state/room/room_agent_provisioning.h"

#include <memory>
#include <optional>

namespace pelican {

/// Fetches a room's agent choices in the background while the room info is open and tells it
/// what to offer. New inputs drop the held choices and fetch again; equal inputs change nothing.
class RoomAgentChoicePrefetch final : public ControllerBase {
    Q_OBJECT
public:
    explicit RoomAgentChoicePrefetch(QObject* parent = nullptr);

    void configure(std::shared_ptr<const RoomAgentChoiceGateway> gateway, QString roomId, bool enabled,
        bool hasAgentMember);
    RoomAgentChoiceViewState viewState() const;
    bool loading() const { return m_loading; }
    bool failed() const { return m_failed; }

private:
    Task<> prefetch(quint64 generation);

    std::shared_ptr<const RoomAgentChoiceGateway> m_gateway;
    QString m_roomId;
    bool m_enabled = false;
    bool m_hasAgentMember = false;
    bool m_configured = false;
    std::optional<RoomAgentChoices> m_choices;
    bool m_loading = false;
    bool m_failed = false;
};

} // namespace pelican
