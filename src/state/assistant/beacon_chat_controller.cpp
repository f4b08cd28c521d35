/*
 * Folds assistant events from the envelope stream into chat state for one staff member. The
 * constructor registers onEnvelope as a listener, which filters by kind, staff and conversation
 * and then dispatches on the event name; message events go on to onBeaconMessage. Each accepted
 * change ends in notifyChanged(), so observers re-read the accessors. dispose() unregisters the
 * listener and may run more than once.
 */
#include "state/assistant/beacon_chat_controller.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/time_format.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// The text of `object[key]` when it is a string; `ok` is false for any other present type.
std::optional<QString> beaconTextField(const Json& object, const char* key, bool& ok)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string()) {
        // The flag is only ever lowered here, so several reads can share one and the caller tests
        // it once at the end.
        ok = false;
        return std::nullopt;
    }
    return json::stringText(*it);
}

// More lenient than beaconTextField: a value of the wrong type counts as absent, and a non-object
// yields nothing.
std::optional<QString> beaconStringAt(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return json::stringText(*it);
}

} // namespace

// Leaving out newText keeps the current text, while a present but empty one replaces it.
BeaconMessage BeaconMessage::copyWith(BeaconMsgState newState, std::optional<QString> newText) const
{
    BeaconMessage copy = *this;
    copy.state = newState;
    if (newText)
        copy.text = *newText;
    return copy;
}

// m_conversationId is built from the member m_staffId because the parameter has been moved from by
// then. This relies on m_staffId being declared before it.
BeaconChatController::BeaconChatController(AddListener addListener, QString deviceId,
    RemoveListener removeListener, Command command, QString staffId, QObject* parent)
    : ChangeNotifier(parent)
    , m_removeListener(std::move(removeListener))
    , m_command(std::move(command))
    , m_deviceId(std::move(deviceId))
    , m_staffId(std::move(staffId))
    , m_conversationId(u"compass:direct:"_s + m_staffId)
{
    // The handler captures this, so it must be unregistered before the object goes; dispose() uses
    // the id kept here, with 0 meaning not registered.
    if (addListener)
        m_listenerId = addListener([this](const Envelope& e) { onEnvelope(e); });
}

BeaconChatController::~BeaconChatController()
{
    dispose();
}

void BeaconChatController::dispose()
{
    if (isDisposed())
        return;
    if (m_removeListener && m_listenerId)
        m_removeListener(m_listenerId);
    m_listenerId = 0;
    ChangeNotifier::dispose();
}

void BeaconChatController::onEnvelope(const Envelope& envelope)
{
    if (isDisposed() || envelope.kind != u"beacon_event" || !envelope.payload)
        return;
    const Json& p = *envelope.payload;
    // A missing or non-string staff_id gives an empty optional, which never equals the member, so
    // such envelopes are dropped.
    if (beaconStringAt(p, "staff_id") != m_staffId)
        return;
    // conversation_id may be left out, but once the key is there it must match; null or a number
    // is rejected.
    if (p.contains("conversation_id") && beaconStringAt(p, "conversation_id") != m_conversationId)
        return;
    bool ok = true;
    const auto event = beaconTextField(p, "event", ok);
    const auto turnId = beaconTextField(p, "turn_id", ok);
    const Json* data = nullptr;
    const auto dataIt = p.find("data");
    if (dataIt != p.end() && !dataIt->is_null()) {
        if (!dataIt->is_object())
            ok = false;
        else
            data = &*dataIt;
    }
    // A wrong type in event, turn_id or data drops the whole envelope before any state changes,
    // while null counts as absent.
    if (!ok || !event)
        return;
    if (*event == u"thinking") {
        m_thinking = true;
        notifyChanged();
    } else if (*event == u"message") {
        onBeaconMessage(turnId, data, p);
    } else if (*event == u"done") {
        m_thinking = false;
        notifyChanged();
    } else if (*event == u"error") {
        m_thinking = false;
        m_error = (data ? beaconStringAt(*data, "message") : std::nullopt).value_or(u"出错了"_s);
        notifyChanged();
    }
}

// The text comes from data.message when that is a string, from its content or else its text when
// it is an object, and from data.content otherwise.
void BeaconChatController::onBeaconMessage(
    const std::optional<QString>& turnId, const Json* data, const Json& payload)
{
    std::optional<QString> text;
    if (data) {
        const auto message = data->find("message");
        if (message != data->end() && message->is_string())
            text = json::stringText(*message);
        else if (message != data->end() && message->is_object())
            text = beaconStringAt(*message, "content").has_value() ? beaconStringAt(*message, "content")
                                                                  : beaconStringAt(*message, "text");
        else
            text = beaconStringAt(*data, "content");
    }
    // Returning before the flag is cleared keeps the thinking state on when a message brings no
    // text.
    if (!text || text->isEmpty())
        return;
    m_thinking = false;
    if (turnId) {
        for (auto& m : m_messages) {
            if (m.isOutbound() && m.turnId == turnId) {
                // The new text replaces the old one and is not appended: "Hel" and then "Hello"
                // for one turn leave a single message reading "Hello", counted as unread once.
                m = m.copyWith(BeaconMsgState::Sent, *text);
                notifyChanged();
                return;
            }
        }
    }
    BeaconMessage message;
    message.direction = u"outbound"_s;
    message.text = *text;
    message.turnId = turnId;
    // The timestamp is read from the payload, not from data, and stays unset when missing or
    // empty.
    if (const auto created = beaconStringAt(payload, "created_at"); created && !created->isEmpty())
        message.createdAtMicros = parseIsoMicros(*created);
    m_messages.push_back(std::move(message));
    ++m_unreadCount;
    notifyChanged();
}

} // namespace pelican
