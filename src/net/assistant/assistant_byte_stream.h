#pragma once

#include "core/http_client.h"
#include "core/task.h"

#include <QByteArray>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pelican {

/// The still open body of a streamed answer. Chunks and the end are handed over from the
/// event loop, never from inside the HTTP client's own callbacks. UI thread only.
class AssistantByteStream {
public:
    virtual ~AssistantByteStream();
    /// Starts delivery: every chunk in order (those that came before too), then one call of
    /// `onEnd`, with null for a clean end or the failure. Nothing is called after `cancel`.
    virtual void listen(
        std::function<void(QByteArray)> onChunk, std::function<void(std::exception_ptr)> onEnd)
        = 0;
    /// Stops delivery and aborts the exchange. Idempotent.
    virtual void cancel() = 0;
};

/// An answer's head with its body still open.
struct AssistantStreamHead {
    int status = 0;
    /// Type and subtype of the content type in lower case, without parameters; none without one.
    std::optional<QString> mimeType;
    std::shared_ptr<AssistantByteStream> body;
};

/// The MIME type of a content-type header value ("Text/Event-Stream; charset=utf-8" gives
/// "text/event-stream"); none for an empty value.
std::optional<QString> mimeTypeOf(const QByteArray& contentType);

/// Called at once with the stream of an exchange being opened, so its owner can abort it
/// (`cancel`) before the head has come.
using AssistantStreamOpened = std::function<void(std::shared_ptr<AssistantByteStream>)>;

/// Sends `request` on `client` and answers once the head has arrived; the body is then read
/// into the returned stream. A failure before the head (`HttpException`) is thrown here.
Task<AssistantStreamHead> openAssistantStream(
    HttpClient& client, HttpRequest request, AssistantStreamOpened onOpened = {});

} // namespace pelican

namespace pelican {

/// Reads an `AssistantByteStream` chunk by chunk from a coroutine; cancels the stream when it
/// goes away. UI thread only.
class AssistantStreamReader {
public:
    explicit AssistantStreamReader(std::shared_ptr<AssistantByteStream> body);
    ~AssistantStreamReader();
    AssistantStreamReader(const AssistantStreamReader&) = delete;
    AssistantStreamReader& operator=(const AssistantStreamReader&) = delete;

    /// The next chunk; none at the end. Rethrows the stream's failure.
    Task<std::optional<QByteArray>> next();
    /// Aborts the stream and fails a waiting or later `next()` with `error`, so a reader
    /// nobody waits for any more ends. Safe to call after the reader is gone.
    std::function<void()> stopper(std::exception_ptr error) const;

private:
    struct State;
    std::shared_ptr<AssistantByteStream> m_body;
    std::shared_ptr<State> m_state;
};

} // namespace pelican
