/*
 * Runs one streamed GET for a cached file and hands its head and body pieces to callbacks.
 * Redirect hops that are being followed are held back, so onHead gets the answer the body comes
 * from.
 */
#include "media/file_cache/im_file_cache_transport.h"

#include "core/http_client.h"

namespace pelican {

namespace {

qint64 imFileDeclaredLength(const HttpResponse& head)
{
    // A missing, malformed or negative length becomes -1, while a declared 0 stays 0.
    if (!head.hasHeader("Content-Length"))
        return -1;
    bool ok = false;
    const qint64 length = head.header("Content-Length").trimmed().toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

} // namespace

ImFileCacheTransport::~ImFileCacheTransport() = default;

HttpImFileCacheTransport::HttpImFileCacheTransport()
    : m_client(std::make_unique<HttpClient>())
{
}

HttpImFileCacheTransport::~HttpImFileCacheTransport() = default;

Task<> HttpImFileCacheTransport::get(
    QUrl url, bool followRedirects, HeadFn onHead, ChunkFn onChunk, RequestScope* scope)
{
    HttpRequest request = HttpRequest::get(std::move(url));
    request.followRedirects = followRedirects;
    request.socketConnectTimeoutMs = kSocketConnectTimeoutMs;
    request.connectTimeoutMs = kHeadTimeoutMs;
    request.idleTimeoutMs = kStallTimeoutMs;
    // Zero sets no deadline for the whole exchange; the idle limit above still ends a body that
    // stalls.
    request.responseTimeoutMs = 0;
    auto exchange = m_client->streamWithHead(
        std::move(request),
        [onHead, followRedirects](const HttpResponse& head) {
            if (isFollowedRedirect(followRedirects, head))
                return;
            onHead(ImFileHttpHead { head.status, imFileDeclaredLength(head) });
        },
        std::move(onChunk), scope);
    co_await std::move(exchange);
}

} // namespace pelican
