#pragma once

#include "media/upload/vod_http_transport.h"

#include <memory>

namespace pelican {

/// The production transport over the kernel's `HttpClient`: a client of its own for every
/// request, no redirects, a 10 s connect limit that tells "never connected" apart, answers
/// bounded in time and size, the PUT streamed from the file with an exact length.
class VodHttpClientTransport final : public VodHttpTransport {
public:
    explicit VodHttpClientTransport(VodUploadTimeouts timeouts);

    Task<VodHttpAnswer> get(QUrl uri, VodAbortHook onOpen) override;
    Task<VodHttpAnswer> postJson(QUrl uri, QByteArray body, VodAbortHook onOpen) override;
    Task<int> putStream(VodPutRequest request, VodAbortHook onOpen) override;

    /// The longest answer body kept (the gateway and the VOD API answer a few hundred bytes).
    static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

private:
    VodUploadTimeouts m_timeouts;
};

/// `VodHttpClientTransport` over `timeouts`.
std::shared_ptr<VodHttpTransport> makeVodHttpTransport(VodUploadTimeouts timeouts);

} // namespace pelican
