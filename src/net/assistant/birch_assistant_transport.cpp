/*
 * Carries the assistant's HTTP calls over one HttpClient. JSON calls take their limits from
 * birchRequest and are read whole in send, while openStream returns at the head and leaves the
 * body open. Statuses are passed up unjudged, and after close the calls throw StateError.
 */
#include "net/assistant/birch_assistant_transport.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/utf8.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

BirchAssistantTransport::~BirchAssistantTransport() = default;

IoBirchAssistantTransport::IoBirchAssistantTransport()
    : m_client(std::make_unique<HttpClient>())
{
}

// Defined here because the header only declares HttpClient, and destroying the unique_ptr needs
// the complete type.
IoBirchAssistantTransport::~IoBirchAssistantTransport() = default;

namespace {

HttpRequest birchRequest(HttpRequest request)
{
    request.socketConnectTimeoutMs = IoBirchAssistantTransport::kSocketConnectTimeoutMs;
    request.connectTimeoutMs = IoBirchAssistantTransport::kStreamHeadTimeoutMs;
    request.responseTimeoutMs = IoBirchAssistantTransport::kCallTimeoutMs;
    // No idle limit is set; the call is bounded as a whole by the response limit above.
    request.idleTimeoutMs = 0;
    request.maxBodyBytes = IoBirchAssistantTransport::kMaxBodyBytes;
    request.setHeader("accept", "application/json");
    return request;
}

} // namespace

Task<BirchRestResponse> IoBirchAssistantTransport::send(HttpRequest request)
{
    if (!m_client)
        throw StateError(u"transport closed"_s);
    const HttpResponse response = co_await m_client->send(std::move(request));
    // Strict decoding: malformed bytes fail the call instead of reaching the JSON reader as
    // replacement characters.
    const std::optional<QString> text = decodeUtf8Strict(response.body);
    if (!text)
        throw FormatError(u"answer is not UTF-8"_s);
    co_return BirchRestResponse { response.status, *text };
}

Task<BirchRestResponse> IoBirchAssistantTransport::postJson(QUrl url, Json body)
{
    HttpRequest request = birchRequest(HttpRequest::post(std::move(url)));
    request.setJsonBody(body);
    co_return co_await send(std::move(request));
}

Task<BirchRestResponse> IoBirchAssistantTransport::getJson(QUrl url)
{
    co_return co_await send(birchRequest(HttpRequest::get(std::move(url))));
}

Task<AssistantStreamHead> IoBirchAssistantTransport::openStream(QUrl url)
{
    if (!m_client)
        throw StateError(u"transport closed"_s);
    HttpRequest request = HttpRequest::get(std::move(url));
    request.socketConnectTimeoutMs = kSocketConnectTimeoutMs;
    // Bounded up to the head; the open stream is watched by its reader.
    request.connectTimeoutMs = kStreamHeadTimeoutMs;
    // A limit on the whole response, as JSON calls have, would cut off a working stream.
    request.responseTimeoutMs = 0;
    request.idleTimeoutMs = 0;
    request.setHeader("accept", "text/event-stream");
    request.setHeader("cache-control", "no-cache");
    co_return co_await openAssistantStream(*m_client, std::move(request));
}

void IoBirchAssistantTransport::close()
{
    // Destroys the client; the null pointer is also the closed state that send and openStream test
    // for.
    m_client.reset();
}

} // namespace pelican
