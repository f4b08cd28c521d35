#include "auth/signin/bounded_http_send.h"

#include "core/errors.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

Task<HttpResponse> sendBounded(
    std::shared_ptr<HttpClient> http, HttpRequest request, qint64 maxBodyBytes, RequestScope* scope)
{
    // Every status: an error page is read as far as the bound and no further.
    request.maxBodyBytes = maxBodyBytes;
    try {
        auto sending = http->send(std::move(request), scope);
        co_return co_await std::move(sending);
    } catch (const HttpBodyTooLargeException&) {
        throw FormatError(u"response body too large"_s);
    }
}

} // namespace pelican
