#include "auth/signin/bounded_http_send.h"

#include "core/errors.h"

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

[[noreturn]] void tooLarge() { throw FormatError(u"response body too large"_s); }

} // namespace

Task<HttpResponse> sendBounded(
    std::shared_ptr<HttpClient> http, HttpRequest request, qint64 maxBodyBytes, RequestScope* scope)
{
    auto body = std::make_shared<QByteArray>();
    // Named, not a temporary inside the co_await: GCC 12 destroys such a lambda twice.
    std::function<void(QByteArray)> collect = [body, maxBodyBytes](QByteArray chunk) {
        if (body->size() + chunk.size() > maxBodyBytes)
            tooLarge();
        body->append(chunk);
    };
    auto streamed = http->stream(std::move(request), std::move(collect), scope);
    HttpResponse response = co_await std::move(streamed);
    // Only 2xx bodies are streamed; any other status arrives whole in the response.
    if (response.isSuccess())
        response.body = std::move(*body);
    else if (response.body.size() > maxBodyBytes)
        tooLarge();
    co_return response;
}

} // namespace pelican
