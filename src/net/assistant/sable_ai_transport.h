#pragma once

#include "core/json.h"
#include "core/task.h"
#include "net/assistant/assistant_byte_stream.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace pelican {

class HttpClient;

/// The HTTP side of the Sable AI chat. UI thread only.
class SableAiTransport {
public:
    virtual ~SableAiTransport();
    /// Posts `body` and answers at the head with the body still open; `onOpened` gets the
    /// exchange at once, so a stopped turn can abort it. Failures are the HTTP client's
    /// (`HttpException`).
    virtual Task<AssistantStreamHead> postJson(QUrl url, Json body, AssistantStreamOpened onOpened)
        = 0;
    /// Aborts every open exchange; later calls fail.
    virtual void close() = 0;
};

/// `SableAiTransport` over an own `HttpClient` with 20 s to connect and no other limit: a
/// model may think long between two pieces, and the turn's own 180 s limit ends a stalled
/// answer (its ended turn aborts the exchange, which gives the connection back).
class IoSableAiTransport final : public SableAiTransport {
public:
    static constexpr qint64 kSocketConnectTimeoutMs = 20000;

    IoSableAiTransport();
    ~IoSableAiTransport() override;

    Task<AssistantStreamHead> postJson(
        QUrl url, Json body, AssistantStreamOpened onOpened) override;
    void close() override;

private:
    std::unique_ptr<HttpClient> m_client;
};

/// The built-in address of the Sable AI service (chat and v3 history), without a trailing "/".
QString sableAiBaseUrl();

} // namespace pelican
