#pragma once

#include "core/task.h"

#include <QByteArray>
#include <QUrl>

#include <functional>
#include <memory>

namespace pelican {

class HttpClient;
class RequestScope;

/// The head of the answer a file download reads its body from.
struct ImFileHttpHead {
    int status = 0;
    /// -1 when the server declares none.
    qint64 contentLength = -1;
};

/// The GET under the IM file cache. `onHead` sees the final answer once (redirect hops that are
/// followed are not shown); `onChunk` gets each piece of a 2xx body. An exception thrown by
/// either aborts the request and is rethrown; transport failures are `HttpException`s (a body
/// that stalls, or no head in time, ends as a time-out). Aborted through `scope`. UI thread.
class ImFileCacheTransport {
public:
    using HeadFn = std::function<void(const ImFileHttpHead&)>;
    using ChunkFn = std::function<void(QByteArray)>;

    virtual ~ImFileCacheTransport();
    virtual Task<> get(QUrl url, bool followRedirects, HeadFn onHead, ChunkFn onChunk,
        RequestScope* scope) = 0;
};

/// The default transport over its own `HttpClient`: the socket must connect within 10 s, the
/// head arrive within 30 s and the body never stand still for 30 s; a long body has no overall
/// deadline.
class HttpImFileCacheTransport final : public ImFileCacheTransport {
public:
    static constexpr qint64 kSocketConnectTimeoutMs = 10000;
    static constexpr qint64 kHeadTimeoutMs = 30000;
    static constexpr qint64 kStallTimeoutMs = 30000;

    HttpImFileCacheTransport();
    ~HttpImFileCacheTransport() override;

    Task<> get(QUrl url, bool followRedirects, HeadFn onHead, ChunkFn onChunk,
        RequestScope* scope) override;

private:
    std::unique_ptr<HttpClient> m_client;
};

} // namespace pelican
