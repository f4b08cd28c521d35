#pragma once

#include "auth/tokens/hub_ticket.h"
#include "core/errors.h"
#include "core/json_object.h"
#include "core/task.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class HttpClient;

/// One hub agent a room may get: a template to create from, or an existing agent to bind.
struct RoomAgentChoice {
    QString agentId;
    QString agentName;
    QString displayName;
    QString agentType;
    std::optional<QString> hostNodeId;
    qint64 boundRoomCount = 0;

    bool isTemplate() const { return agentType == QLatin1String("template"); }
    /// `FormatError` "agent_id" or "agent_type" when either is not a non-empty text.
    static RoomAgentChoice fromJson(const Json& json);
    bool operator==(const RoomAgentChoice&) const = default;
};

/// What the Beacon hub offers one room.
struct RoomAgentChoices {
    /// Answers are cut to this many choices per list: a hub cannot grow the panel without end.
    static constexpr int kMaxChoices = 1000;

    bool occupied = false;
    QList<RoomAgentChoice> templates;
    QList<RoomAgentChoice> bindable;
    /// None when the hub does not report it (it cannot restore yet).
    std::optional<bool> restoreAvailable;

    static RoomAgentChoices fromJson(const Json& json);
    bool operator==(const RoomAgentChoices&) const = default;
};

/// A failed choices request; `message` is shown to users in places.
class RoomAgentChoiceException : public PelicanError {
public:
    explicit RoomAgentChoiceException(QString message, std::optional<int> status = std::nullopt);
    std::optional<int> status() const { return m_status; }
    /// "RoomAgentChoiceException(" message ")".
    QString toString() const override;

private:
    std::optional<int> m_status;
};

/// The client of the Beacon hub's room agent choices: GET "/control/v1/room-agent-choices" on
/// the HTTP base of the hub's WebSocket address with a hub ticket, one retry with a forced
/// ticket after a 401. Each fetch has its own HTTP client and keeps nothing afterwards.
class RoomAgentChoiceGateway {
public:
    using HubUrlProvider = std::function<Task<std::optional<QString>>()>;
    using HttpClientFactory = std::function<std::shared_ptr<HttpClient>()>;
    static constexpr qint64 kDefaultTimeoutMs = 15000;
    static constexpr qint64 kMaxBodyBytes = 1 << 20;

    RoomAgentChoiceGateway(HubUrlProvider hubUrl, BeaconHubTicketProvider tickets, HttpClientFactory httpClients,
        qint64 timeoutMs = kDefaultTimeoutMs);

    /// Fails with `RoomAgentChoiceException` or, for an answer that is not JSON or holds a
    /// malformed choice, `FormatError`.
    Task<RoomAgentChoices> fetch(QString roomId) const;

private:
    struct Body {
        int status = 0;
        QByteArray body;
    };
    Task<Body> get(QString roomId, bool forceRefresh) const;
    static RoomAgentChoices decode(const Body& body);

    HubUrlProvider m_hubUrl;
    BeaconHubTicketProvider m_tickets;
    HttpClientFactory m_httpClients;
    qint64 m_timeoutMs;
};

} // namespace pelican
