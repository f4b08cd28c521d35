#pragma once

#include "core/http_client.h"
#include "core/task.h"

#include <memory>

namespace pelican {

class RequestScope;

/// `HttpClient::send` that stops reading a body longer than `maxBodyBytes`, whatever the
/// status: the request is aborted as soon as the bound is passed and the call fails with
/// `FormatError` ("response body too large"). Transport failures are `HttpException` as usual.
/// `scope` may be null.
Task<HttpResponse> sendBounded(std::shared_ptr<HttpClient> http, HttpRequest request,
    qint64 maxBodyBytes, RequestScope* scope = nullptr);

} // namespace pelican
