#pragma once

#include "core/json.h"
#include "core/task.h"
#include "net/assistant/assistant_byte_stream.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace pelican {

class HttpClient;

/// A whole JSON answer of the Birch assistant API, whatever its status.
struct BirchRestResponse {
    int status = 0;
    QString body;
};

/// The HTTP side of the Birch assistant. Failures are the HTTP client's (`HttpException`,
/// `FormatError` for a body that is not UTF-8). UI thread only.
class BirchAssistantTransport {
public:
    virtual ~BirchAssistantTransport();
    virtual Task<BirchRestResponse> postJson(QUrl url, Json body) = 0;
    virtual Task<BirchRestResponse> getJson(QUrl url) = 0;
    /// Answers at the head; the body stays open.
    virtual Task<AssistantStreamHead> openStream(QUrl url) = 0;
    /// Aborts every open exchange; later calls fail.
    virtual void close() = 0;
};

/// `BirchAssistantTransport` over an own `HttpClient`: 20 s to connect; a JSON call has 30 s
/// in all and the stream 30 s up to its head, so a server that takes a request and never
/// answers cannot hold the turns behind it.
class IoBirchAssistantTransport final : public BirchAssistantTransport {
public:
    static constexpr qint64 kSocketConnectTimeoutMs = 20000;
    static constexpr qint64 kCallTimeoutMs = 30000;
    static constexpr qint64 kStreamHeadTimeoutMs = 30000;
    /// Largest JSON answer read.
    static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

    IoBirchAssistantTransport();
    ~IoBirchAssistantTransport() override;

    Task<BirchRestResponse> postJson(QUrl url, Json body) override;
    Task<BirchRestResponse> getJson(QUrl url) override;
    Task<AssistantStreamHead> openStream(QUrl url) override;
    void close() override;

private:
    Task<BirchRestResponse> send(HttpRequest request);

    std::unique_ptr<HttpClient> m_client;
};

} // namespace pelican
