/*
 * Sends one JSON body over an HTTP client it owns and hands back the response while its body is
 * still arriving, so the caller reads the events itself.
 */
#include "net/assistant/sable_ai_transport.h"

#include "build_config.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

SableAiTransport::~SableAiTransport() = default;

IoSableAiTransport::IoSableAiTransport()
    : m_client(std::make_unique<HttpClient>())
{
}

IoSableAiTransport::~IoSableAiTransport() = default;

Task<AssistantStreamHead> IoSableAiTransport::postJson(
    QUrl url, Json body, AssistantStreamOpened onOpened)
{
    // Once `close` has dropped the client, each later call fails here before a request is built.
    if (!m_client)
        throw StateError(u"transport closed"_s);
    HttpRequest request = HttpRequest::post(std::move(url));
    request.socketConnectTimeoutMs = kSocketConnectTimeoutMs;
    // Zero lifts these three limits, which leaves only the socket connect bounded at this level.
    request.connectTimeoutMs = 0;
    request.responseTimeoutMs = 0;
    request.idleTimeoutMs = 0;
    request.setJsonBody(body);
    request.setHeader("accept", "text/event-stream");
    co_return co_await openAssistantStream(*m_client, std::move(request), std::move(onOpened));
}

void IoSableAiTransport::close()
{
    m_client.reset();
}

QString sableAiBaseUrl()
{
    QString base = QStringLiteral(PELICAN_SABLE_AI_URL);
    // A loop rather than one chop: "host//" becomes "host", and a path that starts with "/" can
    // follow directly.
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

} // namespace pelican
