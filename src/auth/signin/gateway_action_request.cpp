/*
 * Builds the form post that carries one gateway action and gives a request its time limits, either
 * one for the whole exchange or one per phase. Both setters write the connect, response and idle
 * limits, so on those fields the later call wins; the socket and body limits belong to the phase
 * setter alone.
 */
#include "auth/signin/gateway_action_request.h"

#include "core/json_write.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

HttpRequest gatewayActionRequest(
    QUrl url, const QString& action, const Json& params, qint64 timeoutMs)
{
    HttpRequest request = HttpRequest::post(std::move(url));
    request.setFormBody({ { u"apiKey"_s, action },
        { u"jsonParam"_s, QString::fromUtf8(json::writeCompact(params)) } });
    request.setHeader("accept", "application/json");
    setOverallTimeout(request, timeoutMs);
    return request;
}

void setOverallTimeout(HttpRequest& request, qint64 timeoutMs)
{
    request.connectTimeoutMs = timeoutMs;
    request.responseTimeoutMs = timeoutMs;
    request.idleTimeoutMs = 0;
}

void setPhaseTimeouts(HttpRequest& request, qint64 connectMs, qint64 headMs, qint64 bodyMs, qint64 overallMs)
{
    request.socketConnectTimeoutMs = connectMs;
    // The head limit goes into connectTimeoutMs, not the connection limit: connecting alone is
    // bounded by the socket field above.
    request.connectTimeoutMs = headMs;
    request.bodyTimeoutMs = bodyMs;
    request.responseTimeoutMs = overallMs;
    // The body limit counts from the head; a gap limit on top would add nothing.
    request.idleTimeoutMs = 0;
}

} // namespace pelican
