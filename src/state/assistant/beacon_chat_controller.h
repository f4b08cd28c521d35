#pragma once

#include "core/change_notifier.h"
#include "core/json.h"
#include "core/task.h"
#include "protocol/agents/hub_envelope.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace pelican {

enum class BeaconMsgState { Sent };

/// One message of the Beacon assistant's direct conversation.
struct BeaconMessage {
    QString direction; ///< "outbound" for what the assistant sent
    QString text;
    std::optional<QString> turnId;
    std::optional<qint64> createdAtMicros;
    BeaconMsgState state = BeaconMsgState::Sent;

    bool isOutbound() const { return direction == u"outbound"; }
    BeaconMessage copyWith(BeaconMsgState newState, std::optional<QString> newText = std::nullopt) const;
};

/// Follows the "beacon_event" envelopes of one staff member's direct conversation: one message
/// per assistant turn (updated while the turn goes on), thinking, the last error, unread count.
class BeaconChatController : public ChangeNotifier {
    Q_OBJECT
public:
    using AddListener = std::function<quint64(std::function<void(const Envelope&)>)>;
    using RemoveListener = std::function<void(quint64)>;
    using Command = std::function<Task<std::optional<Envelope>>(QString kind, Json payload, QString deviceId)>;

    BeaconChatController(AddListener addListener, QString deviceId, RemoveListener removeListener,
        Command command, QString staffId, QObject* parent = nullptr);
    ~BeaconChatController() override;

    void dispose() override;

    const std::vector<BeaconMessage>& messages() const { return m_messages; }
    bool thinking() const { return m_thinking; }
    const std::optional<QString>& error() const { return m_error; }
    int unreadCount() const { return m_unreadCount; }
    const QString& deviceId() const { return m_deviceId; }
    const QString& staffId() const { return m_staffId; }
    const QString& conversationId() const { return m_conversationId; }

private:
    void onEnvelope(const Envelope& envelope);
    void onBeaconMessage(const std::optional<QString>& turnId, const Json* data, const Json& payload);

    RemoveListener m_removeListener;
    Command m_command;
    QString m_deviceId;
    QString m_staffId;
    QString m_conversationId;
    quint64 m_listenerId = 0;
    std::vector<BeaconMessage> m_messages;
    bool m_thinking = false;
    std::optional<QString> m_error;
    int m_unreadCount = 0;
};

} // namespace pelican
