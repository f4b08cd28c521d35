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

/// Limits an exchange phase by phase: `connectMs` until the connection is up (running out is a
/// `Connect` failure: nothing was sent), `headMs` until the answer's head, `bodyMs` for the
/// whole body from the head on (however it trickles), and `overallMs` for all of it.
void setPhaseTimeouts(HttpRequest& request, qint64 connectMs, qint64 headMs, qint64 bodyMs, qint64 overallMs);

} // namespace pelican
