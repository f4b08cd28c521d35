/*
 * Posts one action to the user centre and returns status and text. confcFormPost throws on
 * failure; confcPostOrNone wraps it for callers that only need to know whether an answer came.
 * Neither judges the HTTP status.
 */
#include "auth/signin/confc_form_post.h"

#include "auth/signin/bounded_http_send.h"
#include "auth/signin/gateway_action_request.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/utf8.h"
#include "log/log.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

Task<ConfcHttpResponse> confcFormPost(
    std::shared_ptr<HttpClient> http, QUrl url, QString action, Json params, RequestScope* scope)
{
    HttpRequest request = gatewayActionRequest(std::move(url), action, params, kConfcHeadTimeoutMs);
    request.setHeader("content-type", "application/x-www-form-urlencoded");
    // The head may take 30 s and the body another 30 s.
    setPhaseTimeouts(request, kConfcConnectTimeoutMs, kConfcHeadTimeoutMs, kConfcBodyTimeoutMs,
        kConfcHeadTimeoutMs + kConfcBodyTimeoutMs);
    const HttpResponse response
        = co_await sendBounded(std::move(http), std::move(request), kConfcMaxAnswerBytes, scope);
    const auto body = decodeUtf8Strict(response.body);
    if (!body)
        throw FormatError(u"answer is not UTF-8"_s);
    co_return ConfcHttpResponse { response.status, *body };
}

Task<std::optional<ConfcHttpResponse>> confcPostOrNone(ConfcCall call, QString action, Json params)
{
    // The QPointer turns null when the scope is destroyed, so a call that starts after its client
    // has gone sends nothing.
    if (!call.scope)
        co_return std::nullopt;
    try {
        co_return co_await confcFormPost(
            call.http, call.url, action, std::move(params), call.scope.data());
    } catch (...) {
        Log::w(u"auth"_s, u"user centre post failed error="_s + currentExceptionTypeName());
        co_return std::nullopt;
    }
}

} // namespace pelican
