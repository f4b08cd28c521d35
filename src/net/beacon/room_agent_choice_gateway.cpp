/*
 * Asks the hub over HTTP which agents a room may get and turns the JSON answer into value types. A
 * fetch runs get, which obtains the hub address, then a ticket, then sends one request; a 401
 * answer leads to one more get with a forced ticket, and decode judges the last answer. Parsing is
 * strict about an agent's id and type and lenient about the other fields. The gateway's members
 * are read again after waits, so it must outlive a running fetch.
 */
#include "net/beacon/room_agent_choice_gateway.h"

#include "auth/identity/hub_config.h"
#include "core/http_client.h"
#include "core/json_read.h"
#include "core/utf8.h"

#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// A missing key and a value of another type both give none; an empty text counts as present.
std::optional<QString> choiceTextOf(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Anything but a finite number from zero up becomes 0, and fractions are cut: 2.7 gives 2, while
// -1 and the text "3" give 0.
qint64 choiceNonNegativeInt(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return 0;
    const double value = it->get<double>();
    if (!std::isfinite(value) || value < 0)
        return 0;
    // Converting a double beyond the qint64 range is undefined, so large values are capped first:
    // 1e30 gives 9000000000000000000.
    return value >= 9.0e18 ? qint64(9000000000000000000LL) : qint64(std::trunc(value));
}

QList<RoomAgentChoice> choiceListOf(const Json& object, const char* key)
{
    QList<RoomAgentChoice> out;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return out;
    for (const Json& element : *it) {
        if (!element.is_object())
            continue;
        // Parsed before the size check, so a malformed choice fails the whole answer even past the
        // limit: with 1001 objects, a last one without "agent_id" still throws. Elements that are
        // not objects are merely skipped.
        RoomAgentChoice choice = RoomAgentChoice::fromJson(element);
        if (out.size() < RoomAgentChoices::kMaxChoices)
            out.append(std::move(choice));
    }
    return out;
}

} // namespace

RoomAgentChoice RoomAgentChoice::fromJson(const Json& json)
{
    RoomAgentChoice c;
    // Checked before the type, so an object that lacks both is reported as "agent_id".
    const auto id = choiceTextOf(json, "agent_id");
    if (!id || id->isEmpty())
        throw FormatError(u"agent_id"_s);
    const auto type = choiceTextOf(json, "agent_type");
    if (!type || type->isEmpty())
        throw FormatError(u"agent_type"_s);
    c.agentId = *id;
    c.agentType = *type;
    c.agentName = choiceTextOf(json, "agent_name").value_or(QString());
    // Falls back to the id only when the name is missing or not a text; an empty name stays empty.
    c.displayName = choiceTextOf(json, "display_name").value_or(c.agentId);
    c.hostNodeId = choiceTextOf(json, "host_node_id");
    c.boundRoomCount = choiceNonNegativeInt(json, "bound_room_count");
    return c;
}

RoomAgentChoices RoomAgentChoices::fromJson(const Json& json)
{
    RoomAgentChoices c;
    const auto occupied = json.find("occupied");
    c.occupied = occupied != json.end() && occupied->is_boolean() && occupied->get<bool>();
    c.templates = choiceListOf(json, "templates");
    c.bindable = choiceListOf(json, "bindable");
    // Stays none when the key is missing or not a boolean, which keeps "not reported" apart from
    // false.
    const auto restore = json.find("restore_available");
    if (restore != json.end() && restore->is_boolean())
        c.restoreAvailable = restore->get<bool>();
    return c;
}

RoomAgentChoiceException::RoomAgentChoiceException(QString message, std::optional<int> status)
    : PelicanError(std::move(message))
    , m_status(status)
{
}

QString RoomAgentChoiceException::toString() const { return u"RoomAgentChoiceException("_s + message() + u')'; }

RoomAgentChoiceGateway::RoomAgentChoiceGateway(
    HubUrlProvider hubUrl, BeaconHubTicketProvider tickets, HttpClientFactory httpClients, qint64 timeoutMs)
    : m_hubUrl(std::move(hubUrl))
    , m_tickets(std::move(tickets))
    , m_httpClients(std::move(httpClients))
    , m_timeoutMs(timeoutMs)
{
}

Task<RoomAgentChoices> RoomAgentChoiceGateway::fetch(QString roomId) const
{
    // Only a 401 sent by the hub leads to the second try. A missing ticket also carries 401, but
    // get throws it, so it leaves fetch at once. A second 401 reaches decode and becomes "http
    // 401".
    Body body = co_await get(roomId, false);
    if (body.status == 401)
        body = co_await get(roomId, true);
    co_return decode(body);
}

Task<RoomAgentChoiceGateway::Body> RoomAgentChoiceGateway::get(QString roomId, bool forceRefresh) const
{
    std::optional<QString> hubUrl;
    // An unset provider counts as one that yields nothing, here and for the tickets below.
    if (m_hubUrl) {
        auto asked = m_hubUrl();
        hubUrl = co_await std::move(asked);
    }
    if (!hubUrl || hubUrl->isEmpty())
        throw RoomAgentChoiceException(u"beacon hub url unavailable"_s);
    const QString base = HubConfig::deriveAsrBaseUrl(*hubUrl);
    if (base.isEmpty())
        throw RoomAgentChoiceException(u"beacon hub url unavailable"_s);
    std::optional<BeaconHubTicket> ticket;
    if (m_tickets) {
        auto asked = m_tickets(forceRefresh);
        ticket = co_await std::move(asked);
    }
    // Fails with status 401 though no request was sent, so a caller that looks at the status sees
    // the same value as for a refused ticket.
    if (!ticket || ticket->token.isEmpty())
        throw RoomAgentChoiceException(u"beacon hub ticket unavailable"_s, 401);

    QUrl url(base + u"/control/v1/room-agent-choices"_s);
    // Encoding keeps characters such as "&" or "#" inside the value: the id "a&b" is sent as
    // "room_id=a%26b".
    url.setQuery(u"room_id="_s + QString::fromLatin1(QUrl::toPercentEncoding(roomId)));

    HttpRequest request = HttpRequest::get(url);
    request.setHeader("authorization", "Bearer " + ticket->token.toUtf8());
    request.setHeader("accept", "application/json");
    // The same limit applies to each phase separately, not to the request as a whole.
    request.socketConnectTimeoutMs = m_timeoutMs;
    request.connectTimeoutMs = m_timeoutMs;
    // A hub that stops sending mid-body would otherwise hold the caller for good.
    request.idleTimeoutMs = m_timeoutMs;
    request.responseTimeoutMs = 0;
    // A redirect is not followed; its status reaches decode, where 302 becomes "http 302".
    request.followRedirects = false;
    request.maxBodyBytes = kMaxBodyBytes;

    std::shared_ptr<HttpClient> client = m_httpClients ? m_httpClients() : std::make_shared<HttpClient>();
    Body out;
    bool failed = false;
    try {
        HttpResponse response = co_await client->send(std::move(request));
        out.status = response.status;
        out.body = std::move(response.body);
    } catch (const RoomAgentChoiceException&) {
        throw;
    } catch (const std::exception&) {
        // Only noted here, so that the client is dropped before the failure is thrown below. The
        // cause is not kept.
        failed = true;
    }
    // Dropping the client aborts whatever it still holds open.
    client.reset();
    if (failed || !isValidUtf8(out.body))
        throw RoomAgentChoiceException(u"network"_s);
    co_return out;
}

RoomAgentChoices RoomAgentChoiceGateway::decode(const Body& body)
{
    // The status comes first, so the body of an error answer is never parsed. Even 204 counts as a
    // failure.
    if (body.status != 200)
        throw RoomAgentChoiceException(u"http "_s + QString::number(body.status), body.status);
    const Json json = json::parseJsonOrThrow(body.body);
    // Valid JSON such as [] gets this far and is refused here, because the fields are looked up by
    // key.
    if (!json.is_object())
        throw RoomAgentChoiceException(u"invalid body"_s);
    return RoomAgentChoices::fromJson(json);
}

} // namespace pelican
