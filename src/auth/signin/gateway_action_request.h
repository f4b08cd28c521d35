#pragma once

#include "core/http_client.h"
#include "core/json.h"

#include <QString>
#include <QUrl>

namespace pelican {

/// The form post of one action of the maker's gateways (identity API, user centre, work-phone
/// login): the fields "apiKey" (the action) and "jsonParam" (`params` as compact JSON), in that
/// order, with "content-type" (form, UTF-8) and "accept: application/json". `timeoutMs` limits
/// the whole exchange, connecting included; when it runs out the request is aborted.
HttpRequest gatewayActionRequest(
    QUrl url, const QString& action, const Json& params, qint64 timeoutMs);

/// Lets `timeoutMs` bound the whole exchange: connect and response limits both set to it, no
/// separate idle limit.
void setOverallTimeout(HttpRequest& request, qint64 timeoutMs);

} // namespace pelican
